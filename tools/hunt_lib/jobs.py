"""How many runs the hunt keeps going at once, as a good citizen of a
shared machine.

A run of the program uses well under one CPU (most of its time it waits on
the refresh clock and its worker's sleeps), so one run per CPU leaves most
of the machine idle. Unless --jobs is given, the hunt starts at one run per
CPU it may use, less one, and then follows what the CPUs do: once a second
it reads how busy its CPUs were (/proc/stat), how much of that was its own
runs (their CPU time, /proc/PID/stat, and that of those that ended) and how
long runnable threads waited for a CPU (/proc/pressure/cpu, where the kernel
has it). Load the hunt did not make counts against it: the hunt aims to keep
its CPUs at most TARGET_BUSY busy, others' work included, so with others
busy it takes less, and leaves a share free for them. It adds runs in
proportion to the time left free while the CPU pressure stays below
PRESSURE_LIMIT, and takes runs away, down to one, when the CPUs are past
the target or the pressure past the limit. --max-jobs caps it.

The pressure bound: some runnable thread waited for a CPU at most
PRESSURE_LIMIT % of the time. Measured on 15 CPUs with the correct library:
14 runs gave 13 % (37 % busy), 42 gave 57 % (89 %), 56 gave 76 % (96 %), the
old sizer's end; under PRESSURE_LIMIT a run's threads find a CPU within
a fraction of a refresh, as they do on a quiet machine, and a case measured
there replays the same elsewhere. The checks count time queued for a CPU as
running, so a crowded machine never makes a stall; this keeps the runs from
being starved of the real time their scripts need, and the machine usable
for everyone else."""
from __future__ import annotations

import os
import threading
import time
from dataclasses import dataclass
from typing import Callable, Iterable, Optional

TARGET_BUSY = 0.75   # the share of the hunt's CPUs it lets be busy, others' work included
CROWDED_BUSY = 0.90  # above this, runs are taken away
PRESSURE_LIMIT = 30.0  # % of time some runnable thread waited, at most
MAX_PER_CPU = 6      # never more than this many runs per CPU
# Kept for callers that read it: the old name of the pressure bound.
WAIT_LIMIT = PRESSURE_LIMIT


@dataclass(frozen=True)
class CpuTimes:
    busy: int = 0   # clock ticks on a CPU, summed over the hunt's CPUs
    total: int = 0  # every tick, idle included


def read_cpu_times(cpus: Iterable[int], path: str = "/proc/stat") -> Optional[CpuTimes]:
    """Busy and total ticks of the given CPUs, or None where /proc/stat is
    not there."""
    wanted = {f"cpu{c}" for c in cpus}
    busy = total = 0
    try:
        with open(path) as f:
            for line in f:
                name, *fields = line.split()
                if name not in wanted:
                    continue
                ticks = [int(v) for v in fields[:8]]
                idle = ticks[3] + ticks[4]  # idle, iowait
                total += sum(ticks)
                busy += sum(ticks) - idle
    except (OSError, ValueError, IndexError):
        return None
    return CpuTimes(busy, total)


def _pressure_fields(path: str) -> Optional[dict[str, float]]:
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("some "):
                    return {k: float(v) for k, _, v in
                            (field.partition("=") for field in line.split()[1:])}
    except (OSError, ValueError):
        return None
    return None


def read_cpu_wait(path: str = "/proc/pressure/cpu") -> Optional[float]:
    """The share (in %) of the last 10 s in which some runnable thread waited
    for a CPU, or None where the kernel does not say."""
    fields = _pressure_fields(path)
    return None if fields is None else fields.get("avg10")


class CpuWait:
    """The share (in %) of the time since the last call in which some
    runnable thread waited for a CPU (from the pressure file's running
    total, so that it follows each second and not a 10 s average)."""

    def __init__(self, path: str = "/proc/pressure/cpu",
                 clock: Callable[[], float] | None = None) -> None:
        self.path = path
        self._clock = clock or time.monotonic
        self._last: Optional[tuple[float, float]] = None

    def __call__(self) -> Optional[float]:
        fields = _pressure_fields(self.path)
        if fields is None or "total" not in fields:
            return None if fields is None else fields.get("avg10")
        now = (self._clock(), fields["total"])  # seconds, microseconds waited
        last, self._last = self._last, now
        if last is None or now[0] <= last[0]:
            return fields.get("avg10")
        return min(100.0, (now[1] - last[1]) / 1e6 / (now[0] - last[0]) * 100)


_TICK = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100


def own_cpu_ticks(proc: str = "/proc") -> Optional[int]:
    """The CPU time (clock ticks) of this process and everything it started:
    those that ended and were waited for (os.times), and those still going
    (each descendant's /proc/PID/stat, its own time and that of its children
    it waited for). None where /proc is not there."""
    t = os.times()
    ticks = int((t.user + t.system + t.children_user + t.children_system) * _TICK)
    todo = [os.getpid()]
    seen = set(todo)
    first = True
    while todo:
        pid = todo.pop()
        try:
            tasks = os.listdir(f"{proc}/{pid}/task")
        except OSError:
            if first:
                return None
            continue
        for tid in tasks:
            try:
                with open(f"{proc}/{pid}/task/{tid}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except (OSError, ValueError):
                continue
            for k in kids:
                if k not in seen:
                    seen.add(k)
                    todo.append(k)
        if not first:
            try:
                with open(f"{proc}/{pid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                # utime stime cutime cstime: fields 14-17, counted from the state (3)
                ticks += sum(int(v) for v in fields[11:15])
            except (OSError, ValueError, IndexError):
                pass
        first = False
    return ticks


class JobSizer:
    """The number of runs to keep going: fixed when fixed is given (--jobs),
    else adapted by update() from what the CPUs do, at most cap (--max-jobs)."""

    def __init__(self, cpus: list[int], fixed: Optional[int] = None,
                 times: Callable[[], Optional[CpuTimes]] | None = None,
                 wait: Callable[[], Optional[float]] | None = None,
                 own: Callable[[], Optional[int]] | None = None,
                 cap: Optional[int] = None) -> None:
        self.cpus = list(cpus)
        self.fixed = fixed if fixed is None or cap is None else min(fixed, cap)
        self.max_jobs = self.fixed or max(1, MAX_PER_CPU * len(self.cpus))
        if cap is not None:
            self.max_jobs = min(self.max_jobs, cap)
        self.floor = self.fixed or 1
        self.jobs = self.fixed or min(self.max_jobs, max(1, len(self.cpus) - 1))
        self._times = times or (lambda: read_cpu_times(self.cpus))
        self._wait = wait or CpuWait()
        # Without a reader of its own time the hunt counts all busy time as
        # its own (as in tests with fake CPU times).
        self._own: Callable[[], Optional[int]] = own or (own_cpu_ticks if times is None
                                                        else _no_ticks)
        self._last = self._times()
        self._last_own = self._own()
        self._wait()
        self.busy: Optional[float] = None  # the last interval's busy share
        self.others: Optional[float] = None  # ... of which not the hunt's
        self.waited: Optional[float] = None

    def update(self) -> int:
        """Reads the CPUs since the last update and returns the new job
        count."""
        now, own = self._times(), self._own()
        last, self._last = self._last, now
        last_own, self._last_own = self._last_own, own
        self.waited = self._wait()
        if self.fixed is not None or now is None or last is None:
            return self.jobs
        total = now.total - last.total
        if total <= 0:
            return self.jobs
        self.busy = (now.busy - last.busy) / total
        mine = self.busy
        if own is not None and last_own is not None:
            mine = min(self.busy, max(0.0, (own - last_own) / total))
        self.others = self.busy - mine
        pressed = self.waited is not None and self.waited > PRESSURE_LIMIT
        if self.busy > CROWDED_BUSY or pressed:
            # Back off quickly (an eighth a step, at least one): others wait.
            self.jobs = max(self.floor, self.jobs - max(1, self.jobs // 8))
        elif self.busy < TARGET_BUSY and (self.waited is None
                                          or self.waited < PRESSURE_LIMIT * 0.8):
            # Each run's share of a CPU, from what the runs going now use.
            per_run = max(mine * len(self.cpus) / self.jobs, 0.05)
            free = (TARGET_BUSY - self.busy) * len(self.cpus)
            grow = max(1, int(free / per_run / 2))  # half the gap a step: no overshoot
            self.jobs = min(self.max_jobs, self.jobs + grow)
        return self.jobs


def split(total: int, case_work: bool) -> tuple[int, int]:
    """(the search's, the case work's) runs at a time out of total: with
    case work going, each gets half and at least one, so that neither
    starves the other; else all go to the search."""
    if not case_work:
        return max(1, total), 0
    cases = max(1, total // 2)
    return max(1, total - cases), cases


class Pool:
    """Run slots whose number may change while runs hold them: take()
    waits for a free slot (or until cancel is set) and gives its index."""

    def __init__(self, size: int) -> None:
        self._cond = threading.Condition()
        self._size = max(1, size)
        self._taken: set[int] = set()

    @property
    def size(self) -> int:
        return self._size

    def resize(self, size: int) -> None:
        with self._cond:
            self._size = max(1, size)
            self._cond.notify_all()

    def take(self, cancel: Optional[threading.Event] = None) -> Optional[int]:
        """A free slot's index (0 .. size - 1), or None once cancel is set."""
        with self._cond:
            while True:
                if cancel is not None and cancel.is_set():
                    return None
                free = [i for i in range(self._size) if i not in self._taken]
                if free:
                    self._taken.add(free[0])
                    return free[0]
                self._cond.wait(0.05)

    def try_take(self) -> Optional[int]:
        """A free slot's index, or None at once when none is free."""
        with self._cond:
            free = [i for i in range(self._size) if i not in self._taken]
            if not free:
                return None
            self._taken.add(free[0])
            return free[0]

    def give(self, slot: int) -> None:
        with self._cond:
            self._taken.discard(slot)
            self._cond.notify_all()


def _no_ticks() -> Optional[int]:
    return None


def usable_cpus() -> list[int]:
    return sorted(os.sched_getaffinity(0))
