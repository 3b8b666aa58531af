"""tools/hunt [--library FILE] [--seconds N] [--jobs N] [--seed N] [--screen WxH] [--out DIR]
tools/hunt --merge DIR... [--out DIR] [--junit FILE]
tools/hunt --html DIR... [--junit FILE]

Exit status: 0 when the budget ran out with no finding, 1 when a fault was
found (also when the hunt was stopped after it), 2 for bad usage (or a
library that is not one of ours, an --out that cannot be made, a program
that never reached its session), 128 + N when signal N (SIGINT, SIGTERM,
SIGHUP) stopped a hunt with no finding, 4 when the hunt itself failed."""
import argparse
import os
import random
import shutil
import signal
import sys
import threading
import time
import traceback
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime, timezone

from . import library as library_mod
from . import merge as merge_mod
from . import plan as plan_mod
from . import pages, progress, reporter, runner, script, search, shrinker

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
ATTEMPTS = 4  # runs per shrink candidate
CHECK_RUNS = 10  # runs of the shrunk case for the report's figure
CHECK_SECONDS = 60  # no check run starts later than this (a leak's runs are long)

MIN_SCREEN = (160, 120)
MAX_SCREEN = 16384


class UsageError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise UsageError(message)


def _whole_number(minimum, below):
    """An argparse type: a whole number of at least minimum; below says
    what a smaller one is."""
    def parse(text):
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


def _screen(text):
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


def parser():
    p = _Parser(prog="tools/hunt", description="Searches for a fault in an overlay library "
                "without a person at the desktop, then shrinks the session that showed it to "
                "a replayable script.")
    p.add_argument("--library", metavar="FILE",
                   help="the overlay library to hunt in (default: ours, build/bin/libdrixov.so)")
    p.add_argument("--seconds", type=_positive_int, metavar="N",
                   help=f"the search's time budget (default {DEFAULT_SECONDS})")
    p.add_argument("--jobs", type=_positive_int, metavar="N",
                   help="parallel runs (default: the usable CPUs less one)")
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
    return p


def parse(argv):
    args = parser().parse_args(argv)
    if args.merge is not None:
        given = [o for o in ("library", "seconds", "jobs", "seed", "screen", "html")
                 if getattr(args, o) is not None]
        if given:
            raise UsageError(f"--merge takes only folders, not --{given[0]} "
                             "(besides them only --out and --junit)")
    elif args.html is not None:
        given = [o for o in ("library", "seconds", "jobs", "seed", "screen", "out")
                 if getattr(args, o) is not None]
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


def main(argv: "list[str] | None" = None) -> int:
    try:
        args = parse(sys.argv[1:] if argv is None else argv)
    except UsageError as e:
        sys.stderr.write(parser().format_usage() + f"tools/hunt: error: {e}\n")
        return 2
    if args.html is not None:
        return pages.rebuild(args.html, args.junit)
    if args.merge is not None:
        try:
            status = merge_mod.merge(args.merge)
        except merge_mod.MergeError as e:
            sys.stderr.write(f"tools/hunt: error: {e}\n")
            return 2
        pages.after_merge(args.merge, args.out, args.junit)
        return status
    signals = Signals()
    signals.install()
    hunt = None
    try:
        hunt = Hunt(args, signals)
        signals.hunt = hunt
        return hunt.run()
    except UsageError as e:
        sys.stderr.write(f"tools/hunt: error: {e}\n")
        return 2
    except KeyboardInterrupt:
        _tell(f"hunt: stopped by {signals.name}\n")
        found = hunt.wind_down(f"stopped by {signals.name}") if hunt else False
        return 1 if found else signals.status
    except Exception as e:  # a fault of the hunt itself (or a full disk): end it cleanly
        signals.winding_down = True
        if isinstance(e, OSError):
            _tell(f"tools/hunt: error: {e}\n")
        else:
            _tell(traceback.format_exc() + f"tools/hunt: error: the hunt failed: {e!r}\n")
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
    def __init__(self, args, signals: "Signals | None" = None):
        self.signals = signals or Signals()
        self.runner: "runner.Runner | None" = None
        self.search: "search.Search | None" = None
        self.started = None
        source_bin = os.path.abspath(os.environ.get("DRIX_BIN") or DEFAULT_BIN)
        if not os.path.isfile(os.path.join(source_bin, runner.PROGRAM)):
            raise UsageError(f"{source_bin}/{runner.PROGRAM}: no such program; build it first "
                             "(cmake --preset release && cmake --build build)")
        self.library = os.path.abspath(args.library or os.path.join(source_bin, runner.LIBRARY))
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
        self.seconds = args.seconds
        self.cpus = sorted(os.sched_getaffinity(0))
        self.jobs = args.jobs or max(1, len(self.cpus) - 1)
        self.seed_given = args.seed is not None
        self.seed = args.seed if self.seed_given else random.SystemRandom().randrange(2 ** 31)
        self.width, self.height = args.screen
        self.screen = f"{self.width}x{self.height}"
        self.settings = runner.passed_settings(os.environ)
        self.junit = args.junit

    # ------------------------------------------------------------------------
    def run(self):
        self.started = datetime.now(timezone.utc)
        program = runner.prepare_bin(self.source_bin, self.library, os.path.join(self.out, "bin"))
        self.runner = runner.Runner(program, self.screen, self.settings,
                                    os.path.join(self.out, "work"))
        if not self.runner.taskset:
            progress.say("taskset not found: every run gets all CPUs")
        progress.say(f"hunting in {self.library} for {self.seconds} s with {self.jobs} jobs "
                     f"on a {self.screen} desktop; results in {self.out}")
        progress.say(f"seed {self.seed}" + ("" if self.seed_given else
                     f" (give --seed {self.seed} to play the same sessions again)"))
        if self.settings:
            progress.say("settings passed to every run: " + _settings_text(self.settings))
        plan = plan_mod.Plan(self.seed, self.width, self.height, self.seconds, self.cpus)
        self.search = search.Search(self.runner, plan, self.jobs, self.seconds)
        try:
            with progress.Ticker("hunt", self.search.progress):
                result = self.search.run()
        except runner.ProgramRejected as e:
            sys.stderr.write(f"tools/hunt: error: the program does not run: {e}\n")
            self._clean(keep_bin=False)
            if self.made_out:
                _remove_if_empty(self.out)
            return 2
        if result.found is None:
            return self._none(result)
        return self._found(result)

    def _facts(self, result):
        taken = self.search.sessions_taken
        return [("library", self.library), ("library sha256", self.library_sha256),
                ("screen", self.screen),
                ("settings", _settings_text(self.settings) or "none"),
                ("started", _iso(self.started)),
                ("runs", str(result.runs)),
                ("seeds", f"{self.seed}..{self.seed + max(taken - 1, 0)}"),
                ("elapsed", f"{result.elapsed:.1f} s"), ("jobs", str(self.jobs)),
                ("run ends", ", ".join(f"{k}: {v}" for k, v in sorted(result.statuses.items()))
                 or "none")]

    def _none(self, result):
        summary = (f"no finding in {result.runs} runs over {result.elapsed:.0f} s"
                   + (f" (interrupted: {self.signals.name})" if result.interrupted else ""))
        reporter.write_report(self.out, "none", [], self._facts(result), seed=self.seed,
                              summary=summary)
        self._clean(keep_bin=False)
        self._print_report()
        return self.signals.status if result.interrupted else 0

    def _found(self, result):
        planned, res = result.found
        found_at = datetime.now(timezone.utc)
        first = res.findings[0]
        kind = first.kind
        session_run = os.path.join(self.out, "session-run")
        shutil.move(res.workdir, session_run)
        cond = res.conditions
        reporter.write_script(
            os.path.join(self.out, "session.script"), planned.body,
            reporter.script_header(
                f"tools/hunt: the session that first showed a finding: {kind}", self.screen,
                self.settings, cond,
                [f"Hunt seed {self.seed}, run {planned.index} (seed {planned.seed}, "
                 f"{planned.kind}); the run's files are in session-run/."]))
        progress.say(f"found: {kind} in run {planned.index} after {result.found_after:.1f} s: "
                     f"{first.detail}")

        interrupted = result.interrupted
        body, shrink_facts = planned.body, []
        if not interrupted:
            left = self.seconds - result.elapsed
            budget = max(left, SHRINK_SHARE * self.seconds)
            try:
                body, cond, shrink_facts = self._shrink(planned.body, kind, res, budget)
            except KeyboardInterrupt:
                interrupted = True
                body, cond = self._best_body, self._best_cond
        reporter.write_script(
            os.path.join(self.out, "repro.script"), body,
            reporter.script_header(
                f"tools/hunt: the shrunk case: {kind}", self.screen, self.settings, cond,
                [f"Shrunk from session.script ({len(planned.body)} lines) to {len(body)} "
                 "lines."]))
        shown, runs = (0, 0)
        if not interrupted:
            try:
                shown, runs = self._check(body, kind, cond)
            except KeyboardInterrupt:
                interrupted = True
        replay = reporter.replay_command(self.out, self.screen, self.settings, cond,
                                         taskset=bool(self.runner.taskset))
        reporter.write_replay_sh(self.out, self.screen, self.settings, cond,
                                 taskset=bool(self.runner.taskset))
        facts = [("session", f"session.script, {len(planned.body)} lines, "
                  f"{script.duration_ms(planned.body) / 1000:.1f} s of input (run "
                  f"{planned.index}, seed {planned.seed}, {planned.kind}; "
                  f"{res.conditions.describe()})"),
                 ("repro", f"repro.script, {len(body)} lines, "
                  f"{script.duration_ms(body) / 1000:.1f} s of input; replay.sh replays it"),
                 *shrink_facts,
                 ("conditions", cond.describe()),
                 ("found", f"{_iso(found_at)} (after {result.found_after:.1f} s)"),
                 *self._facts(result)]
        if interrupted:
            facts.append(("interrupted", "yes: the shrink or its check did not finish"))
        # The program named files in the run's folder, which now is session-run/.
        lines = [l.replace(res.workdir, session_run) for l in first.lines()]
        reporter.write_report(self.out, kind, lines, facts,
                              reproduced=(shown, runs) if runs else None, seed=self.seed,
                              replay=replay)
        self._clean(keep_bin=True)
        self._print_report()
        return 1

    # ------------------------------------------------------------------------
    def _shrink(self, body, kind, res, budget):
        start = time.monotonic()
        deadline = start + budget
        rng = random.Random(self.seed ^ 0x5EED)
        lock = threading.Lock()
        passing = {tuple(body): res.conditions}
        self._best_body, self._best_cond = body, res.conditions
        best = {"cond": res.conditions}

        def test(candidate, attempt, cancel):
            with lock:
                cond = best["cond"] if attempt == 0 else plan_mod.vary_conditions(rng, self.cpus)
            r = self.runner.run(candidate, cond, header=["tools/hunt shrink candidate"],
                                stop_kinds={kind}, cancel=cancel, grace=0)
            runner.remove(r.workdir)
            if r.first({kind}):
                with lock:
                    passing[tuple(candidate)] = cond
                return True
            return None if r.end == "cancelled" else False

        ev = shrinker.Evaluator(test, self.jobs, ATTEMPTS, deadline)
        state = {"lines": len(body), "phase": "start", "detail": ""}

        def report(phase, lines, detail):
            state.update(lines=len(lines), phase=phase, detail=detail)
            if tuple(lines) in passing:
                self._best_body, self._best_cond = list(lines), passing[tuple(lines)]
                with lock:
                    best["cond"] = passing[tuple(lines)]

        def render():
            el = time.monotonic() - start
            return (el / budget, f"{el:.0f} s elapsed, {max(0, budget - el):.0f} s left, "
                    f"{len(body)} -> {state['lines']} lines, {ev.tested} candidates, "
                    f"{ev.runs} runs; {state['phase']}: {state['detail']}")

        s = shrinker.Shrinker(ev, report)
        progress.say(f"shrinking the session ({len(body)} lines) for up to {budget:.0f} s, "
                     f"{ATTEMPTS} runs a candidate")
        with progress.Ticker("shrink", render):
            out = s.shrink(body, prefix_ms=res.first({kind}).ms + 200)
        why = "its budget ran out" if ev.out_of_time() else "it reached a local minimum"
        took = time.monotonic() - start
        progress.say(f"shrunk to {len(out)} lines in {took:.1f} s ({why})")
        facts = [("shrink", f"{len(body)} -> {len(out)} lines in {took:.1f} s, stopped as {why}; "
                  f"{ev.tested} candidates, {ev.runs} runs, a candidate counts when 1 of its "
                  f"{ATTEMPTS} runs shows {kind}")]
        return out, passing.get(tuple(out), res.conditions), facts

    def _check(self, body, kind, cond):
        """Runs the shrunk case CHECK_RUNS times under the replay's conditions
        (fewer when they take long); returns (runs that showed the finding,
        runs)."""
        counts = {"done": 0, "shown": 0}
        lock = threading.Lock()
        kept = []
        deadline = time.monotonic() + CHECK_SECONDS

        def one(_):
            if time.monotonic() > deadline:
                return
            r = self.runner.run(body, cond, header=["tools/hunt check run"], stop_kinds={kind})
            with lock:
                counts["done"] += 1
                if r.first({kind}):
                    counts["shown"] += 1
                    if not kept:
                        kept.append(r.workdir)
                        return
            runner.remove(r.workdir)

        def render():
            return (counts["done"] / CHECK_RUNS,
                    f"{counts['done']} of {CHECK_RUNS} runs of repro.script, "
                    f"{counts['shown']} showed {kind}")

        with progress.Ticker("check", render):
            with ThreadPoolExecutor(min(self.jobs, CHECK_RUNS)) as pool:
                list(pool.map(one, range(CHECK_RUNS)))
        if kept:
            shutil.move(kept[0], os.path.join(self.out, "repro-run"))
        return counts["shown"], counts["done"]

    def wind_down(self, why: str) -> bool:
        """After a signal or a failure anywhere in run(): ends the runs, writes
        the report as far as the hunt got (unless it is written) and removes
        work/. Returns whether the hunt had a finding."""
        if self.runner:
            self.runner.stop()
        report = os.path.join(self.out, "report.txt")
        found = self.search.result.found if self.search else None
        kind = found[1].findings[0].kind if found else "none"
        try:
            if self.started is not None and not os.path.exists(report):
                lines = found[1].findings[0].lines() if found else []
                facts = [("interrupted", f"yes: {why} before the report was written")]
                if self.search:
                    facts += self._facts(self.search.result)
                reporter.write_report(self.out, kind, lines, facts, seed=self.seed)
        except OSError as e:
            sys.stderr.write(f"tools/hunt: error: the report could not be written: {e}\n")
        self._clean(keep_bin=found is not None)
        if os.path.exists(report):
            _tell(f"hunt: the report, as far as the hunt got: {report}\n")
        return found is not None

    def _clean(self, keep_bin):
        if self.runner:
            self.runner.stop()
        shutil.rmtree(os.path.join(self.out, "work"), ignore_errors=True)
        if not keep_bin:
            shutil.rmtree(os.path.join(self.out, "bin"), ignore_errors=True)

    def _print_report(self):
        pages.after_report(self.out, self.junit)
        with open(os.path.join(self.out, "report.txt")) as f:
            sys.stdout.write(f.read())
        sys.stdout.write(f"(in {os.path.join(self.out, 'report.txt')})\n")
        sys.stdout.flush()


def _tell(text: str) -> None:
    """A line on standard error that may be gone (SIGHUP: the terminal
    closed); the report is what counts then."""
    try:
        sys.stderr.write(text)
        sys.stderr.flush()
    except OSError:
        pass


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


def _settings_text(settings):
    return " ".join(f"{k}={v}" for k, v in sorted(settings.items()))


def _iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")
