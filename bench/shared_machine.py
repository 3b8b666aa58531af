#!/usr/bin/env python3
"""The hunt as a citizen of a shared machine: its default sizing (others'
load counted against it, the CPU pressure kept below jobs.PRESSURE_LIMIT)
against a greedy one (--jobs 4 x CPUs, about where the old sizer ended:
56 runs on 15 CPUs), in turn in this one process:

- time to find: `--find-only` of BUILDS, SEEDS seeds each, on the machine as
  it is; median over them, and the CPU pressure (some thread waited, % of
  the time) while they ran. Target: the default's median at most 1.5 x the
  greedy one's.
- cases under load: the three BUILDS hunted at once (60 s each, as four
  hunts sharing a machine would), each case's rate as its hunt measured it
  (its replays under that same load); the share of cases at the bar (9 of
  10) and the pressure. Target: the default's share at least the greedy one's.

Prints a line per measurement and ends with `name: value` lines that
bench/verdict.py reads. Usage: bench/shared_machine.py [BUILD] [SEEDS]"""
from __future__ import annotations

import concurrent.futures
import os
import re
import statistics
import sys
import time

import hunt_speed

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
BUILDS = ("deadlock", "lostwake", "dropframes")
FIND_BUDGET_S = 60
CASE_BUDGET_S = 60


def pressure_total() -> float | None:
    """Microseconds some runnable thread waited for a CPU, since boot."""
    try:
        with open("/proc/pressure/cpu") as f:
            for line in f:
                if line.startswith("some "):
                    return float(line.split("total=")[1])
    except (OSError, IndexError, ValueError):
        return None
    return None


class Pressure:
    def __enter__(self) -> "Pressure":
        self.t0, self.p0 = time.monotonic(), pressure_total()
        return self

    def __exit__(self, *exc: object) -> None:
        p1 = pressure_total()
        dt = time.monotonic() - self.t0
        self.percent = (None if p1 is None or self.p0 is None or dt <= 0
                        else (p1 - self.p0) / 1e6 / dt * 100)

    def text(self) -> str:
        return "pressure unknown" if self.percent is None else f"pressure {self.percent:.0f} %"


def hunt(build: str, args: list[str]) -> dict[str, str]:
    """The hunt's report facts, its first line as `finding`."""
    _, facts, first = hunt_speed.hunt(build, args)
    return {**facts, "finding": first}


def sizings() -> list[tuple[str, list[str]]]:
    n = len(os.sched_getaffinity(0))
    return [("default", []), ("greedy", ["--jobs", str(4 * n)])]


def time_to_find(build: str, seeds: int) -> dict[str, tuple[float, float | None]]:
    got: dict[str, tuple[float, float | None]] = {}
    for label, extra in sizings():
        times = []
        with Pressure() as p:
            for name in BUILDS:
                lib = os.path.join(build, "faulty", name, "libdrixov.so")
                for seed in range(1, seeds + 1):
                    f = hunt(build, ["--library", lib, "--find-only", "--seed", str(seed),
                                     "--seconds", str(FIND_BUDGET_S), *extra])
                    m = re.search(r"after ([0-9.]+) s", f.get("found", ""))
                    times.append(float(m.group(1)) if m else float("inf"))
        med = statistics.median(times)
        got[label] = (med, p.percent)
        print(f"time to find, {label} sizing: median {med:.1f} s, worst {max(times):.1f} s "
              f"over {len(times)} hunts ({p.text()})", flush=True)
    return got


def cases_under_load(build: str) -> dict[str, tuple[float, float | None]]:
    got: dict[str, tuple[float, float | None]] = {}
    for label, extra in sizings():
        with Pressure() as p, concurrent.futures.ThreadPoolExecutor(len(BUILDS)) as pool:
            reports = list(pool.map(lambda name: hunt(build, [
                "--library", os.path.join(build, "faulty", name, "libdrixov.so"), "--seed", "3",
                "--seconds", str(CASE_BUDGET_S), *extra]), BUILDS))
        at_bar, rates = 0, []
        for name, f in zip(BUILDS, reports):
            m = re.search(r"(\d+) of (\d+)", f.get("check replay", ""))
            shown, runs = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
            at_bar += runs > 0 and shown * 10 >= 9 * runs
            rates.append(f"{name} {shown} of {runs}" if m else f"{name} no case "
                         f"({f.get('finding', '?')})")
        share = at_bar / len(BUILDS)
        got[label] = (share, p.percent)
        print(f"cases under load, {label} sizing: {at_bar} of {len(BUILDS)} at the bar "
              f"({', '.join(rates)}; {p.text()})", flush=True)
    return got


def main() -> int:
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    print(f"shared machine: {len(os.sched_getaffinity(0))} CPUs", flush=True)
    find = time_to_find(build, seeds)
    cases = cases_under_load(build)
    ratio = find["default"][0] / max(find["greedy"][0], 0.01)
    print(f"hunt_shared_find_ratio: {ratio:.2f}")
    print(f"hunt_shared_find_default_s: {find['default'][0]:.1f}")
    print(f"hunt_shared_find_greedy_s: {find['greedy'][0]:.1f}")
    for label in ("default", "greedy"):
        pct = cases[label][1]
        print(f"hunt_shared_bar_{label}: {cases[label][0]:.2f}")
        print(f"hunt_shared_pressure_{label}: {-1 if pct is None else pct:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
