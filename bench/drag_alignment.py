#!/usr/bin/env python3
"""Figure 5: drag alignment of the real program, headless.

Drags the window by its client area in 1000 scripted `move` steps (a `wait`
after each), with the adapter's frame log on (PM_FRAME_LOG: per composed
frame the overlay placement and the bounding box of the key-coloured desktop
pixels, that is the client area as painted). Reports the share of composed
frames, from the first that shows the client moved to the first after its
last move, whose overlay rectangle (clipped to the screen) equals the key
box, and the worst lag: the longest run of composed frames in a row whose
overlay was not on the client.

Usage: bench/drag_alignment.py [build dir] [wait ms per step]   (default: build, 10)
"""
import math
import os
import subprocess
import sys
import tempfile

SCREEN = (1024, 768)
STEPS = 1000


def drag_script(wait_ms):
    # The client starts at (130, 194) 508 x 360; grab it in the middle.
    x0, y0 = 384, 373
    lines = ["sync", f"move {x0} {y0}", "wait 200", "sync", "down 1"]
    for i in range(1, STEPS + 1):
        t = 2 * math.pi * i / STEPS
        # Two loops of a figure of eight, up to 200 px sideways, 120 up/down.
        x = x0 + round(200 * math.sin(2 * t))
        y = y0 + round(120 * math.sin(4 * t))
        lines += [f"move {x} {y}", f"wait {wait_ms}"]
    lines += ["up 1", "wait 200", "sync", "close"]
    return "\n".join(lines) + "\n"


def clip(x, y, cx, cy):
    x1, y1 = min(x + cx, SCREEN[0]), min(y + cy, SCREEN[1])
    x, y = max(x, 0), max(y, 0)
    return (x, y, x1 - x, y1 - y) if x1 > x and y1 > y else None


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    wait_ms = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    program = os.path.join(build, "bin", "drixovtest")
    if not os.access(program, os.X_OK):
        sys.exit(f"drag_alignment: {program} not built")
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "drag.script")
        log = os.path.join(tmp, "frames.log")
        trace = os.path.join(tmp, "trace")
        with open(script, "w") as f:
            f.write(drag_script(wait_ms))
        env = dict(os.environ, PM_DISPLAY="headless", PM_SCREEN=f"{SCREEN[0]}x{SCREEN[1]}",
                   PM_SCRIPT=script, PM_FRAME_LOG=log, PM_TRACE=trace)
        run = subprocess.run([program], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, timeout=120)
        if run.returncode != 0:
            sys.exit(f"drag_alignment: the program ended with {run.returncode}: {run.stderr}")
        frames = []
        with open(log) as f:
            for line in f:
                if line.startswith("#"):
                    continue
                v = line.split()
                dest = clip(*map(int, v[2:6])) if v[1] == "1" else None
                key = None if v[6] == "-" else tuple(map(int, v[6:10]))
                frames.append((dest, key))
        with open(trace) as f:
            setups = sum(1 for line in f if "DRIXVOutSetup(" in line)
    # The drag: from the first frame whose key box left the start position to
    # the frame after the last one in which it changed (the settled window
    # after the drag would only add aligned frames).
    start = frames[0][1] if frames else None
    first = next((i for i, (_, k) in enumerate(frames) if k != start), len(frames))
    changes = [i for i in range(1, len(frames)) if frames[i][1] != frames[i - 1][1]]
    last = min(changes[-1] + 1, len(frames) - 1) if changes else first
    dragged = frames[first:last + 1]
    aligned = sum(1 for d, k in dragged if d is not None and d == k)
    run = worst_run = 0
    for d, k in dragged:
        run = 0 if d == k else run + 1
        worst_run = max(worst_run, run)
    n = len(dragged)
    share = aligned / n if n else 0.0
    print(f"drag_alignment: {STEPS} steps, wait {wait_ms} ms, {len(frames)} frames composed, "
          f"{n} during the drag, {setups} placements")
    print(f"aligned: {aligned} of {n} = {100 * share:.2f} % (target >= 99 %)")
    print(f"worst lag: {worst_run} frame(s) in a row with the overlay off the client")


if __name__ == "__main__":
    main()
