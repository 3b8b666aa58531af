"""A verdict the hunt gives is earned: runs that never reached their session
prove nothing, a folder is data (never a program), text from outside cannot
do harm, interrupted hunts never pass, and nothing is left behind."""
import json
import os
import resource
import shutil
import signal
import subprocess
import time
import unittest

import hunt_util
from hunt_lib import check, folder, junit, reporter, runner, text
from hunt_lib.runner import Conditions


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.bin = hunt_util.fake_bin()
        self.addCleanup(shutil.rmtree, self.bin, True)
        shutil.copy(hunt_util.LIBRARY, os.path.join(self.bin, "libdrixov.so"))

    def fake_hunt(self, seconds="3", **env):
        out = os.path.join(self.dir, "out")
        r = hunt_util.hunt(["--seconds", seconds, "--jobs", "2", "--out", out],
                           env=hunt_util.clean_env(DRIX_BIN=self.bin, **env))
        return r, out

    def case_folder(self, settings, check_line="replay.sh 10 of 10", kind="hang"):
        """A folder as a hunt leaves it, with a fake program and settings."""
        d = os.path.join(self.dir, "case")
        shutil.rmtree(d, ignore_errors=True)
        shutil.copytree(self.bin, os.path.join(d, "bin"))
        reporter.write_script(os.path.join(d, "repro.script"), ["wait 10"], ["a case"])
        reporter.write_replay_sh(d, "640x480", settings, Conditions(), taskset=False,
                                 limit_s=20, signature=kind)
        case = reporter.Case("repro.script", "replay.sh", 1, 10, False, shown=10, runs=10)
        reporter.write_report(d, kind, [f"{kind}: a case"], [("library", "x")],
                              reproduced=(10, 10), case=case, signature=kind)
        # The case as report.json names it, whatever the line gives.
        sh, rate_text = check_line.split(" ", 1)
        shown, _, runs = rate_text.partition(" of ")
        path = os.path.join(d, reporter.REPORT_JSON)
        with open(path) as f:
            data = json.load(f)
        data["case"].update(replay_sh=sh, shown=int(shown), runs=int(runs))
        with open(path, "w") as f:
            json.dump(data, f)
        return d

    def check(self, d, *extra):
        return hunt_util.hunt(["--check", d, *extra], timeout=300)


class Reached(Base):
    def test_a_hunt_where_no_run_opened_the_library_exits_2(self):
        for start, said in (("fails", "status 1"), ("exit0", "status 0"),
                            ("crash", "signal")):
            with self.subTest(start):
                r, out = self.fake_hunt(PM_FAKE_START=start)
                self.assertEqual(r.returncode, 2, r.stderr[-2000:])
                self.assertIn("none having reached its session", r.stderr)
                self.assertIn(said, r.stderr)
                self.assertNotIn("no finding in", r.stdout)

    def test_a_check_whose_replays_never_open_the_library_has_no_verdict(self):
        for start in ("fails", "exit0", "crash", "oom", "threads"):
            with self.subTest(start):
                d = self.case_folder({"PM_FAKE_START": start})
                r = self.check(d, "--runs", "5")
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn("undecided: 0 of ", r.stdout)
                self.assertIn("the library never opened", r.stdout)
                self.assertNotIn("not shown in", r.stdout)
                shutil.rmtree(d)

    def test_a_check_that_replays_the_case_still_counts(self):
        d = self.case_folder({})
        r = self.check(d, "--runs", "2")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("not shown in 2 replays", r.stdout)

    def test_a_library_missing_an_entry_point_is_said_as_such(self):
        r, out = self.fake_hunt(PM_FAKE_REJECT="drixovtest: module DRIXOV has no ordinal 9 "
                                "(DRIXVOutClose)")
        self.assertEqual(r.returncode, 2, r.stderr[-2000:])
        self.assertIn("the library lacks an entry point the program calls", r.stderr)
        self.assertNotIn("refused its settings or script", r.stderr)

    def test_checks_off_are_refused_at_start(self):
        r, out = self.fake_hunt(PM_CHECKS="0")
        self.assertEqual(r.returncode, 2)
        self.assertIn("PM_CHECKS=0 turns the fault checks off", r.stderr)
        self.assertFalse(os.path.exists(out))

    def test_out_of_memory_and_threads_are_the_conditions_not_a_crash(self):
        for start in ("oom", "threads"):
            with self.subTest(start):
                r, out = self.fake_hunt(PM_FAKE_START=start)
                self.assertEqual(r.returncode, 2, r.stderr[-2000:])
                self.assertIn("its conditions failed", r.stderr)
                self.assertNotIn("crash", r.stderr + r.stdout)

    def test_none_reached_names_the_ends(self):
        r = [check.Replay(False, "ended", 0.1, 1, False, "error initing")] * 2
        self.assertEqual(runner.none_reached(r),
                         "none of its 2 runs reached its session (the library's DRIXVOutInit "
                         "never returned success, or the run's memory or threads ran out): they "
                         "ended with status 1; the last one said: error initing")
        self.assertIsNone(runner.none_reached(r + [check.Replay(False, "ended", 0.1, 0)]))


class Folder(Base):
    def test_a_folder_is_data(self):
        cases = [
            ("check replay", "../../outside/t.sh 10 of 10", "is not a file of the folder"),
            ("check replay", "/tmp/t.sh 10 of 10", "is not a file of the folder"),
            ("check replay", "replay.sh 11 of 10", "is not a whole number 0 to 10"),
            ("check replay", "replay.sh 1 of 99999999999999999999999", "is not a whole number"),
            ("check replay", "replay.sh -1 of 10", "is not a whole number"),
            ("replay.sh", "sh other.sh", "not a replay script as tools/hunt writes it"),
            ("replay.sh", "FIFO", "is a FIFO, not a regular file"),
            ("bin/libdrixov.so", "FIFO", "is a FIFO, not a regular file"),
            ("bin/libdrixov.so", "link out", "leads out of the folder"),
            ("bin", "gone", "no bin/drixovtest"),
            ("repro.script", "snapshot /tmp/x.png", "writes outside the folder"),
        ]
        for what, value, error in cases:
            with self.subTest(what=what, value=value):
                check_line = value if what == "check replay" else "replay.sh 10 of 10"
                d = self.case_folder({}, check_line)
                path = os.path.join(d, what)
                if value == "FIFO":
                    os.remove(path)
                    os.mkfifo(path)
                elif value == "link out":
                    os.remove(path)
                    os.symlink(hunt_util.LIBRARY, path)
                elif value == "gone":
                    shutil.rmtree(path)
                elif what == "replay.sh":
                    with open(path, "a") as f:
                        f.write(value + "\n")
                elif what == "repro.script":
                    reporter.write_script(path, [value], ["a case"])
                r = self.check(d, *(["--library", hunt_util.LIBRARY] if what == "bin" else []))
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertIn(error, r.stderr)
                self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
                shutil.rmtree(d)

    def test_a_library_that_is_a_fifo_is_refused(self):
        fifo = os.path.join(self.dir, "lib.so")
        os.mkfifo(fifo)
        r = hunt_util.hunt(["--library", fifo, "--seconds", "1"], timeout=30)
        self.assertEqual(r.returncode, 2)
        self.assertIn("is a FIFO, not a library", r.stderr)

    def test_merge_range_checks_and_never_passes_an_interrupted_hunt(self):
        def report(name, *lines):
            d = os.path.join(self.dir, name)
            os.makedirs(d)
            summary = next((l for l in lines if l.startswith("no finding")), None)
            facts = [tuple(l.split(": ", 1)) for l in lines if not l.startswith("no finding")]
            reporter.write_report(d, "none", [], facts, summary=summary)
            return d
        bad = report("bad", "runs: 3", "elapsed: abc")
        r = hunt_util.hunt(["--merge", bad])
        self.assertEqual((r.returncode, r.stderr.count("\n")), (2, 1), r.stderr)
        self.assertIn("'abc' is not a number of seconds", r.stderr)
        cut = report("cut", "no finding in 0 runs over 1 s (interrupted: SIGTERM)", "runs: 0",
                     "elapsed: 0.9 s", "interrupted: yes: stopped by SIGTERM; no verdict")
        whole = report("whole", "no finding in 9 runs over 5 s", "runs: 9", "elapsed: 5.0 s")
        r = hunt_util.hunt(["--merge", cut, whole])
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
        self.assertIn("no verdict", r.stdout)
        doc = junit.document([cut, whole]).getroot()
        self.assertEqual((doc.get("errors"), doc.get("failures")), ("1", "0"))

    def test_a_hunt_stopped_with_no_finding_is_never_a_pass(self):
        out = os.path.join(self.dir, "out")
        xml = os.path.join(self.dir, "hunt.xml")
        proc = subprocess.Popen(
            [hunt_util.sys.executable, hunt_util.HUNT, "--seconds", "60", "--jobs", "2",
             "--out", out, "--junit", xml],
            env=hunt_util.clean_env(DRIX_BIN=self.bin), stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        _wait_for(lambda: os.path.isdir(os.path.join(out, "work")))
        proc.send_signal(signal.SIGTERM)
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 128 + signal.SIGTERM, err)
        doc = junit.document([out]).getroot()
        self.assertEqual((doc.get("errors"), doc.get("failures")), ("1", "0"))
        with open(xml) as f:
            self.assertIn('type="interrupted"', f.read())
        r = hunt_util.hunt(["--merge", out])
        self.assertEqual(r.returncode, 2, r.stdout + r.stderr)

    def test_an_unwritable_junit_fails_the_hunt(self):
        r = hunt_util.hunt(["--seconds", "1", "--junit", os.path.join(self.dir, "no", "x.xml"),
                            "--out", os.path.join(self.dir, "out")],
                           env=hunt_util.clean_env(DRIX_BIN=self.bin))
        self.assertEqual(r.returncode, 2)
        self.assertIn("--junit", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.dir, "out")))
        # One that goes away during the hunt: status 4.
        where = os.path.join(self.dir, "gone")
        os.makedirs(where)
        env = hunt_util.clean_env(DRIX_BIN=self.bin)
        proc = subprocess.Popen(
            [hunt_util.sys.executable, hunt_util.HUNT, "--seconds", "3", "--jobs", "1",
             "--out", os.path.join(self.dir, "out2"), "--junit", os.path.join(where, "x.xml")],
            env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        _wait_for(lambda: os.path.isdir(os.path.join(self.dir, "out2", "work")))
        os.rmdir(where)
        _, err = proc.communicate(timeout=120)
        self.assertEqual(proc.returncode, 4, err)
        self.assertIn("not written", err)

    def test_a_find_only_case_can_be_checked(self):
        out = os.path.join(self.dir, "out")
        r = hunt_util.hunt(["--seconds", "20", "--jobs", "2", "--find-only", "--out", out],
                           env=hunt_util.clean_env(DRIX_BIN=self.bin, PM_FAKE_NEEDS_MS="1"))
        self.assertEqual(r.returncode, 1, r.stderr[-2000:])
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertNotIn("below the bar", report)
        self.assertIn("check replay: replay.sh 0 of 0", report)
        r = self.check(out, "--runs", "2")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("still shown", r.stdout)

    def test_a_page_names_no_file_outside_its_folder(self):
        from hunt_lib import report_html
        outside = os.path.join(self.dir, "outside.png")
        shutil.copy(os.path.join(hunt_util.REPO, "docs", "overlay-noise.png"), outside)
        d = os.path.join(self.dir, "hunt")
        os.makedirs(os.path.join(d, "session-run"))
        os.symlink(outside, os.path.join(d, "session-run", "link.png"))
        os.mkfifo(os.path.join(d, "session-run", "fifo.png"))
        for named in ("../outside.png", outside, "session-run/link.png", "link.png",
                      "session-run/fifo.png"):
            with self.subTest(named):
                self.assertIsNone(report_html.resolve_picture(d, named))

    def test_numbers_read_from_a_folder(self):
        self.assertEqual(folder.rate("3 of 10", "x"), (3, 10))
        self.assertEqual(folder.rate("0 of 0", "x"), (0, 0))
        for bad in ("11 of 10", "1 of 99999999999999999999999", "a of 3", "3 of", "1e3 of 5"):
            with self.subTest(bad), self.assertRaises(folder.FolderError):
                folder.rate(bad, "x")
        for bad in ("abc", "nan", "inf", "-1", "1e99"):
            with self.subTest(bad), self.assertRaises(folder.FolderError):
                folder.seconds(bad, "x")


class Text(Base):
    def test_control_bytes_are_escaped(self):
        self.assertEqual(text.escaped("a\x1b[2Jb\nc\x07"), "a\\e[2Jb\\nc\\x07")
        self.assertEqual(text.escaped("a\nb\x1b", keep_newlines=True), "a\nb\\e")

    def test_paths_with_control_bytes_are_echoed_escaped(self):
        out = os.path.join(self.dir, "o\x1b[2Jut\nx")
        for args in (["--check", out], ["--merge", out], ["--library", out, "--seconds", "1"]):
            with self.subTest(args[0]):
                r = hunt_util.hunt(args, env=hunt_util.clean_env(DRIX_BIN=self.bin))
                self.assertEqual(r.returncode, 2)
                self.assertNotIn("\x1b", r.stderr)
                self.assertIn("\\e[2J", r.stderr)
                for line in r.stderr.splitlines():  # none split by the path's newline
                    self.assertTrue(line.startswith(("tools/hunt: ", "usage: ", " ")), line)
        r = hunt_util.hunt(["--seconds", "2", "--jobs", "1", "--out", out],
                           env=hunt_util.clean_env(DRIX_BIN=self.bin))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("\x1b", r.stderr + r.stdout)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertNotIn("\x1b", report)

    def test_the_replay_header_is_quoted_and_one_line(self):
        touched = os.path.join(self.dir, "touched")
        settings = {"PM_FAKE_X": f"$(touch {touched}); a b", "PM_FAKE_Y": "1\nclose"}
        header = reporter.script_header("t", "640x480", settings, Conditions())
        line = next(l for l in header if l.startswith("Replay it with"))
        self.assertNotIn("\n", line)
        command = line[len("Replay it with "):].replace(" PM_SCRIPT=<this file>", "")
        subprocess.run(["sh", "-c", f"{command.replace(chr(92) + 'n', '')} true"], check=True)
        self.assertFalse(os.path.exists(touched))
        rendered = reporter.script.render(["wait 5"], header)
        self.assertEqual([l for l in rendered.splitlines() if l == "close"], ["close"] * 2)


class Stopping(Base):
    def test_a_signal_during_the_shrink_stops_it_without_its_check(self):
        # Each check replay of this case would run to its limit (FAKE_END
        # forever): a hunt that replayed the case after the signal would
        # take minutes.
        out = os.path.join(self.dir, "out")
        proc = subprocess.Popen(
            [hunt_util.sys.executable, hunt_util.HUNT, "--seconds", "120", "--jobs", "2",
             "--seed", "5", "--out", out],
            env=hunt_util.clean_env(DRIX_BIN=self.bin, FAKE_TRIGGER="down 1,key esc",
                                    FAKE_END="forever"),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        _wait_for(lambda: os.path.exists(os.path.join(out, "session.script")))
        proc.send_signal(signal.SIGTERM)
        proc.send_signal(signal.SIGTERM)
        start = time.monotonic()
        _, err = proc.communicate(timeout=120)
        self.assertLess(time.monotonic() - start, 15, err)
        self.assertEqual(proc.returncode, 1, err)
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertIn("\ninterrupted: yes", report)
        self.assertNotIn("\nreproduced ", report)


    def test_a_signal_while_the_hunt_starts_is_kept_for_its_handlers(self):
        # What tools/hunt does before its slow imports, in a child: a SIGHUP
        # then is handed to the hunt's handler once it is in place.
        code = ("import os, signal, sys\n"
                "from hunt_lib import early\n"
                "early.catch()\n"
                "os.kill(os.getpid(), signal.SIGHUP)\n"
                "got = []\n"
                "early.take(lambda n, f: got.append(n))\n"
                "sys.exit(0 if got == [signal.SIGHUP] else 3)\n")
        r = subprocess.run([hunt_util.sys.executable, "-c", code], capture_output=True,
                           text=True, env=hunt_util.clean_env(
                               PYTHONPATH=os.path.join(hunt_util.REPO, "tools")))
        self.assertEqual(r.returncode, 0, r.stderr)


class NothingLeft(Base):
    def test_children_of_a_run_are_killed_at_its_end(self):
        pids = os.path.join(self.dir, "pids")
        r, out = self.fake_hunt(seconds="3", PM_FAKE_FORK="600", PM_FAKE_PIDS=pids)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        with open(pids + ".children") as f:
            children = [int(l) for l in f if l.strip()]
        self.assertTrue(children)
        _wait_for(lambda: not any(_alive(p) for p in children), 10)
        self.assertEqual([p for p in children if _alive(p)], [])

    def test_runs_die_with_a_killed_hunt(self):
        pids = os.path.join(self.dir, "pids")
        out = os.path.join(self.dir, "out")
        proc = subprocess.Popen(
            [hunt_util.sys.executable, hunt_util.HUNT, "--seconds", "60", "--jobs", "2",
             "--out", out],
            env=hunt_util.clean_env(DRIX_BIN=self.bin, PM_FAKE_END="forever",
                                    PM_FAKE_PIDS=pids),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        _wait_for(lambda: os.path.exists(pids) and os.path.getsize(pids))
        proc.kill()
        proc.wait()
        with open(pids) as f:
            runs = [int(l) for l in f if l.strip()]
        _wait_for(lambda: not any(_alive(p) for p in runs), 10)
        self.assertEqual([p for p in runs if _alive(p)], [])


def _wait_for(done, seconds=60):
    """Polls until done() holds or seconds pass (the caller then asserts)."""
    deadline = time.monotonic() + seconds
    while not done() and time.monotonic() < deadline:
        time.sleep(0.02)


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[1][0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def _sanitized():
    """Whether the program is a sanitizer build (its shadow memory needs
    more address space than any limit here leaves)."""
    try:
        with open(os.path.join(hunt_util.BIN, "..", "CMakeCache.txt")) as f:
            return any(l.startswith("DRIX_SANITIZE:") and l.strip().split("=", 1)[1]
                       for l in f)
    except OSError:
        return False


class Platform(unittest.TestCase):
    def run_program(self, d, **env):
        return subprocess.run([os.path.join(hunt_util.BIN, "drixovtest")], cwd=d,
                              env=hunt_util.clean_env(PM_DISPLAY="headless", **env),
                              capture_output=True, text=True, timeout=60)

    def test_outputs_never_overwrite_the_script_or_each_other(self):
        d = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, d, True)
        script = "wait 100\nsnapshot t.png\nclose\nwait 100\nclose\n"
        with open(os.path.join(d, "s.script"), "w") as f:
            f.write(script)
        os.symlink("s.script", os.path.join(d, "alias"))
        cases = [({"PM_TRACE": "s.script"}, "PM_TRACE=s.script: the same file as PM_SCRIPT"),
                 ({"PM_FINDINGS": "alias"}, "PM_FINDINGS=alias: the same file as PM_SCRIPT"),
                 ({"PM_TRACE": "t.png"}, "line 2: snapshot t.png is the same file as "
                                         "PM_TRACE=t.png")]
        for env, error in cases:
            with self.subTest(env):
                r = self.run_program(d, PM_SCRIPT="s.script", **env)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(error, r.stderr)
                self.assertEqual(hunt_util.read(os.path.join(d, "s.script")), script)

    def test_a_hangup_leaves_no_snapshot_temporaries(self):
        d = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, d, True)
        with open(os.path.join(d, "s.script"), "w") as f:
            f.write("".join(f"snapshot s{i % 5}.png\nwait 5\n" for i in range(400)) +
                    "close\nwait 500\nclose\n")
        for delay in (0.6, 0.8, 1.0, 1.2, 1.4):
            with self.subTest(delay):
                p = subprocess.Popen([os.path.join(hunt_util.BIN, "drixovtest")], cwd=d,
                                     env=hunt_util.clean_env(PM_DISPLAY="headless",
                                                             PM_SCREEN="2048x1536",
                                                             PM_SCRIPT="s.script"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(delay)
                p.send_signal(signal.SIGHUP)
                self.assertEqual(p.wait(timeout=60), -signal.SIGHUP)
                self.assertEqual([n for n in os.listdir(d) if n.startswith(".snapshot-")], [])

    def test_a_report_that_cannot_be_written_leaves_no_temporary(self):
        if not os.path.exists("/dev/full"):
            self.skipTest("no /dev/full")
        d = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, d, True)
        os.symlink("/dev/full", os.path.join(d, "report.txt.tmp"))
        with self.assertRaises(OSError):
            reporter.write_report(d, "none", [], [])
        self.assertEqual(os.listdir(d), [])


class PlatformResources(unittest.TestCase):
    @unittest.skipIf(_sanitized(), "a sanitizer build cannot run under an address-space limit")
    def test_threads_it_cannot_start_are_its_own_failure(self):
        # Under an address-space limit the platform's threads (the scanout,
        # the script player, the band pool) cannot be had at some size: each
        # such run says so with status 5, never an uncaught exception.
        d = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, d, True)
        with open(os.path.join(d, "s.script"), "w") as f:
            f.write("wait 200\nclose\nwait 300\nclose\n")

        def run(mib):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (mib << 20, mib << 20))
            r = subprocess.run([os.path.join(hunt_util.BIN, "drixovtest")], cwd=d,
                               env=hunt_util.clean_env(PM_DISPLAY="headless",
                                                       PM_SCREEN="4096x4096",
                                                       PM_SCRIPT="s.script"),
                               preexec_fn=limit, capture_output=True, text=True, timeout=60)
            self.assertIn(r.returncode, (0, 2, 5), f"{mib} MiB: {r.stderr[-2000:]}")
            self.assertNotIn("std::system_error", r.stderr)
            return r
        # The least memory that passes the desktop's own check at load
        # (status 2 below it), then a few steps above it, where the threads
        # the platform starts (each takes its stack's address space) run out.
        low, high = 150, 2048
        while high - low > 1:
            mid = (low + high) // 2
            if run(mid).returncode == 2:
                low = mid
            else:
                high = mid
        seen = {}
        for mib in range(high, high + 64, 2):
            r = run(mib)
            seen.setdefault(r.returncode, r.stderr)
        self.assertIn(5, seen)
        self.assertRegex(seen[5], r"pm(display|session): cannot start the [a-z' ]+ threads?: ")


if __name__ == "__main__":
    unittest.main()
