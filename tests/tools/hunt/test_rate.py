"""The rate's arithmetic: the Wilson interval, the sequential test that
judges a shrink candidate, and the runs --check needs."""
import unittest

from hunt_lib import rate


class Wilson(unittest.TestCase):
    def test_known_intervals(self):
        for shown, runs, lo, hi in [(10, 10, 0.7225, 1.0), (0, 10, 0.0, 0.2775),
                                    (5, 10, 0.2366, 0.7634), (9, 10, 0.5958, 0.9821),
                                    (1, 1, 0.2065, 1.0)]:
            got = rate.wilson(shown, runs)
            self.assertAlmostEqual(got[0], lo, places=4, msg=(shown, runs))
            self.assertAlmostEqual(got[1], hi, places=4, msg=(shown, runs))

    def test_text(self):
        self.assertEqual(rate.rate_text(10, 10), "10 of 10 runs (95 % interval 72-100 %)")
        self.assertEqual(rate.rate_text(1, 1), "1 of 1 run (95 % interval 20-100 %)")
        self.assertEqual(rate.rate_text(0, 3), "0 of 3 runs (95 % interval 0-57 %)")


class Sequential(unittest.TestCase):
    def play(self, outcomes, **kw):
        t = rate.Sequential(**kw)
        for i, o in enumerate(outcomes):
            t.add(o)
            if t.verdict is not None:
                return t.verdict, i + 1
        return t.verdict, len(outcomes)

    def test_the_bar_passes_at_the_ninth_showing_and_fails_at_the_second_miss(self):
        for outcomes, verdict, runs in [([True] * 10, True, 9),
                                        ([False, True] + [True] * 8, True, 10),
                                        ([True, False, True, False] + [True] * 6, False, 4),
                                        ([False, False] + [True] * 8, False, 2),
                                        ([True] * 8 + [False], None, 9)]:
            self.assertEqual(self.play(outcomes), (verdict, runs), outcomes)

    def test_a_lower_bar_for_a_case_below_it(self):
        # need 4 of 10: fails at the 7th miss.
        self.assertEqual(self.play([False] * 7, need=4), (False, 7))
        self.assertEqual(self.play([False] * 6 + [True] * 4, need=4), (True, 10))

    def test_an_estimate_runs_every_run(self):
        self.assertEqual(self.play([False] * 10, stop_on_loss=False), (False, 10))
        self.assertEqual(self.play([False] * 9, stop_on_loss=False), (None, 9))

    def test_what_a_candidate_must_show(self):
        for shown, runs, need in [(10, 10, 9), (9, 10, 9), (9, 9, 9), (5, 10, 5), (1, 3, 3),
                                  (0, 10, 1)]:
            self.assertEqual(rate.need_for(shown, runs), need, (shown, runs))


class CheckRuns(unittest.TestCase):
    def test_runs_for_a_certainty_of_999_in_1000_at_the_lower_bound(self):
        for shown, runs, n in [(10, 10, 6), (9, 10, 8), (5, 10, 26), (1, 1, 30), (30, 30, 4)]:
            got = rate.check_runs(shown, runs)
            self.assertEqual(got, n, (shown, runs))
            self.assertGreaterEqual(rate.shown_probability(shown, runs, got), 0.999)
            self.assertLess(rate.shown_probability(shown, runs, got - 1), 0.999)

    def test_a_case_that_never_showed_it_cannot_check_a_fix(self):
        with self.assertRaisesRegex(ValueError, "0 of 10 runs"):
            rate.check_runs(0, 10)


if __name__ == "__main__":
    unittest.main()
