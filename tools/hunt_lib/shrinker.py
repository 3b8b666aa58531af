"""Shrinking a session to a short script that still shows the finding as
often as the session does.

First the part played before the finding. Then time before input: a single
`wait` as long as the case (a fault driven by time or by a count needs no
input), else delta debugging that replaces the lines it drops by a wait as
long as they played, so the case keeps its length while it loses input.
Only then delta debugging that drops lines outright (halves, quarters and
so on down to single lines, and keeping a single chunk when that alone shows
it), halving waits and then cutting a quarter of each, and moving `move`s
halfway back towards where the pointer was, each over halves, quarters, ...
of the lines they apply to; again until nothing changes.

These faults depend on timing, so a candidate is judged by its rate: it is
run under the case's conditions (the caller's test may turn its runs over
several: as found, busy, on two CPUs) until a sequential test
(rate.Sequential) says it shows it as often as the case must, or clearly
less often.
Candidates are run in parallel; the first that passes wins and the others
are stopped. Shrinking stops at a local minimum or at its deadline, keeping
the shortest script that passed so far."""
from __future__ import annotations

import logging
import threading
import time
from dataclasses import dataclass
from typing import Callable, Iterable, Optional, Sequence, TypeVar

from . import rate, script

log = logging.getLogger(__name__)

Lines = Sequence[str]
# test(candidate, attempt, cancel): True (shows it), False (does not), None
# (cancelled before it could tell). attempt numbers the candidate's runs of
# one test in the order they start, from 0.
Test = Callable[[Lines, int, threading.Event], Optional[bool]]
# report(phase, lines, detail): what the shrink is doing now.
Report = Callable[[str, Lines, str], None]
T = TypeVar("T")


# Whether scripts have `repeat N` ... `end` (the script module counts its
# time when they do).
CAN_REPEAT = script.duration_ms(["repeat 2", "wait 1", "end"]) == 2

# The longer prefixes tried after the one up to the finding: twice and four
# times as far, plus this much and three times as much.
PREFIX_MARGIN_MS = 1000
# What a case of time alone keeps beyond the time its shrink found enough.
TIME_MARGIN_MS = 250


@dataclass(frozen=True)
class Amplified:
    """A case: its core played `repeat` times, with the PM_STEER setting
    `steer` (None: none)."""
    core: tuple[str, ...]
    repeat: int = 1
    steer: Optional[str] = None

    def __init__(self, core: Iterable[str], repeat: int = 1, steer: Optional[str] = None) -> None:
        object.__setattr__(self, "core", tuple(core))
        object.__setattr__(self, "repeat", repeat)
        object.__setattr__(self, "steer", steer)

    def body(self) -> list[str]:
        if self.repeat <= 1:
            return list(self.core)
        return script.repeated(self.core, self.repeat)


def split(items: Sequence[T], n: int) -> list[Sequence[T]]:
    """items in n chunks of nearly equal length (none empty)."""
    n = max(1, min(n, len(items)))
    size, extra = divmod(len(items), n)
    chunks: list[Sequence[T]] = []
    start = 0
    for i in range(n):
        end = start + size + (1 if i < extra else 0)
        chunks.append(items[start:end])
        start = end
    return chunks


class Evaluator:
    """Runs candidates on `jobs` threads, each judged by a sequential test
    (rate.Sequential: `need` showings of `runs` runs pass it, a clear loss
    stops it early). test(candidate, attempt, cancel) returns True (shows
    it), False (does not), or None (it was cancelled before it could tell)."""

    def __init__(self, test: Test, jobs: int, deadline: float, need: int = rate.BAR_SHOWN,
                 runs: int = rate.BAR_RUNS) -> None:
        self.test, self.jobs, self.deadline = test, jobs, deadline
        self.need, self.max_runs = need, runs
        self.failed: set[tuple[str, ...]] = set()  # candidates that lost their test
        # candidate -> (shown, runs) of its last test
        self.tally: dict[tuple[str, ...], tuple[int, int]] = {}
        self.tested = 0
        self.runs = 0
        self.stop: Optional[threading.Event] = None  # set: out of time at once

    def out_of_time(self) -> bool:
        return time.monotonic() >= self.deadline or bool(self.stop and self.stop.is_set())

    def first_passing(self, candidates: Sequence[Lines]) -> Optional[int]:
        """The index of a candidate that passes its test, or None."""
        todo = [i for i, c in enumerate(candidates) if tuple(c) not in self.failed]
        todo = [i for k, i in enumerate(todo) if tuple(candidates[i]) not in
                {tuple(candidates[j]) for j in todo[:k]}]
        if not todo or self.out_of_time():
            return None
        cancel = threading.Event()
        lock = threading.Lock()
        tests = {i: rate.Sequential(self.need, self.max_runs) for i in todo}
        busy = {i: 0 for i in todo}
        started = {i: 0 for i in todo}
        passed: list[int] = []

        def take() -> Optional[tuple[int, int]]:
            # Every candidate's first run before any second one: a fault that
            # shows readily is found without waiting for the runs of the
            # candidates before it. A candidate never has more runs going
            # than it still needs.
            with lock:
                open_ = [i for i in todo if tests[i].may_start(busy[i])]
                if not open_:
                    return None
                i = min(open_, key=lambda j: (busy[j] + tests[j].done, j))
                busy[i] += 1
                started[i] += 1
                return i, started[i] - 1

        def worker() -> None:
            while not cancel.is_set() and not self.out_of_time():
                got = take()
                if got is None:
                    return
                i, attempt = got
                ok = self.test(candidates[i], attempt, cancel)
                with lock:
                    busy[i] -= 1
                    if ok is None:
                        continue
                    self.runs += 1
                    tests[i].add(ok)
                    log.debug("candidate %d (%d lines): run %d %s it", i, len(candidates[i]),
                              tests[i].done, "showed" if ok else "did not show")
                    if tests[i].verdict:
                        passed.append(i)
                        cancel.set()

        threads = [threading.Thread(target=worker, daemon=True) for _ in range(self.jobs)]
        for t in threads:
            t.start()
        try:
            while any(t.is_alive() for t in threads):
                if self.out_of_time():
                    cancel.set()
                time.sleep(0.02)
        except KeyboardInterrupt:
            cancel.set()  # the runs in flight are killed, the rest never start
            raise
        self.tested += len(todo)
        for i in todo:
            seq = tests[i]
            self.tally[tuple(candidates[i])] = (seq.shown, seq.done)
            if seq.verdict is False:
                self.failed.add(tuple(candidates[i]))
            verdict = {True: "passed", False: "failed", None: "not decided"}[seq.verdict]
            log.debug("candidate %d (%d lines): %s, shown in %d of %d runs", i,
                      len(candidates[i]), verdict, seq.shown, seq.done)
        return min(passed) if passed else None

    def judge(self, candidate: Lines) -> Judged:
        """The candidate's test, run again from the start."""
        self.failed.discard(tuple(candidate))
        passed = self.first_passing([candidate]) == 0
        shown, runs = self.tally.get(tuple(candidate), (0, 0))
        return Judged(passed, shown, runs)


@dataclass(frozen=True)
class Judged:
    """A case's test: whether it passed, and how often it showed the finding."""
    passed: bool
    shown: int
    runs: int

    @property
    def rate(self) -> tuple[int, int]:
        """(shown, runs)"""
        return self.shown, self.runs


def halve_wait(lines: Lines, i: int) -> Optional[str]:
    ms = script.wait_ms(lines[i])
    if ms is None or ms < 2:
        return None
    return f"wait {ms // 2}"


def trim_wait(lines: Lines, i: int) -> Optional[str]:
    """A wait cut by a quarter: a time-driven fault's case ends near the time
    it needs, not at the power of two above it."""
    ms = script.wait_ms(lines[i])
    if ms is None or ms < 4:
        return None
    return f"wait {ms - ms // 4}"


def keep_lines(lines: Lines, keep: set[int], keep_time: bool) -> list[str]:
    """The lines whose indexes are in keep; with keep_time the others become
    waits as long as they played, adjacent waits merged."""
    out: list[str] = []
    pending = 0
    for i, l in enumerate(lines):
        if i in keep:
            w = script.wait_ms(l)
            if w is not None and keep_time:
                pending += w
                continue
            if pending:
                out.append(f"wait {pending}")
                pending = 0
            out.append(l)
        elif keep_time:
            pending += script.wait_ms(l) or 0
    if pending:
        out.append(f"wait {pending}")
    return out


def shorten_move(lines: Lines, i: int) -> Optional[str]:
    """A move halfway back towards the pointer's previous place."""
    p = script.move_point(lines[i])
    if p is None:
        return None
    prev = next((q for q in map(script.move_point, reversed(lines[:i])) if q), None)
    if prev is None:
        return None
    x, y = (p[0] + prev[0]) // 2, (p[1] + prev[1]) // 2
    if (x, y) in (p, prev) or max(abs(p[0] - prev[0]), abs(p[1] - prev[1])) < 2:
        return None
    return f"move {x} {y}"


class Shrinker:
    def __init__(self, evaluator: Evaluator, report: Optional[Report] = None) -> None:
        self.ev = evaluator
        self.report: Report = report or (lambda phase, lines, detail: None)
        self.best: Optional[list[str]] = None
        self.taken: list[list[str]] = []  # every case taken, the start first

    def _take(self, lines: Lines, phase: str, detail: str = "") -> list[str]:
        best = list(lines)
        self.best = best
        self.taken.append(best)
        log.info("shrink: took %d lines (%s%s)", len(best), phase, f": {detail}" if detail else "")
        self.report(phase, best, detail)
        return best

    def shrink(self, lines: Lines, prefix_ms: Optional[int] = None) -> list[str]:
        """The shortest candidate found that passes (lines itself when none
        does)."""
        lines = self._take(lines, "start")
        if prefix_ms is not None:
            # The input up to the finding, and with more of what came after
            # it: on a loaded machine or one CPU the fault can need longer
            # than it did in the run that found it. Each is short beside a
            # long session, whose every candidate run costs its whole length.
            cuts: list[tuple[int, list[str]]] = []
            for ms in (prefix_ms, 2 * prefix_ms + PREFIX_MARGIN_MS,
                       4 * prefix_ms + 3 * PREFIX_MARGIN_MS):
                cut = self.prefix(lines, ms)
                if len(cut) < len(lines) and (not cuts or len(cut) > len(cuts[-1][1])):
                    cuts.append((ms, cut))
            i = self.ev.first_passing([c for _, c in cuts]) if cuts else None
            if i is not None:
                lines = self._take(cuts[i][1], "prefix",
                                   f"the lines played before {cuts[i][0]} ms")
        lines = self.drop_input(lines)
        while not self.ev.out_of_time():
            lines = self.ddmin(lines)
            changed = False
            for name, transform in (("waits", halve_wait), ("waits", trim_wait),
                                    ("moves", shorten_move)):
                lines, c = self.simplify(lines, transform, name)
                changed = changed or c
            if not changed:
                break
        return lines

    def drop_input(self, lines: list[str]) -> list[str]:
        """Time before input: the case's length as one wait, else its input
        dropped chunk by chunk with its time kept."""
        ms = script.duration_ms(lines)
        only_time = [f"wait {ms}"] if ms else []
        if lines != only_time and not self.ev.out_of_time():
            self.report("input", lines, f"trying a single wait of {ms} ms")
            if self.ev.first_passing([only_time]) == 0:
                return self._take(only_time, "input", f"a single wait of {ms} ms")
        return self.ddmin(lines, keep_time=True, phase="input")

    @staticmethod
    def prefix(lines: Lines, ms: int) -> list[str]:
        """The lines played by ms into the session."""
        t = 0
        out: list[str] = []
        for l in lines:
            w = script.wait_ms(l) or 0
            if t + w > ms:
                break
            t += w
            out.append(l)
        return out

    def ddmin(self, lines: list[str], keep_time: bool = False, phase: str = "lines") -> list[str]:
        n = 2
        while len(lines) >= 2 and not self.ev.out_of_time():
            chunks = split(list(range(len(lines))), n)
            n = len(chunks)
            keeps: list[set[int]] = [set(c) for c in chunks] if n > 2 else []
            keeps += [set(range(len(lines))) - set(c) for c in chunks]
            candidates = [keep_lines(lines, k, keep_time) for k in keeps]
            subsets = len(chunks) if n > 2 else 0
            shown = [i for i, c in enumerate(candidates) if c != lines]
            self.report(phase, lines, f"trying {len(shown)} candidates at 1/{n}")
            win = self.ev.first_passing([candidates[i] for i in shown]) if shown else None
            if win is not None:
                win = shown[win]
                lines = self._take(candidates[win], phase)
                n = 2 if win < subsets else max(n - 1, 2)
                continue
            if n >= len(lines):
                break
            n = min(len(lines), 2 * n)
        if not keep_time and len(lines) == 1 and self.ev.first_passing([[]]) == 0:
            lines = self._take([], phase)
        return lines

    def simplify(self, lines: list[str], transform: Callable[[Lines, int], Optional[str]],
                 name: str) -> tuple[list[str], bool]:
        changed, n = False, 1
        while not self.ev.out_of_time():
            targets = [i for i in range(len(lines)) if transform(lines, i) is not None]
            if not targets:
                break
            chunks = split(targets, n)
            n = len(chunks)
            candidates = []
            for chunk in chunks:
                c = list(lines)
                for i in chunk:
                    c[i] = transform(lines, i) or c[i]
                candidates.append(c)
            self.report(name, lines, f"trying {len(candidates)} candidates at 1/{n}")
            win = self.ev.first_passing(candidates)
            if win is not None:
                lines = self._take(candidates[win], name)
                changed = True
                continue
            if n >= len(targets):
                break
            n *= 2
        return lines, changed


# ---------------------------------------------------------------------------
# The phases before the core's delta debugging: a case below the bar tries
# steering an overlap, then repeating its input, then the core shrinks.

AMPLIFY_MS = 60000  # a repeated case plays no longer than this


@dataclass
class ShrinkState:
    """What the shrink is doing, for its progress line: the repeat and the
    steer its candidates play with, and its phase."""
    lines: int
    repeat: int = 1
    steer: Optional[str] = None
    phase: str = "start"
    detail: str = ""


Fact = tuple[str, str]  # a `name: value` line of the report


@dataclass
class Amplification:
    """What trying steers or repeats gave: whether one reached the bar, the
    rate (shown, runs) to judge the shrink's candidates by, and the report's
    facts about it."""
    reached: bool
    rate: tuple[int, int]
    facts: list[Fact]


def _first_at_bar(ev: Evaluator, core: Lines,
                  tries: Iterable[tuple[str, Callable[[], None]]]
                  ) -> tuple[Optional[Judged], list[str]]:
    """Judges core after each try's setup (label, setup) until one passes
    the bar's test: (its verdict or None, `label (shown of runs)` of each
    tried)."""
    tried = []
    for label, setup in tries:
        if ev.out_of_time():
            break
        setup()
        got = ev.judge(core)
        tried.append(f"{label} ({got.shown} of {got.runs})")
        if got.passed:
            ev.failed.clear()
            return got, tried
    ev.failed.clear()
    return None, tried


def steer(ev: Evaluator, core: Lines, state: ShrinkState, measured: tuple[int, int],
          steers: Sequence[str]) -> Amplification:
    """Tries each steer (every call to one held until another thread is
    inside another); keeps the first whose runs reach the bar."""
    if not steers:
        return Amplification(False, measured, [])

    def held(s: str) -> Callable[[], None]:
        def setup() -> None:
            state.steer, state.detail = s, f"PM_STEER={s}"
        return setup

    played_with = state.steer  # the steer the session showed it with, if any
    got, tried = _first_at_bar(ev, core, ((s, held(s)) for s in steers if s != played_with))
    if got is not None:
        return Amplification(True, got.rate, [
            ("steer", f"{state.detail} reached the bar: "
             f"{rate.rate_text(*got.rate)}; tried {', '.join(tried)}")])
    state.steer = played_with
    return Amplification(False, measured,
                         [("steer", f"none reached the bar: tried {', '.join(tried)}")])


def amplify(ev: Evaluator, core: Lines, state: ShrinkState, measured: tuple[int, int],
            what: str = "session's input") -> Amplification:
    """Repeats the input (repeat N ... end, N = 2, 4, 8, ..., while a run
    plays no longer than AMPLIFY_MS); keeps the first N whose runs reach the
    bar."""
    if not CAN_REPEAT:
        return Amplification(False, measured, [
            ("repeat", "not tried: this build's scripts have no repeat")])

    def repeats() -> Iterable[tuple[str, Callable[[], None]]]:
        n = 2
        while (script.duration_ms(core) + script.EPILOGUE_MS) * n <= AMPLIFY_MS:
            def setup(n: int = n) -> None:
                state.repeat, state.detail = n, f"its input {n} times"
            yield f"{n} times", setup
            n *= 2

    got, tried = _first_at_bar(ev, core, repeats())
    if got is not None:
        return Amplification(True, got.rate, [
            ("repeat", f"the {what} {state.repeat} times reached the bar: "
             f"{rate.rate_text(*got.rate)}")])
    state.repeat = 1
    return Amplification(False, measured, [
        ("repeat", f"of the {what}, none reached the bar: tried "
         + (", ".join(tried) or "none (too long to repeat)"))])


@dataclass
class Shrunk:
    """What the phases gave: the case, every case taken on the way (the
    session first), and the report's facts."""
    best: Amplified
    history: list[Amplified]
    facts: list[Fact]
    own: tuple[int, int]  # the session's own rate
    took: float
    why: str


AMPLIFY_SECONDS = 60  # the repeats of a shrunk case below the bar may run this long past it
SYNC_SECONDS = 30  # the shrunk case with a sync after its input may be judged this long past it
SYNC_LINES = 60  # ... when it is this short: a short case races its input, a long one is read less


def shrink_case(ev: Evaluator, body: Lines, state: ShrinkState, steers: Sequence[str],
                prefix_ms: int, parallel: int, judged: Optional[Judged] = None,
                hold_interleaving: bool = False,
                under: str = "under the case's conditions") -> Shrunk:
    """Every phase: the session's own rate (judged: already measured),
    steers and repeats when it is below the bar, the core's shrink, and the
    shrunk core repeated when the case was below the bar all along. under:
    how the test's runs play, for the report."""
    start = time.monotonic()
    state.phase, state.detail = "rate", "the session's own"
    if judged is None:
        judged = ev.judge(body)
    own = judged.rate
    tried = Amplification(judged.passed, own, [])
    if steers and (not tried.reached or hold_interleaving):
        # A thread inside a call: the case holds the interleaving even where
        # the session shows it readily here, so that it does on a busy or
        # small machine too; the steer is kept only when it reaches the bar.
        steered = steer(ev, body, state, own, steers)
        tried = steered if steered.reached else \
            Amplification(tried.reached, tried.rate, steered.facts)
    if not tried.reached:
        more = amplify(ev, body, state, tried.rate)
        tried = Amplification(more.reached, more.rate, tried.facts + more.facts)
    amp_facts = tried.facts
    ev.need = rate.need_for(*tried.rate)
    ev.failed.clear()

    def report(phase: str, lines: Lines, detail: str) -> None:
        state.lines, state.phase, state.detail = len(lines), phase, detail
        log.debug("shrink: %s, %d lines%s", phase, len(lines), f": {detail}" if detail else "")

    s = Shrinker(ev, report)
    out = s.shrink(body, prefix_ms=prefix_ms)
    # Why it stopped, before the steps below extend its deadline.
    why = "its budget ran out" if ev.out_of_time() else "it reached a local minimum"
    # Input that waits for the program, not for time: kept when the case
    # still shows it so (a short case races its input; a long one is left).
    synced = script.synced(out)
    if synced != list(out) and len(out) <= SYNC_LINES:
        ev.deadline = max(ev.deadline, time.monotonic() + SYNC_SECONDS)
        state.phase, state.detail = "sync", "a sync after each input"
        if ev.judge(synced).passed:
            out = synced
            s.taken.append(synced)
    # Time alone, cut as short as the machines of the shrink's runs allowed:
    # a slower start (a small or busy machine) would close the program before
    # its fault. It keeps TIME_MARGIN_MS more where that still shows it (a
    # fault that needs the close soon after something would not).
    margin: list[tuple[str, str]] = []
    if not (ev.stop and ev.stop.is_set()) and all(script.wait_ms(l) is not None for l in out):
        ev.deadline = max(ev.deadline, time.monotonic() + SYNC_SECONDS)  # as the syncs get
        padded = [f"wait {script.duration_ms(out) + TIME_MARGIN_MS}"]
        state.phase, state.detail = "margin", f"{TIME_MARGIN_MS} ms more time"
        kept = ev.judge(padded).passed
        margin = [("margin", f"{TIME_MARGIN_MS} ms added to the time the shrink found enough: "
                   + ("kept, it still shows it" if kept else "not kept, it no longer shows it"))]
        if kept:
            out = padded
            s.taken.append(padded)
    took = time.monotonic() - start
    history = [Amplified(c, state.repeat, state.steer) for c in s.taken]
    if ev.need < rate.BAR_SHOWN and state.repeat == 1:
        # Below the bar all along: the shrunk core, short now, repeated.
        ev.need = rate.BAR_SHOWN
        ev.deadline = max(ev.deadline, time.monotonic() + AMPLIFY_SECONDS)
        core = amplify(ev, out, state, (0, 0), "shrunk case's core")
        amp_facts += core.facts
        if core.reached:
            history.append(Amplified(out, state.repeat, state.steer))
    facts = [("session rate", f"the session showed it in {rate.rate_text(*own)} before "
              "the shrink (a sequential test: it stops at the 9th showing or 2nd miss)"),
             *amp_facts, *margin,
             ("shrink", f"{len(body)} -> {rate.count(len(out), 'line')} in {took:.1f} s, "
              f"stopped as {why}; {ev.tested} {rate.plural(ev.tested, 'candidate')}, "
              f"{ev.runs} {rate.plural(ev.runs, 'run')}; a candidate passes at {ev.need} "
              f"showings of {ev.max_runs} runs and fails at miss {ev.max_runs - ev.need + 1}, "
              f"{under}, up to {parallel} at a time")]
    return Shrunk(history[-1], history, facts, own, took, why)
