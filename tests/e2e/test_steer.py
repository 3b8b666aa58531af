"""PM_STEER: a call held at the boundary until another thread is inside the
awaited one. With the deadlock build a short drag, and with the lost
wake-up build a short size (steered into the resize), then show the hang in
every run, and the finding names the calls in flight; so they do with every
CPU busy and on two CPUs, the lost wake-up's holds swept over the resize;
the torn build's size, its frames' displays held until the refresh, finds
the torn placement in every run and shows it on the screen in most;
with the correct library, the time a call is held is not library time (no
stall)."""
import concurrent.futures
import os
import shutil
import subprocess
import time
import unittest

import harness
import sessions
import test_findings

RUNS = 5


def long_size(tail_ms):
    """Twenty-four steps of sizing: twenty-four resizes, as in the hunt's
    cases of the lost wake-up (dozens of them). A sweep's holds land ever
    more finely over the resize; on two busy CPUs twelve were sometimes too
    few to reach its window."""
    w = sessions.Window(1024, 768)
    w.size_lower_left(-120, -60, steps=24, pause_ms=30)
    return w.script() + f"wait {tail_ms}\nclose\nwait 1500\nclose\n"


def drag(tail_ms, size=False):
    """One short drag of the client (or of its lower-left corner, which
    sizes it), then tail_ms before the close: a hang is reported after
    DRIXOV_WATCHDOG_MS (2 s), so the tail must be longer."""
    w = sessions.Window(1024, 768)
    if size:
        w.size_lower_left(-60, -30, steps=6, pause_ms=30)
    else:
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


def steered_run(home, script, env, bound_s):
    """A run in home (a private_copy of the program), which it removes."""
    try:
        started = time.monotonic()
        found, stderr, status = test_findings.run_until_finding(home, script, "1024x768", env,
                                                                bound_s)
        return found, evidence(home), stderr, status, time.monotonic() - started
    finally:
        shutil.rmtree(home, ignore_errors=True)


class BusyLoops:
    """A busy loop on each CPU this process may use, while the block runs."""

    def __enter__(self):
        self.procs = [subprocess.Popen(["taskset", "-c", str(c), "sh", "-c", "while :; do :; done"])
                      for c in sorted(os.sched_getaffinity(0))]
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
            p.wait()


def pinned_home(library, cpus):
    """A private copy of the program whose runs are held to cpus (taskset),
    as replay.sh holds them on a small machine. Made before any run starts:
    a wrapper still open for writing while another thread forks cannot be
    run ("Text file busy")."""
    home = test_findings.private_copy(library)
    program = os.path.join(home, "drixovtest")
    shutil.move(program, program + ".real")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\nexec taskset -c {','.join(map(str, cpus))} \"$0.real\"\n")
    os.chmod(program, 0o755)
    return home


def pinned_run(home, script, env, bound_s, kinds=None):
    """A steered run in a pinned_home, which it removes."""
    try:
        found, stderr, _ = test_findings.run_until_finding(home, script, "1024x768", env, bound_s,
                                                           kinds=kinds)
        return found, stderr
    finally:
        shutil.rmtree(home, ignore_errors=True)


@unittest.skipUnless(shutil.which("taskset"), "needs taskset")
class SteeringAnywhere(unittest.TestCase):
    """The steered hang on a busy machine and on a small one, every run."""

    def every_run(self, build, steer, script, two_cpus, busy, kind="hang"):
        """RUNS runs, 3 at a time: unpinned, or each on two CPUs of its own
        (one at a time where the machine has fewer than six); each shows
        kind. Returns each run's findings."""
        library = os.path.join(test_findings.BUILD, "faulty", build, "libdrixov.so")
        if not os.path.exists(library):
            self.skipTest(f"no faulty build faulty/{build}")
        env = {"PM_STEER": steer}
        usable = sorted(os.sched_getaffinity(0))
        sets = [usable[2 * i:2 * i + 2] for i in range(3)] if two_cpus else [usable] * 3
        if two_cpus and len(usable) < 6:
            sets = [usable[:2]]
        homes = [pinned_home(library, sets[i % len(sets)]) for i in range(RUNS)]
        with concurrent.futures.ThreadPoolExecutor(len(sets)) as pool:
            def run(i):
                return pinned_run(homes[i], script, env, 20, kinds=[kind])
            if busy:
                with BusyLoops():
                    runs = list(pool.map(run, range(RUNS)))
            else:
                runs = list(pool.map(run, range(RUNS)))
        for i, (found, stderr) in enumerate(runs):
            with self.subTest(run=i, busy=busy, two_cpus=two_cpus):
                self.assertTrue(found, f"no finding\n{stderr[-3000:]}")
                self.assertIn(kind, [f[1] for f in found], found)
        return [found for found, _ in runs]

    def test_the_deadlock_busy_and_on_two_cpus(self):
        for two_cpus, busy in ((False, True), (True, False)):
            self.every_run("deadlock", "DRIXVOutSetup:DRIXVOutStartOverlay", drag(3000),
                           two_cpus, busy)

    def test_the_lost_wakeup_swept_over_the_resizes_busy_and_on_two_cpus(self):
        # Each resize holds one frame start, at its own offset of the sweep
        # over the resize's length: one in its last millisecond is enough.
        for two_cpus, busy in ((False, True), (True, False), (True, True)):
            self.every_run("lostwake", "DRIXVOutStartOverlay:DRIXVOutSetup+sweep",
                           long_size(3000), two_cpus, busy)

    def test_a_torn_placement_held_until_the_refresh_is_shown_quiet_busy_and_on_two_cpus(self):
        # The torn build applies a new position at the frame's start and the
        # size at its display; the display held until the refresh has
        # composed the plane shows the mix on the screen. Sized from the
        # lower-left corner, so that position and size both change; 24 steps,
        # since a step whose request lands inside a frame is applied whole.
        # Every run finds the tear. Without the steer the size's first tear
        # is replaced within its frame and never shown (5 of 5 runs); with
        # it, it is shown in most (in 2 of 210 runs here the first was still
        # replaced before any refresh composed it).
        for two_cpus, busy in ((False, False), (False, True), (True, False)):
            runs = self.every_run("torn", "DRIXVOutOverlayDisplay:refresh", long_size(500),
                                  two_cpus, busy, kind="torn")
            shown = [next(f for f in found if f[1] == "torn")[2] for found in runs]
            on_screen = [d for d in shown if "; shown in " in d]
            self.assertGreater(len(on_screen), len(runs) // 2,
                               f"busy {busy}, two CPUs {two_cpus}: {shown}")


class Steering(unittest.TestCase):
    def shows_in_every_run(self, build, steer, size, in_flight):
        library = os.path.join(test_findings.BUILD, "faulty", build, "libdrixov.so")
        if not os.path.exists(library):
            self.skipTest(f"no faulty build faulty/{build}")
        env = {"PM_STEER": steer}
        # Every copy is made before any run starts ("Text file busy").
        homes = [test_findings.private_copy(library) for _ in range(RUNS)]
        with concurrent.futures.ThreadPoolExecutor(3) as pool:
            runs = list(pool.map(lambda home: steered_run(home, drag(3000, size), env, 20),
                                 homes))
        for i, (found, ev, stderr, _, _) in enumerate(runs):
            with self.subTest(run=i):
                self.assertTrue(found, f"no finding\n{stderr[-3000:]}")
                self.assertEqual(found[0][1], "hang", found)
                self.assertRegex(ev[0], in_flight, ev[:3])
                self.assertIn("calls in flight:", ev, "the other evidence stays")

    def test_held_setup_shows_the_deadlock_in_every_run(self):
        self.shows_in_every_run("deadlock", "DRIXVOutSetup:DRIXVOutStartOverlay", False,
                                "^in flight: thread 1 in DRIXVOutSetup, "
                                "thread 2 in DRIXVOutStartOverlay$")

    def test_frame_start_held_into_the_resize_shows_the_lost_wakeup_in_every_run(self):
        # The resize sleeps 2 ms; a frame started in its second millisecond
        # waits for a wake-up that has gone. The main thread has gone on (its
        # last call is the placement or the colour key after it).
        self.shows_in_every_run("lostwake", "DRIXVOutStartOverlay:DRIXVOutSetup+1500", True,
                                r"^in flight: thread 1 none \(last DRIXVOut\w+\), "
                                "thread 2 in DRIXVOutStartOverlay$")

    def test_held_time_is_not_time_inside_the_library(self):
        # Close never overlaps a placement: every DRIXVOutSetup is held the
        # whole 200 ms, longer than this watchdog limit, and is no stall.
        # The close waits for the drag's placements (sync): once the program
        # is asked to close, nothing is held any more.
        env = {"PM_STEER": "DRIXVOutSetup:DRIXVOutClose", "DRIXOV_WATCHDOG_MS": "150"}
        w = sessions.Window(1024, 768)
        w.drag_client(60, 30, steps=6, pause_ms=20)
        started = time.monotonic()
        r = harness.run(w.script() + "sync\nwait 250\nclose\nwait 1500\nclose\n", env=env)
        took = time.monotonic() - started
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("finding:", r.stderr)
        setups = len(r.trace.named("DRIXVOutSetup"))
        self.assertGreater(setups, 3, "the drag placed the overlay")
        self.assertGreaterEqual(took, setups * 0.2, "each placement was held")


if __name__ == "__main__":
    unittest.main()
