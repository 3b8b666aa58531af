"""The hunt as a campaign: the search runs for its whole budget, every
finding of every run is grouped by its signature (grouping.py), and each
distinct fault gets its case (cases.py) while the search goes on, the two
sharing the runs at a time (jobs.split). The folder keeps the first fault's
case at its top, as a hunt of one finding has it, and each fault's case in
cases/<n>-<kind>/.

One entry point: Hunt(config).run() returns a HuntResult."""
from __future__ import annotations

import dataclasses
import logging
import os
import random
import shlex
import shutil
import sys
import threading
import time
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from typing import Optional

from . import cases as cases_mod
from . import grouping
from . import jobs as jobs_mod
from . import library as library_mod
from . import plan as plan_mod
from . import check, pages, progress, rate, reporter, runner, search, text
from .reporter import Fact

log = logging.getLogger(__name__)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The build the program and the stand-in's libraries come from.
DEFAULT_BIN = os.path.join(REPO, "build", "bin")
# Without --out the results go to BUILD/hunts/hunt-<date>-<time>, BUILD being
# the build the program comes from: never into the source tree.
HUNTS_FOLDER = "hunts"
FAILED = 4  # the exit status when the hunt itself failed (an output not written)

# A case's budget: the rest of the search's, but at least this part of
# --seconds; no case work goes on longer than --seconds past the search.
SHRINK_SHARE = 0.5
# A fault's case work starts once it has cases.PICK instances to choose
# from, or this long after it was first seen (this share of --seconds, when
# less).
GATHER_S = 10.0
GATHER_SHARE = 0.05
# Cases worked on at once: one while the search goes (its share of the runs
# to that one case), up to three once it has ended.
CASE_WORKERS_SEARCHING = 1
CASE_WORKERS = 3
# Files of the first fault's case folder the hunt's folder holds too (name:
# whether it is a folder).
TOP_FILES = {"session.script": False, "repro.script": False, "replay.sh": False,
             "reliable.script": False, "reliable.sh": False, "session-run": True,
             "repro-run": True}


class UsageError(Exception):
    pass


@dataclass
class Config:
    """What the command line asks of a hunt."""
    library: Optional[str] = None
    seconds: int = 300
    jobs: Optional[int] = None
    max_jobs: Optional[int] = None  # at most this many runs at a time
    nice: int = 0  # the runs' niceness above the hunt's own
    seed: Optional[int] = None
    screen: tuple[int, int] = (1024, 768)
    out: Optional[str] = None
    find_only: bool = False  # stop at the first finding; no shrink, no check
    first: bool = False  # stop the search at the first finding, then make its case
    junit: Optional[str] = None
    as_found_only: bool = False  # shrink and measure as found only (no other conditions)


@dataclass
class HuntResult:
    status: int  # 0 none, 1 when any fault was found, 2 the program does not run
    out: str
    faults: list[reporter.GroupLine]
    runs: int
    elapsed: float
    interrupted: bool = False  # a signal stopped the search


class Hunt:
    def __init__(self, config: Config) -> None:
        self.config = config
        self.runner: Optional[runner.Runner] = None
        self.search: Optional[search.Search] = None
        self.started: Optional[datetime] = None
        self.t0 = time.monotonic()
        self.groups = grouping.Groups()
        self.works: dict[int, cases_mod.CaseWork] = {}
        self._measuring: Optional[cases_mod.CaseWork] = None  # its rates under conditions
        self._threads: list[threading.Thread] = []
        self._cancel = threading.Event()
        self._lock = threading.Lock()
        source_bin = os.path.abspath(os.environ.get("DRIX_BIN") or DEFAULT_BIN)
        if not os.path.isfile(os.path.join(source_bin, runner.PROGRAM)):
            raise UsageError(f"{source_bin}/{runner.PROGRAM}: no such program; build it first "
                             "(cmake --preset release && cmake --build build), or name the "
                             "folder it is in with DRIX_BIN=dir")
        refused = runner.refused_setting(runner.passed_settings(os.environ))
        if refused:
            raise UsageError(refused)
        self.library = os.path.abspath(config.library or
                                       os.path.join(source_bin, runner.LIBRARY))
        if config.junit:
            why = pages.unwritable(config.junit)
            if why:
                raise UsageError(f"--junit {why}")
        try:
            library_mod.check_library(self.library)
        except library_mod.LibraryError as e:
            raise UsageError(str(e))
        self.library_sha256 = library_mod.sha256(self.library)
        self.out = os.path.abspath(config.out or _default_out(source_bin))
        if os.path.exists(self.out) and (not os.path.isdir(self.out) or os.listdir(self.out)):
            raise UsageError(f"{self.out}: already exists and is not an empty folder; "
                             "give another --out")
        self.made_out = not os.path.exists(self.out)
        try:
            os.makedirs(self.out, exist_ok=True)
            with open(os.path.join(self.out, ".write-test"), "w"):
                pass
            os.remove(os.path.join(self.out, ".write-test"))
        except OSError as e:
            raise UsageError(f"{self.out}: cannot write the results there: "
                             f"{e.strerror or e}; give another --out")
        self.source_bin = source_bin
        self.seconds = config.seconds
        self.cpus = sorted(os.sched_getaffinity(0))
        self.sizer = jobs_mod.JobSizer(self.cpus, fixed=config.jobs, cap=config.max_jobs)
        self.pool = jobs_mod.Pool(1)
        self.seed_given = config.seed is not None
        self.seed = config.seed if config.seed is not None else \
            random.SystemRandom().randrange(2 ** 31)
        self.width, self.height = config.screen
        self.screen = f"{self.width}x{self.height}"
        self.settings = runner.passed_settings(os.environ)
        self.stop_at_first = config.first or config.find_only
        self.search_end: Optional[float] = None
        self.stopped_by: Optional[str] = None  # the signal that stopped it, for the report

    # ------------------------------------------------------------------
    def run(self) -> HuntResult:
        self.started = datetime.now(timezone.utc)
        self.t0 = time.monotonic()
        program = runner.prepare_bin(self.source_bin, self.library, os.path.join(self.out, "bin"))
        self.runner = runner.Runner(program, self.screen, self.settings,
                                    os.path.join(self.out, "work"), nice=self.config.nice)
        if not self.runner.taskset:
            log.warning("taskset not found: every run gets all CPUs")
        jobs = (f"{self.sizer.jobs} jobs" if self.sizer.fixed else
                f"jobs sized from what the runs use (from {self.sizer.jobs})")
        _say(f"hunting in {text.escaped(self.library)} for {self.seconds} s with {jobs} "
             f"on a {self.screen} desktop; results in {self.out}")
        _say(f"seed {self.seed}" + ("" if self.seed_given else
             f" (give --seed {self.seed} to play the same sessions again)"))
        if self.settings:
            _say("settings passed to every run: " + _settings_text(self.settings))
        plan = plan_mod.Plan(self.seed, self.width, self.height, self.seconds, self.cpus)
        self.ctx = cases_mod.Context(
            self.out, self.screen, self.settings, self.runner, self.cpus, self.pool,
            self.groups, self.t0, max(1, len(self.cpus)), lambda i: tuple(plan.run(i).body),
            find_only=self.config.find_only,
            conditions=(check.AS_FOUND,) if self.config.as_found_only else check.CONDITIONS)
        self.search = search.Search(self.runner, plan, self.sizer, self.seconds,
                                    on_found=self._on_found, first=self.stop_at_first,
                                    share=self._share, groups=self.groups.summary)
        scheduler = threading.Thread(target=self._schedule, daemon=True)
        try:
            scheduler.start()
            with progress.Ticker("hunt", self._render_search):
                result = self.search.run()
        except runner.ProgramRejected as e:
            self._cancel.set()
            log.error("the program does not run: %s", e)
            self._clean(keep_bin=False)
            if self.made_out:
                _remove_if_empty(self.out)
            return HuntResult(2, self.out, [], 0, 0.0)
        self.search_end = time.monotonic()
        self.pool.resize(self.sizer.jobs)  # the search's share goes to the cases
        if not self.groups.all():
            self._cancel.set()
            return self._none(result)
        if result.interrupted:
            self._cancel.set()
            scheduler.join()
            return self._found(result, f"stopped by {self.stopped_by or 'a signal'} before the "
                               "work on the cases ended")
        with progress.Ticker("cases", self._render_cases):
            while scheduler.is_alive():
                scheduler.join(0.2)
            if not self.config.find_only and not self.config.as_found_only:
                self._rates_under_conditions()
        return self._found(result)

    # ------------------------------------------------------------------
    def _share(self, total: int) -> int:
        """The search's part of total runs at a time; the rest to the case
        work's pool."""
        busy = any(t.is_alive() for t in self._threads)
        mine, cases = jobs_mod.split(total, busy)
        if self.search is not None and self.search.ended:
            cases = total
        self.pool.resize(cases or 1)
        return mine

    def _on_found(self, planned: plan_mod.PlannedRun, res: runner.RunResult) -> bool:
        source = (f"run {planned.index} (seed {planned.seed}, {planned.kind})")
        added = self.groups.add_run(res, tuple(planned.body), source, planned.seed,
                                    time.monotonic() - self.t0, planned.index)
        keep = False
        for g, inst, new in added:
            if len(g.instances) <= cases_mod.PICK:  # the runs a case may be made from
                inst.workdir = res.workdir
                keep = True
            if new:
                _say(f"found: fault {g.name} ({g.signature}) in {source} after "
                     f"{inst.after_s:.1f} s: {inst.finding.detail}")
        return keep

    def _deadline(self) -> float:
        """A case started now works until this: for SHRINK_SHARE of
        --seconds (after --first: the rest of the budget, but at least that);
        never later than --seconds past the search."""
        now = time.monotonic()
        end = self.t0 + self.seconds
        own = now + SHRINK_SHARE * self.seconds
        return min(self._case_end(), max(end, own) if self.stop_at_first else own)

    def _case_end(self) -> float:
        """No run of a shrink or of a longer case starts after this:
        --seconds past the search's end (its budget's, while it goes on).
        The replays that measure a case's rate may start up to
        cases.CHECK_SECONDS later."""
        return (self.search_end or self.t0 + self.seconds) + self.seconds

    def _ready(self, g: grouping.Group, searching: bool) -> bool:
        """Whether a group's case work may start: once it has a few
        instances to choose from, or a while after it was first seen, or
        when the search has ended."""
        if not searching or self.stop_at_first or len(g.untried()) >= cases_mod.PICK:
            return True
        return time.monotonic() - self.t0 - g.first.after_s >= min(
            GATHER_S, GATHER_SHARE * self.seconds)

    def _schedule(self) -> None:
        """Starts each group's case work as slots allow, again for a group
        with no reliable case when new instances came while the search goes
        on; returns when no case work is left."""
        while not self._cancel.is_set():
            searching = self.search_end is None
            with self._lock:
                self._threads = [t for t in self._threads if t.is_alive()]
                busy = {n for n, w in self.works.items()
                        if w.group.state == grouping.WORKING}
                workers = CASE_WORKERS_SEARCHING if searching else CASE_WORKERS
                for g in self.groups.all():
                    if len(self._threads) >= workers:
                        break
                    if self.stop_at_first and g.number > 1:
                        continue
                    again = (g.state == grouping.NO_CASE and searching and g.untried()
                             and not self.stop_at_first)
                    if g.number in busy or not (g.state == grouping.WAITING or again) or \
                            not self._ready(g, searching):
                        continue
                    if not searching and time.monotonic() >= (self.search_end or 0) + \
                            self.seconds:
                        g.state = grouping.NO_CASE
                        continue
                    g.state = grouping.WORKING
                    work = cases_mod.CaseWork(self.ctx, g, self._deadline(), self._case_end(),
                                              self._cancel)
                    self.works[g.number] = work
                    t = threading.Thread(target=self._work, args=(work,), daemon=True)
                    self._threads.append(t)
                    t.start()
                idle = not self._threads and all(
                    g.state in (grouping.CASE, grouping.NO_CASE) or
                    (self.stop_at_first and g.number > 1) for g in self.groups.all())
            if not searching and idle:
                return
            time.sleep(0.1)

    def _work(self, work: cases_mod.CaseWork) -> None:
        try:
            work.run()
            g = work.group
            if self.config.find_only:
                _say(f"fault {g.name}: its session kept as the case (--find-only)")
                return
            _say(f"fault {g.name}: " + (
                f"a case at the bar, {rate.rate_text(*g.rate)}" if g.state == grouping.CASE
                and g.rate else "no reliable case" + (
                    f" (best {rate.rate_text(*g.best_rate)})" if g.best_rate else "")))
        except Exception as e:  # one case's failure is said, the others go on
            log.error("the work on fault %s failed: %r", work.group.name, e, exc_info=True)
            work.group.state = grouping.NO_CASE

    def _rates_under_conditions(self) -> None:
        """Each case at the bar, measured again with every CPU busy and on
        two CPUs: where it is used, not only where it was found. One case at
        a time, each condition's replays at once across the CPUs."""
        for g in self.groups.all():
            work = self.works.get(g.number)
            if work is None or self._cancel.is_set():
                continue
            self._measuring = work
            line = work.rates_under_conditions(self._cancel)
            self._measuring = None
            if line:
                _say(f"fault {g.name}: {line}")

    def _render_search(self) -> tuple[Optional[float], str]:
        assert self.search is not None
        fraction, text = self.search.progress()
        return fraction, text + self._cases_text()

    def _render_cases(self) -> tuple[Optional[float], str]:
        return None, self.groups.summary() + self._cases_text()

    def _cases_text(self) -> str:
        with self._lock:
            going = [w.progress.line() for w in self.works.values()
                     if w.group.state == grouping.WORKING or w is self._measuring]
        return "".join(f"; {t}" for t in going)

    # ------------------------------------------------------------------
    def _facts(self, result: Optional[search.SearchResult]) -> list[Fact]:
        taken = self.search.sessions_taken if self.search else 0
        assert self.started is not None
        facts: list[Fact] = [
            ("library", self.library), ("library sha256", self.library_sha256),
            ("screen", self.screen), ("settings", _settings_text(self.settings) or "none"),
            ("started", _iso(self.started))]
        if result is not None:
            facts += [("runs", str(result.runs)),
                      ("seeds", f"{self.seed}..{self.seed + max(taken - 1, 0)}"),
                      ("elapsed", f"{result.elapsed:.1f} s"),
                      ("took", f"{time.monotonic() - self.t0:.1f} s, the search and the work on "
                       "the cases"),
                      ("jobs", self._jobs_fact(result)),
                      ("run ends", ", ".join(f"{k}: {v}" for k, v in
                                             sorted(result.statuses.items())) or "none")]
        return facts

    def _jobs_fact(self, result: search.SearchResult) -> str:
        if self.sizer.fixed:
            return f"{self.sizer.fixed}, shared with the work on cases while it goes"
        spread = (str(result.jobs_min) if result.jobs_min == result.jobs_max
                  else f"{result.jobs_min} to {result.jobs_max}")
        return (f"{spread}, sized from what the runs use (--jobs fixes it), shared with the "
                "work on cases while it goes")

    def _iso_after(self, after_s: float) -> str:
        assert self.started is not None
        return _iso(self.started + timedelta(seconds=after_s))

    def _none(self, result: search.SearchResult) -> HuntResult:
        summary = (f"no finding in {rate.count(result.runs, 'run')} over {result.elapsed:.0f} s"
                   + (f" (interrupted: {self.stopped_by or 'a signal'})" if result.interrupted
                      else ""))
        facts = self._facts(result)
        if result.interrupted:
            facts.append(("interrupted",
                          f"yes: stopped by {self.stopped_by or 'a signal'}; no verdict"))
        reporter.write_report(self.out, "none", [], facts, seed=self.seed, summary=summary)
        self._clean(keep_bin=False)
        self._print_report()
        return HuntResult(0 if pages.outputs_ok() else FAILED, self.out, [], result.runs,
                          result.elapsed, result.interrupted)

    def _found(self, result: search.SearchResult, why: Optional[str] = None) -> HuntResult:
        if why is None and self._cancel.is_set():
            why = "stopped before the work on its cases ended"
        lines = self._write_reports(result, why)
        self._clean(keep_bin=True)
        self._print_report()
        return HuntResult(1 if pages.outputs_ok() else FAILED, self.out, lines, result.runs,
                          result.elapsed, result.interrupted)

    def _write_reports(self, result: Optional[search.SearchResult],
                       why: Optional[str]) -> list[reporter.GroupLine]:
        """Each case folder's report and page, then the hunt's own: the
        first fault's case with every fault listed. The case work still
        going (stopped: it ends at once) writes its case first."""
        for t in list(self._threads):
            t.join(30)
        groups = self.groups.all()
        lines = [cases_mod.group_line(g, self.out, self._iso_after) for g in groups]
        facts = self._facts(result)
        if why:
            facts.append(("interrupted", f"yes: {why}"))
        for g, line in zip(groups, lines):
            w = self.works.get(g.number)
            if w is None or w.report is None:
                continue
            r = w.report
            reporter.write_report(w.folder, r.kind, r.finding_lines, r.facts + facts,
                                  r.reproduced, self.seed, r.replay, r.summary,
                                  case=r.case, reliable=r.reliable,
                                  check_command=r.check_command, measured_how=r.measured_how,
                                  signature=r.signature, finding=r.finding,
                                  groups=[dataclasses.replace(line, folder=".")])
            pages.after_report(w.folder)
        first = groups[0]
        facts.append(("found", f"{self._iso_after(first.first.after_s)} (after "
                      f"{first.first.after_s:.1f} s)"))
        w = self.works.get(first.number)
        top = w.report if w is not None else None
        if w is not None and top is not None:
            cases_mod.copy_case(w.folder, self.out, TOP_FILES)
            reporter.write_report(
                self.out, top.kind, top.finding_lines, top.facts + facts, top.reproduced,
                self.seed, top.replay, top.summary, case=top.case, reliable=top.reliable,
                check_command=f"tools/hunt --check {shlex.quote(self.out)} [--library FILE]",
                measured_how=top.measured_how, signature=top.signature, finding=top.finding,
                groups=lines)
        else:
            f = first.first.finding
            reporter.write_report(
                self.out, first.kind, f.lines(), facts, seed=self.seed,
                summary="no case: the hunt stopped before one was made",
                signature=first.signature, finding=f.to_record(), groups=lines)
        return lines

    def wind_down(self, why: str) -> bool:
        """After a signal or a failure anywhere in run(): ends the runs, writes
        the report as far as the hunt got (unless it is written) and removes
        work/. Returns whether the hunt had a finding."""
        self._cancel.set()
        if self.runner:
            self.runner.stop()
        report = os.path.join(self.out, "report.txt")
        found = bool(self.groups.all())
        try:
            if self.started is not None and not os.path.exists(report):
                result = self.search.result if self.search else None
                if found:
                    self._write_reports(result, f"{why} before the report was written")
                else:
                    reporter.write_report(
                        self.out, "none", [],
                        [("interrupted", f"yes: {why} before the report was written")]
                        + self._facts(result), seed=self.seed)
        except OSError as e:
            log.error("the report could not be written: %s", e)
        self._clean(keep_bin=found)
        if os.path.exists(report):
            _say(f"the report, as far as the hunt got: {report}")
            if self.config.junit:  # the CI system reads it: interrupted, never a pass
                pages.after_report(self.out, self.config.junit)
        return found

    def _clean(self, keep_bin: bool) -> None:
        self._cancel.set()
        if self.runner:
            self.runner.stop()
        for t in list(self._threads):
            t.join(5)
        shutil.rmtree(os.path.join(self.out, "work"), ignore_errors=True)
        if not keep_bin:
            shutil.rmtree(os.path.join(self.out, "bin"), ignore_errors=True)

    def _print_report(self) -> None:
        pages.after_report(self.out, self.config.junit)
        with open(os.path.join(self.out, "report.txt")) as f:
            sys.stdout.write(f.read())
        sys.stdout.write(f"(in {text.escaped(os.path.join(self.out, 'report.txt'))})\n")
        sys.stdout.flush()


def _say(line: str) -> None:
    """One of the hunt's own lines on standard error (`hunt: TEXT`), its
    control bytes escaped (a path may hold any)."""
    progress.notice(log, text.escaped(line))


def _default_out(source_bin: str) -> str:
    """BUILD/hunts/hunt-<date>-<time> (-2, -3, ... when that is taken)."""
    base = os.path.join(os.path.dirname(source_bin), HUNTS_FOLDER,
                        datetime.now().strftime("hunt-%Y%m%d-%H%M%S"))
    out, n = base, 1
    while os.path.exists(out):
        n += 1
        out = f"{base}-{n}"
    return out


def _remove_if_empty(path: str) -> None:
    try:
        os.rmdir(path)
    except OSError:
        pass


def _settings_text(settings: dict[str, str]) -> str:
    return text.escaped(" ".join(f"{k}={shlex.quote(v)}" for k, v in sorted(settings.items())))


def _iso(t: datetime) -> str:
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")
