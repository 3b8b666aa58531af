"""report.html: a hunt's folder as one page a person can look at.

Everything comes from the folder's own files (report.json, the findings'
records, the scripts, the runs' folders and their timed traces), so the page
can be rebuilt for any hunt folder (`tools/hunt --html DIR`) and moves with
it: every picture and link is relative to the folder, the CSS is inline, and
the page has no script and loads nothing from the network.

- A summary table of every fault the hunt found (by signature), then a
  section for each: the first from the folder's own case, the others from
  their case folders (cases/<n>-<kind>/).
- The finding's line and its evidence.
- Its pictures. For the kinds about the picture (misplaced, torn, key,
  frozen) the expected and the shown side by side: the area the program
  asked for outlined on the left, where the plane put the overlay on the
  right (desktop rectangles, origin at the lower left, drawn over the
  snapshot at (x, H - 1 - y)), and close-ups of the corners where they
  differ: one holding both corners when they are near, else one around
  each (the expected corner's and the shown corner's), each labelled.
  A `content` picture holds the shown image on the left and the nearest image
  handed back on the right; they get their captions.
- The timeline of the finding run's last seconds (timeline.py).
- The case: its lines, the replay command, its rate, the check command.
- The hunt's facts. With no finding, what was hunted, for how long and how.

index() writes the page across several hunts for `tools/hunt --merge`."""
from __future__ import annotations

import html
import io
import os
import shlex
import struct
from dataclasses import dataclass
from typing import Optional, Sequence
from urllib.parse import quote

from . import findings as findings_mod
from . import folder as folder_mod
from . import rate, reporter, script, timeline
from . import text as text_mod
from . import trace_events as te
from .rect import Rect

PAGE = "report.html"
INDEX = "hunts.html"
PICTURE_KINDS = ("misplaced", "torn", "key", "frozen", "content")
RUN_DIRS = ("session-run", "repro-run")
# The timeline's span before the finding, and the close-up's.
SPAN_US = 4_000_000
CLOSE_SPAN_US = 250_000
# Scripts longer than this are folded.
FOLD_LINES = 40

# A close-up shows CLOSE_W x CLOSE_H pixels of the picture, ZOOM times; two
# corners this near (each at least CLOSE_MARGIN pixels inside) share one.
CLOSE_W, CLOSE_H, ZOOM, CLOSE_MARGIN = 40, 28, 6, 4

CSS = """
:root { --ink:#1d2433; --muted:#5b6475; --line:#d9dde5; --bg:#f6f7f9; --bad:#cb181d;
        --good:#238b45; --want:#3ec1ff; --got:#ff8c1a; --under:#0b0f19; }
* { box-sizing: border-box; }
body { margin:0; font:15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif;
       color:var(--ink); background:var(--bg); }
header { padding:22px 32px 18px; background:#fff; border-bottom:1px solid var(--line); }
header.found { border-top:6px solid var(--bad); }
header.none { border-top:6px solid var(--good); }
h1 { margin:0 0 6px; font-size:26px; }
h1 .kind { color:var(--bad); }
header.none h1 .kind { color:var(--good); }
h2 { font-size:18px; margin:0 0 12px; }
.detail { font-size:16px; max-width:1100px; }
.where { color:var(--muted); font-size:13px; margin-top:6px; }
main { padding:18px 32px 40px; max-width:1240px; }
section { background:#fff; border:1px solid var(--line); border-radius:8px; padding:18px 20px;
          margin-bottom:18px; }
pre, code { font:13px/1.4 ui-monospace, "DejaVu Sans Mono", Menlo, monospace; }
pre { background:#f3f4f7; border:1px solid var(--line); border-radius:6px; padding:10px 12px;
      overflow-x:auto; margin:8px 0; white-space:pre-wrap; overflow-wrap:anywhere; }
figure.single { max-width:760px; }
.pair { display:grid; grid-template-columns:1fr 1fr; gap:16px; }
figure { margin:0; }
figcaption { font-size:13px; color:var(--muted); margin-top:6px; }
figcaption b { color:var(--ink); }
.shot { position:relative; line-height:0; border:1px solid var(--line); }
.shot img { width:100%; height:auto; display:block; }
.shot svg { position:absolute; inset:0; width:100%; height:100%; }
.closeups, .corner { display:flex; gap:16px; flex-wrap:wrap; }
.closeups { margin-top:14px; }
.closeup svg { border:1px solid var(--line); image-rendering:pixelated; background:#000;
               width:100%; height:auto; display:block; }
.swatch { display:inline-block; width:14px; height:10px; border:2px solid; margin-right:4px;
          vertical-align:middle; outline:1.5px solid var(--under); background:var(--under); }
.want { border-color:var(--want); border-style:dashed; } .got { border-color:var(--got); }
.halves { display:grid; grid-template-columns:1fr 1fr; font-size:13px; color:var(--muted); }
.halves div { padding:4px 0; text-align:center; }
table.facts { border-collapse:collapse; width:100%; }
table.facts td { border-top:1px solid var(--line); padding:5px 8px; vertical-align:top;
                  overflow-wrap:anywhere; }
table.facts td:first-child { color:var(--muted); white-space:nowrap; width:130px; }
.rate { font-size:16px; margin:6px 0 10px; }
.rate.low { color:var(--bad); }
svg.timeline { display:block; max-width:100%; height:auto; }
svg.timeline .label { font-size:12px; fill:#3f4756; }
svg.timeline .tick { font-size:11px; fill:#6b7280; }
svg.timeline .finding { font-size:12px; fill:#cb181d; font-weight:600; }
svg.timeline .inbar { font-size:11px; fill:#67000d; }
svg.timeline .lane { fill:#fafbfc; }
.legend { font-size:12px; color:var(--muted); margin:8px 0 0; }
.legend span { display:inline-block; margin:0 14px 4px 0; }
.legend i { display:inline-block; width:12px; height:12px; margin-right:5px;
            vertical-align:-2px; border-radius:2px; }
.note { color:var(--muted); font-size:13px; }
ul.files { margin:4px 0; padding-left:18px; }
a { color:#1f5fbf; }
table.hunts { border-collapse:collapse; width:100%; }
table.hunts th, table.hunts td { text-align:left; border-top:1px solid var(--line);
                                 padding:6px 8px; vertical-align:top; overflow-wrap:break-word; }
table.hunts th, table.hunts td.word { white-space:nowrap; }
table.hunts td code { overflow-wrap:anywhere; }
.k-none { color:var(--good); font-weight:600; } .k-found { color:var(--bad); font-weight:600; }
""" + f"figure.closeup {{ width:{CLOSE_W * ZOOM}px; max-width:100%; }}\n"


def _e(text: object) -> str:
    return html.escape(text_mod.escaped(str(text), keep_newlines=True), quote=True)


def _href(path: str) -> str:
    """A relative path as a URL (each part escaped)."""
    return quote(path.replace(os.sep, "/"))


def png_size(path: str) -> Optional[tuple[int, int]]:
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError:
        return None
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    w, h = struct.unpack(">II", head[16:24])
    return w, h


@dataclass
class Report:
    """A hunt folder's report.json, as the page shows it."""
    data: reporter.HuntReport
    facts: dict[str, str]  # the first of each name
    finding: Optional[findings_mod.Finding]  # the first fault's, None for none

    @property
    def kind(self) -> str:
        return self.data.kind

    @property
    def detail(self) -> str:
        return self.finding.detail if self.finding else ""

    @property
    def signature(self) -> str:
        return self.data.signature or ""

    @property
    def evidence(self) -> list[str]:
        return self.finding.evidence if self.finding else []


def read(folder: str) -> Report:
    data = reporter.load(folder)
    facts: dict[str, str] = {}
    for k, v in data.facts:
        facts.setdefault(k, v)
    finding = findings_mod.from_record(data.finding, os.path.join(folder, reporter.REPORT_JSON)) \
        if data.finding else None
    return Report(data, facts, finding)


def resolve_picture(folder: str, named: str) -> Optional[str]:
    """The picture an evidence line names, as a path relative to folder:
    as named (relative to the folder or to a run's folder), or by its file
    name in one of the runs' folders (an absolute name is where the run's
    work folder was, or where the hunt's folder was before a move)."""
    candidates = [] if os.path.isabs(named) else [
        os.path.join(folder, named), *(os.path.join(folder, d, named) for d in RUN_DIRS)]
    candidates += [os.path.join(folder, d, os.path.basename(named)) for d in RUN_DIRS]
    for c in candidates:
        if folder_mod.within(folder, c):
            return os.path.relpath(c, folder)
    # Never a file outside the folder: the page moves with it.
    return None


@dataclass
class Picture:
    named: str  # as the record names it
    path: Optional[str]  # relative to the folder; None when it is not in it


def pictures(folder: str, finding: Optional[findings_mod.Finding]) -> list[Picture]:
    """Each picture the finding's record names."""
    if finding is None:
        return []
    return [Picture(named, resolve_picture(folder, named)) for named in finding.pictures]


@dataclass
class Expected:
    """For the kinds about the picture: the rectangle that should show and
    the one that did, each with what it is; either may be None."""
    want: Optional[Rect] = None
    want_what: str = ""
    got: Optional[Rect] = None
    got_what: str = ""


def expected_and_shown(finding: findings_mod.Finding) -> Expected:
    """From the record's rectangles."""
    r = finding.rects or findings_mod.Rects()
    newest = r.requested[0] if r.requested else None
    if finding.kind == "misplaced":
        return Expected(r.client, "the client's key-coloured area", r.shown or r.programmed,
                        "where the overlay was shown")
    if finding.kind == "torn":
        return Expected(newest, "the newest request", r.programmed or r.shown,
                        "the placement the plane was given")
    if finding.kind == "key":
        return Expected(r.client, "the client (the overlay should cover it)",
                        r.shown or r.programmed, "the plane's placement")
    if finding.kind == "frozen":
        return Expected(None, "", r.shown or r.programmed, "where the frozen image shows")
    return Expected()


Size = tuple[int, int]  # an image's width and height in pixels


def _outline(r: Rect, size: Size, cls: str, colour: str, dashed: bool) -> str:
    """A desktop rectangle drawn on an image of size (W, H): rows count from
    the top, desktop y from the bottom. Two-tone, so that it reads on any
    picture: a wide dark stroke under the bright one (dashed, the dark shows
    between the dashes)."""
    w, h = size
    x, y, cx, cy = r.x, r.y, r.cx, r.cy
    top = h - (y + cy)
    dash = ' stroke-dasharray="6 4"' if dashed else ""
    at = f'x="{x}" y="{top}" width="{cx}" height="{cy}" fill="none"'
    return (f'<rect class="{cls}-under" {at} stroke="{UNDER}" stroke-width="{UNDER_W}" '
            'stroke-opacity="0.85" vector-effect="non-scaling-stroke"/>'
            f'<rect class="{cls}" {at} stroke="{colour}" stroke-width="{OVER_W}" '
            f'vector-effect="non-scaling-stroke"{dash}/>')


# The outlines' bright colours (expected, shown), the dark under them, and
# the strokes' widths in screen pixels.
WANT, GOT, UNDER = "#3ec1ff", "#ff8c1a", "#0b0f19"
OVER_W, UNDER_W = 2.5, 5


def _shot(src: str, size: Size, outlines: str, alt: str) -> str:
    w, h = size
    return (f'<div class="shot"><img src="{_href(src)}" alt="{_e(alt)}" width="{w}" '
            f'height="{h}"><svg viewBox="0 0 {w} {h}" preserveAspectRatio="none" '
            f'aria-hidden="true">{outlines}</svg></div>')


def _corners(r: Rect) -> dict[str, tuple[int, int]]:
    x, y, cx, cy = r.x, r.y, r.cx, r.cy
    return {"lower left": (x, y), "lower right": (x + cx, y), "upper left": (x, y + cy),
            "upper right": (x + cx, y + cy)}


def _view(size: Size, at: tuple[float, float]) -> tuple[int, int]:
    """The close-up's top-left pixel for one centred on the desktop point
    at, kept on the picture."""
    w, h = size
    left = int(min(max(at[0] - CLOSE_W / 2, 0), max(w - CLOSE_W, 0)))
    top = int(min(max(h - at[1] - CLOSE_H / 2, 0), max(h - CLOSE_H, 0)))
    return left, top


def _closeup(src: str, size: Size, want: Rect, got: Rect, at: tuple[float, float],
             caption: str) -> str:
    w, h = size
    left, top = _view(size, at)
    return (f'<figure class="closeup"><svg width="{CLOSE_W * ZOOM}" height="{CLOSE_H * ZOOM}" '
            f'viewBox="{left} {top} {CLOSE_W} {CLOSE_H}" xmlns="http://www.w3.org/2000/svg">'
            f'<image href="{_href(src)}" x="0" y="0" width="{w}" height="{h}" '
            'style="image-rendering:pixelated"/>'
            f'{_outline(want, size, "want", WANT, True)}{_outline(got, size, "got", GOT, False)}'
            f'</svg><figcaption>{caption}</figcaption></figure>')


def _closeups(src: str, size: Size, want: Optional[Rect], got: Optional[Rect]) -> str:
    """Magnified corners where the expected and shown rectangles differ:
    one close-up holding both corners when they are near, else one around
    the expected corner and one around the shown corner."""
    if not want or not got or want == got:
        return ""
    out = []
    a, b = _corners(want), _corners(got)
    for name in [n for n in a if a[n] != b[n]]:
        (ax, ay), (bx, by) = a[name], b[name]
        off = f"({bx - ax:+d}, {by - ay:+d})"
        if abs(bx - ax) <= CLOSE_W - 2 * CLOSE_MARGIN and \
                abs(by - ay) <= CLOSE_H - 2 * CLOSE_MARGIN:
            figures = [_closeup(src, size, want, got, ((ax + bx) / 2, (ay + by) / 2),
                                f"{_e(name)} corner, {ZOOM}&times;: shown is off by {_e(off)} "
                                "pixels")]
        else:
            figures = [
                _closeup(src, size, want, got, (ax, ay),
                         f'<span class="swatch want"></span><b>expected</b> {_e(name)} corner '
                         f"({ax}, {ay}), {ZOOM}&times;"),
                _closeup(src, size, want, got, (bx, by),
                         f'<span class="swatch got"></span><b>shown</b> {_e(name)} corner '
                         f"({bx}, {by}), {ZOOM}&times;: off by {_e(off)} pixels")]
        out.append('<div class="corner">' + "".join(figures) + "</div>")
    return '<div class="closeups">' + "".join(out) + "</div>" if out else ""


def pictures_section(folder: str, r: Report, sub: str = "") -> str:
    """sub: the case folder (relative to folder) the finding is from."""
    pics = pictures(os.path.join(folder, sub), r.finding)
    if not pics or r.finding is None:
        return ""
    body = []
    expected = expected_and_shown(r.finding)
    want, want_what, got, got_what = expected.want, expected.want_what, expected.got, \
        expected.got_what
    for pic in pics:
        named, rel = pic.named, pic.path
        if rel is None:
            body.append(f'<p class="note">The picture {_e(named)} is not in the folder.</p>')
            continue
        rel = os.path.join(sub, rel) if sub else rel
        size = png_size(os.path.join(folder, rel)) or (1024, 768)
        if r.kind == "content":
            body.append(
                '<figure><div class="halves"><div><b>shown</b> by the plane</div>'
                '<div><b>nearest handed back</b> by the program</div></div>'
                + _shot(rel, size, "", "the image shown beside the nearest one handed back")
                + '<figcaption>Left: the image the plane showed. Right: of the last few images '
                'the program handed back to be shown, the one most like it.</figcaption></figure>')
        elif r.kind in PICTURE_KINDS and bool(want) != bool(got):
            if want:
                outline = _outline(want, size, "want", WANT, True)
                what = (f'<span class="swatch want"></span><b>expected</b>: {_e(want_what)} '
                        f'{_e(want.text())}')
            else:
                assert got is not None
                outline = _outline(got, size, "got", GOT, False)
                what = (f'<span class="swatch got"></span><b>shown</b>: {_e(got_what)} '
                        f'{_e(got.text())}')
            body.append(f'<figure class="single">{_shot(rel, size, outline, "what the plane showed")}'
                        f'<figcaption>{what}</figcaption></figure>')
        elif r.kind in PICTURE_KINDS and want and got:
            left = _shot(rel, size, _outline(want, size, "want", WANT, True) if want else "",
                         "what the plane showed, the expected area outlined")
            right = _shot(rel, size, _outline(got, size, "got", GOT, False) if got else "",
                          "what the plane showed, the overlay's placement outlined")
            wc = (f'<span class="swatch want"></span><b>expected</b>: {_e(want_what)} '
                  f'{_e(want.text())}' if want else "<b>expected</b>: -")
            gc = (f'<span class="swatch got"></span><b>shown</b>: {_e(got_what)} '
                  f'{_e(got.text())}' if got else "<b>shown</b>: -")
            body.append(f'<div class="pair"><figure>{left}<figcaption>{wc}</figcaption></figure>'
                        f'<figure>{right}<figcaption>{gc}</figcaption></figure></div>')
            body.append(_closeups(rel, size, want, got))
        else:
            body.append(f'<figure>{_shot(rel, size, "", "evidence picture")}'
                        f'<figcaption>{_e(rel)}</figcaption></figure>')
        body.append(f'<p class="note">Picture: <a href="{_href(rel)}">{_e(rel)}</a> '
                    f'({size[0]} &times; {size[1]}, the composed output at the finding). '
                    'Desktop rectangles have their origin at the lower left.</p>')
    return "<section><h2>What the plane showed</h2>" + "".join(body) + "</section>"


@dataclass
class RunTrace:
    path: str  # relative to the hunt's folder
    events: list[te.Event]


def _run_trace(folder: str) -> Optional[RunTrace]:
    """The finding run's timed trace (repaired in place when the run was
    killed), else a check run's."""
    for d in RUN_DIRS:
        path = os.path.join(folder, d, "trace.json")
        if not folder_mod.within(folder, path):  # repaired in place: never one outside
            continue
        try:
            te.repair(path)
            return RunTrace(os.path.relpath(path, folder), te.read(path))
        except (OSError, te.TraceError):
            continue
    return None


def timeline_section(folder: str, r: Report, sub: str = "") -> str:
    here = os.path.join(folder, sub)
    trace = _run_trace(here)
    if trace is None or not trace.events:
        return ("<section><h2>Timeline</h2><p class=\"note\">No timed trace in the runs' folders "
                "(session-run/trace.json): the program ran without PM_TRACE_EVENTS.</p></section>")
    rel, events = trace.path, trace.events
    run = rel.split("/")[0]
    rel = os.path.join(sub, rel) if sub else rel
    try:
        found = findings_mod.read(os.path.join(here, run, "findings.txt"))
    except findings_mod.RecordError:
        found = []
    first = next((f for f in found if f.signature == r.signature), found[0] if found else None)
    ms = first.ms if first is not None else (r.finding.ms if r.finding else None)
    end = timeline.finding_moment(events, ms)
    if end is None:
        return ""
    shown = first or r.finding
    flying = timeline.in_flight(shown.in_flight if shown else ())
    span: float = max([SPAN_US] + [int(f.seconds * 1e6) + 1_000_000 for f in flying])
    start = min((float(e["ts"]) for e in events if "ts" in e), default=0.0)
    span = min(span, max(end - start, CLOSE_SPAN_US))
    whose = ("the run that found it" if run == "session-run" else
             "a check run of the case that showed it again")
    wide = timeline.svg(events, end, span, flying, title="the last seconds", key="wide")
    close = ""
    if span > 2 * CLOSE_SPAN_US:
        close = (f'<p class="note">The last {CLOSE_SPAN_US / 1000:.0f} ms:</p>' + timeline.svg(
            events, end, CLOSE_SPAN_US, flying, title="the last quarter second", key="close"))
    legend = "".join(f'<span><i style="background:{c}"></i>{_e(m)}</span>'
                     for c, m in timeline.legend(events, end, span, flying))
    return (f"<section><h2>Timeline</h2><p class=\"note\">The last {span / 1e6:.1f} s of {whose} "
            f"up to the finding (red line), from <a href=\"{_href(rel)}\">{_e(rel)}</a>. Hover a "
            "bar for the call and its arguments; open the trace in "
            "<a href=\"https://ui.perfetto.dev\">ui.perfetto.dev</a> (Open trace file) or "
            "chrome://tracing to zoom.</p>"
            f"{wide}{close}"
            f"<div class=\"legend\">{legend}</div></section>")


def _script_lines(folder: str, name: str) -> list[str]:
    try:
        with open(os.path.join(folder, name), errors="replace") as f:
            return f.read().splitlines()
    except OSError:
        return []


def rate_lines(r: Report) -> list[str]:
    """What the report says of how often the case shows its fault."""
    d, out = r.data, []
    case, reliable = d.case, d.reliable
    if case and case.runs:
        out.append(f"reproduced {rate.rate_text(case.shown, case.runs)}" + (
            "" if case.reaches_bar else
            f", below the bar of {rate.BAR_SHOWN} of {rate.BAR_RUNS} a case must reach"))
    if reliable and reliable.runs:
        out.append(f"{reliable.script} ({reliable.replay_sh}) shows it in "
                   f"{rate.rate_text(reliable.shown, reliable.runs)}")
    if case:
        out.append(f"case: {case.needs()}")
    return out


def _low(r: Report) -> bool:
    checked = r.data.checked()
    return bool(checked and checked.runs and not checked.reaches_bar)


def case_section(folder: str, r: Report, sub: str = "") -> str:
    here = os.path.join(folder, sub)
    repro = _script_lines(here, "repro.script")
    # Counted as report.txt counts a case: its commands, the epilogue not.
    body = script.body_of("\n".join(repro)) if repro else []
    low = _low(r)
    out = ["<section><h2>The case</h2>"]
    for l in rate_lines(r):
        out.append(f'<p class="rate{" low" if low else ""}">{_e(l)}</p>')
    sh = os.path.join(sub, "replay.sh") if sub else "./replay.sh"
    out.append("<p>Replay it (it says <code>shown: SIGNATURE</code> and exits 1 when the fault "
               f"shows): in the folder (wherever it is moved), run</p><pre>{_e(sh)}</pre>")
    if r.data.replay:
        out.append(f'<p class="note">the command it runs:</p><pre>{_e(r.data.replay)}</pre>')
    out.append("<p>After a fix, check it (replays the case until a library still at fault "
               "would have shown it):</p>"
               f"<pre>tools/hunt --check {_e(shlex.quote(os.path.abspath(here)))}</pre>")
    if repro:
        text = _e("\n".join(repro))
        name = os.path.join(sub, "repro.script")
        head = f'<a href="{_href(name)}">{_e(name)}</a>: {len(body)} lines'
        if len(repro) > FOLD_LINES:
            out.append(f"<details><summary>{head} (shown folded)</summary><pre>{text}</pre>"
                       "</details>")
        else:
            out.append(f"<p>{head}:</p><pre>{text}</pre>")
    return "".join(out) + "</section>"


def facts_section(r: Report, title: str = "The hunt") -> str:
    """The report's facts, one a row (never the finding's own lines)."""
    rows = "".join(f"<tr><td>{_e(k)}</td><td>{_e(v)}</td></tr>" for k, v in r.facts.items()
                   if k != "replay")
    return f'<section><h2>{_e(title)}</h2><table class="facts">{rows}</table></section>'


def files_section(folder: str) -> str:
    names = [("report.txt", "the report as text"), ("report.json", "the report as data"),
             ("repro.script", "the shrunk case"),
             ("session.script", "the whole session that first showed it"),
             ("replay.sh", "replays the case")]
    for d in RUN_DIRS:
        names += [(f"{d}/findings.txt", f"{d}: the findings file"),
                  (f"{d}/findings.txt.jsonl", f"{d}: the findings' records"),
                  (f"{d}/stderr.txt", f"{d}: standard error"),
                  (f"{d}/trace.json", f"{d}: the timed trace (Perfetto, chrome://tracing)")]
    items = "".join(f'<li><a href="{_href(n)}">{_e(n)}</a> &mdash; {_e(what)}</li>'
                    for n, what in names if os.path.isfile(os.path.join(folder, n)))
    return f'<section><h2>Files</h2><ul class="files">{items}</ul></section>' if items else ""


def _group_rate(g: reporter.GroupLine) -> str:
    if g.reliable and g.rate:
        return rate.rate_text(*g.rate) + (f"; {g.conditions}" if g.conditions else "")
    best = g.best_rate or g.rate
    return "no reliable case" + (f" (best {rate.rate_text(*best)})" if best else "")


def _where(g: reporter.GroupLine) -> str:
    return "this folder" if g.folder == "." else g.folder or "-"


def summary_section(r: Report) -> str:
    """The table of every fault, each row linked to its section."""
    groups = r.data.groups
    if not groups:
        return ""
    rows = []
    for g in groups:
        low = "" if g.reliable else ' class="k-found"'
        rows.append(f'<tr><td class="word"><a href="#fault-{g.number}">{g.number}</a></td>'
                    f'<td class="k-found word">{_e(g.kind)}</td><td><code>{_e(g.signature)}'
                    f'</code></td><td class="word">{g.instances}</td>'
                    f"<td>{_e(g.first_seen)} (after {g.after_s:.1f} s)</td>"
                    f"<td>{_e(_where(g))}</td>"
                    f"<td{low}>{_e(_group_rate(g))}</td></tr>")
    return ('<section><h2>Faults</h2><table class="hunts"><tr><th>#</th><th>kind</th>'
            "<th>signature</th><th>instances</th><th>first seen</th><th>case</th><th>rate</th>"
            "</tr>" + "".join(rows) + "</table></section>")


def fault_sections(folder: str, r: Report, sub: str = "") -> list[str]:
    """A fault's sections: pictures, timeline, case, evidence."""
    f = r.finding
    ev = ""
    if f is not None:
        ev = f"<section><h2>Evidence</h2><pre>{_e(chr(10).join(f.lines()))}</pre></section>"
    return [pictures_section(folder, r, sub), timeline_section(folder, r, sub),
            case_section(folder, r, sub), ev]


def _page(title: str, header: str, sections: Sequence[str]) -> str:
    return ("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
            f"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
            f"<title>{_e(title)}</title><style>{CSS}</style></head><body>{header}<main>"
            + "".join(s for s in sections if s) + "</main></body></html>\n")


def render(folder: str) -> str:
    r = read(folder)
    where = os.path.abspath(folder)
    library = r.facts.get("library", "?")
    if r.kind == "none":
        summary = r.data.summary or "no finding"
        header = (f'<header class="none"><h1>finding: <span class="kind">none</span></h1>'
                  f'<div class="detail">{_e(summary)}</div><div class="where">'
                  f'{_e(library)} &middot; {_e(where)}</div></header>')
        what = (f"<section><h2>What was hunted</h2><p>The library {_e(library)}, on a "
                f"{_e(r.facts.get('screen', '?'))} desktop, for {_e(r.facts.get('elapsed', '?'))}"
                f" in {_e(r.facts.get('runs', '?'))} runs (seeds {_e(r.facts.get('seeds', '?'))}"
                f"), {_e(r.facts.get('jobs', '?'))} at a time, settings "
                f"{_e(r.facts.get('settings', 'none'))}. Runs ended: "
                f"{_e(r.facts.get('run ends', '?'))}.</p></section>")
        return _page(f"hunt: no finding ({os.path.basename(where)})", header,
                     [what, facts_section(r), files_section(folder)])
    n = len(r.data.groups)
    faults = f" &middot; {n} distinct faults" if n > 1 else ""
    header = (f'<header class="found"><h1>finding: <span class="kind">{_e(r.kind)}</span></h1>'
              f'<div class="detail">{_e(r.detail)}</div>'
              f'<div class="where">signature <code>{_e(r.signature)}</code>{faults}</div>'
              f'<div class="where">{_e(library)} &middot; {_e(where)}</div></header>')
    sections = [summary_section(r)]
    for g in r.data.groups or []:
        title = (f'<h2 id="fault-{g.number}">Fault {g.number}: {_e(g.kind)} &mdash; '
                 f'<code>{_e(g.signature)}</code></h2>')
        sub = g.folder if g.folder and g.folder != "." else ""
        if not sub or g is r.data.groups[0]:
            # This folder's own fault (the hunt's folder holds its first
            # fault's case too).
            body = fault_sections(folder, r)
        else:
            try:
                body = fault_sections(folder, read(os.path.join(folder, sub)), sub)
            except (OSError, ValueError) as e:
                body = [f'<section><p class="note">{_e(sub)}: {_e(e)}</p></section>']
        page = os.path.join(sub, PAGE) if sub else ""
        link = (f'<p class="note">Its case folder: <a href="{_href(page)}">{_e(sub)}</a></p>'
                if sub and os.path.isfile(os.path.join(folder, page)) else "")
        sections.append(f'<section>{title}<p>{_e(_group_rate(g))}</p>{link}</section>')
        sections += body
    if not r.data.groups:
        sections += fault_sections(folder, r)
    return _page(f"hunt: {r.kind} ({os.path.basename(where)})", header,
                 sections + [facts_section(r), files_section(folder)])


def write(folder: str) -> str:
    """Writes folder/report.html from the folder's files; returns its path."""
    text = render(folder)
    path = os.path.join(folder, PAGE)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)
    return path


def index(folders: Sequence[str], out_path: str) -> str:
    """The dashboard across several hunts: every distinct fault (by
    signature) with the hunts that saw it and its best case, then a row per
    hunt with its library's sha256, a warning where the libraries differ;
    every link relative to out_path's folder."""
    from . import merge  # the merge's own reading, shared by its text and this page
    base = os.path.dirname(os.path.abspath(out_path))
    hunts = merge.load(list(folders), io.StringIO())
    found = merge.faults(hunts)

    def link(path: str, text: str) -> str:
        if not os.path.isfile(path):
            return _e(text)
        return f'<a href="{_href(os.path.relpath(os.path.abspath(path), base))}">{_e(text)}</a>'

    rows = []
    for n, f in enumerate(found, 1):
        case = f.best_case()
        best = f.best[1] if f.best else None
        rows.append(
            f'<tr><td>{n}</td><td class="k-found">{_e(f.kind)}</td><td><code>{_e(f.signature)}'
            f'</code></td><td>{len(f.hunts)}: '
            + ", ".join(link(os.path.join(h, PAGE), h) for h in f.hunts)
            + f"</td><td>{f.instances}</td><td>{_e(f.first_seen)}</td><td>"
            + (link(os.path.join(case, PAGE), case) if case else "no reliable case")
            + f"</td><td>{_e(_group_rate(best)) if best else '-'}</td><td>"
            + ", ".join(_e(s[:12]) for s in sorted(f.libraries)) + "</td></tr>")
    runs = sum(int(merge.number(h.facts, "runs")) for h in hunts)
    seconds = sum(merge.number(h.facts, "elapsed") for h in hunts)
    differ = merge.libraries_differ(hunts)
    warn = (f'<section><p class="rate low">warning: {_e(differ.strip())}</p></section>'
            if differ else "")
    faults_table = ('<section><h2>Faults</h2><table class="hunts"><tr><th>#</th><th>kind</th>'
                    "<th>signature</th><th>hunts</th><th>instances</th><th>first seen</th>"
                    "<th>best case</th><th>rate</th><th>library sha256</th></tr>"
                    + "".join(rows) + "</table></section>") if rows else ""
    hunt_rows = []
    for h in hunts:
        cls = "k-none" if h.kind == "none" else "k-found"
        what = h.report.summary or "" if h.kind == "none" else ", ".join(
            f"{g.kind} ×{g.instances}" for g in h.groups())
        hunt_rows.append(
            f"<tr><td>{link(os.path.join(h.folder, PAGE), h.folder)}</td>"
            f"<td class=\"{cls}\">{_e(h.kind)}</td><td>{_e(what)}</td>"
            f"<td><code>{_e(h.sha256[:12])}</code></td><td>{_e(h.facts.get('runs', '?'))}</td>"
            f"<td>{_e(h.facts.get('seeds', '?'))}</td><td>{_e(h.facts.get('elapsed', '?'))}"
            "</td></tr>")
    hunts_table = ('<section><h2>Hunts</h2><table class="hunts"><tr><th>folder</th>'
                   "<th>first finding</th><th>faults</th><th>library sha256</th><th>runs</th>"
                   "<th>seeds</th><th>elapsed</th></tr>" + "".join(hunt_rows)
                   + "</table></section>")
    n = len(hunts)
    header = (f'<header class="{"found" if found else "none"}"><h1>{n} hunt'
              f'{"s" if n != 1 else ""}: <span class="kind">{len(found)} distinct '
              f'{"fault" if len(found) == 1 else "faults"}</span></h1><div class="detail">'
              f"{runs} runs, {seconds:.0f} s of hunting</div></header>")
    text = _page("hunts", header, [warn, faults_table, hunts_table])
    with open(out_path, "w") as page:
        page.write(text)
    return out_path
