"""The whole hunt against a fake program that shows a finding when its
script holds certain lines: found, shrunk, reported, replayed; every fault
of a program with several, each with its own case; none on a clean fake;
the split of a hunt by seeds and the merge of its reports."""
import os
import re
import shutil
import subprocess
import unittest

import hunt_util
from hunt_lib import script, shrinker

TRIGGER = ["down 1", "key esc"]  # a drag cancelled with Esc: common in sessions


def body(path):
    return script.body_of(hunt_util.read(path))


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class FakeProgram(unittest.TestCase):
    def setUp(self):
        self.bin = fake_bin = hunt_util.fake_bin()
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, fake_bin, True)
        self.addCleanup(shutil.rmtree, self.dir, True)

    def hunt(self, name, seconds=10, seed=42, jobs=4, first=False, as_found_only=False, **fake):
        """Hunts the fake; its FAKE_ settings go as PM_FAKE_ ones, which the
        hunt passes on to its runs and writes into replay.sh. first: stop
        the search at the first finding (the shrink then has the rest of the
        budget, and ends at its local minimum). as_found_only: the shrink's
        runs all as found, and no rates under the other conditions."""
        out = os.path.join(self.dir, name)
        env = hunt_util.clean_env(DRIX_BIN=self.bin, **{
            ("PM_" + k if k.startswith("FAKE_") else k): v for k, v in fake.items()})
        r = hunt_util.hunt(["--library", hunt_util.LIBRARY, "--seconds", str(seconds),
                            "--jobs", str(jobs), "--seed", str(seed), "--out", out]
                           + (["--first"] if first else [])
                           + (["--as-found-only"] if as_found_only else []), env=env)
        return r, out, env

    def replay(self, out, env, times=5):
        """Runs the report's replay command until it shows the finding."""
        lines = hunt_util.read(os.path.join(out, "report.txt")).splitlines()
        command = next(l for l in lines if l.startswith("replay: "))[len("replay: "):]
        for _ in range(times):
            r = subprocess.run(["bash", "-c", command], env=env, capture_output=True, text=True,
                               timeout=120, cwd=out)
            if "pmchecks: finding:" in r.stderr:
                return r
        return r

    def test_found_shrunk_reported_replayed(self):
        # The budget leaves room for a loaded machine: the shrinker stops at
        # its local minimum well before it on a quiet one.
        r, out, env = self.hunt("found", seconds=90, first=True, FAKE_TRIGGER=",".join(TRIGGER),
                                FAKE_END="hang")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt")).splitlines()
        self.assertEqual(report[0], "finding: hang")
        self.assertEqual(report[1], "1234 hang the lines down 1 / key esc were played")
        self.assertTrue(report[2].startswith("  evidence: "))
        self.assertEqual(report[3], "signature: hang:fake")
        self.assertEqual(report[4], "reproduced 10 of 10 runs (95 % interval 72-100 %)")
        # The trigger, each line followed by a sync (the shrunk case's input
        # waits for the program).
        # The fake names a thread in a call at its hang: the case is steered
        # (a steer that changes nothing reaches the bar as well).
        self.assertEqual(report[5], "case: repro.script, 4 lines, 0.0 s long, needs input, "
                         "no repeat, steers DRIXVOutClose:DRIXVOutSetup+sweep")
        self.assertEqual(report[6], f"check: tools/hunt --check {out} [--library FILE]")
        self.assertIn("seed: 42", report)
        replay = next(l for l in report if l.startswith("replay: "))
        self.assertTrue(replay.startswith("replay: mkdir -p replay-run && PM_DISPLAY=headless "),
                        replay)
        self.assertRegex("\n".join(report),
                         r"rate measured: 10 runs of replay.sh, (one at a time|up to \d+ at "
                         r"once, each on CPUs of its own \(counted in the order they started\)), "
                         r"each from a fresh environment \(PATH alone\), under the case's "
                         r"conditions")
        self.assertIn("a run counts when its records file has the signature hang:fake",
                      "\n".join(report))
        # Measured again where it will be used: with every CPU busy, on two CPUs.
        self.assertRegex("\n".join(report), r"\nrates: repro.script: as found: 10 of 10 runs "
                         r"[^;]*; every CPU busy: 10 of 10 runs [^;]*; two CPUs: 10 of 10 runs "
                         r"[^;]*: at the bar under every condition\n")
        self.assertIn("hunt: fault 1-hang: as found: 10 of 10 runs", r.stderr)
        # The shrunk case is the two lines that matter, with the epilogue.
        self.assertEqual(body(os.path.join(out, "repro.script")), script.synced(TRIGGER))
        self.assertGreater(len(body(os.path.join(out, "session.script"))), len(TRIGGER))
        for name in ("session.script", "repro.script"):
            text = hunt_util.read(os.path.join(out, name))
            self.assertIn("# Replay it with PM_DISPLAY=headless PM_SCREEN=1024x768", text)
            self.assertTrue(text.endswith("wait 250\nclose\nwait 3500\nclose\n"), name)
        # The library was copied, never used in place.
        self.assertTrue(os.path.exists(os.path.join(out, "bin", "libdrixov.so")))
        self.assertFalse(os.path.exists(os.path.join(out, "work")))
        # Progress went to standard error, the report to standard output.
        self.assertIn("hunt: ", r.stderr)
        self.assertIn("runs done", r.stderr)
        self.assertIn("shrink: ", r.stderr)
        self.assertIn("finding: hang", r.stdout)
        # The replay command, and replay.sh from a moved folder, show it again.
        rep = self.replay(out, env)
        self.assertIn("pmchecks: finding: hang: the lines down 1 / key esc", rep.stderr)
        self.assertIn(" hang ", hunt_util.read(os.path.join(out, "replay-run", "findings.txt")))
        moved = shutil.move(out, os.path.join(self.dir, "moved"))
        rep = subprocess.run([os.path.join(moved, "replay.sh")], env=env, capture_output=True,
                             text=True, timeout=120)
        self.assertEqual((rep.returncode, rep.stdout), (1, "shown: hang:fake\n"), rep.stderr)
        self.assertIn("pmchecks: finding: hang",
                      hunt_util.read(os.path.join(moved, "replay-run", "stderr.txt")))
        # The case folder holds the same case, and replays it the same way.
        case = os.path.join(moved, "cases", "1-hang")
        self.assertEqual(body(os.path.join(case, "repro.script")), script.synced(TRIGGER))
        rep = subprocess.run(["sh", os.path.join(case, "replay.sh")], env=hunt_util.clean_env(),
                             capture_output=True, text=True, timeout=120)
        self.assertEqual((rep.returncode, rep.stdout), (1, "shown: hang:fake\n"), rep.stderr)

    def test_a_flaky_fault_is_repeated_until_it_reaches_the_bar(self):
        # Each playing of the trigger shows it in half the runs: a session
        # that plays it once falls short, its input repeated reaches 9 of 10.
        # A 10 s budget keeps the sessions short enough to repeat. The
        # fault does not depend on the machine, so the shrink's turns over
        # the conditions would only slow its runs (a busy loop beside each
        # third one) in a budget this short: the hunt plays them as found.
        r, out, env = self.hunt("flaky", seconds=10, first=True, as_found_only=True,
                                FAKE_TRIGGER=",".join(TRIGGER), FAKE_CHANCE="0.5",
                                FAKE_KIND="torn")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        own = re.search(r"\nsession rate: the session showed it in (\d+) of (\d+) runs", report)
        if int(own.group(1)) * 10 < 9 * int(own.group(2)):
            self.assertRegex(report, r"\nrepeat: the (session's input|shrunk case's core) \d+ "
                             "times reached the bar")
        # The case --check replays shows it far more often than one playing
        # (half the runs): repro.script, or when its repeat passed the
        # shrink's test by luck, reliable.script. Played 4 times it shows in
        # 94 % of runs, a rate whose 10 replays fall under 9 one time in 8:
        # the report then says it is below the bar, and the test asks 7.
        # Played twice it shows in 75 % of runs, which passes the shrink's
        # test one time in four; then only the longer case's step takes it
        # further, and on a loaded machine the 10 s may be spent before it:
        # the report says so.
        sh, shown, runs = re.search(r"\ncheck replay: (\S+) (\d+) of (\d+)\n", report).groups()
        if "\nlonger case: not tried: the hunt's time was spent" not in report:
            self.assertGreaterEqual(int(shown) * 10, 7 * int(runs), report)
        if int(shown) * 10 < 9 * int(runs):
            self.assertIn("\nbelow the bar: ", report)
        name = {"replay.sh": "repro.script", "reliable.sh": "reliable.script"}[sh]
        case = body(os.path.join(out, name))
        # replay.sh, the one a person runs first, replays the case --check
        # replays: the one at the bar.
        self.assertIn(f" PM_SCRIPT={name} ", hunt_util.read(os.path.join(out, "replay.sh")))
        # Played over and over, the trigger may start in one pass and end in
        # the next.
        self.assertTrue(all(t in case for t in TRIGGER), case)
        self.assertLess(len(case), len(body(os.path.join(out, "session.script"))), report)

    def test_a_fault_no_case_shows_often_enough_is_found_with_no_reliable_case(self):
        # 1 run in 4 can show it at all, whatever they play. While the
        # search goes on, its new instances are tried too. (A hunt measures
        # some thirty rates of it; at 4 runs in 10 one of them reached 9 of
        # 10 by chance about one hunt in twenty, at 1 in 4 one in a thousand.)
        r, out, env = self.hunt("rare", seconds=40, FAKE_TRIGGER=",".join(TRIGGER),
                                FAKE_RUN_CHANCE="0.25", FAKE_KIND="torn")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt")).splitlines()
        self.assertEqual(report[0], "finding: torn")
        self.assertRegex(report[1], r"^below the bar: repro.script shows it in \d of 10 runs "
                         r"\(95 % interval \d+-\d+ %\), less than the 9 of 10 a case must reach")
        text = "\n".join(report)
        self.assertIn("session rate: the session showed it in ", text)
        self.assertRegex(text, r"\nfault 1: torn, signature torn:fake, \d+ instances, first seen "
                         r"\S+ \(after [\d.]+ s\), no reliable case \(best rate \d of \d+ runs")
        measured = next(l for l in report if l.startswith("instances measured: "))
        self.assertGreater(measured.count(" of "), 1, measured)  # more than one instance tried
        self.assertIn("pmchecks: finding: torn", self.replay(out, env, times=30).stderr)

    @unittest.skipUnless(len(os.sched_getaffinity(0)) >= 3, "needs 3 CPUs: a fault of a "
                         "larger machine than two CPUs")
    def test_a_case_at_the_bar_only_where_it_was_found_is_said_to_be_so(self):
        # The fault shows only with three CPUs or more: the runs on all the
        # hunt's CPUs find it, its case misses it on two. The shrink's runs
        # held to two CPUs miss it too: no candidate can hold there, so the
        # shrink keeps the session's own rate, and the rates say where the
        # case holds.
        r, out, env = self.hunt("cpus", seconds=40, first=True, FAKE_TRIGGER=",".join(TRIGGER),
                                FAKE_MIN_CPUS="3")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertIn("its runs in turn as found (beside the hunt's other runs) and held to two "
                      "CPUs, so that a candidate is kept only when it holds under each", report)
        self.assertRegex(report, r"\nrates: repro.script: as found: 10 of 10 runs [^;]*; every "
                         r"CPU busy: 10 of 10 runs [^;]*; two CPUs: 0 of 10 runs [^;]*: at the "
                         r"bar as found and with every CPU busy only; below it on two CPUs\n")

    def test_a_fault_driven_by_time_keeps_the_time_it_needs_and_no_input(self):
        # It needs 5 s of time; the epilogue plays 3.75 s of them. The case
        # keeps a margin of 250 ms over what the shrink found enough (at
        # most a third over the 1250 ms it needs).
        r, out, env = self.hunt("time", seconds=90, first=True, FAKE_NEEDS_MS="5000",
                                FAKE_KIND="leak")
        self.assertEqual(r.returncode, 1, r.stderr)
        repro = body(os.path.join(out, "repro.script"))
        self.assertEqual(len(repro), 1, repro)
        self.assertGreaterEqual(script.duration_ms(repro), 1250 + shrinker.TIME_MARGIN_MS)
        self.assertLess(script.duration_ms(repro), 1700 + shrinker.TIME_MARGIN_MS, repro)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertIn("needs no input, only time", report)
        self.assertIn("\nreproduced 10 of 10 runs", report)

    def test_check_tells_a_fix_from_a_library_still_at_fault(self):
        # The fake shows its fault only with a library of the size it was
        # hunted with; a longer copy stands for the fixed one.
        size = str(os.path.getsize(hunt_util.LIBRARY))
        r, out, env = self.hunt("check", FAKE_TRIGGER=",".join(TRIGGER), FAKE_LIB_SIZE=size)
        self.assertEqual(r.returncode, 1, r.stderr)
        fixed = os.path.join(self.dir, "fixed.so")
        shutil.copy(hunt_util.LIBRARY, fixed)
        with open(fixed, "ab") as f:
            f.write(b"\0" * 64)
        before = sorted(os.listdir(out))
        c = hunt_util.hunt(["--check", out])
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        self.assertRegex(c.stdout.splitlines()[-1], r"^cases/1-hang: still shown: after [\d.]+ s")
        c = hunt_util.hunt(["--check", out, "--library", fixed, "--runs", "3"])
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
        self.assertRegex(c.stdout, r"not shown in 3 replays \(\d+ s\); with this fault it would "
                         "have shown with probability 0.9786")
        self.assertEqual(sorted(os.listdir(out)), before)  # the folder is as it was
        self.assertEqual(os.path.getsize(os.path.join(out, "bin", "libdrixov.so")), int(size))
        for args, message in [([self.dir], "report.json: no such file"),
                              ([out, "--seed", "1"], "--check takes only --library, --runs and --rates"),
                              ([out, "--library", os.path.join(self.dir, "nothing.so")],
                               "nothing.so")]:
            c = hunt_util.hunt(["--check"] + args)
            self.assertEqual(c.returncode, 2, c.stdout + c.stderr)
            self.assertIn(message, c.stderr)

    def test_clean_program_gives_none(self):
        r, out, _ = self.hunt("clean", seconds=3)
        self.assertEqual(r.returncode, 0, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt")).splitlines()
        self.assertEqual(report[0], "finding: none")
        self.assertRegex(report[1], r"^no finding in \d+ runs over 3 s$")
        self.assertEqual(sorted(os.listdir(out)), ["report.html", "report.json", "report.txt"])

    def test_death_without_a_finding_is_a_crash(self):
        r, out, _ = self.hunt("signal", seconds=90, first=True, FAKE_TRIGGER=",".join(TRIGGER),
                              FAKE_END="signal")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt")).splitlines()
        self.assertEqual(report[0], "finding: crash")
        self.assertIn("the program died of SIGSEGV and wrote no finding", report[1])
        self.assertEqual(body(os.path.join(out, "repro.script")), script.synced(TRIGGER))

    def test_settings_reach_every_run_and_the_replay(self):
        r, out, _ = self.hunt("settings", FAKE_TRIGGER=",".join(TRIGGER), PM_LEAK_MB="32",
                              PM_TRACE="/tmp/never-written.txt",
                              PM_TRACE_EVENTS="/tmp/never-written.json")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        replay = next(l for l in report.splitlines() if l.startswith("replay: "))
        self.assertIn(" PM_LEAK_MB=32 ", replay)
        self.assertNotIn("PM_TRACE", replay)  # the hunt's own settings are its own
        self.assertNotIn("never-written", report)
        self.assertIn(" PM_LEAK_MB=32", next(l for l in report.splitlines()
                                              if l.startswith("settings: ")))
        self.assertRegex(hunt_util.read(os.path.join(out, "repro.script")),
                         r"PM_LEAK_MB=32 (PM_STEER=\S+ )?PM_SCRIPT=<this file>")

    def test_a_refused_setting_stops_the_hunt(self):
        r, out, _ = self.hunt("refused", FAKE_REJECT="pmdisplay: PM_LEAK_MB: 'lots' is not a size")
        self.assertEqual(r.returncode, 2)
        self.assertIn("the program does not run: it refused its settings or script (status 2)",
                      r.stderr)
        self.assertIn("pmdisplay: PM_LEAK_MB: 'lots' is not a size", r.stderr)

    def test_a_program_that_writes_no_records_stops_the_hunt(self):
        r, out, _ = self.hunt("old", FAKE_TRIGGER=",".join(TRIGGER), FAKE_NO_RECORDS="1")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("the program does not run: it wrote findings to its findings file but no "
                      "records file beside it (findings.txt.jsonl)", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_a_program_that_never_gets_going_stops_the_hunt(self):
        r, out, _ = self.hunt("init", FAKE_REJECT="error initing", FAKE_STATUS="1")
        self.assertEqual(r.returncode, 2)
        self.assertIn("the program does not run: its first 10 runs all ended with status 1 "
                      "and no finding, none having reached its session", r.stderr)
        self.assertIn("the last one said:\nerror initing", r.stderr)

    def test_runs_that_wait_at_an_error_box_stop_the_hunt(self):
        # Each run ends only after several seconds (an error box that waits
        # for its script's end), with status 255 and no session played.
        r, out, _ = self.hunt("box", seconds=60, jobs=5, FAKE_BOX="6")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("the program does not run: its first 10 runs all ended with status 255 "
                      "and no finding, none having reached its session", r.stderr)
        self.assertIn("the last one said:\nError: Error creating messege queue", r.stderr)
        self.assertNotIn("finding: none", r.stdout)
        self.assertFalse(os.path.exists(out))

    def test_a_budget_no_run_ends_in_is_no_hunt(self):
        r, out, _ = self.hunt("short", seconds=2, jobs=2, FAKE_END="forever")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("no run ended within the budget of 2 s", r.stderr)

    def test_the_same_seed_plays_the_same_sessions(self):
        fake = {"FAKE_TRIGGER": ",".join(TRIGGER)}
        _, a, _ = self.hunt("a", seed=7, jobs=1, first=True, **fake)
        _, b, _ = self.hunt("b", seed=7, jobs=1, first=True, **fake)
        self.assertEqual(body(os.path.join(a, "session.script")),
                         body(os.path.join(b, "session.script")))

    def test_every_fault_of_a_program_with_several_each_with_its_own_case(self):
        faults = {"hang": ("hang:close wait", ["down 1", "key esc"]),
                  "content": ("content:preset", ["key enter"]),
                  "misplaced": ("misplaced:right 2", ["key delete"])}
        fault_list = "|".join(f"{sig}={','.join(lines)}" for k, (sig, lines) in faults.items())
        xml = os.path.join(self.dir, "junit.xml")
        r, out, env = self.hunt("several", seconds=30, FAKE_FAULTS=fault_list)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertRegex(r.stderr, r"hunt: .* 3 faults: \w+ ×\d+, \w+ ×\d+, \w+ ×\d+")
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertIn("\nfaults: 3 distinct (by signature)\n", report)
        cases = sorted(os.listdir(os.path.join(out, "cases")))
        self.assertEqual(sorted(c.split("-", 1)[1] for c in cases), sorted(faults))
        for c in cases:
            kind = c.split("-", 1)[1]
            sig, lines = faults[kind]
            folder = os.path.join(out, "cases", c)
            self.assertRegex(report, rf"\nfault {c[0]}: {kind}, signature {sig}, \d+ instances, "
                             rf"first seen \S+ \(after [\d.]+ s\), case cases/{c}: (9|10) of 10")
            # Each case folder has the hunt folder's form: its report first
            # says its own fault, its case is the trigger, and it replays.
            own = hunt_util.read(os.path.join(folder, "report.txt")).splitlines()
            self.assertEqual(own[0], f"finding: {kind}")
            self.assertIn(f"signature: {sig}", own)
            self.assertTrue(set(lines) <= set(body(os.path.join(folder, "repro.script"))))
            rep = subprocess.run(["sh", os.path.join(folder, "replay.sh")],
                                 env=hunt_util.clean_env(), capture_output=True, text=True,
                                 timeout=120)
            self.assertEqual((rep.returncode, rep.stdout), (1, f"shown: {sig}\n"))
            c2 = hunt_util.hunt(["--check", folder, "--runs", "5"])
            self.assertEqual(c2.returncode, 1, c2.stdout + c2.stderr)
        # The first fault's case is at the top too.
        first = report.splitlines()[0].split(": ")[1]
        self.assertEqual(hunt_util.read(os.path.join(out, "repro.script")),
                         hunt_util.read(os.path.join(out, "cases", f"1-{first}",
                                                     "repro.script")))
        # One JUnit case per fault, from the folder.
        r = hunt_util.hunt(["--html", out, "--junit", xml])
        self.assertEqual(r.returncode, 0, r.stderr)
        import xml.etree.ElementTree as ET
        names = [c.get("name") for c in ET.parse(xml).getroot().iter("testcase")]
        self.assertEqual(sorted(n.split(": ")[1] for n in names),
                         sorted(sig for sig, _ in faults.values()))

    def test_a_fault_that_comes_later_in_a_run_is_not_hidden_by_an_early_one(self):
        # Every run that shows the stall shows the content fault 2 s before
        # it: a search that stopped each run at its first finding would
        # never see the stall.
        fault_list = "content:early=key enter|stall:late=key enter,key delete"
        r, out, _ = self.hunt("late", seconds=20, FAKE_FAULTS=fault_list, FAKE_LATE_S="2")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertIn("\nfaults: 2 distinct (by signature)\n", report)
        self.assertRegex(report, r"\nfault \d: stall, signature stall:late, ")

    def test_a_fault_a_steered_run_of_the_case_work_showed_keeps_its_steer(self):
        # The hang's case work tries steers; only its steered runs show the
        # content fault. That fault's case plays with the steer of the run
        # that showed it, or it would never show it again.
        r, out, _ = self.hunt("steered", seconds=40, as_found_only=True,
                              FAKE_TRIGGER=",".join(TRIGGER), FAKE_STEERED="content:steered")
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        m = re.search(r"\nfault (\d): content, signature content:steered, .*", report)
        self.assertIsNotNone(m, report)
        self.assertRegex(m.group(0), r"case cases/\d-content: (9|10) of 10")
        folder = os.path.join(out, "cases", f"{m.group(1)}-content")
        own = hunt_util.read(os.path.join(folder, "report.txt"))
        self.assertRegex(own, r"\nfirst instance: a run of the work on fault 1-hang "
                         r"\(PM_STEER=\S+\)")
        self.assertIn("PM_STEER=", hunt_util.read(os.path.join(folder, "replay.sh")))
        rep = subprocess.run(["sh", os.path.join(folder, "replay.sh")],
                             env=hunt_util.clean_env(), capture_output=True, text=True,
                             timeout=120)
        self.assertEqual((rep.returncode, rep.stdout), (1, "shown: content:steered\n"))

    def test_first_stops_at_the_first_finding(self):
        fault_list = "hang:one=down 1,key esc|content:two=key enter"
        r, out, _ = self.hunt("first", seconds=60, first=True, FAKE_FAULTS=fault_list)
        self.assertEqual(r.returncode, 1, r.stderr)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        elapsed = float(re.search(r"\nelapsed: ([\d.]+) s\n", report).group(1))
        self.assertLess(elapsed, 30, report)
        self.assertEqual(len(os.listdir(os.path.join(out, "cases"))), 1)

    def test_replay_says_which_fault_it_saw(self):
        r, out, _ = self.hunt("says", first=True, FAKE_TRIGGER=",".join(TRIGGER))
        self.assertEqual(r.returncode, 1, r.stderr)
        sh = os.path.join(out, "replay.sh")
        text = hunt_util.read(sh)
        for name, edit, status, said in [
                ("another signature", lambda t: t.replace(" - hang:fake ", " - hang:other "), 0,
                 "shown a different fault: hang:fake\n"),
                ("a script without the trigger", None, 0, "not shown\n")]:
            with self.subTest(name):
                if edit:
                    with open(sh, "w") as f:
                        f.write(edit(text))
                else:
                    with open(sh, "w") as f:
                        f.write(text)
                    with open(os.path.join(out, "repro.script"), "w") as f:
                        f.write("wait 10\n")
                rep = subprocess.run(["sh", sh], env=hunt_util.clean_env(), capture_output=True,
                                     text=True, timeout=120)
                self.assertEqual((rep.returncode, rep.stdout), (status, said), rep.stderr)
        self.assertEqual(sorted(set(os.listdir(os.path.join(out, "replay-run")))
                                - {"findings.txt"}), ["stderr.txt", "stdout.txt"])

    def test_split_by_seed_ranges_then_merge(self):
        _, a, _ = self.hunt("part1", seconds=2, seed=0)
        _, b, _ = self.hunt("part2", seconds=2, seed=1000000, FAKE_TRIGGER=",".join(TRIGGER))
        r = hunt_util.hunt(["--merge", a, b])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertTrue(r.stdout.startswith(f"first finding: hang in {b}\n"), r.stdout)
        self.assertIn(f"  {a}: none, ", r.stdout)
        self.assertIn("summary: 2 hunts, ", r.stdout)


if __name__ == "__main__":
    unittest.main()
