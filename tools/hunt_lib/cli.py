"""tools/hunt [--library FILE] [--seconds N] [--jobs N] [--seed N] [--screen WxH] [--out DIR]
           [--junit FILE] [--find-only] [-v | -vv | --quiet]
tools/hunt --merge DIR... [--out DIR] [--junit FILE]
tools/hunt --html DIR... [--junit FILE]
tools/hunt --check DIR [--library FILE] [--runs N]

Exit status: 0 when the budget ran out with no finding, 1 when a fault was
found (also when the hunt was stopped after it), 2 for bad usage (or a
library that is not one of ours, an --out that cannot be made, a program
that never reached its session), 128 + N when signal N (SIGINT, SIGTERM,
SIGHUP) stopped a hunt with no finding, 4 when the hunt itself failed.
--check: 1 when the case still shows its fault, 0 when it does not, 2 for a
folder without a case or no verdict (no replay reached its session).
--merge: 1 when a hunt found a fault, else 2 when one was interrupted."""
from __future__ import annotations

import argparse
import logging
import os
import queue
import random
import re
import shlex
import shutil
import signal
import sys
import threading
import time
from datetime import datetime, timezone
from dataclasses import dataclass
from typing import Callable, NoReturn, Optional, Sequence

from . import library as library_mod
from . import jobs as jobs_mod
from . import merge as merge_mod
from . import plan as plan_mod
from . import check, early, findings, pages, progress, rate, reporter, runner, script, search
from . import shrinker, text
from .reporter import Fact

log = logging.getLogger(__name__)

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
# The build the program and the stand-in's libraries come from.
DEFAULT_BIN = os.path.join(REPO, "build", "bin")
DEFAULT_SECONDS = 300
DEFAULT_SCREEN = (1024, 768)
# Without --out the results go to BUILD/hunts/hunt-<date>-<time>, BUILD being
# the build the program comes from: never into the source tree.
HUNTS_FOLDER = "hunts"
# The signals that stop a hunt: its runs are ended, the report is written as
# far as it got and work/ is removed.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
FAILED = 4  # the exit status when the hunt itself failed

# The shrinker's share: the rest of the budget after the finding, but at
# least this part of --seconds.
SHRINK_SHARE = 0.5
CHECK_RUNS = 10  # replays of the shrunk case for the report's figure
CHECK_SECONDS = 60  # no check replay starts later than this (a long case's runs are long)
AMPLIFY_MS = 60000  # a repeated case plays no longer than this
AMPLIFY_SECONDS = 60  # the repeats of a shrunk case below the bar may run this long past the shrink
RELIABLE_TRIES = 3  # cases measured when the shrunk one is below the bar (the session last)

MIN_SCREEN = (160, 120)
MAX_SCREEN = 16384


class UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        raise UsageError(message)


def _whole_number(minimum: int, below: str) -> Callable[[str], int]:
    """An argparse type: a whole number of at least minimum; below says
    what a smaller one is."""
    def parse(text: str) -> int:
        try:
            v = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
        if v < minimum:
            raise argparse.ArgumentTypeError(f"{text!r} is {below}")
        return v
    return parse


_positive_int = _whole_number(1, "not 1 or more")
_seed = _whole_number(0, "negative")


def _screen(text: str) -> tuple[int, int]:
    parts = text.lower().split("x")
    try:
        w, h = (int(p) for p in parts)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WxH, e.g. 1024x768")
    if not (MIN_SCREEN[0] <= w <= MAX_SCREEN and MIN_SCREEN[1] <= h <= MAX_SCREEN):
        raise argparse.ArgumentTypeError(
            f"{text!r}: width must be {MIN_SCREEN[0]}..{MAX_SCREEN} and height "
            f"{MIN_SCREEN[1]}..{MAX_SCREEN} (smaller leaves no window to drag)")
    return w, h


def parser() -> argparse.ArgumentParser:
    p = _Parser(prog="tools/hunt", description="Searches for a fault in an overlay library "
                "without a person at the desktop, then shrinks the session that showed it to "
                "a replayable script.")
    p.add_argument("--library", metavar="FILE",
                   help="the overlay library to hunt in (default: ours, build/bin/libdrixov.so)")
    p.add_argument("--seconds", type=_positive_int, metavar="N",
                   help=f"the search's time budget (default {DEFAULT_SECONDS})")
    p.add_argument("--jobs", type=_positive_int, metavar="N",
                   help="parallel runs (default: sized from what the runs use, keeping the "
                   "CPUs about 90 %% busy)")
    p.add_argument("--find-only", action="store_true",
                   help="stop at the first finding: no shrink and no check of the case")
    p.add_argument("--seed", type=_seed, metavar="N",
                   help="the first session seed; run i uses N + i (default: random, printed)")
    p.add_argument("--screen", type=_screen, metavar="WxH",
                   help="the desktop size (default %dx%d)" % DEFAULT_SCREEN)
    p.add_argument("--out", metavar="DIR", help="where the results go "
                   f"(default: {HUNTS_FOLDER}/hunt-<date>-<time> in the build the program "
                   "comes from)")
    p.add_argument("--merge", nargs="+", metavar="DIR",
                   help="print the first finding and a summary of these hunts' folders, and "
                   "write hunts.html across them (in --out DIR, else beside the folders)")
    # Pages and CI (pages.py).
    p.add_argument("--junit", metavar="FILE",
                   help="also write JUnit XML: one test case per hunt, failed when it found a fault")
    p.add_argument("--html", nargs="+", metavar="DIR",
                   help="rewrite these hunt folders' report.html from their files")
    p.add_argument("--check", metavar="DIR",
                   help="replay a hunt's case against --library (default: the folder's) to "
                   "check a fix")
    p.add_argument("--runs", type=_positive_int, metavar="N",
                   help="with --check: the replays (default: enough to show a fault still "
                   "there with 99.9 %% certainty)")
    talk = p.add_mutually_exclusive_group()
    talk.add_argument("-v", "--verbose", action="count", default=0,
                      help="say more on standard error: -v the jobs resized, the shrink's steps "
                      "and each check replay; -vv also every run's end and every candidate "
                      "the shrinker tries")
    talk.add_argument("-q", "--quiet", action="store_true",
                      help="say only warnings and errors on standard error: no progress line")
    return p


def parse(argv: Sequence[str]) -> argparse.Namespace:
    args = parser().parse_args(argv)
    if args.check is not None:
        given = [o for o in ("seconds", "jobs", "seed", "screen", "out", "merge", "html", "junit")
                 if getattr(args, o) is not None] + (["find-only"] if args.find_only else [])
        if given:
            raise UsageError(f"--check takes only --library and --runs, not --{given[0]}")
    elif args.runs is not None:
        raise UsageError("--runs goes with --check")
    if args.merge is not None:
        given = [o for o in ("library", "seconds", "jobs", "seed", "screen", "html")
                 if getattr(args, o) is not None] + (["find-only"] if args.find_only else [])
        if given:
            raise UsageError(f"--merge takes only folders, not --{given[0]} "
                             "(besides them only --out and --junit)")
    elif args.html is not None:
        given = [o for o in ("library", "seconds", "jobs", "seed", "screen", "out")
                 if getattr(args, o) is not None] + (["find-only"] if args.find_only else [])
        if given:
            raise UsageError(f"--html takes only folders, not --{given[0]} "
                             "(besides them only --junit)")
    else:
        args.seconds = args.seconds or DEFAULT_SECONDS
        args.screen = args.screen or DEFAULT_SCREEN
    return args


class Signals:
    """The first of STOP_SIGNALS raises KeyboardInterrupt in the main thread
    (the hunt's paths that stop on Ctrl-C take it from there) and tells the
    runner to start no run and end those going; later ones are noted and
    change nothing, so the wind-down is never cut short."""

    def __init__(self) -> None:
        self.signum: "int | None" = None
        self.hunt: "Hunt | None" = None
        self.winding_down = False  # after a failure: a signal then only stops the runs

    def install(self) -> None:
        for s in STOP_SIGNALS:
            signal.signal(s, self._on_signal)

    def _on_signal(self, signum: int, _frame: object) -> None:
        if self.signum is not None:
            return
        self.signum = signum
        hunt_runner = getattr(self.hunt, "runner", None)
        if hunt_runner is not None:
            hunt_runner.stopped = True  # a plain store: no lock in a signal handler
        if not self.winding_down:
            raise KeyboardInterrupt

    @property
    def name(self) -> str:
        return signal.Signals(self.signum or signal.SIGINT).name

    @property
    def status(self) -> int:
        return 128 + (self.signum or signal.SIGINT)


def main(argv: Optional[Sequence[str]] = None) -> int:
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
    except UsageError as e:
        sys.stderr.write(parser().format_usage() + f"tools/hunt: error: {text.escaped(str(e))}\n")
        return 2
    progress.configure(args.verbose, args.quiet)
    if args.html is not None or args.check is not None or args.merge is not None:
        early.release()  # these stop on a signal as any command does
    if args.html is not None:
        return pages.rebuild(args.html, args.junit) or (0 if pages.outputs_ok() else FAILED)
    if args.check is not None:
        try:
            return check.check(args.check, args.library, args.runs)
        except check.CheckError as e:
            log.error("%s", text.escaped(str(e)))
            return 2
    if args.merge is not None:
        try:
            status = merge_mod.merge(args.merge)
        except merge_mod.MergeError as e:
            log.error("%s", text.escaped(str(e)))
            return 2
        pages.after_merge(args.merge, args.out, args.junit)
        return status if pages.outputs_ok() else FAILED
    signals = Signals()
    signals.install()
    hunt = None
    try:
        early.take(signals._on_signal)  # a signal that came while the hunt was starting
        hunt = Hunt(args, signals)
        signals.hunt = hunt
        return hunt.run()
    except UsageError as e:
        log.error("%s", text.escaped(str(e)))
        return 2
    except KeyboardInterrupt:
        _say(f"stopped by {signals.name}")
        found = hunt.wind_down(f"stopped by {signals.name}") if hunt else False
        return 1 if found else signals.status
    except Exception as e:  # a fault of the hunt itself (or a full disk): end it cleanly
        signals.winding_down = True
        if isinstance(e, OSError):
            log.error("%s", e)
        else:
            log.error("the hunt failed: %r", e, exc_info=True)
        found = hunt.wind_down(f"stopped by its own failure ({e})") if hunt else False
        return 1 if found else FAILED
    finally:
        if hunt and hunt.runner:
            hunt.runner.stop()
        if signals.signum is not None:
            # The hunt has wound down; a further signal while the interpreter
            # ends must not change its exit status.
            for s in STOP_SIGNALS:
                signal.signal(s, signal.SIG_IGN)


class Hunt:
    def __init__(self, args: argparse.Namespace, signals: Optional[Signals] = None) -> None:
        self.signals = signals or Signals()
        self.runner: Optional[runner.Runner] = None
        self.search: Optional[search.Search] = None
        self.started: Optional[datetime] = None
        self._best = shrinker.Amplified(())
        self._history: list[shrinker.Amplified] = []
        source_bin = os.path.abspath(os.environ.get("DRIX_BIN") or DEFAULT_BIN)
        if not os.path.isfile(os.path.join(source_bin, runner.PROGRAM)):
            raise UsageError(f"{source_bin}/{runner.PROGRAM}: no such program; build it first "
                             "(cmake --preset release && cmake --build build), or name the "
                             "folder it is in with DRIX_BIN=dir")
        refused = runner.refused_setting(runner.passed_settings(os.environ))
        if refused:
            raise UsageError(refused)
        self.library = os.path.abspath(args.library or os.path.join(source_bin, runner.LIBRARY))
        if args.junit:
            why = pages.unwritable(args.junit)
            if why:
                raise UsageError(f"--junit {why}")
        try:
            library_mod.check_library(self.library)
        except library_mod.LibraryError as e:
            raise UsageError(str(e))
        self.library_sha256 = library_mod.sha256(self.library)
        self.out = os.path.abspath(args.out or _default_out(source_bin))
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
        self.seconds: int = args.seconds
        self.cpus = sorted(os.sched_getaffinity(0))
        # The search's runs at a time: --jobs, else sized from what the runs
        # use (jobs.py); the shrink's parallel candidates take the CPUs less one.
        self.jobs = args.jobs or max(1, len(self.cpus) - 1)
        self.sizer = jobs_mod.JobSizer(self.cpus, fixed=args.jobs)
        self.find_only = args.find_only
        self.seed_given = args.seed is not None
        self.seed = args.seed if self.seed_given else random.SystemRandom().randrange(2 ** 31)
        self.width: int
        self.height: int
        self.width, self.height = args.screen
        self.screen = f"{self.width}x{self.height}"
        self.settings = runner.passed_settings(os.environ)
        self.junit: Optional[str] = args.junit

    @property
    def _runner(self) -> runner.Runner:
        """The runner, once run() has made it."""
        assert self.runner is not None
        return self.runner

    # ------------------------------------------------------------------------
    def run(self) -> int:
        self.started = datetime.now(timezone.utc)
        program = runner.prepare_bin(self.source_bin, self.library, os.path.join(self.out, "bin"))
        self.runner = runner.Runner(program, self.screen, self.settings,
                                    os.path.join(self.out, "work"))
        if not self.runner.taskset:
            log.warning("taskset not found: every run gets all CPUs")
        jobs = (f"{self.sizer.jobs} jobs" if self.sizer.fixed else
                f"jobs sized from what the runs use (from {self.sizer.jobs})")
        _say(f"hunting in {text.escaped(self.library)} for {self.seconds} s with {jobs} "
             f"on a {self.screen} desktop; results in {text.escaped(self.out)}")
        _say(f"seed {self.seed}" + ("" if self.seed_given else
             f" (give --seed {self.seed} to play the same sessions again)"))
        if self.settings:
            _say("settings passed to every run: " + _settings_text(self.settings))
        plan = plan_mod.Plan(self.seed, self.width, self.height, self.seconds, self.cpus)
        self.search = search.Search(self.runner, plan, self.sizer, self.seconds)
        try:
            with progress.Ticker("hunt", self.search.progress):
                result = self.search.run()
        except runner.ProgramRejected as e:
            log.error("the program does not run: %s", e)
            self._clean(keep_bin=False)
            if self.made_out:
                _remove_if_empty(self.out)
            return 2
        if result.found is None:
            return self._none(result)
        return self._found(result)

    def _facts(self, result: search.SearchResult) -> list[Fact]:
        taken = self.search.sessions_taken if self.search else 0
        assert self.started is not None
        return [("library", self.library), ("library sha256", self.library_sha256),
                ("screen", self.screen),
                ("settings", _settings_text(self.settings) or "none"),
                ("started", _iso(self.started)),
                ("runs", str(result.runs)),
                ("seeds", f"{self.seed}..{self.seed + max(taken - 1, 0)}"),
                ("elapsed", f"{result.elapsed:.1f} s"), ("jobs", self._jobs_fact(result)),
                ("run ends", ", ".join(f"{k}: {v}" for k, v in sorted(result.statuses.items()))
                 or "none")]

    def _jobs_fact(self, result: search.SearchResult) -> str:
        if self.sizer.fixed:
            return str(self.sizer.fixed)
        spread = (str(result.jobs_min) if result.jobs_min == result.jobs_max
                  else f"{result.jobs_min} to {result.jobs_max}")
        return f"{spread}, sized from what the runs use (--jobs fixes it)"

    def _none(self, result: search.SearchResult) -> int:
        summary = (f"no finding in {rate.count(result.runs, 'run')} over {result.elapsed:.0f} s"
                   + (f" (interrupted: {self.signals.name})" if result.interrupted else ""))
        facts = self._facts(result)
        if result.interrupted:
            facts.append(("interrupted", f"yes: stopped by {self.signals.name}; no verdict"))
        reporter.write_report(self.out, "none", [], facts, seed=self.seed,
                              summary=summary)
        self._clean(keep_bin=False)
        self._print_report()
        if not pages.outputs_ok():
            return FAILED
        return self.signals.status if result.interrupted else 0

    def _found(self, result: search.SearchResult) -> int:
        assert result.found is not None
        planned, res = result.found.planned, result.found.result
        found_at = datetime.now(timezone.utc)
        first = res.findings[0]
        kind = first.kind
        session_run = os.path.join(self.out, "session-run")
        shutil.move(res.workdir, session_run)
        _relative_names(session_run, res.workdir, "session-run")
        cond = res.conditions
        reporter.write_script(
            os.path.join(self.out, "session.script"), planned.body,
            reporter.script_header(
                f"tools/hunt: the session that first showed a finding: {kind}", self.screen,
                self.settings, cond,
                [f"Hunt seed {self.seed}, run {planned.index} (seed {planned.seed}, "
                 f"{planned.kind}); the run's files are in session-run/."]))
        _say(f"found: {kind} in run {planned.index} after {result.found_after:.1f} s: "
             f"{first.detail}")

        interrupted = result.interrupted
        skip = interrupted or self.find_only  # no shrink, no check
        shrunk = shrinker.Amplified(planned.body, 1)
        self._best, self._history = shrunk, [shrunk]
        shrink_facts: list[Fact] = []
        if not skip:
            left = self.seconds - result.elapsed
            budget = max(left, SHRINK_SHARE * self.seconds)
            try:
                shrunk, shrink_facts = self._shrink(planned.body, kind, res, budget)
            except KeyboardInterrupt:
                interrupted = True
                shrunk = self._best
        case = self._write_case(shrunk, kind, cond, "repro.script", "replay.sh",
                                "replay.findings",
                                f"tools/hunt: the shrunk case: {kind}",
                                f"Shrunk from session.script ({rate.count(len(planned.body), 'line')}).")
        reliable = None
        if not skip and not interrupted:
            try:
                self._measure(case, shrunk, kind, keep="repro-run")
                if not case.reaches_bar:
                    reliable = self._reliable(case, kind, cond)
            except KeyboardInterrupt:
                interrupted = True
        replay = reporter.replay_command(self.screen, self._case_settings(shrunk), cond,
                                         taskset=bool(self._runner.taskset),
                                         limit_s=check.replay_limit_s(shrunk.body()))
        facts = [("session", f"session.script, {rate.count(len(planned.body), 'line')}, "
                  f"{script.duration_ms(planned.body) / 1000:.1f} s of input (run "
                  f"{planned.index}, seed {planned.seed}, {planned.kind}; "
                  f"{res.conditions.describe()})"),
                 ("repro", f"repro.script, {rate.count(case.lines, 'line')}, "
                  f"{case.length_ms / 1000:.1f} s of input; replay.sh replays it (in the "
                  "folder, wherever it is moved)"),
                 *shrink_facts,
                 ("conditions", cond.describe()),
                 ("found", f"{_iso(found_at)} (after {result.found_after:.1f} s)"),
                 *self._facts(result)]
        if interrupted:
            facts.append(("interrupted", "yes: the shrink or its check did not finish"))
        elif self.find_only:
            facts.append(("find only", "yes (--find-only): no shrink and no check; repro.script "
                          "is the whole session"))
        # The program named files in the run's folder, which now is session-run/.
        lines = [l.replace(res.workdir, "session-run") for l in first.lines()]
        self.report = reporter.write_report(
            self.out, kind, lines, facts,
            reproduced=(case.shown, case.runs) if case.runs else None, seed=self.seed,
            replay=replay, case=case, reliable=reliable,
            check_command=f"tools/hunt --check {shlex.quote(self.out)} [--library FILE]",
            measured_how=(f"{case.runs} {rate.plural(case.runs, 'run')} of replay.sh, one at a "
                          "time, each from a fresh environment (PATH alone), under the case's "
                          f"conditions ({cond.describe()}); a run counts when its findings file "
                          f"has {kind}") if case.runs else None)
        self._clean(keep_bin=True)
        self._print_report()
        return 1 if pages.outputs_ok() else FAILED

    # ------------------------------------------------------------------------
    def _case_settings(self, amplified: shrinker.Amplified) -> dict[str, str]:
        """The settings a case plays with: the hunt's, and its steer."""
        if amplified.steer is None:
            return self.settings
        return {**self.settings, "PM_STEER": amplified.steer}

    def _write_case(self, amplified: shrinker.Amplified, kind: str, cond: runner.Conditions,
                    name: str, sh: str, findings: str, title: str,
                    note: str) -> reporter.Case:
        body = amplified.body()
        settings = self._case_settings(amplified)
        reporter.write_script(
            os.path.join(self.out, name), body,
            reporter.script_header(title, self.screen, settings, cond,
                                   [note, f"{rate.count(len(body), 'line')}, "
                                    f"{script.duration_ms(body) / 1000:.1f} s long."]))
        reporter.write_replay_sh(self.out, self.screen, settings, cond,
                                 taskset=bool(self._runner.taskset), name=sh, script_name=name,
                                 findings=findings, limit_s=check.replay_limit_s(body))
        return reporter.Case(name, sh, len(body), script.duration_ms(body),
                             needs_input=any(script.wait_ms(l) is None for l in amplified.core),
                             repeat=amplified.repeat, steer=amplified.steer)

    def _measure(self, case: reporter.Case, amplified: shrinker.Amplified, kind: str,
                 keep: Optional[str] = None, stop_on_loss: bool = False) -> reporter.Case:
        """Replays the case serially like replay.sh; sets its rate."""
        body = amplified.body()
        files = reporter.case_of(os.path.join(self.out, case.replay_sh))
        assert files is not None  # _write_case wrote it
        findings = files.findings
        state = {"shown": 0, "done": 0}

        def tick(shown: int, done: int) -> None:
            state.update(shown=shown, done=done)

        def render() -> tuple[Optional[float], str]:
            return (state["done"] / CHECK_RUNS,
                    f"{state['done']} of {CHECK_RUNS} replays of {case.script}, "
                    f"{state['shown']} showed {kind}")

        with progress.Ticker("check", render):
            t = check.measure(self.out, case.replay_sh, findings, kind,
                              check.replay_limit_s(body), CHECK_RUNS, stop_on_loss=stop_on_loss,
                              keep=os.path.join(self.out, keep) if keep else None,
                              deadline=time.monotonic() + CHECK_SECONDS, tick=tick)
        case.shown, case.runs = t.shown, t.done
        return case

    def _reliable(self, case: reporter.Case, kind: str,
                  cond: runner.Conditions) -> Optional[reporter.Case]:
        """The shrunk case repeated 2 or 4 times as often, else the shortest case
        the shrink passed through (the session last), that reaches the bar
        in replays; the best measured when none does."""
        tried = {tuple(self._best.body())}
        best: Optional[tuple[reporter.Case, shrinker.Amplified]] = None
        order = list(reversed(self._history))
        picks = [a for a in order[1:-1]][:RELIABLE_TRIES - 1] + order[-1:]
        b = self._best
        if shrinker.CAN_REPEAT:  # the shrunk case played 2 and 4 times as often first
            picks[:0] = [shrinker.Amplified(b.core, b.repeat * k, b.steer) for k in (2, 4)
                         if (script.duration_ms(b.core) + script.EPILOGUE_MS) * b.repeat * k
                         <= AMPLIFY_MS]
        for amplified in picks:
            if tuple(amplified.body()) in tried:
                continue
            tried.add(tuple(amplified.body()))
            c = self._write_case(amplified, kind, cond, "reliable.script", "reliable.sh",
                                 "reliable.findings",
                                 f"tools/hunt: a longer case that shows {kind} more often",
                                 "The shrunk case repro.script shows it less often than "
                                 f"{rate.BAR_SHOWN} of {rate.BAR_RUNS}.")
            self._measure(c, amplified, kind, stop_on_loss=True)
            if c.reaches_bar:
                return c
            if best is None or c.shown * best[0].runs > best[0].shown * c.runs:
                best = (c, amplified)
        if best is None or best[0].shown * case.runs <= case.shown * best[0].runs:
            for n in ("reliable.script", "reliable.sh"):
                try:
                    os.remove(os.path.join(self.out, n))
                except FileNotFoundError:
                    pass
            return None
        c, amplified = best
        kept = self._write_case(amplified, kind, cond, "reliable.script", "reliable.sh",
                                "reliable.findings",
                                f"tools/hunt: a longer case that shows {kind} more often",
                                "The best rate the hunt measured; below the bar too.")
        kept.shown, kept.runs = c.shown, c.runs
        return kept

    def _slots(self, cond: runner.Conditions) -> list[Optional[tuple[int, ...]]]:
        """The CPU sets shrink runs use at once: as many disjoint sets of the
        case's size as the hunt's CPUs hold (runs on one CPU each get their
        own), or unpinned runs when the case has all CPUs."""
        if cond.cpus is None or not self._runner.taskset:
            return [None] * self.jobs
        k = len(cond.cpus)
        n = max(1, min(self.jobs, len(self.cpus) // k))
        if n == 1:
            return [tuple(cond.cpus)]
        return [tuple(self.cpus[i * k:(i + 1) * k]) for i in range(n)]

    def _shrink(self, body: list[str], kind: str, res: runner.RunResult,
                budget: float) -> tuple[shrinker.Amplified, list[Fact]]:
        start = time.monotonic()
        deadline = start + budget
        cond = res.conditions
        finding = res.first({kind})
        assert finding is not None
        slots: queue.Queue[Optional[tuple[int, ...]]] = queue.Queue()
        n_slots = 0
        for slot in self._slots(cond):
            slots.put(slot)
            n_slots += 1
        state = ShrinkState(lines=len(body))
        runners: dict[Optional[str], runner.Runner] = {None: self._runner}
        lock = threading.Lock()

        def runner_for(steer: Optional[str]) -> runner.Runner:
            with lock:
                if steer not in runners:
                    runners[steer] = runner.Runner(
                        self._runner.program, self.screen,
                        {**self.settings, "PM_STEER": steer or ""},
                        os.path.join(self.out, "work", f"steer-{len(runners)}"),
                        taskset=self._runner.taskset)
                return runners[steer]

        def test(candidate: Sequence[str], attempt: int,
                 cancel: threading.Event) -> Optional[bool]:
            slot = slots.get()
            try:
                c = cond if slot is None else runner.Conditions(cond.shake, slot)
                r = runner_for(state.steer).run(
                    shrinker.Amplified(candidate, state.repeat).body(), c,
                    header=["tools/hunt shrink candidate"], stop_kinds={kind},
                    cancel=cancel, grace=0)
            finally:
                slots.put(slot)
            runner.remove(r.workdir)
            if r.first({kind}):
                return True
            return None if r.end == "cancelled" else False

        ev = shrinker.Evaluator(test, n_slots, deadline)

        def render() -> tuple[Optional[float], str]:
            el = time.monotonic() - start
            return (el / budget, f"{el:.0f} s elapsed, {max(0, budget - el):.0f} s left, "
                    f"{len(body)} -> {state.lines} lines, {ev.tested} candidates, "
                    f"{ev.runs} runs; {state.phase}: {state.detail}")

        def report(phase: str, lines: Sequence[str], detail: str) -> None:
            state.lines, state.phase, state.detail = len(lines), phase, detail
            log.debug("shrink: %s, %d lines%s", phase, len(lines), f": {detail}" if detail else "")

        _say(f"measuring the session's own rate ({rate.BAR_RUNS} runs at most, "
             f"{n_slots} at a time on disjoint CPUs)")
        with progress.Ticker("shrink", render):
            state.phase, state.detail = "rate", "the session's own"
            judged = ev.judge(body)
            own = judged.rate
            tried = Amplification(judged.passed, own, [])
            if not tried.reached:
                tried = self._steer(ev, body, state, own, finding)
            if not tried.reached:
                more = self._amplify(ev, body, state, tried.rate)
                tried = Amplification(more.reached, more.rate, tried.facts + more.facts)
            amp_facts = tried.facts
            ev.need = rate.need_for(*tried.rate)
            ev.failed.clear()
            s = shrinker.Shrinker(ev, report)
            out = s.shrink(body, prefix_ms=finding.ms + 200)
            why = "its budget ran out" if ev.out_of_time() else "it reached a local minimum"
            took = time.monotonic() - start
            self._history = [shrinker.Amplified(c, state.repeat, state.steer)
                             for c in s.taken]
            if ev.need < rate.BAR_SHOWN and state.repeat == 1:
                # Below the bar all along: the shrunk core, short now, repeated.
                ev.need = rate.BAR_SHOWN
                ev.deadline = max(ev.deadline, time.monotonic() + AMPLIFY_SECONDS)
                core = self._amplify(ev, out, state, (0, 0), "shrunk case's core")
                amp_facts += core.facts
                if core.reached:
                    self._history.append(shrinker.Amplified(out, state.repeat, state.steer))
        self._best = self._history[-1]
        _say(f"shrunk to {rate.count(len(out), 'line')} in {took:.1f} s ({why})")
        facts = [("session rate", f"the session showed it in {rate.rate_text(*own)} before "
                  "the shrink (a sequential test: it stops at the 9th showing or 2nd miss)"),
                 *amp_facts,
                 ("shrink", f"{len(body)} -> {rate.count(len(out), 'line')} in {took:.1f} s, stopped as {why}; "
                  f"{ev.tested} {rate.plural(ev.tested, 'candidate')}, {ev.runs} "
                  f"{rate.plural(ev.runs, 'run')}; a candidate passes at {ev.need} showings of "
                  f"{ev.max_runs} runs and fails at miss {ev.max_runs - ev.need + 1}, under the "
                  f"case's conditions, {n_slots} at a time on disjoint CPU sets")]
        return self._best, facts

    def _steer(self, ev: shrinker.Evaluator, core: Sequence[str], state: ShrinkState,
                measured: tuple[int, int], finding: findings.Finding) -> Amplification:
        """Tries each steer the finding's in-flight line suggests (every
        call to one held until another thread is inside another); keeps the
        first whose runs reach the bar."""
        steers = steers_of(finding)
        if not steers:
            return Amplification(False, measured, [])
        tried = []
        for steer in steers:
            if ev.out_of_time():
                break
            state.steer, state.detail = steer, f"PM_STEER={steer}"
            got = ev.judge(core)
            tried.append(f"{steer} ({got.shown} of {got.runs})")
            if got.passed:
                ev.failed.clear()
                return Amplification(True, got.rate, [
                    ("steer", f"PM_STEER={steer} reached the bar: "
                     f"{rate.rate_text(*got.rate)}; tried {', '.join(tried)}")])
        state.steer = None
        ev.failed.clear()
        return Amplification(False, measured,
                             [("steer", f"none reached the bar: tried {', '.join(tried)}")])

    def _amplify(self, ev: shrinker.Evaluator, core: Sequence[str], state: ShrinkState,
                 measured: tuple[int, int], what: str = "session's input") -> Amplification:
        """Repeats the session's input (repeat N ... end, N = 2, 4, 8, ...,
        while a run plays no longer than AMPLIFY_MS); keeps the first N whose
        runs reach the bar."""
        if not shrinker.CAN_REPEAT:
            return Amplification(False, measured, [
                ("repeat", "not tried: this build's scripts have no repeat")])
        tried = []
        n = 2
        while (script.duration_ms(core) + script.EPILOGUE_MS) * n <= AMPLIFY_MS and \
                not ev.out_of_time():
            state.repeat, state.detail = n, f"its input {n} times"
            got = ev.judge(core)
            tried.append(f"{n} times ({got.shown} of {got.runs})")
            if got.passed:
                ev.failed.clear()
                return Amplification(True, got.rate, [
                    ("repeat", f"the {what} {n} times reached the bar: "
                     f"{rate.rate_text(*got.rate)}")])
            n *= 2
        state.repeat = 1
        ev.failed.clear()
        return Amplification(False, measured, [
            ("repeat", f"of the {what}, none reached the bar: tried "
             + (", ".join(tried) or "none (too long to repeat)"))])

    def wind_down(self, why: str) -> bool:
        """After a signal or a failure anywhere in run(): ends the runs, writes
        the report as far as the hunt got (unless it is written) and removes
        work/. Returns whether the hunt had a finding."""
        if self.runner:
            self.runner.stop()
        report = os.path.join(self.out, "report.txt")
        found = self.search.result.found if self.search else None
        kind = found.first.kind if found else "none"
        try:
            if self.started is not None and not os.path.exists(report):
                lines = found.first.lines() if found else []
                facts = [("interrupted", f"yes: {why} before the report was written")]
                if self.search:
                    facts += self._facts(self.search.result)
                reporter.write_report(self.out, kind, lines, facts, seed=self.seed)
        except OSError as e:
            log.error("the report could not be written: %s", e)
        self._clean(keep_bin=found is not None)
        if os.path.exists(report):
            _say(f"the report, as far as the hunt got: {report}")
            if self.junit:  # the CI system reads it: interrupted, never a pass
                pages.after_report(self.out, self.junit)
        return found is not None

    def _clean(self, keep_bin: bool) -> None:
        if self.runner:
            self.runner.stop()
        shutil.rmtree(os.path.join(self.out, "work"), ignore_errors=True)
        if not keep_bin:
            shutil.rmtree(os.path.join(self.out, "bin"), ignore_errors=True)

    def _print_report(self) -> None:
        pages.after_report(self.out, self.junit)
        with open(os.path.join(self.out, "report.txt")) as f:
            sys.stdout.write(f.read())
        sys.stdout.write(f"(in {text.escaped(os.path.join(self.out, 'report.txt'))})\n")
        sys.stdout.flush()


@dataclass
class ShrinkState:
    """What the shrink is doing, for its progress line: the repeat and the
    steer its candidates play with, and its phase."""
    lines: int
    repeat: int = 1
    steer: Optional[str] = None
    phase: str = "start"
    detail: str = ""


@dataclass
class Amplification:
    """What trying steers or repeats gave: whether one reached the bar, the
    rate (shown, runs) to judge the shrink's candidates by, and the report's
    facts about it."""
    reached: bool
    rate: tuple[int, int]
    facts: list[Fact]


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


_IN_CALL = re.compile(r"thread \d+ in (DRIXVOut\w+)")
_LAST_CALL = re.compile(r"\(last (DRIXVOut\w+)\)")


# How far into the awaited call a held call is let go (PM_STEER's +US): at
# once, and a little and a while into it, for a fault whose window is not at
# the awaited call's very start (a lost wake-up inside a resize's sleep).
STEER_OFFSETS_US = (0, 500, 1500)


def steers_of(finding: findings.Finding) -> list[str]:
    """PM_STEER settings to try for a finding: from its `in flight:` line,
    each call a thread is in (or was in last) held until another thread is
    inside another of them, let go at each of STEER_OFFSETS_US into it; the
    calls a thread is in first, the plain overlaps before the offset ones."""
    line = next((e for e in finding.evidence if e.strip().startswith("in flight:")), "")
    calls: list[str] = []
    for c in _IN_CALL.findall(line) + _LAST_CALL.findall(line):
        if c not in calls:
            calls.append(c)
    pairs = [f"{a}:{b}" for a in calls for b in calls if a != b]
    return [p + (f"+{us}" if us else "") for us in STEER_OFFSETS_US for p in pairs]


def _relative_names(folder: str, old: str, new: str) -> None:
    """The run's findings file names its files in the run's folder, which
    is now folder (named new in the hunt's folder)."""
    path = os.path.join(folder, "findings.txt")
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError:
        return
    if old in text:
        with open(path, "w") as f:
            f.write(text.replace(old, new))


def _settings_text(settings: dict[str, str]) -> str:
    return text.escaped(" ".join(f"{k}={shlex.quote(v)}" for k, v in sorted(settings.items())))


def _iso(t: datetime) -> str:
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")
