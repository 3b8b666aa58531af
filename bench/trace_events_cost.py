#!/usr/bin/env python3
"""The timed trace's cost (PM_TRACE_EVENTS): CPU seconds per second of the
program with it off and on, headless on the hunt's 1024x768 desktop, the
worker rendering while the window is dragged back and forth by its title
bar (a placement request every move, as in a hunt's sessions). Off and on
run in turn, each for a window of WINDOW seconds that starts 2 s after
launch; CPU time per thread from /proc/<pid>/task/<tid>/schedstat (the
reading of bench/checks_cost.py). Also the trace's size per second.

Reported: median and spread of the whole process, and on - off in per cent
of one core; tools/hunt writes the trace in every run when this is small.

Usage: bench/trace_events_cost.py [build dir] [rounds]   (default: build 5)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from checks_cost import thread_ns  # beside this script

WINDOW = 6.0


def drag_script(seconds):
    """Drags the shell-positioned frame's title bar left and right, a move
    every 10 ms."""
    lines = ["wait 1000", "move 300 568", "down 1"]
    x, step = 300, 4
    for _ in range(int(seconds * 100)):
        x += step
        if x > 600 or x < 200:
            step = -step
        lines += [f"move {x} 568", "wait 10"]
    return "\n".join(lines + ["up 1", "close"]) + "\n"


def measure(program, traced, tmp):
    script = os.path.join(tmp, "drag.script")
    with open(script, "w") as f:
        f.write(drag_script(WINDOW + 4))
    trace = os.path.join(tmp, "trace.json")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    env.update(PM_DISPLAY="headless", PM_SCREEN="1024x768", PM_SCRIPT=script)
    if traced:
        env["PM_TRACE_EVENTS"] = trace
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(2)
    t0, w0 = thread_ns(proc.pid), time.monotonic()
    size0 = os.path.getsize(trace) if traced else 0
    time.sleep(WINDOW)
    t1, w1 = thread_ns(proc.pid), time.monotonic()
    size1 = os.path.getsize(trace) if traced else 0
    proc.wait()
    wall = w1 - w0
    used = sum(t1[tid] - t0.get(tid, 0) for tid in t1) / (wall * 1e9)
    return used, (size1 - size0) / wall


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    program = os.path.join(build, "bin", "drixovtest")
    results = {False: [], True: []}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(rounds):
            for traced in (False, True):
                results[traced].append(measure(program, traced, tmp))
    print(f"timed trace cost, headless 1024x768, window dragged, worker rendering, {rounds} "
          f"rounds of {WINDOW:.0f} s, off and on in turn")
    meds = {}
    for traced in (False, True):
        cpu = [r[0] for r in results[traced]]
        meds[traced] = statistics.median(cpu)
        print(f"  PM_TRACE_EVENTS {'on ' if traced else 'off'}: median {meds[traced]:.4f} CPU s "
              f"per s (min {min(cpu):.4f}, max {max(cpu):.4f})")
    rate = statistics.median(r[1] for r in results[True])
    print(f"  cost of the timed trace: {(meds[True] - meds[False]) * 100:+.2f} % of one core; "
          f"the trace grows {rate / 1024:.0f} KiB a second")


if __name__ == "__main__":
    main()
