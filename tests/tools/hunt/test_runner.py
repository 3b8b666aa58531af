"""One run: stopped once its finding is written, killed at its limit or on
cancel, and a death without a finding reported all the same."""
import os
import shutil
import threading
import time
import unittest
from unittest import mock

import hunt_util
from hunt_lib import runner


class OneRun(unittest.TestCase):
    def setUp(self):
        self.bin = hunt_util.fake_bin()
        self.work = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.addCleanup(shutil.rmtree, self.work, True)

    def run_fake(self, body, cancel=None, **fake):
        # The runner hands its runs the environment it was made in.
        with mock.patch.dict(os.environ, hunt_util.clean_env(**fake), clear=True):
            r = runner.Runner(os.path.join(self.bin, "drixovtest"), "800x600", {}, self.work)
        return r.run(body, runner.Conditions(shake=5, cpus=1),
                     cancel=cancel)

    def test_stopped_once_the_finding_is_written(self):
        start = time.monotonic()
        res = self.run_fake(["key f7"], FAKE_TRIGGER="key f7", FAKE_END="forever")
        self.assertEqual(res.end, "stopped")
        self.assertIsNone(res.status)
        self.assertEqual([f.kind for f in res.findings], ["hang"])
        self.assertEqual(res.findings[0].evidence, ["  evidence: 5 lines in the script"])
        self.assertLess(time.monotonic() - start, 10)
        # The run's own folder: its script with the epilogue, its settings.
        text = hunt_util.read(os.path.join(res.workdir, "session.script"))
        self.assertTrue(text.endswith("key f7\n# The end: close, and again if it hangs.\n"
                                      "wait 250\nclose\nwait 3500\nclose\n"))

    def test_killed_at_its_limit_is_a_hang(self):
        with mock.patch.object(runner, "LIMIT_MARGIN_S", 1.0):
            res = self.run_fake(["wait 100"], FAKE_END="forever")
        self.assertEqual(res.end, "limit")
        self.assertEqual(res.findings[0].kind, "hang")
        self.assertIn("and was killed (noted by tools/hunt)", res.findings[0].detail)

    def test_cancel_kills_without_a_finding(self):
        cancel = threading.Event()
        threading.Timer(0.5, cancel.set).start()
        res = self.run_fake(["wait 100"], cancel=cancel, FAKE_END="forever")
        self.assertEqual(res.end, "cancelled")
        self.assertEqual(res.findings, [])

    def test_a_signal_death_without_a_finding_is_a_crash(self):
        res = self.run_fake(["key f7"], FAKE_TRIGGER="key f7", FAKE_END="signal")
        self.assertEqual(res.end, "ended")
        self.assertEqual(res.status, -11)
        self.assertEqual(res.findings[0].kind, "crash")
        self.assertIn("died of SIGSEGV", res.findings[0].detail)

    def test_ended_by_the_second_close_without_a_finding_is_a_hang(self):
        res = self.run_fake(["key f7"], FAKE_TRIGGER="key f7", FAKE_END="status3")
        self.assertEqual((res.end, res.status), ("ended", 3))
        self.assertEqual([f.kind for f in res.findings], ["hang"])
        self.assertIn("(status 3)", res.findings[0].detail)

    def test_a_clean_run(self):
        res = self.run_fake(["wait 100", "key f7"])
        self.assertEqual((res.end, res.status, res.findings), ("ended", 0, []))


class Settings(unittest.TestCase):
    def test_the_hunts_own_settings_are_not_passed_on(self):
        env = {"PM_LEAK_MB": "32", "DRIXOV_WATCHDOG_MS": "500", "PM_TRACE": "t",
               "PM_SCRIPT": "s", "PM_SHAKE": "1", "HOME": "/root"}
        self.assertEqual(runner.passed_settings(env),
                         {"PM_LEAK_MB": "32", "DRIXOV_WATCHDOG_MS": "500"})


class ConditionsFailure(unittest.TestCase):
    """A run the system ended is its conditions' failure, never the
    library's crash: told by the memory cgroup's oom_kill count where the
    hunt can read it."""

    def test_each_way_a_run_can_end(self):
        d = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, d, True)
        events = os.path.join(d, "memory.events")
        sigkill = runner.RunResult(-9, workdir=d)
        with open(os.path.join(d, "stderr.txt"), "w") as f:
            f.write("pmdisplay: cannot start the band pool's threads (status 5)\n")
        for name, result, before, after, says in (
                ("oom kill counted", sigkill, 3, 4, "the OOM killer ended it (the memory "
                 "cgroup's oom_kill count went up)"),
                ("a SIGKILL the cgroup did not count", sigkill, 3, 3,
                 "it died of SIGKILL, which the hunt did not send"),
                ("no cgroup to read", sigkill, None, None,
                 "it died of SIGKILL, which the hunt did not send"),
                ("the platform out of threads", runner.RunResult(runner.PLATFORM_RESOURCES,
                                                                 workdir=d), 0, 0,
                 "the platform could not get the memory or a thread it needs (pmdisplay: "
                 "cannot start the band pool's threads (status 5))"),
                ("a crash of the library", runner.RunResult(-11, workdir=d), 3, 4, ""),
                ("a normal end", runner.RunResult(0, workdir=d), 3, 4, "")):
            with self.subTest(name):
                if after is None:
                    path = None
                else:
                    with open(events, "w") as f:
                        f.write(f"low 0\nhigh 0\nmax 0\noom 0\noom_kill {after}\n")
                    path = events
                with mock.patch.object(runner, "_memory_events_path", return_value=path):
                    got = runner.conditions_failure(result, before)
                if says:
                    self.assertTrue(got.startswith(says), got)
                else:
                    self.assertEqual(got, "")


if __name__ == "__main__":
    unittest.main()
