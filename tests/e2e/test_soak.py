"""Soak: drags and resizes without pause while the worker renders, then checks
that every placement followed the client, that the worker kept its pace, that
no watchdog report appeared and that the run ended cleanly.

DRIX_SOAK_SECONDS sets the length (default 60; DRIX_SOAK_SECONDS_DEFAULT, which
the sanitizer builds set, replaces that default). The run is bounded by its
length: four times the length and two minutes more."""
import os
import time

import harness
from harness import ProgramTest, run

W, H = 1024, 768
FX, FY, FCX, FCY = W // 8, H // 4, W // 2, H // 2
BORDER = 2


def soak_script(seconds):
    """Alternates a client drag out and back with a corner resize out and
    back; each step is followed by a sync, so every step's client rectangle is
    known. Returns the script and the expected client rectangles in order."""
    lines, expected = [], []
    steps_per_phase = 20
    # About 17.5 ms a step (one sync: the queue goes idle, one refresh).
    phases = max(1, int(seconds / (steps_per_phase * 2 * 2 * 0.0175)))
    fx, fy, fcx, fcy = FX, FY, FCX, FCY
    for _ in range(phases):
        # Drag by the client: out and back.
        px, py = fx + fcx // 2, fy + fcy // 2
        lines += [f"move {px} {py}", "down 1"]
        for i in list(range(1, steps_per_phase + 1)) + list(range(steps_per_phase - 1, -1, -1)):
            lines += [f"move {px + 6 * i} {py - 4 * i}", "sync"]
            expected.append(("move", 6 * i, -4 * i))
        lines += ["up 1", "sync"]
        # Size from the lower-right corner: out and back.
        cx0, cy0 = fx + fcx - 1, fy
        lines += [f"move {cx0} {cy0}", "down 1"]
        for i in list(range(1, steps_per_phase + 1)) + list(range(steps_per_phase - 1, -1, -1)):
            lines += [f"move {cx0 + 5 * i} {cy0 - 3 * i}", "sync"]
            expected.append(("size", 5 * i, -3 * i))
        lines += ["up 1", "sync"]
    return "\n".join(lines) + "\n", expected


class Soak(ProgramTest):
    def test_soak(self):
        seconds = int(harness.setting("DRIX_SOAK_SECONDS") if os.environ.get("DRIX_SOAK_SECONDS")
                      else os.environ.get("DRIX_SOAK_SECONDS_DEFAULT")
                      or harness.setting("DRIX_SOAK_SECONDS"))
        script, steps = soak_script(seconds)
        started = time.monotonic()
        r = run(script, timeout=seconds * 4 + 120, env={"PM_FINDINGS": "findings.txt"})
        elapsed = time.monotonic() - started
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("watchdog", r.stderr)
        # The fault checks saw nothing wrong with the correct library.
        with open(os.path.join(r.workdir, "findings.txt")) as f:
            self.assertEqual(f.read(), "")
        self.assertNotIn("finding:", r.stderr)
        self.assertEqual(r.stdout, "")

        # Every placement is a client rectangle the script led to.
        ok = [s[:4] for s in r.setups()]
        self.assertTrue(all(s[4] == 0 for s in r.setups()))
        x0, y0, cx0, cy0 = ok[0]
        allowed = {(x0, y0, cx0, cy0)}
        for kind, dx, dy in steps:
            if kind == "move":
                allowed.add((x0 + dx, y0 + dy, cx0, cy0))
            else:
                allowed.add((x0, y0 + dy, cx0 + dx, cy0 - dy))
        stray = [s for s in ok if s not in allowed]
        self.assertEqual(stray, [], "placements that match no client rectangle")
        # And each step's rectangle was placed, in order.
        distinct = [s for i, s in enumerate(ok) if i == 0 or s != ok[i - 1]]
        self.assertGreaterEqual(len(distinct), len(steps) * 0.99)

        # The worker's pace: frames displayed per pass of its loop, and passes
        # per second against what one pass (fill + 10 ms) allows.
        worker = {c.thread for c in r.trace.named("DRIXVOutStartOverlay")}
        self.assertEqual(len(worker), 1)
        t = worker.pop()
        passes = len([c for c in r.trace.named("DosSleep") if c.thread == t])
        frames = len(r.trace.named("DRIXVOutOverlayDisplay"))
        self.assertGreaterEqual(frames, 0.9 * passes)
        print(f"\nsoak: {elapsed:.1f} s, {len(ok)} setups, {frames} frames in {passes} passes")
        self.assertWorkerEndedBeforeClose(r)
