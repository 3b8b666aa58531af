#!/usr/bin/env python3
"""Figure 7: replay pace of the real program, headless.

Records a session of about 13 s (PM_RECORD with PM_RECORD_SCRIPTED=1: drags
by the client area and by the title bar, pointer motion with gaps of 0 to
45 ms, pauses of up to 0.4 s, keys), replays the recording with PM_SCRIPT
while recording the replay the same way, and compares the two recordings
event by event: the session's length (first to last event) and each gap's
error, |replayed gap - recorded gap| (the recordings stamp events in whole
milliseconds, so an exact replay may still show 1 ms).

Then times a script of N `wait 0` lines (default 100000) from start to end of
the process.

Usage: bench/replay_pace.py [build dir] [wait-0 lines]   (default: build, 100000)
"""
import os
import random
import subprocess
import sys
import tempfile
import time

SCREEN = "1024x768"


def session_script(seed=7):
    rnd = random.Random(seed)
    lines = ["wait 300", "sync"]

    def gap():
        r = rnd.random()
        if r < 0.15:
            return 0
        if r < 0.97:
            return rnd.randint(1, 45)
        return rnd.randint(150, 400)

    def drag(x, y, steps, dx, dy):
        out = [f"move {x} {y}", f"wait {gap()}", "down 1"]
        for _ in range(steps):
            x = min(max(x + rnd.randint(-dx, dx), 5), 1018)
            y = min(max(y + rnd.randint(-dy, dy), 5), 762)
            out += [f"move {x} {y}", f"wait {gap()}"]
        return out + ["up 1", "wait 250"]

    # The client starts at (130, 194) 508 x 360; its title bar just above it.
    for round_ in range(4):
        lines += drag(384, 373, 120, 6, 4)
        lines += ["sync"] if round_ == 1 else []
        lines += drag(400, 560, 60, 5, 3)
        lines += ["key a", f"wait {gap()}", "key space", "wait 200"]
    return "\n".join(lines) + "\nkey alt+f4\n"


def events(path):
    """(time ms, command) of every event line of a recording."""
    t, out = 0, []
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("wait "):
                t += int(line.split()[1])
            else:
                out.append((t, line))
    return out


def run(program, script, record, cwd):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    env.update(PM_DISPLAY="headless", PM_SCREEN=SCREEN, PM_SCRIPT=script, PM_RECORD=record,
               PM_RECORD_SCRIPTED="1")
    start = time.monotonic()
    p = subprocess.run([program], env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True, timeout=3600)
    elapsed = time.monotonic() - start
    if p.returncode != 0:
        sys.exit(f"replay_pace: the program ended with {p.returncode}: {p.stderr}")
    return elapsed


def percentile(values, q):
    s = sorted(values)
    return s[min(len(s) - 1, int(q * len(s)))]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    zeros = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    program = os.path.abspath(os.path.join(build, "bin", "drixovtest"))
    if not os.access(program, os.X_OK):
        sys.exit(f"replay_pace: {program} not built")
    with tempfile.TemporaryDirectory() as tmp:
        script = os.path.join(tmp, "session.script")
        with open(script, "w") as f:
            f.write(session_script())
        first, second = os.path.join(tmp, "first.rec"), os.path.join(tmp, "second.rec")
        run(program, script, first, tmp)
        run(program, first, second, tmp)
        recorded, replayed = events(first), events(second)
        if [c for _, c in recorded] != [c for _, c in replayed]:
            sys.exit("replay_pace: the replay's events differ from the recording's")
        length = recorded[-1][0] - recorded[0][0]
        replay_length = replayed[-1][0] - replayed[0][0]
        errors = [abs((replayed[i][0] - replayed[i - 1][0]) - (recorded[i][0] - recorded[i - 1][0]))
                  for i in range(1, len(recorded))]
        off = replay_length - length
        print(f"replay_pace: {len(recorded)} events, recorded {length} ms, replayed "
              f"{replay_length} ms ({off:+d} ms, {100 * off / length:+.2f} %; target within 2 % "
              f"or 5 ms)")
        print(f"gap error: p50 {percentile(errors, 0.5)} ms, p99 {percentile(errors, 0.99)} ms, "
              f"max {max(errors)} ms (target p99 <= 2 ms)")

        zero_script = os.path.join(tmp, "zeros.script")
        with open(zero_script, "w") as f:
            f.write("wait 0\n" * zeros + "close\n")
        elapsed = run(program, zero_script, os.path.join(tmp, "zeros.rec"), tmp)
        print(f"{zeros} `wait 0` lines: the whole run took {elapsed:.2f} s (target < 1 s)")


if __name__ == "__main__":
    main()
