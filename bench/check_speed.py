#!/usr/bin/env python3
"""The time to a `tools/hunt --check` verdict, as whoever fixes a library
meets it: for each hunt folder under CASES (bench/hunt_speed.py keeps one
per faulty build there), --check against the library it was found in (the
fault is still there: the verdict is the first showing) and against the
correct library (a fix: the verdict needs every miss the case's rate asks
for), ROUNDS times each; median and worst of each, and the case's length.
Targets: worst <= 60 s for a case of <= 20 s, <= 180 s for longer ones.

Prints a line per case and ends with `name: value` lines that
bench/verdict.py reads. Usage: bench/check_speed.py CASES [BUILD] [ROUNDS]"""
from __future__ import annotations

import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
HUNT = os.path.join(REPO, "tools", "hunt")
SHORT_CASE_S = 20  # a case this long or shorter must be checked within SHORT_TARGET_S
SHORT_TARGET_S = 60
LONG_TARGET_S = 180


def check(folder: str, library: str | None) -> tuple[float, int, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    start = time.monotonic()
    r = subprocess.run([sys.executable, HUNT, "--check", folder,
                        *(["--library", library] if library else [])], env=env,
                       capture_output=True, text=True)
    took = time.monotonic() - start
    last = (r.stdout.strip().splitlines() or [r.stderr.strip()])[-1]
    return took, r.returncode, last


def case_seconds(folder: str) -> float | None:
    """The length of the case --check replays (its `case:` line), or None."""
    try:
        with open(os.path.join(folder, "report.txt")) as f:
            text = f.read()
    except OSError:
        return None
    sh = re.search(r"^check replay: (\S+) ", text, re.M)
    if not sh:
        return None
    label = "reliable case" if sh.group(1) == "reliable.sh" else "case"
    m = re.search(rf"^{label}: \S+, \d+ lines?, ([0-9.]+) s long", text, re.M)
    return float(m.group(1)) if m else None


def main() -> int:
    cases = sys.argv[1]
    build = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(REPO, "build"))
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    correct = os.path.join(build, "bin", "libdrixov.so")
    worst_short = worst_long = 0.0
    wrong = 0
    print(f"check speed: {len(os.sched_getaffinity(0))} CPUs", flush=True)
    for name in sorted(os.listdir(cases)):
        folder = os.path.join(cases, name)
        length = case_seconds(folder)
        if length is None:
            print(f"{name}: no case to check", flush=True)
            continue
        for what, library, want in (("still at fault", None, 1), ("fixed", correct, 0)):
            times = []
            for _ in range(rounds):
                took, status, last = check(folder, library)
                times.append(took)
                if status != want:
                    wrong += 1
                    print(f"  {name} {what}: exit {status}, not {want}: {last}", flush=True)
            worst = max(times)
            if length <= SHORT_CASE_S:
                worst_short = max(worst_short, worst)
            else:
                worst_long = max(worst_long, worst)
            print(f"check verdict {name} ({what}; case {length:.1f} s): median "
                  f"{statistics.median(times):.1f} s, worst {worst:.1f} s ({last})", flush=True)
    print(f"hunt_check_short_worst_s: {worst_short:.1f}")
    print(f"hunt_check_long_worst_s: {worst_long:.1f}")
    print(f"hunt_check_wrong: {wrong}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
