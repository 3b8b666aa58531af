"""Shrinking a session to a short script that still shows the finding.

Delta debugging over the session's lines: first the part played before the
finding, then drop halves, quarters and so on down to single lines (and keep
a single chunk when that alone shows it); then shorten waits (halve them)
and moves (halfway back towards where the pointer was), each over halves,
quarters, ... of the lines they apply to; again until nothing changes.

These faults depend on timing, so a candidate is run up to K times under
varied timing and counts when one of the runs shows the same kind of
finding. Candidates are run in parallel; the first that counts wins and the
others are stopped. Shrinking stops at a local minimum or at its deadline,
keeping the shortest script found so far."""
import threading
import time
from concurrent.futures import ThreadPoolExecutor

from . import script


def split(items, n):
    """items in n chunks of nearly equal length (none empty)."""
    n = max(1, min(n, len(items)))
    size, extra = divmod(len(items), n)
    chunks, start = [], 0
    for i in range(n):
        end = start + size + (1 if i < extra else 0)
        chunks.append(items[start:end])
        start = end
    return chunks


class Evaluator:
    """Runs candidates, K attempts each, on `jobs` threads. test(candidate,
    attempt, cancel) returns True (shows it), False (does not), or None (it
    was cancelled before it could tell)."""

    def __init__(self, test, jobs, attempts, deadline):
        self.test, self.jobs, self.attempts, self.deadline = test, jobs, attempts, deadline
        self.failed = set()  # candidates that had all their attempts without showing it
        self.tested = 0
        self.runs = 0

    def out_of_time(self):
        return time.monotonic() >= self.deadline

    def first_passing(self, candidates):
        """The index of a candidate that shows it, or None."""
        todo = [i for i, c in enumerate(candidates) if tuple(c) not in self.failed]
        if not todo or self.out_of_time():
            return None
        cancel = threading.Event()
        lock = threading.Lock()
        passed, done = [], {i: 0 for i in todo}

        def attempt(i, k):
            if cancel.is_set() or self.out_of_time():
                return
            ok = self.test(candidates[i], k, cancel)
            with lock:
                self.runs += ok is not None
                if ok:
                    passed.append(i)
                    cancel.set()
                elif ok is False:
                    done[i] += 1

        with ThreadPoolExecutor(self.jobs) as pool:
            # Every candidate's first attempt (under the conditions that last
            # showed it) before any second one: a fault that shows readily is
            # found without waiting for the retries of the candidates before.
            futures = [pool.submit(attempt, i, k) for k in range(self.attempts) for i in todo]
            try:
                while not all(f.done() for f in futures):
                    if self.out_of_time():
                        cancel.set()
                    time.sleep(0.02)
            except KeyboardInterrupt:
                cancel.set()  # the runs in flight are killed, the rest never start
                raise
            for f in futures:
                f.result()
        self.tested += len(todo)
        for i in todo:
            if done[i] == self.attempts:
                self.failed.add(tuple(candidates[i]))
        return min(passed) if passed else None


def halve_wait(lines, i):
    ms = script.wait_ms(lines[i])
    if ms is None or ms < 2:
        return None
    return f"wait {ms // 2}"


def shorten_move(lines, i):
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
    def __init__(self, evaluator, report=None):
        self.ev = evaluator
        self.report = report or (lambda phase, lines, detail: None)
        self.best = None

    def _take(self, lines, phase, detail=""):
        self.best = list(lines)
        self.report(phase, self.best, detail)
        return self.best

    def shrink(self, lines, prefix_ms=None):
        """The shortest candidate found that still shows it (lines itself
        when none does)."""
        lines = self._take(lines, "start")
        if prefix_ms is not None:
            cut = self.prefix(lines, prefix_ms)
            if len(cut) < len(lines) and self.ev.first_passing([cut]) == 0:
                lines = self._take(cut, "prefix", f"the lines played before {prefix_ms} ms")
        while not self.ev.out_of_time():
            lines = self.ddmin(lines)
            changed = False
            for name, transform in (("waits", halve_wait), ("moves", shorten_move)):
                lines, c = self.simplify(lines, transform, name)
                changed = changed or c
            if not changed:
                break
        return lines

    @staticmethod
    def prefix(lines, ms):
        """The lines played by ms into the session."""
        t, out = 0, []
        for l in lines:
            w = script.wait_ms(l) or 0
            if t + w > ms:
                break
            t += w
            out.append(l)
        return out

    def ddmin(self, lines):
        n = 2
        while len(lines) >= 2 and not self.ev.out_of_time():
            chunks = split(lines, n)
            n = len(chunks)
            subsets = chunks if n > 2 else []
            complements = [sum(chunks[:i] + chunks[i + 1:], []) for i in range(n)]
            candidates = subsets + complements
            self.report("lines", lines, f"trying {len(candidates)} candidates at 1/{n}")
            win = self.ev.first_passing(candidates)
            if win is not None:
                lines = self._take(candidates[win], "lines")
                n = 2 if win < len(subsets) else max(n - 1, 2)
                continue
            if n >= len(lines):
                break
            n = min(len(lines), 2 * n)
        if len(lines) == 1 and self.ev.first_passing([[]]) == 0:
            lines = self._take([], "lines")
        return lines

    def simplify(self, lines, transform, name):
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
                    c[i] = transform(lines, i)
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
