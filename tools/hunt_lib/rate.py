"""How often a case shows its fault: the bar a handed-over case must reach,
the sequential test that judges a shrink candidate against it, the Wilson
interval the report gives, and how many runs a check of a fix needs.

The bar is 9 of 10 runs. A candidate that must show it in `need` of `runs`
runs is run until it has shown it `need` times (it passes) or has missed it
more than runs - need times (a clear loss: it fails at once). With the bar
that is: pass at the 9th showing, fail at the 2nd miss. A candidate whose
true rate is 95 % fails it about one time in fourteen; one at 50 % passes it
about one time in a hundred, and a candidate that never shows it costs two
runs."""
from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Optional, Sequence, Tuple

if TYPE_CHECKING:
    from . import check

BAR_SHOWN = 9
BAR_RUNS = 10
Z95 = 1.959963984540054  # the normal quantile of a two-sided 95 % interval
CHECK_CERTAINTY = 0.999  # --check: the chance a library still at fault shows it


def wilson(shown: int, runs: int, z: float = Z95) -> Tuple[float, float]:
    """The Wilson score interval of a rate of shown in runs (0..1 each)."""
    if runs <= 0:
        return 0.0, 1.0
    p = shown / runs
    d = 1 + z * z / runs
    centre = (p + z * z / (2 * runs)) / d
    half = z * math.sqrt(p * (1 - p) / runs + z * z / (4 * runs * runs)) / d
    return max(0.0, centre - half), min(1.0, centre + half)


def interval_text(shown: int, runs: int) -> str:
    lo, hi = wilson(shown, runs)
    return f"95 % interval {math.floor(lo * 100):.0f}-{math.ceil(hi * 100):.0f} %"


def rate_text(shown: int, runs: int) -> str:
    """`10 of 10 runs (95 % interval 72-100 %)`"""
    return f"{shown} of {runs} {plural(runs, 'run')} ({interval_text(shown, runs)})"


def plural(n: int, word: str) -> str:
    return word if n == 1 else word + "s"


def count(n: int, word: str) -> str:
    """`1 run`, `2 runs`"""
    return f"{n} {plural(n, word)}"


def reaches_bar(shown: int, runs: int) -> bool:
    """Whether shown of runs is at least the bar's share (9 of 10)."""
    return runs > 0 and shown * BAR_RUNS >= BAR_SHOWN * runs


def check_runs(shown: int, runs: int, certainty: float = CHECK_CERTAINTY) -> int:
    """The fewest replays in which a library still at fault shows it with the
    given certainty: the smallest N with (1 - p)^N <= 1 - certainty, p the
    lower bound of the rate's 95 % interval (the point estimate says 1 for
    10 of 10, which would make one run enough)."""
    p, _ = wilson(shown, runs)
    if p <= 0:
        raise ValueError(f"the case showed its fault in {shown} of {runs} runs: no number of "
                         "runs can tell a fix from luck")
    if p >= 1:
        return 1
    return max(1, math.ceil(math.log(1 - certainty) / math.log(1 - p)))


def shown_probability(shown: int, runs: int, n: int) -> float:
    """The chance that n replays show it at least once, at the rate's lower
    bound."""
    p, _ = wilson(shown, runs)
    return 1 - (1 - p) ** n


@dataclass
class Sequential:
    """One candidate's test: passes at `need` showings, fails at miss
    number runs - need + 1."""
    need: int = BAR_SHOWN
    runs: int = BAR_RUNS
    shown: int = 0
    missed: int = 0
    stop_on_loss: bool = True  # False: an estimate, all the runs unless it passes

    def add(self, shown: bool) -> None:
        if shown:
            self.shown += 1
        else:
            self.missed += 1

    @property
    def verdict(self) -> Optional[bool]:
        """True (passed), False (a clear loss) or None (not decided yet)."""
        if self.shown >= self.need:
            return True
        if self.done >= self.runs or (self.stop_on_loss and self.missed > self.runs - self.need):
            return False
        return None

    def may_start(self, busy: int) -> bool:
        """Whether one more run (with busy runs going) could still count."""
        if self.verdict is not None or busy + self.shown >= self.need:
            return False
        if self.stop_on_loss:
            return busy + self.missed <= self.runs - self.need
        return busy + self.done < self.runs

    @property
    def done(self) -> int:
        return self.shown + self.missed


def need_for(shown: int, runs: int) -> int:
    """What a shrink candidate must show in BAR_RUNS runs, given the current
    case's shown of runs: the bar when the case reaches it, else the case's
    own count scaled to ten runs (not clearly lower than the case)."""
    if reaches_bar(shown, runs):
        return BAR_SHOWN
    return max(1, min(BAR_SHOWN, round(shown * BAR_RUNS / runs) if runs else 1))


def under_conditions(folder: str, runs: int = BAR_RUNS,
                     conditions: Optional[Sequence[str]] = None,
                     library: Optional[str] = None) -> list["check.Rate"]:
    """The rate of the case in a hunt folder (or case folder: report.txt,
    its replay script and bin/, or its parent's bin/) under each condition
    (check.CONDITIONS: as found, with every CPU busy, on two CPUs), each
    from `runs` replays of replay.sh from a fresh environment. library:
    another library to replay against (default: the folder's own)."""
    from . import check  # check measures with this module's figures
    return check.rates_of(folder, runs, conditions or check.CONDITIONS, library)
