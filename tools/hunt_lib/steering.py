"""Which PM_STEER settings to try for a finding, so that its case holds the
interleaving at the call boundary instead of waiting for it by chance.

The finding's record names the calls its threads were in (and the last each
made). A call a thread was in is the one to hold; the call to await is one
of the others the record names, else any of the library's calls the program
makes while running (the window thread's placement and attributes, the
worker's frames, the close), the placement first. Each pair is tried first
with its holds swept over the awaited call's length (`+sweep`: a window
somewhere inside it, a wake-up lost in a resize's last millisecond), the way
PCT spreads its change points, so that no one offset has to match the
machine; then let go at once (an overlap at the awaited call's start). The
sweep comes first because it holds either kind: a lock taken in the wrong
order deadlocks wherever inside the call the hold ends, while a window late
in the call is met by a plain hold only when the machine's timing happens to
stretch it (the combined faulty build's lost wake-up: 81 of 120 replays
plain, 118 of 120 swept).

A torn placement a refresh showed is a different interleaving: not of two
threads but of a thread and the refresh clock. The library programmed the
plane in steps and a refresh fell between them. Its steers come first: each
call a thread was in (else the frame's display) held until the next refresh
has composed the plane (`HELD:refresh`), so that the step before it is
shown on every new request instead of when a refresh happens to fall in
that frame. The torn
faulty build's case showed it 0 of 10 quiet and 1 of 10 on two CPUs with the
pair it held before (which reached the bar on the loaded machine that found
it); held until the refresh, 10 of 10 quiet and on two CPUs, 8 and 9 of 10
with every CPU busy (a drag's placements then come at fewer frames)."""
from __future__ import annotations

from typing import Optional, Protocol, Sequence

# The library's calls a running program makes, in the order a held call's
# partner is tried after those the finding names.
CALLS = ("DRIXVOutSetup", "DRIXVOutSetAttribute", "DRIXVOutStartOverlay",
         "DRIXVOutOverlayDisplay", "DRIXVOutClose")
# The call awaited first: the placement, where the library changes the
# state its other calls read (a resize, a lock taken in the other order).
FIRST_AWAITED = "DRIXVOutSetup"
# The holds swept over the awaited call's length.
SWEEP = "+sweep"
# Awaited instead of a call: the scanout's next refresh.
REFRESH = "refresh"
# The call held until the refresh when no thread was in one.
FRAME_DISPLAY = "DRIXVOutOverlayDisplay"


class InFlightCall(Protocol):
    """What the steers need of a thread at the finding (findings.InFlight)."""
    @property
    def call(self) -> Optional[str]: ...
    @property
    def last_call(self) -> Optional[str]: ...


def shown_torn(kind: str, shown_refreshes: Optional[int]) -> bool:
    """Whether the finding is a torn placement a refresh showed. One the
    check caught as programmed and replaced before any refresh needs no
    refresh, and holding its frames for one leaves fewer of them for the
    requests to land between (its case: 10, 10 and 8 of 10 without a steer,
    2, 1 and 0 of 10 held until the refresh)."""
    return kind == "torn" and bool(shown_refreshes)


def interleaved(in_flight: Sequence[InFlightCall], shown_torn: bool = False) -> bool:
    """Whether a thread was inside a library call when the finding was made
    (a hang, a stall), or the finding is a torn placement a refresh showed:
    it may need an interleaving there."""
    return any(t.call for t in in_flight) or shown_torn


def steers_of(in_flight: Sequence[InFlightCall], shown_torn: bool = False) -> list[str]:
    """PM_STEER settings to try for a finding, the likeliest first: for a
    torn placement a refresh showed, each call a thread is in (else the
    frame's display) held until the refresh; then each call a thread is in
    held against the placement, then each call the record names, then the
    library's other calls; each pair swept, then plain."""
    held = list(dict.fromkeys(t.call for t in in_flight if t.call))
    named = list(dict.fromkeys(held + [t.last_call for t in in_flight
                                       if not t.call and t.last_call]))
    out: list[str] = []
    if shown_torn:
        out += [f"{h}:{REFRESH}" for h in (held or [FRAME_DISPLAY])]
    for h in held:
        assert h is not None
        for a in dict.fromkeys([FIRST_AWAITED] + [n for n in named if n] + list(CALLS)):
            if a != h:
                out += [f"{h}:{a}{SWEEP}", f"{h}:{a}"]
    return out
