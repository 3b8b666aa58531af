"""The shrinker over fake predicates: exact minimum when the fault always
shows, still a short case when it shows only sometimes, never a case that
shows it less often, time before input, and its deadline."""
import collections
import random
import threading
import time
import unittest

from hunt_lib import shrinker


def needs(required, chance=1.0, delay=0.0, seed=1):
    """A predicate: the candidate shows the fault when it holds every
    required line in order (then only with the given chance)."""
    rng = random.Random(seed)
    lock = threading.Lock()

    def test(candidate, attempt, cancel):
        if delay:
            time.sleep(delay)
        it = iter(candidate)
        if not all(r in it for r in required):
            return False
        with lock:
            return rng.random() < chance
    return test


def session(n, seed=0):
    rng = random.Random(seed)
    return [rng.choice([f"move {rng.randint(0, 900)} {rng.randint(0, 700)}",
                        f"wait {rng.randint(0, 200)}", "down 1", "up 1", "key esc"])
            for _ in range(n)]


def shrink(lines, test, jobs=4, need=9, seconds=60, prefix_ms=None):
    ev = shrinker.Evaluator(test, jobs, time.monotonic() + seconds, need=need)
    return shrinker.Shrinker(ev).shrink(lines, prefix_ms=prefix_ms), ev


class Ddmin(unittest.TestCase):
    def test_finds_the_one_minimal_case(self):
        for n, required in [(300, ["key f7", "key f9"]), (57, ["key f7"]),
                            (200, ["down 1", "key f7", "up 1", "key f9"])]:
            lines = session(n)
            for k, r in enumerate(required):  # spread out through the session
                lines.insert((k + 1) * len(lines) // (len(required) + 1), r)
            out, _ = shrink(lines, needs(required))
            self.assertEqual(out, required, (n, required))

    def test_a_fault_without_input_shrinks_to_nothing(self):
        out, _ = shrink(session(40), lambda c, a, cancel: True)
        self.assertEqual(out, [])

    def test_flaky_fault_still_shrinks(self):
        lines = session(400)
        lines[123:123] = ["key f7"]
        lines[300:300] = ["key f9"]
        out, ev = shrink(lines, needs(["key f7", "key f9"], chance=0.4, seed=3), need=4)
        it = iter(out)
        self.assertTrue(all(r in it for r in ["key f7", "key f9"]), out)
        self.assertLess(len(out), 40, out)
        self.assertGreater(ev.runs, ev.tested)  # candidates were run more than once

    def test_a_candidate_holds_under_every_condition_its_runs_turn_over(self):
        # The case work turns each candidate's runs over the conditions by
        # attempt (as found, busy, two CPUs). Here the third condition needs
        # a second line before the trigger: a candidate without it shows
        # the fault in two runs of three and must lose. Runs started at once
        # each have a number of their own, or they would all play the first
        # condition.
        for jobs in (1, 4):
            attempts = collections.defaultdict(list)
            lock = threading.Lock()

            def test(candidate, attempt, cancel):
                with lock:
                    attempts[tuple(candidate)].append(attempt)
                time.sleep(0.002)
                it = iter(candidate)
                if "key f7" not in it:
                    return False
                return attempt % 3 != 2 or "key f7" in it
            lines = session(120)
            lines[30:30] = ["key f7"]
            lines[90:90] = ["key f7"]
            ev = shrinker.Evaluator(test, jobs, time.monotonic() + 60)
            self.assertEqual(ev.judge(lines).passed, True)
            self.assertEqual(sorted(attempts[tuple(lines)]), list(range(9)), jobs)
            out = shrinker.Shrinker(ev).shrink(lines)
            self.assertEqual(out, ["key f7", "key f7"], jobs)

    def test_never_returns_a_case_that_did_not_show_it(self):
        # Whatever the shrinker took, the predicate said yes to.
        seen = set()
        base = needs(["key f7"], chance=0.5, seed=5)

        def test(candidate, attempt, cancel):
            ok = base(candidate, attempt, cancel)
            if ok:
                seen.add(tuple(candidate))
            return ok
        lines = session(100)
        lines.insert(50, "key f7")
        out, _ = shrink(lines, test)
        self.assertIn(tuple(out), seen | {tuple(lines)})


class KeepsTheRate(unittest.TestCase):
    def test_a_line_that_makes_it_show_more_often_is_kept(self):
        # "key f7" alone shows it in 3 runs of 10; with "key f9" before it,
        # always. Counting a candidate at its first showing would drop f9.
        rng = random.Random(4)
        lock = threading.Lock()

        def test(candidate, attempt, cancel):
            if "key f7" not in candidate:
                return False
            with lock:
                return "key f9" in candidate or rng.random() < 0.3
        lines = session(200)
        lines[40:40] = ["key f9"]
        lines[150:150] = ["key f7"]
        out, _ = shrink(lines, test)
        self.assertEqual(out, ["key f9", "key f7"])

    def test_a_candidate_that_never_shows_it_costs_two_runs(self):
        ev = shrinker.Evaluator(lambda c, a, cancel: False, 1, time.monotonic() + 60)
        self.assertIsNone(ev.first_passing([["key f7"]]))
        self.assertEqual((ev.runs, ev.tally[("key f7",)]), (2, (0, 2)))
        self.assertIsNone(ev.first_passing([["key f7"]]))  # a lost candidate is not run again
        self.assertEqual(ev.runs, 2)


class TimeBeforeInput(unittest.TestCase):
    @staticmethod
    def total(lines):
        return sum(int(l.split()[1]) for l in lines if l.startswith("wait"))

    def test_a_fault_driven_by_time_shrinks_to_one_wait_of_the_time_it_needs(self):
        lines = session(300)
        self.assertGreater(self.total(lines), 6000)
        out, _ = shrink(lines, lambda c, a, cancel: self.total(c) >= 1500)
        self.assertEqual(len(out), 1, out)
        self.assertTrue(1500 <= self.total(out) < 2000, out)

    def test_input_goes_before_time(self):
        calls = []

        def test(candidate, attempt, cancel):
            calls.append(list(candidate))
            return "key f7" in candidate and self.total(candidate) >= 1000
        lines = session(200)
        lines.insert(100, "key f7")
        out, _ = shrink(lines, test)
        self.assertIn("key f7", out)
        self.assertLessEqual(len(out), 3, out)
        self.assertTrue(1000 <= self.total(out) < 1400, out)
        # The first candidate is the case's length as one wait; the input
        # is dropped with its time kept before any time goes.
        self.assertEqual(calls[0], [f"wait {self.total(lines)}"])
        first_shorter = next(i for i, c in enumerate(calls) if self.total(c) < self.total(lines))
        self.assertTrue(all("move" not in l for l in calls[first_shorter]), calls[first_shorter])


class Shortening(unittest.TestCase):
    def test_waits_are_halved_while_it_still_shows(self):
        def test(candidate, attempt, cancel):
            return "key f7" in candidate and sum(
                int(l.split()[1]) for l in candidate if l.startswith("wait")) >= 300
        out, _ = shrink(["wait 1000", "key f7", "wait 1000"], test)
        total = sum(int(l.split()[1]) for l in out if l.startswith("wait"))
        self.assertGreaterEqual(total, 300)
        self.assertLess(total, 600, out)

    def test_moves_are_shortened_towards_the_drag_start(self):
        def test(candidate, attempt, cancel):
            moves = [tuple(map(int, l.split()[1:])) for l in candidate if l.startswith("move")]
            return len(moves) == 2 and moves[1][0] - moves[0][0] >= 10
        out, _ = shrink(["move 100 100", "down 1", "move 900 100", "up 1"], test)
        moves = [tuple(map(int, l.split()[1:])) for l in out if l.startswith("move")]
        self.assertEqual(moves[0], (100, 100))
        self.assertGreaterEqual(moves[1][0] - 100, 10)
        self.assertLess(moves[1][0] - 100, 20, out)

    def test_prefix_cut_first(self):
        lines = ["wait 100", "key f7", "wait 100"] + session(300)
        calls = []

        def test(candidate, attempt, cancel):
            calls.append(len(candidate))
            return "key f7" in candidate
        out, _ = shrink(lines, test, prefix_ms=150)
        self.assertEqual(calls[0], 2)  # the lines played before the finding
        self.assertEqual(out, ["key f7"])

    def test_a_longer_prefix_when_the_fault_needs_more_than_the_run_that_found_it(self):
        # Found at 150 ms, but here the fault needs the key 300 ms later too
        # (a loaded machine, one CPU): the prefix twice as far and a second
        # more holds it, and is taken before the whole session is split.
        lines = ["wait 100", "key f7", "wait 300", "key f8"] + session(300)
        passed = []

        def test(candidate, attempt, cancel):
            ok = "key f7" in candidate and "key f8" in candidate
            if ok:
                passed.append(len(candidate))
            return ok
        out, _ = shrink(lines, test, prefix_ms=150)
        self.assertEqual(passed[0], len(shrinker.Shrinker.prefix(lines, 2 * 150 + 1000)))
        self.assertEqual(out, ["key f7", "key f8"])


class Budget(unittest.TestCase):
    def test_stops_at_its_deadline_with_the_best_so_far(self):
        lines = session(500)
        lines.insert(250, "key f7")
        start = time.monotonic()
        out, _ = shrink(lines, needs(["key f7"], delay=0.05), jobs=2, seconds=1.0)
        self.assertLess(time.monotonic() - start, 3.0)
        self.assertIn("key f7", out)
        self.assertLess(len(out), len(lines))

    def test_split_covers_everything_in_order(self):
        for n_items, n in [(10, 3), (3, 8), (7, 7), (1, 2)]:
            items = list(range(n_items))
            chunks = shrinker.split(items, n)
            self.assertEqual(sum(chunks, []), items)
            self.assertTrue(all(chunks))
            self.assertEqual(len(chunks), min(n, n_items))


if __name__ == "__main__":
    unittest.main()
