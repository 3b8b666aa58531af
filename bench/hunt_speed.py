#!/usr/bin/env python3
"""The hunt's own speed, as a user meets it:

- time to find: for each faulty build in BUILD/faulty/, the
  time from the start of `tools/hunt --find-only` to its first finding,
  over SEEDS seeds (median and worst). Target: median <= 5 s for each.
- time to a checked case: a whole hunt of each faulty build (one seed, a
  60 s budget, as the hunt tests give: the shrink takes what is left), from
  its start to the report of a case that shows the fault in at least 9 of
  10 replays. Target: median <= 120 s over the builds.
- time to the last distinct fault: a campaign (`tools/hunt --seconds
  LAST_BUDGET_S`) of each build with several faults (BUILD/faulty/combo and
  combo2 where they are; else the test's fake program with three faults),
  from its start to the first instance of the last of its kinds to be
  seen, over SEEDS seeds (median and worst), naming the kind that came
  last: what limits it. The figure is the slowest build's median.
- runs per second on the correct library: --jobs (CPUs - 1), the old fixed
  default, and the new default (jobs sized from what the runs use), in turn
  (old, new, old, new) in this one process, each for RATE_SECONDS, with
  the CPU use and load average of each. Target: new >= 1.8 x old, and no
  finding.

Prints one line per measurement and ends with `name: value` lines that
bench/verdict.py reads. Usage: bench/hunt_speed.py [BUILD] [SEEDS] [PARTS]
(default: build 5 find,case,last,runs)."""
from __future__ import annotations

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
HUNT = os.path.join(REPO, "tools", "hunt")
sys.path.insert(0, os.path.join(REPO, "tools"))
from hunt_lib import reporter  # noqa: E402  (the hunt's own reading of its folder)

LAST_BUDGET_S = 120
# The combined faulty builds and the kinds of their faults.
COMBOS = {"combo": ("hang", "misplaced", "content"), "combo2": ("stall", "content", "leak")}
# The fake's faults when there is no combined build: (signature, trigger).
FAKE_FAULTS = "hang:close=down 1,key esc|content:preset=key enter|misplaced:right 2=key f8"
FAKE = os.path.join(REPO, "tests", "tools", "hunt", "fake_drixovtest.py")
FIND_BUDGET_S = 60
CASE_BUDGET_S = 60  # as the hunt tests give: the shrink takes what is left of it
RATE_SECONDS = 60
RATE_ROUNDS = 2
# Where the whole hunts of the faulty builds are kept, when set (make bench:
# BUILD/bench/cases, for bench/check_speed.py).
CASES = os.environ.get("HUNT_CASES")


def faulty_builds(build: str) -> list[tuple[str, str]]:
    root = os.path.join(build, "faulty")
    out = [(n, os.path.join(root, n, "libdrixov.so")) for n in sorted(os.listdir(root))
           if os.path.isfile(os.path.join(root, n, "libdrixov.so"))]
    return out


def hunt(build: str, args: list[str], keep_finding: bool = False,
         bin_dir: str | None = None, extra_env: dict[str, str] | None = None,
         keep_as: str | None = None) -> tuple[int, dict[str, str], str,
                                              reporter.HuntReport | None]:
    """Runs tools/hunt with DRIX_BIN=BUILD/bin (or bin_dir); (status, report
    facts, first line, the report as report.json has it). keep_finding:
    keep the hunt's folder when it found something; keep_as: move the hunt's
    folder there (the cases bench/check_speed.py checks)."""
    out = tempfile.mkdtemp(prefix="hunt_speed_")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    env["DRIX_BIN"] = bin_dir or os.path.join(build, "bin")
    env.update(extra_env or {})
    r = subprocess.run([sys.executable, HUNT, *args, "--out", os.path.join(out, "h")], env=env,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    facts: dict[str, str] = {}
    first = ""
    report = None
    try:
        report = reporter.load(os.path.join(out, "h"))
        first = f"finding: {report.kind}"
        for k, v in report.facts:
            facts.setdefault(k, v)
    except (OSError, ValueError):
        pass
    if keep_as:
        subprocess.run(["rm", "-rf", keep_as])
        os.makedirs(os.path.dirname(keep_as), exist_ok=True)
        os.rename(os.path.join(out, "h"), keep_as)
        subprocess.run(["rm", "-rf", out])
    elif keep_finding and first.startswith("finding: ") and first != "finding: none":
        # A finding where none was expected: the folder is the evidence.
        print(f"  kept: {os.path.join(out, 'h')} ({first})", flush=True)
    else:
        subprocess.run(["rm", "-rf", out])
    return r.returncode, facts, first, report


def cpu_ticks() -> tuple[int, int]:
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:9]]
    return sum(fields) - fields[3] - fields[4], sum(fields)


def loadavg() -> str:
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def time_to_find(build: str, seeds: int) -> list[float]:
    medians = []
    for name, lib in faulty_builds(build):
        times = []
        for seed in range(1, seeds + 1):
            status, facts, first, report = hunt(build, ["--library", lib, "--find-only",
                                                        "--seed", str(seed),
                                                        "--seconds", str(FIND_BUDGET_S)])
            t = report.groups[0].after_s if report and report.groups else None
            times.append(t if t is not None else float("inf"))
        med = statistics.median(times)
        medians.append(med)
        print(f"time to find {name}: median {med:.1f} s, worst {max(times):.1f} s "
              f"(seeds 1..{seeds}: {', '.join(f'{t:.1f}' for t in times)})", flush=True)
    return medians


def time_to_case(build: str) -> list[float]:
    out = []
    for name, lib in faulty_builds(build):
        start = time.monotonic()
        keep = os.path.join(CASES, name) if CASES else None
        status, facts, first, report = hunt(build, ["--library", lib, "--seed", "1", "--first",
                                                    "--seconds", str(CASE_BUDGET_S)],
                                            keep_as=keep)
        took = time.monotonic() - start
        # The case the report hands over for --check.
        checked = report.checked() if report else None
        rate = f"{checked.replay_sh} {checked.shown} of {checked.runs}" if checked else ""
        ok = bool(checked and checked.reaches_bar)
        out.append(took if ok else float("inf"))
        print(f"time to a checked case {name}: {took:.0f} s ({first}; the case handed over: "
              f"{rate or 'none'}{'' if ok else ', below 9 of 10'})", flush=True)
    return out


def time_to_last_fault(build: str, seeds: int) -> list[float]:
    """For each build with several faults (the fake's three when there is
    none), per seed, the seconds to the first instance of the last of its
    kinds to be seen (inf when the campaign missed one); the medians."""
    targets = [(f"the combined build faulty/{name}", lib, kinds, None, {})
               for name, kinds in COMBOS.items()
               for lib in [os.path.join(build, "faulty", name, "libdrixov.so")]
               if os.path.isfile(lib)]
    fake_bin = None
    if not targets:
        fake_bin = tempfile.mkdtemp(prefix="hunt_speed_fake_")
        shutil.copy(FAKE, os.path.join(fake_bin, "drixovtest"))
        targets = [("the fake program's three faults", os.path.join(build, "bin", "libdrixov.so"),
                    ("hang", "content", "misplaced"), fake_bin, {"PM_FAKE_FAULTS": FAKE_FAULTS})]
    medians = []
    try:
        for what, lib, kinds, bin_dir, extra in targets:
            times = []
            for seed in range(1, seeds + 1):
                status, facts, first, report = hunt(
                    build, ["--library", lib, "--seed", str(seed), "--seconds",
                            str(LAST_BUDGET_S)], bin_dir=bin_dir, extra_env=extra)
                groups = report.groups if report else []
                seen = {k: min((g.after_s for g in groups if g.kind == k), default=float("inf"))
                        for k in kinds}
                last = max(kinds, key=lambda k: seen[k])
                times.append(seen[last])
                print(f"  {what}, seed {seed}: {len(groups)} signatures; "
                      + ", ".join(f"{k} first at {seen[k]:.1f} s" for k in kinds)
                      + f"; last: {last}; cases at the bar: "
                      + ", ".join(f"{g.kind} ({g.signature})" for g in groups if g.reliable),
                      flush=True)
            med = statistics.median(times)
            medians.append(med)
            print(f"time to the last distinct fault of {what}: median {med:.1f} s, worst "
                  f"{max(times):.1f} s (seeds 1..{seeds}); the kind seen last limits it",
                  flush=True)
    finally:
        if fake_bin:
            shutil.rmtree(fake_bin, ignore_errors=True)
    return medians


def runs_per_second(build: str) -> tuple[list[float], list[float], int]:
    ncpu = len(os.sched_getaffinity(0))
    old, new, findings = [], [], 0
    for _ in range(RATE_ROUNDS):
        for label, extra in (("old", ["--jobs", str(max(1, ncpu - 1))]), ("new", [])):
            busy0, total0 = cpu_ticks()
            status, facts, first, _ = hunt(build, [*extra, "--seconds", str(RATE_SECONDS),
                                                   "--seed", "7"], keep_finding=True)
            busy1, total1 = cpu_ticks()
            runs = int(facts.get("runs", "0").split()[0] or 0)
            elapsed = float(facts.get("elapsed", f"{RATE_SECONDS} s").split()[0]) or RATE_SECONDS
            rate = runs / elapsed
            findings += first != "finding: none"
            (old if label == "old" else new).append(rate)
            print(f"runs per second, {label} ({facts.get('jobs', '?')} jobs): {rate:.2f} "
                  f"({runs} runs in {elapsed:.0f} s; CPUs busy "
                  f"{100 * (busy1 - busy0) / max(1, total1 - total0):.0f} %, load {loadavg()}; "
                  f"{first})", flush=True)
    return old, new, findings


def main() -> int:
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(REPO, "build"))
    seeds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    parts = (sys.argv[3] if len(sys.argv) > 3 else "find,case,last,runs").split(",")
    print(f"hunt speed: {build}, {len(os.sched_getaffinity(0))} CPUs, load {loadavg()}",
          flush=True)
    if "find" in parts:
        find = time_to_find(build, seeds)
        print(f"hunt_find_worst_median_s: {max(find):.2f}")
    if "case" in parts:
        case = time_to_case(build)
        print(f"hunt_case_median_s: {statistics.median(case):.1f}")
    if "last" in parts:
        last = time_to_last_fault(build, seeds)
        print(f"hunt_last_fault_median_s: {max(last):.1f}")
    if "runs" in parts:
        old, new, findings = runs_per_second(build)
        ratio = statistics.median(new) / statistics.median(old) if old and min(old) > 0 else 0.0
        print(f"hunt_runs_old: {statistics.median(old):.3f}")
        print(f"hunt_runs_new: {statistics.median(new):.3f}")
        print(f"hunt_runs_ratio: {ratio:.2f}")
        print(f"hunt_runs_findings: {findings}")
    print(f"load after: {loadavg()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
