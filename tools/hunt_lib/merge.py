"""tools/hunt --merge DIR...: the reports of hunts that ran apart (other
machines, other seed ranges) read as one: the first finding (the earliest
found) in full, then a summary line per hunt and the totals.

Only whole reports are merged: one that ends with the `end of report` line,
or (written before that line existed) one that ends with a newline after
its last fact, `run ends` or `interrupted`. A folder named twice (by its
real path) counts once. Hunts of different libraries (by the `library
sha256` fact) are merged, and the merge says so."""
import os
import sys
from dataclasses import dataclass
from typing import TextIO

from . import folder, junit, reporter
from .rate import count

# The facts that closed a report before it had its end line.
OLD_LAST_FACTS = ("run ends: ", "interrupted: ")


class MergeError(Exception):
    pass


@dataclass
class MergedHunt:
    folder: str
    kind: str
    facts: dict[str, str]
    lines: list[str]


def _whole(path: str, lines: list[str]) -> None:
    """Raises MergeError unless the report was written to its end."""
    with open(path, "rb") as f:
        ends_with_newline = f.read().endswith(b"\n")
    last = lines[-1] if lines else ""
    if ends_with_newline and (last == reporter.END_OF_REPORT
                              or (reporter.END_OF_REPORT not in lines
                                  and last.startswith(OLD_LAST_FACTS))):
        return
    raise MergeError(f"{path}: not a whole hunt report: it does not end with the line "
                     f"'{reporter.END_OF_REPORT}' (cut short, or still being written)")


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
            folder.name_inside(d, "report.txt")
            folder.regular(path)
            text = reporter.read_report(path)
            _numbers(path, text.facts)
        except folder.FolderError as e:
            raise MergeError(str(e))
        except (OSError, ValueError) as e:
            raise MergeError(f"{folder.show(path)}: not a hunt report: {e}")
        kind, facts, lines = text.kind, text.facts, text.lines
        _whole(path, lines)
        shown = [l for l in lines if l != reporter.END_OF_REPORT]
        hunts.append(MergedHunt(d, kind, facts, shown))
    return hunts


def _numbers(path: str, facts: dict[str, str]) -> None:
    """Range-checks the numbers the merge adds up (FolderError)."""
    if "runs" in facts:
        folder.whole(facts["runs"], f"{folder.show(path)}: runs", 0, 10 ** 12)
    if "elapsed" in facts:
        folder.seconds(facts["elapsed"], f"{folder.show(path)}: elapsed")


def _int(facts: dict[str, str], name: str) -> int:
    try:
        return int(facts.get(name, "0").split()[0])
    except ValueError:
        return 0


def _libraries(hunts: list[MergedHunt]) -> str:
    """A line when the hunts tested more than one library, else ""."""
    by_hash: dict[str, list[str]] = {}
    for h in hunts:
        by_hash.setdefault(h.facts.get("library sha256", "unknown"), []).append(h.folder)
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
    found = [h for h in hunts if h.kind != "none"]
    # The earliest finding by wall clock: ISO times compare as text.
    found.sort(key=lambda h: h.facts.get("found", "~"))
    if found:
        first = found[0]
        out.write(f"first finding: {folder.show(first.kind)} in {folder.show(first.folder)}\n")
        out.write("".join(f"  {folder.show(l)}\n" for l in first.lines))
    else:
        out.write("first finding: none\n")
    differ = _libraries(hunts)
    out.write(differ)
    if differ:
        err.write(f"tools/hunt: warning: {differ}")
    runs = sum(_int(h.facts, "runs") for h in hunts)
    seconds = sum(folder.seconds(h.facts.get("elapsed", "0"), h.folder) for h in hunts)
    out.write(f"summary: {count(len(hunts), 'hunt')}, {count(runs, 'run')}, "
              f"{seconds:.0f} s of hunting, {len(found)} with a finding\n")
    for h in hunts:
        seeds = folder.show(h.facts.get("seeds", "?"))
        when = f", found {folder.show(h.facts['found'])}" if h.kind != "none" and "found" in h.facts else ""
        cut = " (interrupted)" if h.kind == "none" and junit.interrupted(h.facts, h.lines) else ""
        out.write(f"  {folder.show(h.folder)}: {folder.show(h.kind)}{cut}, {count(_int(h.facts, 'runs'), 'run')}, "
                  f"seeds {seeds}{when}\n")
    stopped = [h for h in hunts if h.kind == "none" and junit.interrupted(h.facts, h.lines)]
    if found:
        return 1
    if stopped:
        out.write(f"no verdict: {', '.join(folder.show(h.folder) for h in stopped)} "
                  f"{'was' if len(stopped) == 1 else 'were'} interrupted before the end\n")
        return 2
    return 0
