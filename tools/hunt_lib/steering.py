"""Which PM_STEER settings to try for a finding, so that its case holds the
interleaving at the call boundary instead of waiting for it by chance.

The finding's `in flight:` line names the calls its threads were in (and
the last each made). A call a thread was in is the one to hold; the call to
await is one of the others the line names, else any of the library's calls
the program makes while running (the window thread's placement and
attributes, the worker's frames, the close), the placement first. Each pair is tried let go at
once (an overlap at the awaited call's start: a lock taken in the wrong
order) and with its holds swept over the awaited call's length (`+sweep`: a
window somewhere inside it, a wake-up lost in a resize's last millisecond),
the way PCT spreads its change points, so that no one offset has to match
the machine."""
from __future__ import annotations

import re

from . import findings

# The library's calls a running program makes, in the order a held call's
# partner is tried after those the finding names.
CALLS = ("DRIXVOutSetup", "DRIXVOutSetAttribute", "DRIXVOutStartOverlay",
         "DRIXVOutOverlayDisplay", "DRIXVOutClose")
# The call awaited first: the placement, where the library changes the
# state its other calls read (a resize, a lock taken in the other order).
FIRST_AWAITED = "DRIXVOutSetup"
# The holds swept over the awaited call's length.
SWEEP = "+sweep"

_IN_CALL = re.compile(r"thread \d+ in (DRIXVOut\w+)")
_LAST_CALL = re.compile(r"\(last (DRIXVOut\w+)\)")


def _in_flight(finding: findings.Finding) -> str:
    return next((e for e in finding.evidence if e.strip().startswith("in flight:")), "")


def interleaved(finding: findings.Finding) -> bool:
    """Whether a thread was inside a library call when the finding was made
    (a hang, a stall): the finding may need an interleaving there."""
    return bool(_IN_CALL.search(_in_flight(finding)))


def steers_of(finding: findings.Finding) -> list[str]:
    """PM_STEER settings to try for a finding, the likeliest first: each call
    a thread is in held against the placement, then each call the line
    names, then the library's other calls; each pair plain, then swept."""
    line = _in_flight(finding)
    held = list(dict.fromkeys(_IN_CALL.findall(line)))
    named = list(dict.fromkeys(held + _LAST_CALL.findall(line)))
    out: list[str] = []
    for h in held:
        for a in dict.fromkeys([FIRST_AWAITED] + named + list(CALLS)):
            if a != h:
                out += [f"{h}:{a}", f"{h}:{a}{SWEEP}"]
    return out
