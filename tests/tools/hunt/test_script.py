"""The hunt's script text: a loop's waits counted as often as it plays, the
loop helper, and the body read back from a rendered script."""
import unittest

from hunt_lib import script


class Duration(unittest.TestCase):
    def test_repeats_count_their_body_each_time(self) -> None:
        cases = [
            (["wait 10", "move 1 1", "wait 5"], 15),
            (["repeat 3", "wait 10", "end", "wait 1"], 31),
            (["wait 2", "repeat 2", "wait 10", "repeat 4", "wait 1", "end", "end"], 2 + 2 * 14),
            (["repeat 1000000", "wait 0", "move 1 1", "end"], 0),
            (["repeat 1000000", "wait 600000", "end"], 600_000_000_000),
            # Cut apart by a shrink: a stray end is ignored, an open repeat
            # runs to the end of the body.
            (["end", "wait 7"], 7),
            (["wait 1", "repeat 5", "wait 2"], 11),
            (["repeat 2", "repeat 3", "wait 1"], 6),
        ]
        for body, ms in cases:
            with self.subTest(body=body):
                self.assertEqual(script.duration_ms(body), ms)

    def test_repeated_wraps_lines_in_a_loop(self) -> None:
        body = script.repeated(["move 1 1", "wait 20"], 50)
        self.assertEqual(body, ["repeat 50", "move 1 1", "wait 20", "end"])
        self.assertEqual(script.duration_ms(body), 1000)
        self.assertEqual(script.duration_ms(script.repeated(body, 3)), 3000)
        for bad in (0, -1, 1000001):
            with self.subTest(n=bad), self.assertRaises(ValueError):
                script.repeated(["wait 1"], bad)

    def test_body_of_a_rendered_script_keeps_its_loops(self) -> None:
        body = ["move 3 4", *script.repeated(["wait 5", "down 1", "up 1"], 7), "wait 9"]
        text = script.render(body, ["PM_SCREEN=1024x768", ""])
        self.assertEqual(script.body_of(text), body)
        self.assertEqual(script.duration_ms(script.body_of(text)), 44)


if __name__ == "__main__":
    unittest.main()
