"""How many runs the hunt keeps going at once.

A run of the program uses well under one CPU (most of its time it waits on
the refresh clock and its worker's sleeps), so one run per CPU leaves most
of the machine idle. Unless --jobs is given, the hunt starts at one run per
CPU it may use, less one (the old fixed default, and the floor: fewer runs
would only slow the hunt down when other work fills the machine), and then
follows what the runs really use: once a second it
reads how busy its CPUs were (/proc/stat) and how long runnable threads
waited for one (/proc/pressure/cpu, where the kernel has it). While CPU
time is free (busy under TARGET_BUSY) and threads seldom wait, it adds runs
in proportion to the free time; when threads queue for a CPU most of the
time or the CPUs are nearly all busy, it takes runs away again, down to the
floor. The checks already count time queued
for a CPU as running, so a crowded machine never makes a stall; this only
keeps the runs from being starved of the real time their scripts need."""
from __future__ import annotations

import os
import threading
from dataclasses import dataclass
from typing import Callable, Iterable, Optional

TARGET_BUSY = 0.90   # the share of the hunt's CPUs it aims to keep busy
CROWDED_BUSY = 0.97  # above this, a run is taken away
# % of time some runnable thread waited (PSI "some avg10"). Runs of the
# program wake many threads at each refresh, so some thread queues often even
# on a half-idle machine: measured on 15 CPUs, 13 % at 14 runs (37 % busy),
# 57 % at 42 (89 % busy), 76 % at 56 (96 % busy), with no finding at any of
# them. Above this the CPUs are past the busy target anyway.
WAIT_LIMIT = 75.0
MAX_PER_CPU = 6      # never more than this many runs per CPU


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


def read_cpu_wait(path: str = "/proc/pressure/cpu") -> Optional[float]:
    """The share (in %) of the last 10 s in which some runnable thread waited
    for a CPU, or None where the kernel does not say."""
    try:
        with open(path) as f:
            for line in f:
                if line.startswith("some "):
                    for field in line.split()[1:]:
                        key, _, value = field.partition("=")
                        if key == "avg10":
                            return float(value)
    except (OSError, ValueError):
        return None
    return None


class JobSizer:
    """The number of runs to keep going: fixed when fixed is given (--jobs),
    else adapted by update() from what the CPUs do."""

    def __init__(self, cpus: list[int], fixed: Optional[int] = None,
                 times: Callable[[], Optional[CpuTimes]] | None = None,
                 wait: Callable[[], Optional[float]] | None = None) -> None:
        self.cpus = list(cpus)
        self.fixed = fixed
        self.floor = fixed or max(1, len(self.cpus) - 1)
        self.jobs = self.floor
        self.max_jobs = fixed or max(1, MAX_PER_CPU * len(self.cpus))
        self._times = times or (lambda: read_cpu_times(self.cpus))
        self._wait = wait or read_cpu_wait
        self._last = self._times()
        self.busy: Optional[float] = None  # the last interval's busy share
        self.waited: Optional[float] = None

    def update(self) -> int:
        """Reads the CPUs since the last update and returns the new job
        count."""
        now = self._times()
        last, self._last = self._last, now
        self.waited = self._wait()
        if self.fixed is not None or now is None or last is None:
            return self.jobs
        total = now.total - last.total
        if total <= 0:
            return self.jobs
        self.busy = (now.busy - last.busy) / total
        crowded = self.busy > CROWDED_BUSY or (self.waited is not None
                                               and self.waited > WAIT_LIMIT)
        if crowded:
            self.jobs = max(self.floor, self.jobs - 1)
        elif self.busy < TARGET_BUSY:
            # Each run's share of a CPU, from what the runs going now use.
            per_run = max(self.busy * len(self.cpus) / self.jobs, 0.05)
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

    def give(self, slot: int) -> None:
        with self._cond:
            self._taken.discard(slot)
            self._cond.notify_all()


def usable_cpus() -> list[int]:
    return sorted(os.sched_getaffinity(0))
