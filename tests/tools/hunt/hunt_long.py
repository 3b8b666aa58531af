#!/usr/bin/env python3
"""The hunt's long form: how many false findings our own, correct library
gives per hour of runs, under every condition the hunt varies, and whether
every faulty build is still found afterwards.

    tests/tools/hunt/hunt_long.py [--minutes M] [--out DIR] [--no-faulty]

M (default DRIX_HUNT_LONG_MINUTES, else 30) minutes of back-to-back hunts of
build/bin/libdrixov.so (DRIX_BIN names another build's bin/), each round
under the next of CONDITIONS: the desktop from 640x480 to 1920x1080, jobs
from 3 to more than the CPUs, the hunt held to a few CPUs by taskset or not,
and busy loops on the hunt's CPUs for heavy load. Within a round the hunt
itself shakes the timing of four runs in five, holds runs to one, two or all
of its CPUs, and plays long runs (45-60 s) among the short ones.

A round that ends with a finding is a false finding: its folder is kept in
DIR/false-N and the next round starts. Then each faulty build
(build/faulty/*/libdrixov.so, make hang-demo's deadlock among them) gets a
short hunt that must find its kind. The summary goes to standard output and
DIR/summary.txt. Exit status 0 when there is no false finding and every
faulty build was found, else 1. The busy loops and hunts die with this
script, however it ends (SIGINT, SIGTERM, SIGHUP: it stops its hunt and
loops first; SIGKILL: the kernel ends them, through PR_SET_PDEATHSIG)."""
import argparse
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Optional

from faulty_builds import BUILDS  # the kinds, budgets and settings of the hunt tests

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
HUNT = os.path.join(REPO, "tools", "hunt")
BIN = os.path.abspath(os.environ.get("DRIX_BIN") or os.path.join(REPO, "build", "bin"))
BUILD = os.path.dirname(BIN)

ROUND_S = (30, 150)  # a round's length: at least, at most (150 s holds long runs)
FAULTY_JOBS = 3


@dataclass(frozen=True)
class Condition:
    """One round's setting. cpus: how many CPUs the hunt is held to (None:
    all); jobs and loops are worked out from the CPUs the round has."""
    name: str
    screen: str
    jobs: Optional[Callable[[int], int]]  # None: the hunt's default, sized from what runs use
    cpus: Optional[int] = None
    loops: int = 0  # busy loops, one on each of the round's first CPUs


CONDITIONS = [
    Condition("defaults (jobs sized from what the runs use)", "640x480", None),
    Condition("more jobs than CPUs, loaded", "800x600", lambda n: 2 * n, cpus=4, loops=4),
    Condition("one CPU, loaded", "1024x768", lambda n: 3, cpus=1, loops=1),
    Condition("all CPUs, two loops", "1280x1024", lambda n: n + 2, loops=2),
    Condition("two CPUs", "1920x1080", lambda n: 4, cpus=2),
    Condition("three CPUs, loaded", "1366x768", lambda n: 6, cpus=3, loops=3),
]


def _die_with_parent(sig: int) -> Callable[[], None]:
    """A preexec_fn: the child gets sig when this script dies, even by SIGKILL."""
    libc = ctypes.CDLL(None, use_errno=True)

    def set_it() -> None:
        libc.prctl(1, sig)  # PR_SET_PDEATHSIG
    return set_it


class Children:
    """The busy loops and the hunt going now, ended on every way out."""

    def __init__(self) -> None:
        self.procs: list[subprocess.Popen] = []

    def start(self, argv: list[str], sig: int, **kw) -> subprocess.Popen:
        p = subprocess.Popen(argv, start_new_session=True, preexec_fn=_die_with_parent(sig), **kw)
        self.procs.append(p)
        return p

    def end(self, p: subprocess.Popen, grace: float = 60.0) -> None:
        """SIGTERM (a hunt then ends its runs and writes its report), then
        SIGKILL after grace seconds."""
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
                p.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
            except ProcessLookupError:
                pass
        if p in self.procs:
            self.procs.remove(p)

    def end_all(self) -> None:
        for p in list(self.procs):
            self.end(p, grace=30.0)


def busy_loops(children: Children, cpus: list[int], count: int) -> list[subprocess.Popen]:
    taskset = shutil.which("taskset")
    loops = []
    for cpu in cpus[:count]:
        argv = ["sh", "-c", "while :; do :; done"]
        if taskset:
            argv = [taskset, "-c", str(cpu)] + argv
        loops.append(children.start(argv, signal.SIGKILL))
    return loops


def read_report(path: str) -> tuple[str, dict[str, str]]:
    with open(path) as f:
        lines = f.read().splitlines()
    facts = {}
    for line in lines[1:]:
        if ": " in line and not line.startswith(" "):
            k, v = line.split(": ", 1)
            facts.setdefault(k, v)
    return lines[0][len("finding: "):], facts


def hunt(children: Children, args: list[str], cpus: Optional[list[int]], env: dict[str, str],
         timeout: float) -> tuple[int, str]:
    argv = [sys.executable, HUNT] + args
    if cpus is not None and shutil.which("taskset"):
        argv = [shutil.which("taskset"), "-c", ",".join(map(str, cpus))] + argv
    with tempfile.TemporaryFile("w+") as err:
        p = children.start(argv, signal.SIGTERM, env=env, stdout=subprocess.DEVNULL,
                           stderr=err, text=True)
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        children.end(p)
        err.seek(0)
        tail = "".join(err.readlines()[-5:])
    return p.returncode, tail


def clean_env(**extra: str) -> dict[str, str]:
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_", "FAKE_"))}
    env["DRIX_BIN"] = BIN
    env.update(extra)
    return env


def false_findings(children: Children, minutes: float, out: str, say) -> tuple[bool, str]:
    cpus_all = sorted(os.sched_getaffinity(0))
    total_s = minutes * 60
    round_s = int(max(ROUND_S[0], min(ROUND_S[1], total_s / len(CONDITIONS))))
    start = time.monotonic()
    rounds, runs, run_s, false, problems = 0, 0, 0.0, [], []
    covered = set()
    while time.monotonic() - start + ROUND_S[0] <= total_s or rounds == 0:
        cond = CONDITIONS[rounds % len(CONDITIONS)]
        seconds = int(min(round_s, max(ROUND_S[0], total_s - (time.monotonic() - start))))
        cpus = cpus_all if cond.cpus is None else cpus_all[:cond.cpus]
        jobs = cond.jobs(len(cpus)) if cond.jobs else None
        folder = os.path.join(out, f"round-{rounds + 1}")
        seed = (rounds + 1) * 10_000_000
        say(f"round {rounds + 1}: {cond.name}: {cond.screen}, {jobs or 'sized'} jobs on "
            f"{'all ' if cond.cpus is None else ''}{len(cpus)} CPUs, {cond.loops} busy loops, "
            f"{seconds} s, seed {seed}")
        loops = busy_loops(children, cpus, cond.loops)
        try:
            status, tail = hunt(children, ["--seconds", str(seconds),
                                           *(["--jobs", str(jobs)] if jobs else []),
                                           "--screen", cond.screen, "--seed", str(seed),
                                           "--out", folder],
                                None if cond.cpus is None else cpus, clean_env(),
                                timeout=seconds + 900)
        finally:
            for p in loops:
                children.end(p, grace=1.0)
        rounds += 1
        covered.add(cond.name)
        report = os.path.join(folder, "report.txt")
        if status not in (0, 1) or not os.path.exists(report):
            problems.append(f"round {rounds}: the hunt ended with status {status}:\n{tail}")
            say(problems[-1])
            continue
        kind, facts = read_report(report)
        elapsed = float(facts.get("elapsed", "0").split()[0])
        runs += int(facts.get("runs", "0"))
        run_s += elapsed * (jobs or _mean_jobs(facts.get("jobs", "1")))
        say(f"round {rounds}: {kind}, {facts.get('runs', '0')} runs, jobs {facts.get('jobs', '?')}; "
            f"so far {runs} runs, {run_s / 3600:.2f} hours of runs, {len(false)} false "
            f"finding(s)" + ("" if kind == "none" else " before this one"))
        if kind != "none":
            kept = os.path.join(out, f"false-{len(false) + 1}")
            shutil.move(folder, kept)
            false.append(f"{kind} in round {rounds} ({cond.name}), kept in {kept}")
            say(f"false finding: {false[-1]}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    hours = run_s / 3600  # elapsed x jobs (a sized round: the middle of its range)
    rate = len(false) / hours if hours else 0.0
    lines = [f"correct library: {len(false)} false findings in {runs} runs, {rounds} rounds "
             f"over {(time.monotonic() - start) / 60:.1f} min, {hours:.2f} hours of runs "
             f"(elapsed x jobs): {rate:.2f} false findings per hour of runs",
             f"conditions covered: {'; '.join(c.name for c in CONDITIONS if c.name in covered)}"
             f" ({len(covered)} of {len(CONDITIONS)})"]
    lines += [f"  false finding: {f}" for f in false]
    lines += [f"  problem: {p}" for p in problems]
    return not false and not problems, "\n".join(lines)


def _mean_jobs(fact: str) -> float:
    """The middle of a report's `jobs:` fact: "14", or "14 to 40, sized ..."."""
    numbers = [int(w) for w in fact.replace(",", " ").split()[:3] if w.isdigit()]
    return (min(numbers) + max(numbers)) / 2 if numbers else 1.0


def faulty_builds(children: Children, out: str, say) -> tuple[bool, str]:
    builds = {name: (os.path.join(BUILD, "faulty", name, "libdrixov.so"), *entry)
              for name, entry in BUILDS.items()}
    ok, lines = True, []
    for name, (library, kinds, seconds, settings, *_) in builds.items():
        if not os.path.exists(library):
            ok = False
            lines.append(f"  {name}: MISSING {library}")
            continue
        folder = os.path.join(out, f"faulty-{name}")
        began = time.monotonic()
        status, tail = hunt(children, ["--library", library, "--seconds", str(seconds),
                                       "--jobs", str(FAULTY_JOBS), "--out", folder], None,
                            clean_env(**settings), timeout=seconds * 3 + 600)
        took = time.monotonic() - began
        got, facts = read_report(os.path.join(folder, "report.txt")) \
            if os.path.exists(os.path.join(folder, "report.txt")) else ("no report", {})
        found_ok = status == 1 and got in kinds
        ok = ok and found_ok
        lines.append(f"  {name}: {'found' if found_ok else 'NOT FOUND'} {got} (wanted {' or '.join(kinds)}), "
                     f"{facts.get('found', '').split('(after ')[-1].rstrip(')') or '-'} "
                     f"into the search, {took:.0f} s in all" + ("" if found_ok else f"\n{tail}"))
        say(lines[-1].strip())
        if found_ok:
            shutil.rmtree(folder, ignore_errors=True)
    return ok, "faulty builds:\n" + "\n".join(lines)


def main(argv: Optional[list[str]] = None) -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--minutes", type=float,
                   default=float(os.environ.get("DRIX_HUNT_LONG_MINUTES", "30")),
                   help="how long to hunt the correct library (default 30)")
    p.add_argument("--out", help="where the kept folders and summary.txt go "
                   "(default: BUILD/hunts/long-<date>-<time>)")
    p.add_argument("--no-faulty", action="store_true", help="skip the faulty builds")
    args = p.parse_args(argv)
    if args.minutes <= 0:
        p.error("--minutes must be more than 0")
    out = args.out or os.path.join(BUILD, "hunts", time.strftime("long-%Y%m%d-%H%M%S"))
    os.makedirs(out, exist_ok=True)

    def say(text: str) -> None:
        sys.stderr.write(f"hunt_long: {text}\n")
        sys.stderr.flush()

    children = Children()

    def stop(signum: int, _frame: object) -> None:
        raise KeyboardInterrupt(signal.Signals(signum).name)

    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, stop)
    say(f"{args.minutes:g} minutes of hunts of {os.path.join(BIN, 'libdrixov.so')}; "
        f"results in {out}")
    try:
        clean_ok, clean = false_findings(children, args.minutes, out, say)
        faulty_ok, faulty = (True, "faulty builds: skipped") if args.no_faulty \
            else faulty_builds(children, out, say)
    except KeyboardInterrupt as e:
        for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(s, signal.SIG_IGN)
        name = str(e) or "SIGINT"
        say(f"stopped by {name}; ending the hunt and the busy loops")
        children.end_all()
        return 128 + signal.Signals[name].value
    finally:
        children.end_all()
    summary = clean + "\n" + faulty + "\n"
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write(summary)
    sys.stdout.write(summary + f"(in {os.path.join(out, 'summary.txt')})\n")
    return 0 if clean_ok and faulty_ok else 1


if __name__ == "__main__":
    sys.exit(main())
