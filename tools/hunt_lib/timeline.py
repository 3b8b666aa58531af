"""The report's timeline: the last seconds of a run up to its finding, drawn
as one SVG from the run's timed trace (trace_events.py).

Lanes, top to bottom:
- each program thread's library calls as bars (a call still in flight at
  the finding, named by its evidence, runs to the finding as a hatched bar);
- the placements the program requested (a tick each);
- the plane's placement at each refresh, coloured by how it stands to the
  requests: the newest one, an older one, none of them, or hidden;
- the refreshes;
- the finding's moment as a red line across them all."""
from __future__ import annotations

import html
import zlib
from dataclasses import dataclass
from typing import Iterable, Optional, Sequence

from . import findings as findings_mod
from . import trace_events as te
from .rect import Rect

# Calls of the overlay library by their colour; others get one from their name.
CALL_COLOURS = {
    "DRIXVOutInit": "#9e9ac8",
    "DRIXVOutSetup": "#6a51a3",
    "DRIXVOutSetAttribute": "#8c6d31",
    "DRIXVOutStartOverlay": "#2171b5",
    "DRIXVOutOverlayDisplay": "#41ab5d",
    "DRIXVOutClose": "#737373",
}
PLANE_COLOURS = {
    "newest": ("#74c476", "the newest request"),
    "older": ("#fdae6b", "an older request"),
    "never": ("#e6550d", "no request"),
    "hidden": ("#d9d9d9", "hidden / not shown"),
}
FINDING_COLOUR = "#cb181d"

LABEL_W = 150
LANE_H = 26
GAP = 6
# The narrowest a call is drawn (a 0.3 ms call in a 1.4 s view is a tenth of
# a pixel): it still starts where the call did, and stops at the finding's
# line (one that starts there gets a pixel).
MIN_CALL_W = 3.0


def call_colour(name: str) -> str:
    if name in CALL_COLOURS:
        return CALL_COLOURS[name]
    h = zlib.crc32(name.encode()) % 360
    return f"hsl({h}, 55%, 45%)"


@dataclass
class InFlight:
    tid: int
    name: str
    text: str
    seconds: float


def in_flight(calls: Iterable[findings_mod.InFlight]) -> list[InFlight]:
    """The calls a finding's record has in flight (each thread once; a
    thread in no call has none)."""
    out, seen = [], set()
    for c in calls:
        if c.call and c.thread not in seen:
            seen.add(c.thread)
            out.append(InFlight(c.thread, c.call, f"{c.call}({', '.join(c.args)})",
                                c.for_ms / 1000))
    return out


def finding_moment(events: Sequence[te.Event], finding_ms: Optional[int] = None) -> Optional[float]:
    """When the run's first finding was made, in trace microseconds: its
    instant event; else (the crash handler writes none) the findings file's
    milliseconds, but no later than the trace's last event: a crash is
    written after the handler's work, and the process wrote nothing after
    it died (a refresh event comes every 17 ms)."""
    found = te.moments(events, "finding")
    if found:
        return min(m.at_us for m in found)
    times = [float(e["ts"]) + float(e.get("dur", 0)) for e in events if "ts" in e]
    last = max(times) if times else None
    if finding_ms is None:
        return last
    return finding_ms * 1000.0 if last is None else min(finding_ms * 1000.0, last)


@dataclass
class PlaneAt:
    """The plane at one refresh: its placement and how that stands to the
    requests (one of PLANE_COLOURS: the newest request, an older one, never
    requested, or hidden)."""
    at_us: float
    plane: Rect
    state: str


def plane_segments(events: Sequence[te.Event]) -> list[PlaneAt]:
    """The plane at every refresh, in time order."""
    requests = sorted((m.at_us, Rect.of(m.args.get("rect")))
                      for m in te.moments(events, "setup requested"))
    out: list[PlaneAt] = []
    asked: set[Optional[Rect]] = set()
    newest: Optional[Rect] = None
    i = 0
    for m in sorted(te.moments(events, "refresh"), key=lambda m: m.at_us):
        while i < len(requests) and requests[i][0] <= m.at_us:
            newest = requests[i][1]
            asked.add(newest)
            i += 1
        plane = Rect.of(m.args.get("plane")) or Rect(0, 0, 0, 0)
        if not m.args.get("shown", m.args.get("visible", False)):
            state = "hidden"
        elif plane == newest:
            state = "newest"
        elif plane in asked:
            state = "older"
        else:
            state = "never"
        out.append(PlaneAt(m.at_us, plane, state))
    return out


def _fmt_offset(us: float, span_us: float) -> str:
    if abs(us) < 1:
        return "0"
    if span_us >= 2_000_000:
        return f"{us / 1e6:.1f} s"
    return f"{us / 1000:.0f} ms"


def svg(events: Sequence[te.Event], end_us: float, span_us: float,
        flying: Sequence[InFlight] = (), width: int = 1100, title: str = "",
        key: str = "t") -> str:
    """The timeline of [end_us - span_us, end_us] as an SVG element."""
    t0 = end_us - span_us
    plot_w = width - LABEL_W - 24

    def x(t: float) -> float:
        return LABEL_W + (min(max(t, t0), end_us) - t0) / span_us * plot_w

    names = te.thread_names(events)
    all_calls = te.calls(events)
    for f in flying:
        all_calls.append(te.Call(f.tid, f.name, end_us - f.seconds * 1e6, end_us, f.text,
                                 returned=False))
    tids = sorted({c.tid for c in all_calls if c.tid < te.SCANOUT_TID})
    parts: list[str] = []
    y = 24
    lanes: list[tuple[str, int]] = []

    def lane(label: str) -> int:
        nonlocal y
        top = y
        lanes.append((label, top))
        y += LANE_H + GAP
        return top

    for tid in tids:
        top = lane(names.get(tid, f"thread {tid}") + ": calls")
        for c in all_calls:
            if c.tid != tid or c.end_us < t0 or c.start_us > end_us:
                continue
            x0, x1 = x(c.start_us), x(c.end_us)
            took = (c.end_us - c.start_us) / 1000
            tip = (f"{c.text}: {took:.3f} ms" if c.returned else
                   f"{c.text}: in flight for {took / 1000:.2f} s at the finding")
            fill = call_colour(c.name)
            style = f'fill="{fill}"' if c.returned else f'fill="url(#inflight-{key})" stroke="{fill}"'
            w = min(max(x1 - x0, MIN_CALL_W), max(x(end_us) - x0, 1.0))
            parts.append(f'<rect x="{x0:.1f}" y="{top + 3}" width="{w:.1f}" '
                         f'height="{LANE_H - 6}" {style}><title>{html.escape(tip)}</title></rect>')
            if not c.returned and x1 - x0 > 120:
                parts.append(f'<text x="{x0 + 4:.1f}" y="{top + LANE_H / 2 + 4}" '
                             f'class="inbar">{html.escape(c.name)} (in flight)</text>')

    top = lane("placements requested")
    for m in te.moments(events, "setup requested"):
        if t0 <= m.at_us <= end_us:
            r = Rect.of(m.args.get("rect"))
            tip = f"DRIXVOutSetup requested {r.text() if r else '?'} on thread {m.tid}"
            parts.append(f'<rect x="{x(m.at_us) - 1:.1f}" y="{top + 3}" width="3" '
                         f'height="{LANE_H - 6}" fill="{CALL_COLOURS["DRIXVOutSetup"]}">'
                         f'<title>{html.escape(tip)}</title></rect>')

    top = lane("plane at each refresh")
    segs = plane_segments(events)
    refresh_top = lane("refreshes")
    for k, seg in enumerate(segs):
        at = seg.at_us
        nxt = segs[k + 1].at_us if k + 1 < len(segs) else end_us
        if nxt < t0 or at > end_us:
            continue
        colour, meaning = PLANE_COLOURS[seg.state]
        tip = f"plane {seg.plane.text()}: {meaning}"
        parts.append(f'<rect x="{x(at):.1f}" y="{top + 3}" width="{max(x(nxt) - x(at), 1.0):.1f}"'
                     f' height="{LANE_H - 6}" fill="{colour}"><title>{html.escape(tip)}'
                     '</title></rect>')
    for m in te.moments(events, "refresh"):
        if not t0 <= m.at_us <= end_us:
            continue
        # A refresh that took a newly published image: a full tick; one that
        # showed the image it already had: a short pale one.
        new = m.args.get("new_image", True)
        y0, y1 = (refresh_top + 4, refresh_top + LANE_H - 4) if new else (
            refresh_top + LANE_H / 2 - 3, refresh_top + LANE_H / 2 + 3)
        tip = f"refresh {m.args.get('refresh', '?')}" + ("" if new else ": the same image again")
        parts.append(f'<line x1="{x(m.at_us):.1f}" x2="{x(m.at_us):.1f}" y1="{y0}" y2="{y1}" '
                     f'stroke="{"#252525" if new else "#bdbdbd"}" stroke-width="1.5">'
                     f'<title>{html.escape(tip)}</title></line>')

    bottom = y - GAP
    # The finding's moment.
    parts.append(f'<line x1="{x(end_us):.1f}" x2="{x(end_us):.1f}" y1="16" y2="{bottom}" '
                 f'stroke="{FINDING_COLOUR}" stroke-width="2"/>')
    parts.append(f'<text x="{x(end_us) - 4:.1f}" y="12" text-anchor="end" class="finding">'
                 'finding</text>')
    # Axis: ticks at whole steps before the finding.
    step = next(s for s in (1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6, 2e6, 5e6, 1e7)
                if span_us / s <= 10)
    ticks = []
    t = 0.0
    while t <= span_us + 1e-6:
        tx = x(end_us - t)
        ticks.append(f'<line x1="{tx:.1f}" x2="{tx:.1f}" y1="{bottom}" y2="{bottom + 5}" '
                     'stroke="#969696"/>')
        ticks.append(f'<text x="{tx:.1f}" y="{bottom + 17}" text-anchor="middle" '
                     f'class="tick">{_fmt_offset(-t, span_us)}</text>')
        t += step
    labels = [f'<rect x="0" y="{top_}" width="{width}" height="{LANE_H}" class="lane"/>'
              f'<text x="{LABEL_W - 8}" y="{top_ + LANE_H / 2 + 4}" text-anchor="end" '
              f'class="label">{html.escape(label)}</text>' for label, top_ in lanes]
    height = bottom + 26
    head = (f'<svg xmlns="http://www.w3.org/2000/svg" class="timeline" width="{width}" '
            f'height="{height}" viewBox="0 0 {width} {height}" role="img" '
            f'aria-label="{html.escape(title or "timeline")}">'
            f'<defs><pattern id="inflight-{key}" width="6" height="6" patternUnits="userSpaceOnUse" '
            'patternTransform="rotate(45)"><rect width="6" height="6" fill="#fee0d2"/>'
            f'<rect width="3" height="6" fill="{FINDING_COLOUR}" opacity="0.5"/></pattern></defs>')
    return head + "".join(labels) + "".join(parts) + "".join(ticks) + "</svg>"


def legend(events: Sequence[te.Event], end_us: float, span_us: float,
           flying: Sequence[InFlight] = ()) -> list[tuple[str, str]]:
    """(colour, meaning) of what the timeline of [end_us - span_us, end_us]
    shows: only the calls, plane states and refreshes drawn in it."""
    t0 = end_us - span_us
    names = sorted({c.name for c in te.calls(events)
                    if c.tid < te.SCANOUT_TID and c.end_us >= t0 and c.start_us <= end_us}
                   | {f.name for f in flying})
    out = [(call_colour(n), n) for n in names]
    segs = plane_segments(events)
    states = {seg.state for k, seg in enumerate(segs)
              if seg.at_us <= end_us
              and (segs[k + 1].at_us if k + 1 < len(segs) else end_us) >= t0}
    out += [(c, f"plane: {m}") for state, (c, m) in PLANE_COLOURS.items() if state in states]
    news = {bool(m.args.get("new_image", True)) for m in te.moments(events, "refresh")
            if t0 <= m.at_us <= end_us}
    out += [(colour, meaning) for new, colour, meaning in
            ((True, "#252525", "refresh with a new image"),
             (False, "#bdbdbd", "refresh, the same image")) if new in news]
    return out
