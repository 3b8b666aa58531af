"""tools/hunt --merge: the faults of several hunts grouped by signature,
from their report.json, and a summary."""
import os
import shutil
import unittest

import hunt_util
from hunt_lib import reporter
from hunt_lib.reporter import GroupLine


def facts(runs, seeds, elapsed, sha="1" * 64):
    return [("library", "/x/libdrixov.so"), ("library sha256", sha), ("runs", str(runs)),
            ("seeds", seeds), ("elapsed", f"{elapsed:.1f} s")]


def none(d, runs=120, seeds="0..121", elapsed=60.0):
    os.makedirs(d, exist_ok=True)
    reporter.write_report(d, "none", [], facts(runs, seeds, elapsed), seed=0,
                          summary=f"no finding in {runs} runs over {elapsed:.0f} s")
    return d


def found(d, groups, runs=40, seeds="1000..1044", sha="1" * 64, took=None):
    """A hunt folder whose faults are groups: (kind, signature, instances,
    first seen, (shown, runs) of its case); took: the whole hunt's seconds,
    when the folder says it (the search's are 12)."""
    os.makedirs(d, exist_ok=True)
    lines = [GroupLine(n, kind, sig, inst, when, 1.0 * n, f"cases/{n}-{kind}", r, r,
                       reporter.rate.reaches_bar(*r))
             for n, (kind, sig, inst, when, r) in enumerate(groups, 1)]
    kind, sig = groups[0][0], groups[0][1]
    reporter.write_report(d, kind, [f"3021 {kind} something went wrong: really"],
                          facts(runs, seeds, 12.0, sha)
                          + ([("took", f"{took:.1f} s, the search and the work on the cases")]
                             if took is not None else []),
                          seed=1000, signature=sig,
                          groups=lines)
    return d


class Merge(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_every_fault_once_with_the_hunts_that_saw_it_and_its_best_case(self):
        a = none(self.path("a"))
        b = found(self.path("b"), [("hang", "hang close", 12, "2026-12-22T10:05:00Z", (6, 10)),
                                   ("content", "content preset", 200, "2026-12-22T10:05:01Z",
                                    (10, 10))], took=150.0)
        c = found(self.path("c"), [("misplaced", "misplaced right 2", 40,
                                    "2026-12-22T10:00:30Z", (9, 10)),
                                   ("hang", "hang close", 3, "2026-12-22T10:01:00Z", (10, 10))],
                  seeds="2000..2044")
        r = hunt_util.hunt(["--merge", a, b, c])
        self.assertEqual(r.returncode, 1, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], f"first finding: misplaced in {c}")
        self.assertEqual(lines[1], "faults: 3 distinct (by signature) across 3 hunts")
        self.assertEqual(lines[3], f"fault 2: hang, signature hang close, seen in 2 hunts ({b}, "
                         f"{c}), 15 instances, first seen 2026-12-22T10:01:00Z in {c}, best case "
                         f"{c}/cases/2-hang: 10 of 10 runs (95 % interval 72-100 %)")
        self.assertTrue(lines[4].startswith("fault 3: content, signature content preset, seen "
                                            f"in 1 hunt ({b}), 200 instances"), lines[4])
        # The whole hunt's time where a folder gives it: 60 + 150 + 12.
        self.assertIn("summary: 3 hunts, 200 runs, 222 s of hunting, 2 with a finding", lines)
        self.assertIn(f"  {a}: none, 120 runs, seeds 0..121", lines)
        self.assertIn(f"  {b}: hang ×12, content ×200, 40 runs, seeds 1000..1044", lines)
        self.assertNotIn("libraries differ", r.stdout)

    def test_a_fault_no_hunt_has_a_case_for(self):
        b = found(self.path("b"), [("torn", "torn pos<-new", 2, "2026-12-22T10:05:00Z", (3, 10))])
        r = hunt_util.hunt(["--merge", b])
        self.assertIn("fault 1: torn, signature torn pos<-new, seen in 1 hunt", r.stdout)
        self.assertIn(", no reliable case\n", r.stdout)

    def test_nothing_found(self):
        r = hunt_util.hunt(["--merge", none(self.path("a")), none(self.path("b"))])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(r.stdout.startswith("first finding: none\nfaults: 0 distinct"))
        self.assertIn("summary: 2 hunts, 240 runs, 120 s of hunting, 0 with a finding", r.stdout)

    def test_a_folder_given_twice_counts_once(self):
        a = none(self.path("a"))
        os.symlink(a, self.path("link"))
        r = hunt_util.hunt(["--merge", a, self.path("link"), a + "/"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("summary: 1 hunt, 120 runs, 60 s of hunting, 0 with a finding", r.stdout)
        self.assertIn(f"{self.dir}/link: the same folder as {a}; counted once", r.stderr)

    def test_hunts_of_different_libraries_are_named(self):
        a = none(self.path("a"))
        b = found(self.path("b"), [("torn", "torn x", 1, "2026-12-22T10:05:00Z", (9, 10))],
                  sha="2" * 64)
        r = hunt_util.hunt(["--merge", a, b])
        self.assertEqual(r.returncode, 1, r.stderr)
        line = (f"libraries differ: these hunts tested 2 libraries: sha256 1111111111111111... "
                f"in {a}; sha256 2222222222222222... in {b}")
        self.assertIn(line + "\n", r.stdout)
        self.assertIn("tools/hunt: warning: " + line, r.stderr)

    def test_a_report_cut_short_or_no_report_is_refused(self):
        a = none(self.path("a"))
        b = found(self.path("b"), [("hang", "hang x", 1, "2026-12-22T10:05:00Z", (9, 10))])
        with open(os.path.join(b, "report.json")) as f:
            whole = f.read()
        c = self.path("c")
        os.makedirs(c)
        with open(os.path.join(c, "report.txt"), "w") as f:
            f.write("hello\n")
        for name, folder, text, message in [
                ("cut short", b, whole[:len(whole) // 2], "report.json: not JSON"),
                ("no report.json", c, None, "report.json: no such file"),
                ("not a hunt's", b, '{"kind": 3}\n', "not a hunt report")]:
            with self.subTest(name):
                if text is not None:
                    with open(os.path.join(folder, "report.json"), "w") as f:
                        f.write(text)
                r = hunt_util.hunt(["--merge", a, folder])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(f"{folder}: not a whole hunt report: ", r.stderr)
                self.assertIn(message, r.stderr)
                self.assertEqual(r.stdout, "")


if __name__ == "__main__":
    unittest.main()
