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
library: /x/libdrixov.so
library sha256: 1111111111111111111111111111111111111111111111111111111111111111
runs: 120
seeds: 0..121
elapsed: 60.0 s
end of report
"""


def found(kind, when, seed, sha="1" * 64):
    return f"""finding: {kind}
3021 {kind} something went wrong: really
  evidence line
reproduced 7 of 10 runs
seed: {seed}
replay: cd /x && PM_DISPLAY=headless bin/drixovtest
found: {when} (after 12.0 s)
library sha256: {sha}
runs: 40
seeds: {seed}..{seed + 44}
elapsed: 12.0 s
end of report
"""

# A report from before the end line: its last fact closes it.
OLD = """finding: none
no finding in 1 runs over 20 s
seed: 5
runs: 1
seeds: 5..7
elapsed: 20.0 s
jobs: 3
run ends: status 0: 1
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
        self.assertNotIn("end of report", r.stdout)
        self.assertNotIn("libraries differ", r.stdout)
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

    def test_an_old_report_and_the_grammar_of_one(self):
        a = report(os.path.join(self.dir, "a"), OLD)
        r = hunt_util.hunt(["--merge", a])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("summary: 1 hunt, 1 run, 20 s of hunting, 0 with a finding", r.stdout)
        self.assertIn(f"  {a}: none, 1 run, seeds 5..7", r.stdout)

    def test_a_folder_given_twice_counts_once(self):
        a = report(os.path.join(self.dir, "a"), NONE)
        os.symlink(a, os.path.join(self.dir, "link"))
        r = hunt_util.hunt(["--merge", a, os.path.join(self.dir, "link"), a + "/"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("summary: 1 hunt, 120 runs, 60 s of hunting, 0 with a finding", r.stdout)
        self.assertIn(f"{self.dir}/link: the same folder as {a}; counted once", r.stderr)

    def test_hunts_of_different_libraries_are_named(self):
        a = report(os.path.join(self.dir, "a"), NONE)
        b = report(os.path.join(self.dir, "b"),
                   found("torn", "2026-12-22T10:05:00Z", 1000000, sha="2" * 64))
        r = hunt_util.hunt(["--merge", a, b])
        self.assertEqual(r.returncode, 1, r.stderr)
        line = (f"libraries differ: these hunts tested 2 libraries: sha256 1111111111111111... "
                f"in {a}; sha256 2222222222222222... in {b}")
        self.assertIn(line + "\n", r.stdout)
        self.assertIn("tools/hunt: warning: " + line, r.stderr)

    def test_a_report_cut_short_is_refused(self):
        whole = found("hang", "2026-12-22T10:01:00Z", 5)
        cases = [
            ("cut in a line", whole[:whole.index("(after")]),
            ("cut after a line", whole[:whole.index("runs: ")]),
            ("end line without its newline", whole[:-1]),
            ("old report cut short", OLD[:OLD.index("jobs: ")]),
        ]
        a = report(os.path.join(self.dir, "a"), NONE)
        for name, text in cases:
            with self.subTest(name):
                b = report(os.path.join(self.dir, "b"), text)
                r = hunt_util.hunt(["--merge", a, b])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"{b}/report.txt: not a whole hunt report: it does not end with "
                              "the line 'end of report'", r.stderr)
                self.assertEqual(r.stdout, "")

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
