"""tools/hunt --merge DIR...: the reports of hunts that ran apart (other
machines, other seed ranges) read as one: the first finding (the earliest
found) in full, then a summary line per hunt and the totals."""
import os
import sys

from . import reporter
from .rate import count


class MergeError(Exception):
    pass


def load(dirs):
    hunts = []
    for d in dirs:
        path = os.path.join(d, "report.txt")
        if not os.path.isfile(path):
            raise MergeError(f"{d}: no report.txt (not a tools/hunt output folder, or the hunt "
                             "has not ended)")
        try:
            kind, facts, lines = reporter.read_report(path)
        except (OSError, ValueError) as e:
            raise MergeError(f"{path}: not a hunt report: {e}")
        hunts.append((d, kind, facts, lines))
    return hunts


def _int(facts, name):
    try:
        return int(facts.get(name, "0").split()[0])
    except ValueError:
        return 0


def merge(dirs, out=None):
    """Prints the merge; returns the exit status (1 when any hunt found a
    fault, else 0)."""
    out = out or sys.stdout
    hunts = load(dirs)
    found = [h for h in hunts if h[1] != "none"]
    # The earliest finding by wall clock: ISO times compare as text.
    found.sort(key=lambda h: h[2].get("found", "~"))
    if found:
        d, kind, facts, lines = found[0]
        out.write(f"first finding: {kind} in {d}\n")
        out.write("".join(f"  {l}\n" for l in lines))
    else:
        out.write("first finding: none\n")
    runs = sum(_int(h[2], "runs") for h in hunts)
    seconds = sum(float(h[2].get("elapsed", "0").split()[0] or 0) for h in hunts)
    out.write(f"summary: {count(len(hunts), 'hunt')}, {count(runs, 'run')}, {seconds:.0f} s of hunting, "
              f"{len(found)} with a finding\n")
    for d, kind, facts, _ in hunts:
        seeds = facts.get("seeds", "?")
        when = f", found {facts['found']}" if kind != "none" and "found" in facts else ""
        out.write(f"  {d}: {kind}, {count(_int(facts, 'runs'), 'run')}, seeds {seeds}{when}\n")
    return 1 if found else 0
