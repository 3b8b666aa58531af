"""tools/hunt --check against a fake program: the replays run at once on
disjoint CPU sets of the case's size, a showing ends the check, a replay that
never reached its session is no miss, the case folders under cases/ are
checked too and count only their own fault; and replay.sh picks its number
of CPUs from those it may use, fewer on a smaller machine."""
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import hunt_util
from hunt_lib import check, reporter, runner

BODY = ["down 1", "key esc", "wait 300"]
TRIGGER = "down 1,key esc"


def make_case(folder, kind="hang", cpus=2, bin_from=None, **fake):
    """A hunt folder holding a case of kind, held to cpus CPUs, whose fake
    program shows a hang when the library is the one it was found with."""
    os.makedirs(folder)
    if bin_from is None:
        os.mkdir(os.path.join(folder, "bin"))
        shutil.copy(os.path.join(hunt_util.HERE, "fake_drixovtest.py"),
                    os.path.join(folder, "bin", "drixovtest"))
        shutil.copy(hunt_util.LIBRARY, os.path.join(folder, "bin", "libdrixov.so"))
    else:
        os.symlink(bin_from, os.path.join(folder, "bin"))
    settings = {"PM_FAKE_TRIGGER": TRIGGER,
                "PM_FAKE_LIB_SIZE": str(os.path.getsize(hunt_util.LIBRARY)),
                **{"PM_" + k: v for k, v in fake.items()}}
    cond = runner.Conditions(7, cpus)
    reporter.write_script(os.path.join(folder, "repro.script"), BODY, ["a case"])
    reporter.write_replay_sh(folder, "800x600", settings, cond, True, limit_s=20,
                             signature=f"{kind}:fake")
    case = reporter.Case("repro.script", "replay.sh", len(BODY), 300, True, shown=10, runs=10)
    reporter.write_report(folder, kind, [f"1234 {kind} seen"], [], case=case,
                          check_command="tools/hunt --check", signature=f"{kind}:fake")


def running(pid):
    """Whether the process exists and is not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def affinity_lines(path):
    with open(path) as f:
        rows = [l.split() for l in f.read().splitlines()]
    return [(tuple(map(int, cpus.split(","))), float(a), float(b)) for cpus, a, b in rows]


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class Check(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.fixed = os.path.join(self.dir, "fixed.so")
        shutil.copy(hunt_util.LIBRARY, self.fixed)
        with open(self.fixed, "ab") as f:
            f.write(b"\0" * 64)

    def check(self, folder, *args):
        return hunt_util.hunt(["--check", folder, *args])

    def test_replays_run_at_once_on_disjoint_cpu_sets_of_the_cases_size(self):
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 4 or not shutil.which("taskset"):
            self.skipTest("needs 4 CPUs and taskset")
        out, log = os.path.join(self.dir, "case"), os.path.join(self.dir, "affinity")
        make_case(out, FAKE_AFFINITY=log, FAKE_PLAY_S="1")
        c = self.check(out, "--library", self.fixed, "--runs", "2")
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
        self.assertIn("not shown in 2 replays", c.stdout)
        rows = affinity_lines(log)
        self.assertEqual(len(rows), 2, rows)
        (a, start_a, end_a), (b, start_b, end_b) = rows
        self.assertEqual((len(a), len(b)), (2, 2))
        self.assertFalse(set(a) & set(b), rows)
        self.assertLess(max(start_a, start_b), min(end_a, end_b), "they ran at once")

    def test_a_showing_proves_the_fault_is_still_there(self):
        out = os.path.join(self.dir, "case")
        make_case(out)
        c = self.check(out)
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        self.assertRegex(c.stdout.splitlines()[-1], r"^case: still shown: after [\d.]+ s")
        c = self.check(out, "--library", self.fixed)
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
        # 10 of 10: a library still at fault shows it in 6 replays with 99.9 %.
        self.assertIn("not shown in 6 replays", c.stdout)

    def test_replay_sh_stops_at_the_showing_and_leaves_no_program(self):
        # A program stuck for ever after its finding: replay.sh says so and
        # ends within a second or two, not at its 20 s limit; the records
        # are kept, and the program is gone.
        out, pids = os.path.join(self.dir, "case"), os.path.join(self.dir, "pids")
        make_case(out, cpus=1, FAKE_END="hang", FAKE_PIDS=pids)
        start = time.monotonic()
        r = subprocess.run(["sh", os.path.join(out, "replay.sh")], env=check.fresh_env(),
                           capture_output=True, text=True, timeout=60)
        took = time.monotonic() - start
        self.assertEqual((r.returncode, r.stdout), (1, "shown: hang:fake\n"), r.stderr)
        self.assertLess(took, 10)
        self.assertIn("hang:fake", open(os.path.join(out, "replay-run",
                                                     "findings.txt.jsonl")).read())
        with open(pids) as f:
            pid = int(f.read().split()[0])
        self.assertFalse(os.path.exists(f"/proc/{pid}"), "the program was left running")
        # A fixed library: played to the end, then "not shown".
        shutil.copy(self.fixed, os.path.join(out, "bin", "libdrixov.so"))
        r = subprocess.run(["sh", os.path.join(out, "replay.sh")], env=check.fresh_env(),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, "not shown\n"), r.stderr)

    def test_a_stop_signal_ends_the_replays_and_leaves_no_copies(self):
        # Replays of a fixed library that play for 60 s each: stopped a
        # second in, the check ends within seconds, says it was stopped and
        # leaves neither a replay nor its copies of the program.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(sig.name):
                out = os.path.join(self.dir, f"case-{sig.name}")
                pids = os.path.join(self.dir, f"pids-{sig.name}")
                tmp = os.path.join(self.dir, f"tmp-{sig.name}")
                os.mkdir(tmp)
                make_case(out, cpus=1, FAKE_PLAY_S="60", FAKE_PIDS=pids)
                p = subprocess.Popen([sys.executable, hunt_util.HUNT, "--check", out,
                                      "--library", self.fixed],
                                     env=hunt_util.clean_env(TMPDIR=tmp),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 30
                while not os.path.exists(pids) and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)
                p.send_signal(sig)
                _, err = p.communicate(timeout=30)
                self.assertEqual(p.returncode, 128 + sig, err)
                self.assertIn(f"stopped by {sig.name} before a verdict", err)
                self.assertNotIn("Traceback", err)
                with open(pids) as f:
                    started = [int(x) for x in f.read().split()]
                deadline = time.monotonic() + 5  # killed: gone once reaped
                while any(running(pid) for pid in started) and time.monotonic() < deadline:
                    time.sleep(0.05)
                self.assertEqual([pid for pid in started if running(pid)], [],
                                 "replays left running")
                self.assertEqual(os.listdir(tmp), [])

    def test_a_case_kept_from_an_older_hunt_is_still_checked(self):
        # Its replay.sh runs the program under timeout(1) and matches after.
        out = os.path.join(self.dir, "case")
        make_case(out)
        settings = {"PM_FAKE_TRIGGER": TRIGGER,
                    "PM_FAKE_LIB_SIZE": str(os.path.getsize(hunt_util.LIBRARY))}
        reporter.write_replay_sh(out, "800x600", settings, runner.Conditions(7, 2), True,
                                 limit_s=20, signature="hang:fake", legacy=True)
        with open(os.path.join(out, "replay.sh")) as f:
            self.assertIn("status=$?", f.read())
        c = self.check(out)
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        self.assertIn("still shown", c.stdout)
        c = self.check(out, "--library", self.fixed)
        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)

    def test_replays_that_never_reach_their_session_are_no_misses(self):
        out = os.path.join(self.dir, "case")
        make_case(out, FAKE_BOX="0")  # an error box: status 255, no session
        c = self.check(out, "--library", self.fixed)
        self.assertEqual(c.returncode, 2, c.stdout + c.stderr)
        self.assertIn("undecided: 0 of", c.stdout)
        self.assertIn("not run: the program ended with status 255 and no finding", c.stdout)

    def test_each_case_folder_counts_only_its_own_fault(self):
        out = os.path.join(self.dir, "hunt")
        make_case(out)
        bin_dir = os.path.join(out, "bin")
        make_case(os.path.join(out, "cases", "1-hang"), bin_from=bin_dir)
        # The fake shows a hang; this case's fault is a frozen image.
        make_case(os.path.join(out, "cases", "2-frozen"), kind="frozen", bin_from=bin_dir)
        c = self.check(out, "--runs", "2")
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        lines = c.stdout.splitlines()
        self.assertIn("cases/1-hang: still shown", "\n".join(lines))
        self.assertIn("cases/2-frozen: not shown in 2 replays", "\n".join(lines))
        # The top folder's case is cases/1-hang's: checked once.
        self.assertEqual([l.split(":")[0] for l in lines if "replaying" in l],
                         ["cases/1-hang", "cases/2-frozen"])

    def test_a_case_that_never_reached_the_bar_leaves_the_others_checked(self):
        # A side effect of one fault, its case 0 of 10: no number of replays
        # tells its fix from luck. The other cases get their verdicts; the
        # hunt's is undecided until that one is shown again.
        out = os.path.join(self.dir, "hunt")
        make_case(out)
        bin_dir = os.path.join(out, "bin")
        make_case(os.path.join(out, "cases", "1-hang"), bin_from=bin_dir)
        never = os.path.join(out, "cases", "2-frozen")
        make_case(never, kind="frozen", bin_from=bin_dir)
        case = reporter.Case("repro.script", "replay.sh", len(BODY), 300, True, shown=0, runs=10)
        reporter.write_report(never, "frozen", ["1234 frozen seen"], [], case=case,
                              check_command="tools/hunt --check", signature="frozen:fake")
        c = self.check(out, "--library", self.fixed)
        self.assertEqual(c.returncode, 2, c.stdout + c.stderr)
        self.assertIn("cases/1-hang: not shown in 6 replays", c.stdout)
        self.assertIn("cases/2-frozen: frozen:fake: cannot be checked: the case showed its fault "
                      "in 0 of 10 runs", c.stdout)
        c = self.check(out)
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        self.assertIn("cases/1-hang: still shown", c.stdout)

    def test_rates_say_under_which_conditions_each_case_is_at_the_bar(self):
        # A case that always shows, one that shows in half the runs, and
        # one the fixed library never shows: every condition, some, none.
        out = os.path.join(self.dir, "hunt")
        make_case(out)
        bin_dir = os.path.join(out, "bin")
        make_case(os.path.join(out, "cases", "1-hang"), bin_from=bin_dir)
        make_case(os.path.join(out, "cases", "2-hang"), bin_from=bin_dir, FAKE_CHANCE="0.5")
        c = self.check(out, "--rates", "--runs", "4")
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        lines = c.stdout.splitlines()
        self.assertRegex(lines[0], r"^cases/1-hang: hang:fake: as found: 4 of 4 runs .*; "
                         r"every CPU busy: 4 of 4 runs .*; two CPUs: 4 of 4 runs ")
        self.assertEqual(lines[1], "cases/1-hang: at the bar under every condition")
        self.assertTrue(lines[3].startswith("cases/2-hang: "), lines)
        self.assertRegex(lines[3], r"below it (as found|with every CPU busy|on two CPUs)")
        c = self.check(os.path.join(out, "cases", "1-hang"), "--rates", "--runs", "2",
                       "--library", self.fixed)
        self.assertEqual(c.returncode, 1, c.stdout + c.stderr)
        self.assertIn("below it as found and with every CPU busy and on two CPUs", c.stdout)


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class HuntsMeasure(unittest.TestCase):
    """The hunt's own measure of a case: replays at once, one per CPU set
    it is given, counted in the order they started."""

    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_replays_at_once_each_on_its_own_cpus_keep_one_run_and_no_copies(self):
        usable = sorted(os.sched_getaffinity(0))
        if len(usable) < 2 or not shutil.which("taskset"):
            self.skipTest("needs 2 CPUs and taskset")
        out, log = os.path.join(self.dir, "case"), os.path.join(self.dir, "affinity")
        make_case(out, cpus=1, FAKE_AFFINITY=log, FAKE_PLAY_S="1")
        taskset = shutil.which("taskset")
        prefixes = [[taskset, "-c", str(c)] for c in usable[:2]]
        t = check.measure(out, "replay.sh", "replay-run/findings.txt", "hang", 20, 4,
                          keep=os.path.join(out, "kept"), signature="hang:fake",
                          prefixes=prefixes, script_name="repro.script")
        self.assertEqual((t.shown, t.done), (4, 4))
        rows = affinity_lines(log)
        self.assertEqual(sorted({cpus for cpus, _, _ in rows}), [(c,) for c in usable[:2]])
        (_, start_a, end_a), (_, start_b, end_b) = rows[:2]
        self.assertLess(max(start_a, start_b), min(end_a, end_b), "they ran at once")
        self.assertTrue(os.path.isdir(os.path.join(out, "kept")))
        self.assertEqual(sorted(os.listdir(out)), sorted(["bin", "kept", "replay.sh",
                                                          "repro.script", "report.json",
                                                          "report.txt"]))

    def test_results_count_in_the_order_the_replays_started(self):
        # Start 0 shows slowly, starts 1 and 2 miss at once: serial replays
        # decide at the second miss with one showing, and so must these.
        started = []
        lock = threading.Lock()

        def replay(folder, *args):
            with lock:
                i = len(started)
                started.append(folder)
            if i == 0:
                time.sleep(0.5)
                return check.Replay(True, "stopped", 0.5)
            return check.Replay(i > 2, "ended", 0.0, 0 if i <= 2 else 1)

        folder = os.path.join(self.dir, "case")
        make_case(folder)
        original = check.replay_once
        check.replay_once = replay
        self.addCleanup(setattr, check, "replay_once", original)
        t = check.measure(folder, "replay.sh", "replay-run/findings.txt", "hang", 20, 10,
                          stop_on_loss=True, prefixes=[[], [], []],
                          script_name="repro.script")
        self.assertEqual((t.shown, t.missed), (1, 2))


class BusyLoopsLeaveNothing(unittest.TestCase):
    @unittest.skipUnless(shutil.which("setpriv"), "needs util-linux's setpriv")
    def test_the_loops_die_with_a_process_killed_outright(self):
        # A hunt killed by SIGKILL never leaves the block that would end them.
        code = ("import time\nfrom hunt_lib import runner\n"
                "b = runner.BusyLoops([sorted(__import__('os').sched_getaffinity(0))[0]], 10)\n"
                "b.__enter__()\nprint(b.procs[0].pid, flush=True)\ntime.sleep(60)\n")
        p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True,
                             env={**os.environ, "PYTHONPATH": os.path.join(hunt_util.REPO,
                                                                           "tools")})
        loop = int(p.stdout.readline())
        self.addCleanup(_kill, loop)  # never left spinning, whatever the test says
        p.kill()
        p.wait()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and _alive(loop):
            time.sleep(0.05)
        self.assertFalse(_alive(loop), "the busy loop outlived the process that started it")


def _kill(pid):
    try:
        os.kill(pid, 9)
    except OSError:
        pass


def _alive(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class ReplayCpus(unittest.TestCase):
    """replay.sh on a machine that gives it fewer CPUs, or other ones."""

    def setUp(self):
        if not shutil.which("taskset") or not os.path.exists(hunt_util.LIBRARY):
            self.skipTest("needs taskset and the library")
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.usable = sorted(os.sched_getaffinity(0))

    def replay_on(self, allowed, want):
        out, log = os.path.join(self.dir, f"case-{want}"), os.path.join(self.dir, "affinity")
        if os.path.exists(log):
            os.remove(log)
        if not os.path.exists(out):
            make_case(out, cpus=want, FAKE_AFFINITY=log)
        r = subprocess.run(["taskset", "-c", ",".join(map(str, allowed)), "sh",
                            os.path.join(out, "replay.sh")], env=check.fresh_env(),
                           capture_output=True, text=True, timeout=60)
        return r, affinity_lines(log)

    def test_a_smaller_machine_runs_the_case_on_what_there_is(self):
        one = self.usable[-1:]
        r, rows = self.replay_on(one, 2)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)  # the fake's hang: shown
        self.assertEqual(r.stdout, "shown: hang:fake\n")
        self.assertIn(f"replay.sh: the case runs on 2 CPUs; this machine gives it 1: running "
                      f"on CPU {one[0]}", r.stderr)
        self.assertEqual(rows[0][0], tuple(one))

    def test_the_cpus_are_picked_from_those_it_may_use(self):
        if len(self.usable) < 3:
            self.skipTest("needs 3 CPUs")
        allowed = [self.usable[0], self.usable[-2], self.usable[-1]]
        r, rows = self.replay_on(allowed, 2)
        self.assertNotIn("this machine gives it", r.stderr)
        self.assertEqual(rows[0][0], tuple(allowed[:2]))
        r, rows = self.replay_on(allowed, 1)
        self.assertEqual(rows[0][0], tuple(allowed[:1]))


if __name__ == "__main__":
    unittest.main()
