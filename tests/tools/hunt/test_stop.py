"""Every way out of a hunt ends its runs, writes the report as far as the
hunt got and removes work/: SIGINT once or twice, SIGTERM, SIGINT then
SIGTERM, SIGHUP, and a failure of the hunt itself. The fake program writes
each run's process id to a file, so the test sees that none is left."""
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import time
import unittest

import hunt_util

TRIGGER = ["down 1", "key esc"]


def alive(pid: int) -> bool:
    """Whether the process exists and is not a zombie waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Stop(unittest.TestCase):
    def setUp(self) -> None:
        self.bin = hunt_util.fake_bin()
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.pids = os.path.join(self.dir, "pids")
        self.out = os.path.join(self.dir, "out")

    def pids_written(self) -> list[int]:
        try:
            with open(self.pids) as f:
                return [int(l) for l in f.read().split()]
        except OSError:
            return []

    def start(self, argv: list[str], **fake: str) -> subprocess.Popen:
        env = hunt_util.clean_env(DRIX_BIN=self.bin, FAKE_PIDS=self.pids, **fake)
        proc = subprocess.Popen(argv + ["--library", hunt_util.LIBRARY, "--seconds", "120",
                                        "--jobs", "3", "--seed", "5", "--out", self.out],
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        self.addCleanup(self.kill_left, proc)
        return proc

    def kill_left(self, proc: subprocess.Popen) -> None:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
        for pid in self.pids_written():
            if alive(pid):
                os.kill(pid, signal.SIGKILL)

    def wait_for(self, what, timeout: float = 60) -> None:
        end = time.monotonic() + timeout
        while not what():
            self.assertLess(time.monotonic(), end, "timed out")
            time.sleep(0.05)

    def finish(self, proc: subprocess.Popen) -> tuple[int, str]:
        _, err = proc.communicate(timeout=60)
        self.assertNotIn("Traceback", err)
        # The runs were asked to end before the hunt did; give the last one's
        # kill a moment to be reaped by init.
        end = time.monotonic() + 5
        while any(alive(p) for p in self.pids_written()) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertEqual([p for p in self.pids_written() if alive(p)], [], "runs left running")
        self.assertFalse(os.path.exists(os.path.join(self.out, "work")), "work/ left behind")
        return proc.returncode, err

    def test_signals_during_the_search(self) -> None:
        # Runs that never end by themselves (FAKE_END=forever with no trigger).
        cases = [
            ([signal.SIGINT], 130),
            ([signal.SIGINT, signal.SIGINT], 130),
            ([signal.SIGTERM], 143),
            ([signal.SIGINT, signal.SIGTERM], 130),
            ([signal.SIGHUP], 129),
        ]
        for signals, status in cases:
            with self.subTest(signals=[s.name for s in signals]):
                shutil.rmtree(self.out, ignore_errors=True)
                if os.path.exists(self.pids):
                    os.remove(self.pids)
                proc = self.start([sys.executable, hunt_util.HUNT], FAKE_END="forever")
                self.wait_for(lambda: len(self.pids_written()) >= 3)
                for s in signals:
                    proc.send_signal(s)
                    time.sleep(0.05)
                code, err = self.finish(proc)
                self.assertEqual(code, status, err)
                self.assertEqual(sorted(os.listdir(self.out)),
                                 ["report.html", "report.json", "report.txt"])
                report = hunt_util.read(os.path.join(self.out, "report.txt"))
                self.assertTrue(report.startswith("finding: none\n"), report)
                self.assertIn(f"(interrupted: {signals[0].name})", report)

    def test_sigterm_during_the_shrink_keeps_the_finding(self) -> None:
        proc = self.start([sys.executable, hunt_util.HUNT], FAKE_TRIGGER=",".join(TRIGGER),
                          FAKE_END="forever")
        self.wait_for(lambda: os.path.exists(os.path.join(self.out, "cases", "1-hang",
                                                          "session.script")))
        time.sleep(0.5)
        proc.send_signal(signal.SIGTERM)
        code, err = self.finish(proc)
        self.assertEqual(code, 1, err)
        report = hunt_util.read(os.path.join(self.out, "report.txt"))
        self.assertTrue(report.startswith("finding: hang\n"), report)
        self.assertIn("\ninterrupted: yes", report)
        for name in ("session.script", "repro.script", "replay.sh", "bin",
                     "cases/1-hang/replay.sh"):
            self.assertTrue(os.path.exists(os.path.join(self.out, name)), name)

    def test_a_failure_of_the_hunt_itself(self) -> None:
        # The seventh session cannot be planned: the hunt fails while its
        # first runs are going.
        wrapper = textwrap.dedent("""
            import sys
            from hunt_lib import cli, plan
            planned = plan.Plan.run
            def run(self, index):
                if index == 6:
                    raise RuntimeError("no plan for run 6")
                return planned(self, index)
            plan.Plan.run = run
            sys.exit(cli.main(sys.argv[1:]))
        """)
        proc = self.start([sys.executable, "-c", wrapper])
        _, err = proc.communicate(timeout=60)
        self.assertIn("tools/hunt: error: the hunt failed: RuntimeError('no plan for run 6')",
                      err)
        self.assertEqual(proc.returncode, 4, err)
        self.assertEqual([p for p in self.pids_written() if alive(p)], [])
        self.assertEqual(sorted(os.listdir(self.out)), ["report.json", "report.txt"])
        report = hunt_util.read(os.path.join(self.out, "report.txt"))
        self.assertIn("interrupted: yes: stopped by its own failure (no plan for run 6)", report)


if __name__ == "__main__":
    unittest.main()
