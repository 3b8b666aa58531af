"""The search: runs at a time as the job sizer says (--jobs fixes it; else it
follows what the runs use, jobs.py; the work on cases may take a share of
them), each a new planned session, until the end of the budget (or, asked
to, the first finding). Every run with a finding is handed to on_found as
it ends. Runs still going at the end are killed and not counted."""
from __future__ import annotations

import collections
import logging
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Optional, Union

from . import jobs as jobs_mod
from . import plan as plan_mod
from . import findings as findings_mod
from . import runner as runner_mod

log = logging.getLogger(__name__)

# The hunt stops when its first this many runs all ended without
# reaching their session.
FAILED_STARTS = 10
# The program's statuses after a session it played: a normal end, the end
# after the second close request, a normal end with an output that failed.
SESSION_STATUSES = (0, 3, 4)


# The kinds after which a run of the whole-budget search is stopped: the
# program is stuck or dead, the rest of its session shows nothing. Past any
# other finding it plays on: a fault that shows early in every session would
# otherwise end each run before the faults that need more of one.
ENDING_KINDS = frozenset({"hang", "crash"})


@dataclass
class Found:
    """The first run with a finding: what it played and how it ended."""
    planned: plan_mod.PlannedRun
    result: runner_mod.RunResult

    @property
    def first(self) -> findings_mod.Finding:
        """Its first finding."""
        return self.result.findings[0]


@dataclass
class SearchResult:
    runs: int = 0
    found: Optional[Found] = None  # the first finding
    found_after: float = 0.0
    elapsed: float = 0.0
    statuses: collections.Counter[str] = field(default_factory=collections.Counter)
    findings: int = 0
    interrupted: bool = False
    reached: int = 0  # runs that reached their session (reached_session)
    jobs_min: int = 0  # the fewest and most runs kept going at once
    jobs_max: int = 0


# on_found(planned, result): a run with findings ended; returns whether the
# hunt keeps its folder (else it is removed).
OnFound = Callable[[plan_mod.PlannedRun, runner_mod.RunResult], bool]


class Search:
    def __init__(self, runner: runner_mod.Runner, plan: plan_mod.Plan,
                 jobs: Union[int, jobs_mod.JobSizer], budget_s: float,
                 on_found: Optional[OnFound] = None, first: bool = True,
                 share: Optional[Callable[[int], int]] = None,
                 groups: Optional[Callable[[], str]] = None) -> None:
        """jobs: a fixed number of runs at a time, or a jobs.JobSizer.
        first: stop at the first finding. share(total) gives the search's
        part of total runs at a time; groups() what was found so far, for
        the progress line."""
        self.runner, self.plan, self.budget_s = runner, plan, budget_s
        self.sizer = jobs if isinstance(jobs, jobs_mod.JobSizer) else None
        self.total = jobs.jobs if isinstance(jobs, jobs_mod.JobSizer) else jobs
        self.on_found, self.first = on_found, first
        self.share = share or (lambda total: total)
        self.groups = groups
        self.jobs = self.share(self.total)
        self.result = SearchResult()
        self._lock = threading.Lock()
        self._next = 0
        self._cancel = threading.Event()
        self._error: Optional[Exception] = None
        self._start: Optional[float] = None
        # statuses of the runs that never got going
        self._failed: collections.Counter[str] = collections.Counter()
        self._failed_tail = ""  # what the last of them said

    def progress(self) -> tuple[Optional[float], str]:
        """(fraction of the budget used, text) for the progress line."""
        r = self.result
        elapsed = time.monotonic() - self._start if self._start else 0.0
        rate = r.runs / elapsed if elapsed > 0 else 0.0
        left = max(0.0, self.budget_s - elapsed)
        found = self.groups() if self.groups else f"{r.findings} findings"
        return (elapsed / self.budget_s,
                f"{elapsed:.0f} s elapsed, {left:.0f} s left, {r.runs} runs done, "
                f"{rate:.1f} runs/s, {self.jobs} jobs, {found}")

    @property
    def ended(self) -> bool:
        """Whether the search has stopped starting runs."""
        return self._cancel.is_set()

    @property
    def sessions_taken(self) -> int:
        """How many run numbers were handed out (runs stopped at the end
        included): the hunt used seeds seed .. seed + sessions_taken - 1."""
        return self._next

    def _take(self) -> int:
        with self._lock:
            i = self._next
            self._next += 1
            return i

    def _worker(self, slot: int) -> None:
        while not self._cancel.is_set() and not self.runner.stopped:
            if slot >= self.jobs:  # parked while the sizer wants fewer runs
                self._cancel.wait(0.1)
                continue
            try:
                planned = self.plan.run(self._take())
                res = self.runner.run(planned.body, planned.conditions,
                                      header=self.header(planned), cancel=self._cancel,
                                      stop_kinds=None if self.first else ENDING_KINDS)
            except runner_mod.ProgramRejected as e:
                with self._lock:
                    self._error = self._error or e
                self._cancel.set()
                return
            except Exception as e:  # a fault of the hunt itself: stop, say it
                with self._lock:
                    self._error = self._error or e
                self._cancel.set()
                return
            keep = False
            with self._lock:
                if res.end != "cancelled" and self._fails_to_start(res):
                    self._error = self._error or runner_mod.ProgramRejected(
                        f"its first {FAILED_STARTS} runs all {self._failed_text()}")
                    self._cancel.set()
                if res.end != "cancelled":
                    self.result.runs += 1
                    self.result.statuses[_status_name(res)] += 1
                    if res.findings and res.reached:
                        self.result.findings += 1
                        if self.result.found is None:
                            self.result.found = Found(planned, res)
                            self.result.found_after = time.monotonic() - (self._start or 0.0)
                            keep = True
                            if self.first:
                                self._cancel.set()
            if res.findings and res.end != "cancelled" and self.on_found is not None:
                keep = self.on_found(planned, res)
            if not keep:
                runner_mod.remove(res.workdir)

    def _fails_to_start(self, res: runner_mod.RunResult) -> bool:
        """Counts the run; whether the hunt's first FAILED_STARTS runs all
        ended without reaching their session (say, a library whose
        initialisation fails, or a program stopped at an error box): no
        session can show anything then."""
        if reached_session(res):
            self.result.reached += 1
            return False
        if self.result.reached:
            return False
        self._failed[_status_name(res)] += 1
        self._failed_tail = runner_mod.output_tail(res.workdir)
        return sum(self._failed.values()) >= FAILED_STARTS

    def _failed_text(self) -> str:
        statuses = ", ".join(f"{k} ({v})" if len(self._failed) > 1 else k
                             for k, v in self._failed.most_common())
        return (f"ended with {statuses} and no finding, none having reached its session "
                f"(one is reached once the library's DRIXVOutInit succeeds, and played to its end "
                f"with status 0, 3 or 4, or with a finding); the last one "
                f"said:\n{self._failed_tail or '(nothing)'}")

    def header(self, planned: plan_mod.PlannedRun) -> list[str]:
        return [f"tools/hunt session: hunt seed {self.plan.seed}, run {planned.index} "
                f"(seed {planned.seed}, {planned.kind}), {planned.conditions.describe()}"]

    def run(self) -> SearchResult:
        """Runs the search; returns its SearchResult. Raises what stopped it
        when the program rejected its settings or the hunt failed."""
        start = self._start = time.monotonic()
        threads: list[threading.Thread] = []
        self.result.jobs_min = self.result.jobs_max = self.total

        def grow() -> None:
            self.jobs = self.share(self.total)
            while len(threads) < self.jobs:
                threads.append(threading.Thread(target=self._worker, args=(len(threads),),
                                                daemon=True))
                threads[-1].start()

        grow()
        deadline = start + self.budget_s
        next_sizing = start + 1.0
        try:
            while not self._cancel.is_set() and time.monotonic() < deadline:
                self._cancel.wait(min(0.1, max(0.0, deadline - time.monotonic())))
                if self.sizer and time.monotonic() >= next_sizing:
                    next_sizing += 1.0
                    before = self.total
                    self.total = self.sizer.update()
                    if self.total != before:
                        log.info("jobs: %d -> %d (CPUs %s busy, some thread waited %s)",
                                 before, self.total, _percent(self.sizer.busy),
                                 _percent(self.sizer.waited, 1))
                    self.result.jobs_min = min(self.result.jobs_min, self.total)
                    self.result.jobs_max = max(self.result.jobs_max, self.total)
                grow()
        except KeyboardInterrupt:
            self.result.interrupted = True
        self._cancel.set()
        for t in threads:
            t.join()
        self.result.elapsed = time.monotonic() - start
        if self._error is not None:
            raise self._error
        r = self.result
        if not r.interrupted and not r.reached:
            if r.runs:
                n = "its only run" if r.runs == 1 else f"all its {r.runs} runs"
                raise runner_mod.ProgramRejected(f"{n} {self._failed_text()}")
            raise runner_mod.ProgramRejected(
                f"no run ended within the budget of {self.budget_s} s, so no session was "
                "played to its end; give a longer --seconds")
        return r


def _percent(value: Optional[float], scale: float = 100) -> str:
    """A share (0..1, or 0..100 with scale 1) as `37 %`, or `?`."""
    return "?" if value is None else f"{value * scale:.0f} %"


def reached_session(res: runner_mod.RunResult) -> bool:
    """Whether a run that ended played its session: the library opened
    (runner.RunResult.reached), then the program ended as it does after a
    session, or showed a finding (a crash or hang the hunt noted included)."""
    return res.reached and (bool(res.findings) or
                            (res.end == "ended" and res.status in SESSION_STATUSES))


def _status_name(res: runner_mod.RunResult) -> str:
    if res.conditions_failed:
        return "its conditions failed (out of memory or threads)"
    if res.end == "stopped":
        return "stopped after a finding"
    if res.end == "limit":
        return "killed at its limit"
    if res.status is not None and res.status < 0:
        return f"signal {-res.status}"
    return f"status {res.status}"
