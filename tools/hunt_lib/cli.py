"""tools/hunt [--library FILE] [--seconds N] [--jobs N] [--max-jobs N] [--nice N] [--seed N]
           [--screen WxH] [--out DIR] [--junit FILE] [--first | --find-only] [--as-found-only]
           [-v | -vv | --quiet]
tools/hunt --merge DIR... [--out DIR] [--junit FILE]
tools/hunt --html DIR... [--junit FILE]
tools/hunt --check DIR [--library FILE] [--runs N]

The command line; the hunt itself is pipeline.py.

Exit status: 0 when the budget ran out with no finding, 1 when any fault was
found (also when the hunt was stopped after it), 2 for bad usage (or a
library that is not one of ours, an --out that cannot be made, a program
that never reached its session), 128 + N when signal N (SIGINT, SIGTERM,
SIGHUP) stopped a hunt with no finding, 4 when the hunt itself failed.
--check: 1 when a case still shows its fault, 0 when none does, 2 for a
folder without a case or a case no replay of which reached its session.
--merge: 1 when a hunt found a fault, else 2 when one was interrupted."""
from __future__ import annotations

import argparse
import logging
import signal
import sys
from typing import Callable, NoReturn, Optional, Sequence

from . import merge as merge_mod
from . import check, early, pages, pipeline, progress, text
from .pipeline import HUNTS_FOLDER, UsageError

log = logging.getLogger(__name__)

DEFAULT_SECONDS = 300
DEFAULT_SCREEN = (1024, 768)
# The signals that stop a hunt: its runs are ended, the report is written as
# far as it got and work/ is removed.
STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
FAILED = 4  # the exit status when the hunt itself failed

MIN_SCREEN = (160, 120)
MAX_SCREEN = 16384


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


def _niceness(text: str) -> int:
    v = _whole_number(1, "not 1 or more")(text)
    if v > 19:
        raise argparse.ArgumentTypeError(f"{text!r} is more than 19, the lowest priority")
    return v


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
    p = _Parser(prog="tools/hunt", description="Searches an overlay library for faults "
                "without a person at the desktop for the whole budget, groups what it finds "
                "by signature and shrinks a session of each distinct fault to a replayable "
                "case.")
    p.add_argument("--library", metavar="FILE",
                   help="the overlay library to hunt in (default: ours, build/bin/libdrixov.so)")
    p.add_argument("--seconds", type=_positive_int, metavar="N",
                   help=f"the search's time budget (default {DEFAULT_SECONDS})")
    p.add_argument("--jobs", type=_positive_int, metavar="N",
                   help="parallel runs (default: sized from what the CPUs do, keeping them "
                   "at most 75 %% busy, others' work included, and the CPU pressure low)")
    p.add_argument("--max-jobs", type=_positive_int, metavar="N",
                   help="at most N runs at a time (the sized default and --jobs alike)")
    p.add_argument("--nice", type=_niceness, metavar="N",
                   help="run the program at niceness N above the hunt's own (1 to 19: a "
                   "lower priority, for a shared machine)")
    first = p.add_mutually_exclusive_group()
    first.add_argument("--first", action="store_true",
                       help="stop the search at the first finding, then make its case")
    first.add_argument("--find-only", action="store_true",
                       help="stop at the first finding: no shrink and no check of the case")
    p.add_argument("--as-found-only", action="store_true",
                   help="shrink and measure each case as found only, not also with its CPUs "
                   "busy and on two CPUs (a quicker hunt on a small machine; --check DIR "
                   "--rates measures them later)")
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
                   help="also write JUnit XML: one test case per fault found (per hunt when "
                   "it found none)")
    p.add_argument("--html", nargs="+", metavar="DIR",
                   help="rewrite these hunt folders' report.html from their files")
    p.add_argument("--check", metavar="DIR",
                   help="replay a hunt's case (or a case folder's, cases/N-KIND) against "
                   "--library (default: the folder's) to check a fix")
    p.add_argument("--rates", action="store_true",
                   help="with --check: instead of a verdict on a fix, each case's rate as "
                   "found, with every CPU busy and on two CPUs (--runs replays each, default "
                   "10), and whether it is at the bar under each")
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
    stops = (["find-only"] if args.find_only else []) + (["first"] if args.first else []) + \
        (["as-found-only"] if args.as_found_only else [])
    if args.check is not None:
        given = [o for o in ("seconds", "jobs", "max_jobs", "nice", "seed", "screen", "out",
                             "merge", "html", "junit")
                 if getattr(args, o) is not None] + stops
        if given:
            raise UsageError("--check takes only --library, --runs and --rates, not "
                             f"--{given[0].replace('_', '-')}")
    elif args.runs is not None:
        raise UsageError("--runs goes with --check")
    elif args.rates:
        raise UsageError("--rates goes with --check")
    if args.merge is not None:
        given = [o for o in ("library", "seconds", "jobs", "max_jobs", "nice", "seed", "screen",
                             "html")
                 if getattr(args, o) is not None] + stops
        if given:
            raise UsageError(f"--merge takes only folders, not --{given[0].replace('_', '-')} "
                             "(besides them only --out and --junit)")
    elif args.html is not None:
        given = [o for o in ("library", "seconds", "jobs", "max_jobs", "nice", "seed", "screen",
                             "out")
                 if getattr(args, o) is not None] + stops
        if given:
            raise UsageError(f"--html takes only folders, not --{given[0].replace('_', '-')} "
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
        self.hunt: "pipeline.Hunt | None" = None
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
        if self.hunt is not None:
            self.hunt.stopped_by = self.name
        if not self.winding_down:
            raise KeyboardInterrupt

    @property
    def name(self) -> str:
        return signal.Signals(self.signum or signal.SIGINT).name

    @property
    def status(self) -> int:
        return 128 + (self.signum or signal.SIGINT)


def _stop_check_on_signals() -> list[int]:
    """--check ends on SIGINT, SIGTERM or SIGHUP as on Ctrl-C: the signal
    raises KeyboardInterrupt in the main thread, so that the replays going
    are ended and the check's copies removed before it exits. Returns the
    list the signal's number is put in."""
    got: list[int] = []

    def stop(signum: int, _frame: object) -> None:
        if got:
            return  # ending already: a second signal would cut the clean-up short
        got.append(signum)
        raise KeyboardInterrupt

    for s in early.STOP_SIGNALS:
        signal.signal(s, stop)
    return got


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
        stopped = _stop_check_on_signals()
        try:
            if args.rates:
                return check.rates(args.check, args.library, args.runs)
            return check.check(args.check, args.library, args.runs)
        except check.CheckError as e:
            log.error("%s", text.escaped(str(e)))
            return 2
        except KeyboardInterrupt:
            # The replays going were ended and the check's copies removed on
            # the way out.
            signum = stopped[0] if stopped else signal.SIGINT
            log.error("stopped by %s before a verdict", signal.Signals(signum).name)
            return 128 + signum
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
        hunt = pipeline.Hunt(pipeline.Config(
            library=args.library, seconds=args.seconds, jobs=args.jobs, max_jobs=args.max_jobs,
            nice=args.nice or 0, seed=args.seed,
            screen=args.screen, out=args.out, find_only=args.find_only, first=args.first,
            junit=args.junit, as_found_only=args.as_found_only))
        signals.hunt = hunt
        result = hunt.run()
        if result.interrupted and result.status == 0:
            return signals.status
        return result.status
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



def _say(line: str) -> None:
    """One of the hunt's own lines on standard error (`hunt: TEXT`), its
    control bytes escaped (a path may hold any)."""
    progress.notice(log, text.escaped(line))
