#!/usr/bin/env python3
"""The fault checks' cost: CPU seconds per second of the program with the
checks on (the default) and off (PM_CHECKS=0), headless at 60 Hz on a
1920x1080 desktop, window still, worker rendering. The two run in turn
(off, on, off, on, ...) in one process of this script, each for a window of
WINDOW seconds that starts 2 s after launch; CPU time is read per thread
from /proc/<pid>/task/<tid>/schedstat (nanoseconds on a CPU).

With `drag`, the window is sized from its lower-left corner the whole time
instead (a move every 16 ms, each a placement the library programs): the
cost of the checks of every request and every programmed placement.

Reported: the median and spread of the whole process and of the platform's
own threads (everything but the worker, whose fill is the noisiest part and
which the checks touch only at its two calls a frame), and the difference,
on - off, in per cent of one core. Target: <= 5 %.

Usage: bench/checks_cost.py [build dir] [rounds] [still|drag]   (default: build 5 still)"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

WINDOW = 6.0


def thread_ns(pid):
    """{tid: ns on a CPU} for every thread of pid."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                out[int(tid)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return out




def sizing_script(seconds):
    """Sizes the 1920x1080 desktop's shell-positioned frame (960 x 540 at
    (240, 270)) from its lower-left corner out and back, a move every 16 ms."""
    steps = 40
    out = ["wait 1000", "move 241 271", "down 1"]
    one = [f"move {241 - i} {271 - i}\nwait 16" for i in range(1, steps + 1)]
    one += [f"move {241 - i} {271 - i}\nwait 16" for i in range(steps - 1, -1, -1)]
    out += [f"repeat {int(seconds * 1000 / (16 * 2 * steps)) + 1}", *one, "end", "up 1", "close"]
    return "\n".join(out) + "\n"


def measure(program, checks, tmp, drag):
    script = os.path.join(tmp, "session.script")
    with open(script, "w") as f:
        f.write(sizing_script(WINDOW + 4) if drag else f"wait {int((WINDOW + 4) * 1000)}\nclose\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    env.update(PM_DISPLAY="headless", PM_SCREEN="1920x1080", PM_SCRIPT=script,
               PM_CHECKS="1" if checks else "0")
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(2)
    t0, w0 = thread_ns(proc.pid), time.monotonic()
    time.sleep(WINDOW)
    t1, w1 = thread_ns(proc.pid), time.monotonic()
    proc.wait()
    used = {tid: t1[tid] - t0.get(tid, 0) for tid in t1}
    wall = (w1 - w0) * 1e9
    worker = max(used, key=used.get)  # the noise fill dominates
    whole = sum(used.values()) / wall
    platform = sum(v for tid, v in used.items() if tid != worker) / wall
    return whole, platform


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    drag = len(sys.argv) > 3 and sys.argv[3] == "drag"
    program = os.path.join(build, "bin", "drixovtest")
    results = {False: [], True: []}
    with tempfile.TemporaryDirectory() as tmp:
        for _ in range(rounds):
            for checks in (False, True):
                results[checks].append(measure(program, checks, tmp, drag))

    def line(name, values):
        med = statistics.median(values)
        return f"{name}: median {med:.4f} CPU s per s (min {min(values):.4f}, max {max(values):.4f})", med

    what = "window sized from a corner" if drag else "window still"
    print(f"checks cost, headless 1920x1080, {what}, worker rendering, {rounds} rounds "
          f"of {WINDOW:.0f} s, off and on in turn")
    meds = {}
    for part, index in (("whole process", 0), ("platform threads (all but the worker)", 1)):
        for checks in (False, True):
            text, meds[part, checks] = line(f"  {part}, checks {'on ' if checks else 'off'}",
                                            [r[index] for r in results[checks]])
            print(text)
    for part in ("whole process", "platform threads (all but the worker)"):
        diff = (meds[part, True] - meds[part, False]) * 100
        print(f"  cost of the checks, {part}: {diff:+.2f} % of one core (target <= 5 %)")


if __name__ == "__main__":
    main()
