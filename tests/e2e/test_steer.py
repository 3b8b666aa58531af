"""PM_STEER: a call held at the boundary until another thread is inside the
awaited one. With the deadlock build, a short drag then shows the hang in
every run, and the finding names the calls in flight; with the correct
library, the time a call is held is not library time (no stall)."""
import concurrent.futures
import os
import shutil
import time
import unittest

import harness
import sessions
import test_findings

RUNS = 5


def drag(tail_ms):
    """One short drag of the client, then tail_ms before the close: a hang is
    reported after DRIXOV_WATCHDOG_MS (2 s), so the tail must be longer."""
    w = sessions.Window(1024, 768)
    w.drag_client(60, 30, steps=6, pause_ms=20)
    return w.script() + f"wait {tail_ms}\nclose\nwait 1500\nclose\n"


def evidence(home):
    """The evidence lines of the first finding in home/findings.txt."""
    path = os.path.join(home, "findings.txt")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        lines = f.read().splitlines()
    return [l.strip() for l in lines[1:] if l.startswith("  ")]


def steered_run(library, script, env, bound_s):
    home = test_findings.private_copy(library)
    try:
        started = time.monotonic()
        found, stderr, status = test_findings.run_until_finding(home, script, "1024x768", env,
                                                                bound_s)
        return found, evidence(home), stderr, status, time.monotonic() - started
    finally:
        shutil.rmtree(home, ignore_errors=True)


class Steering(unittest.TestCase):
    def test_held_setup_shows_the_deadlock_in_every_run(self):
        library = os.path.join(test_findings.BUILD, "faulty", "deadlock", "libdrixov.so")
        if not os.path.exists(library):
            self.skipTest("no faulty build faulty/deadlock")
        env = {"PM_STEER": "DRIXVOutSetup:DRIXVOutStartOverlay"}
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            runs = list(pool.map(lambda _: steered_run(library, drag(3000), env, 20),
                                 range(RUNS)))
        for i, (found, ev, stderr, _, _) in enumerate(runs):
            with self.subTest(run=i):
                self.assertTrue(found, f"no finding\n{stderr[-3000:]}")
                self.assertEqual(found[0][1], "hang", found)
                self.assertEqual(ev[0], "in flight: thread 1 in DRIXVOutSetup, "
                                        "thread 2 in DRIXVOutStartOverlay", ev[:3])
                self.assertIn("calls in flight:", ev, "the other evidence stays")

    def test_held_time_is_not_time_inside_the_library(self):
        # Close never overlaps a placement: every DRIXVOutSetup is held the
        # whole 200 ms, longer than this watchdog limit, and is no stall.
        env = {"PM_STEER": "DRIXVOutSetup:DRIXVOutClose", "DRIXOV_WATCHDOG_MS": "150"}
        started = time.monotonic()
        r = harness.run(drag(250), env=env)
        took = time.monotonic() - started
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("finding:", r.stderr)
        setups = len(r.trace.named("DRIXVOutSetup"))
        self.assertGreater(setups, 3, "the drag placed the overlay")
        self.assertGreaterEqual(took, setups * 0.2, "each placement was held")


if __name__ == "__main__":
    unittest.main()
