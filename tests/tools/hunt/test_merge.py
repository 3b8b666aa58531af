"""tools/hunt --merge: the first finding of several hunts and a summary."""
import os
import shutil
import unittest

import hunt_util


def report(d, text):
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "report.txt"), "w") as f:
        f.write(text)
    return d


NONE = """finding: none
no finding in 120 runs over 60 s
seed: 0
runs: 120
seeds: 0..121
elapsed: 60.0 s
"""


def found(kind, when, seed):
    return f"""finding: {kind}
3021 {kind} something went wrong: really
  evidence line
reproduced 7 of 10 runs
seed: {seed}
replay: cd /x && PM_DISPLAY=headless bin/drixovtest
found: {when} (after 12.0 s)
runs: 40
seeds: {seed}..{seed + 44}
elapsed: 12.0 s
"""


class Merge(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_first_finding_and_summary(self):
        a = report(os.path.join(self.dir, "a"), NONE)
        b = report(os.path.join(self.dir, "b"), found("torn", "2026-12-22T10:05:00Z", 1000000))
        c = report(os.path.join(self.dir, "c"), found("hang", "2026-12-22T10:01:00Z", 2000000))
        r = hunt_util.hunt(["--merge", a, b, c])
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], f"first finding: hang in {c}")
        self.assertIn("  3021 hang something went wrong: really", lines)
        self.assertIn("  replay: cd /x && PM_DISPLAY=headless bin/drixovtest", lines)
        self.assertIn("summary: 3 hunts, 200 runs, 84 s of hunting, 2 with a finding", lines)
        self.assertIn(f"  {a}: none, 120 runs, seeds 0..121", lines)
        self.assertIn(f"  {b}: torn, 40 runs, seeds 1000000..1000044, found "
                      "2026-12-22T10:05:00Z (after 12.0 s)", lines)

    def test_nothing_found(self):
        a = report(os.path.join(self.dir, "a"), NONE)
        b = report(os.path.join(self.dir, "b"), NONE)
        r = hunt_util.hunt(["--merge", a, b])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("first finding: none\n"))
        self.assertIn("summary: 2 hunts, 240 runs, 120 s of hunting, 0 with a finding", r.stdout)

    def test_a_folder_that_is_not_a_hunt(self):
        a = report(os.path.join(self.dir, "a"), NONE)
        b = report(os.path.join(self.dir, "b"), "hello\n")
        r = hunt_util.hunt(["--merge", a, b])
        self.assertEqual(r.returncode, 2)
        self.assertIn(f"{b}/report.txt: not a hunt report: its first line is not "
                      "'finding: KIND'", r.stderr)
        self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
