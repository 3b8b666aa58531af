"""tools/hunt --merge DIR...: hunts that ran apart (other machines, other
seed ranges) read as one, from their report.json files: every distinct fault
by signature, with the hunts and instances that saw it, when it was first
seen and the best case of it; then a line per hunt and the totals.

A folder named twice (by its real path) counts once. Hunts of different
libraries (by their sha256) are merged, and the merge says so."""
from __future__ import annotations

import os
import sys
from dataclasses import dataclass, field
from typing import Optional, TextIO

from . import folder, junit, rate, reporter
from .rate import count


class MergeError(Exception):
    pass


@dataclass
class MergedHunt:
    folder: str
    report: reporter.HuntReport
    facts: dict[str, str]

    @property
    def kind(self) -> str:
        return self.report.kind

    @property
    def sha256(self) -> str:
        return self.facts.get("library sha256", "unknown")

    def groups(self) -> list[reporter.GroupLine]:
        """Its faults (a report of one finding without a list: that one)."""
        r = self.report
        if r.groups or r.kind == "none":
            return r.groups
        checked = r.checked()
        return [reporter.GroupLine(
            1, r.kind, r.signature or r.kind, 1, self.facts.get("found", "?"), 0.0, ".",
            (checked.shown, checked.runs) if checked else None, None,
            bool(checked and checked.reaches_bar))]


@dataclass
class MergedFault:
    """One fault across hunts."""
    kind: str
    signature: str
    hunts: list[str] = field(default_factory=list)  # folders that saw it
    libraries: set[str] = field(default_factory=set)
    instances: int = 0
    first_seen: str = "~"
    first_in: str = ""
    best: Optional[tuple[str, reporter.GroupLine]] = None  # (hunt folder, its group)

    def best_case(self) -> Optional[str]:
        """The best case's folder, or None when no hunt has one at the bar."""
        if self.best is None or not self.best[1].reliable:
            return None
        folder, g = self.best
        return os.path.normpath(os.path.join(folder, g.folder or "."))

    def text(self) -> str:
        where = f"seen in {count(len(self.hunts), 'hunt')} ({', '.join(self.hunts)})"
        head = (f"{self.kind}, signature {self.signature}, {where}, "
                f"{count(self.instances, 'instance')}, first seen {self.first_seen} in "
                f"{self.first_in}")
        case = self.best_case()
        if case and self.best and self.best[1].rate:
            return head + f", best case {case}: {rate.rate_text(*self.best[1].rate)}"
        return head + ", no reliable case"


def _score(g: reporter.GroupLine) -> tuple[bool, float, int]:
    r = g.rate or g.best_rate or (0, 0)
    return g.reliable, r[0] / r[1] if r[1] else 0.0, r[1]


def faults(hunts: list[MergedHunt]) -> list[MergedFault]:
    """Every fault of the hunts by signature, in the order first seen."""
    by_sig: dict[str, MergedFault] = {}
    for h in hunts:
        for g in h.groups():
            f = by_sig.setdefault(g.signature, MergedFault(g.kind, g.signature))
            if h.folder not in f.hunts:
                f.hunts.append(h.folder)
            f.libraries.add(h.sha256)
            f.instances += g.instances
            if g.first_seen < f.first_seen:  # ISO times compare as text
                f.first_seen, f.first_in = g.first_seen, h.folder
            if f.best is None or _score(g) > _score(f.best[1]):
                f.best = (h.folder, g)
    return sorted(by_sig.values(), key=lambda f: f.first_seen)


def load(dirs: list[str], err: TextIO) -> list[MergedHunt]:
    hunts: list[MergedHunt] = []
    seen: dict[str, str] = {}
    for d in dirs:
        real = os.path.realpath(d)
        if real in seen:
            err.write(f"tools/hunt: {folder.show(d)}: the same folder as {folder.show(seen[real])}; "
                      "counted once\n")
            continue
        seen[real] = d
        path = os.path.join(d, "report.txt")
        if not os.path.lexists(path):
            raise MergeError(f"{folder.show(d)}: no report.txt (not a tools/hunt output folder, "
                             "or the hunt has not ended)")
        try:
            # The folder is data: its reports are regular files inside it,
            # and every number the merge adds up is range-checked.
            folder.regular(folder.name_inside(d, "report.txt"))  # report.json: reporter.load
            text = reporter.read_report(path)
            assert text.report is not None
            _numbers(path, text.report)
        except folder.FolderError as e:
            raise MergeError(str(e))
        except (OSError, ValueError) as e:
            raise MergeError(f"{folder.show(d)}: not a whole hunt report: {e}")
        hunts.append(MergedHunt(d, text.report, text.facts))
    return hunts


def _numbers(path: str, r: reporter.HuntReport) -> None:
    """Range-checks the numbers the merge adds up and shows (FolderError)."""
    where = folder.show(os.path.join(os.path.dirname(path), reporter.REPORT_JSON))
    facts = dict(r.facts)
    if "runs" in facts:
        folder.whole(facts["runs"], f"{where}: runs", 0, 10 ** 12)
    for name in ("elapsed", "took"):
        if name in facts:
            folder.seconds(facts[name].split(",")[0], f"{where}: {name}")
    for g in r.groups:
        folder.whole(str(g.instances), f"{where}: fault {g.number}: instances", 0, 10 ** 12)
        for pair in (g.rate, g.best_rate):
            if pair is not None:
                folder.rate(f"{pair[0]} of {pair[1]}", f"{where}: fault {g.number}: rate")
    for c in (r.case, r.reliable):
        if c is not None:
            folder.rate(f"{c.shown} of {c.runs}", f"{where}: {folder.show(c.script)}")


def number(facts: dict[str, str], name: str) -> float:
    try:
        return float(facts.get(name, "0").split()[0])
    except (ValueError, IndexError):
        return 0.0


def libraries_differ(hunts: list[MergedHunt]) -> str:
    """A line when the hunts tested more than one library, else ""."""
    by_hash: dict[str, list[str]] = {}
    for h in hunts:
        by_hash.setdefault(h.sha256, []).append(h.folder)
    known = [k for k in by_hash if k != "unknown"]
    if len(known) < 2:
        return ""
    parts = [f"sha256 {k[:16]}... in {', '.join(by_hash[k])}" for k in known]
    if "unknown" in by_hash:
        parts.append(f"not recorded in {', '.join(by_hash['unknown'])}")
    return f"libraries differ: these hunts tested {len(known)} libraries: {'; '.join(parts)}\n"


def merge(dirs: list[str], out: "TextIO | None" = None, err: "TextIO | None" = None) -> int:
    """Prints the merge; returns the exit status (1 when any hunt found a
    fault, else 2 when one was interrupted (no verdict), else 0)."""
    out = out or sys.stdout
    err = err or sys.stderr
    hunts = load(dirs, err)
    found = faults(hunts)
    if found:
        first = found[0]
        out.write(f"first finding: {folder.show(first.kind)} in {folder.show(first.first_in)}\n")
    else:
        out.write("first finding: none\n")
    out.write(f"faults: {len(found)} distinct (by signature) across "
              f"{count(len(hunts), 'hunt')}\n")
    for n, f in enumerate(found, 1):
        out.write(f"fault {n}: {folder.show(f.text())}\n")
    differ = libraries_differ(hunts)
    out.write(differ)
    if differ:
        err.write(f"tools/hunt: warning: {differ}")
    runs = sum(int(number(h.facts, "runs")) for h in hunts)
    seconds = sum(number(h.facts, "took" if "took" in h.facts else "elapsed") for h in hunts)
    with_finding = [h for h in hunts if h.kind != "none"]
    out.write(f"summary: {count(len(hunts), 'hunt')}, {count(runs, 'run')}, "
              f"{seconds:.0f} s of hunting, {len(with_finding)} with a finding\n")
    for h in hunts:
        seeds = folder.show(h.facts.get("seeds", "?"))
        cut = " (interrupted)" if h.kind == "none" and junit.interrupted(
            h.facts, [h.report.summary or ""]) else ""
        what = folder.show(h.kind) + cut if h.kind == "none" else ", ".join(
            f"{folder.show(g.kind)} ×{g.instances}" for g in h.groups())
        out.write(f"  {folder.show(h.folder)}: {what}, "
                  f"{count(int(number(h.facts, 'runs')), 'run')}, seeds {seeds}\n")
    stopped = [h for h in hunts
               if h.kind == "none" and junit.interrupted(h.facts, [h.report.summary or ""])]
    if found:
        return 1
    if stopped:
        out.write(f"no verdict: {', '.join(folder.show(h.folder) for h in stopped)} "
                  f"{'was' if len(stopped) == 1 else 'were'} interrupted before the end\n")
        return 2
    return 0
