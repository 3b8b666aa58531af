"""report.html: a hunt's folder as one page a person can look at.

Everything comes from the folder's own files (report.txt, the scripts, the
runs' folders and their timed traces), so the page can be rebuilt for any
hunt folder (`tools/hunt --html DIR`) and moves with it: every picture and
link is relative to the folder, the CSS is inline, and the page has no
script and loads nothing from the network.

- The finding's line and its evidence.
- Its pictures. For the kinds about the picture (misplaced, torn, key,
  frozen) the expected and the shown side by side: the area the program
  asked for outlined on the left, where the plane put the overlay on the
  right (desktop rectangles, origin at the lower left, drawn over the
  snapshot at (x, H - 1 - y)), and a close-up of a corner where they differ.
  A `content` picture holds the shown image on the left and the last image
  handed back on the right; they get their captions.
- The timeline of the finding run's last seconds (timeline.py).
- The case: its lines, the replay command, its rate, the check command.
- The hunt's facts. With no finding, what was hunted, for how long and how.

index() writes the page across several hunts for `tools/hunt --merge`."""
from __future__ import annotations

import html
import os
import re
import shlex
import struct
from dataclasses import dataclass, field
from typing import Optional, Sequence
from urllib.parse import quote

from . import findings as findings_mod
from . import folder as folder_mod
from . import reporter, timeline
from . import text as text_mod
from . import trace_events as te
from .rect import Rect, find_all

PAGE = "report.html"
INDEX = "hunts.html"
PICTURE_KINDS = ("misplaced", "torn", "key", "frozen", "content")
RUN_DIRS = ("session-run", "repro-run")
# The timeline's span before the finding, and the close-up's.
SPAN_US = 4_000_000
CLOSE_SPAN_US = 250_000
# Scripts longer than this are folded.
FOLD_LINES = 40

CSS = """
:root { --ink:#1d2433; --muted:#5b6475; --line:#d9dde5; --bg:#f6f7f9; --bad:#cb181d;
        --good:#238b45; --want:#1f78b4; --got:#e6550d; }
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
      overflow-x:auto; margin:8px 0; white-space:pre-wrap; word-break:break-all; }
figure.single { max-width:760px; }
.pair { display:grid; grid-template-columns:1fr 1fr; gap:16px; }
figure { margin:0; }
figcaption { font-size:13px; color:var(--muted); margin-top:6px; }
figcaption b { color:var(--ink); }
.shot { position:relative; line-height:0; border:1px solid var(--line); }
.shot img { width:100%; height:auto; display:block; }
.shot svg { position:absolute; inset:0; width:100%; height:100%; }
.closeups { display:flex; gap:16px; margin-top:14px; flex-wrap:wrap; }
.closeup svg { border:1px solid var(--line); image-rendering:pixelated; background:#000; }
.swatch { display:inline-block; width:14px; height:10px; border:2px solid; margin-right:4px;
          vertical-align:middle; }
.want { border-color:var(--want); } .got { border-color:var(--got); }
.halves { display:grid; grid-template-columns:1fr 1fr; font-size:13px; color:var(--muted); }
.halves div { padding:4px 0; text-align:center; }
table.facts { border-collapse:collapse; width:100%; }
table.facts td { border-top:1px solid var(--line); padding:5px 8px; vertical-align:top; }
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
                                 padding:6px 8px; vertical-align:top; }
.k-none { color:var(--good); font-weight:600; } .k-found { color:var(--bad); font-weight:600; }
"""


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
    """What report.txt says, split the way the page shows it."""
    kind: str
    facts: dict[str, str]
    lines: list[str]
    finding: str = ""  # the finding's line ("<ms> KIND detail"), "" for none
    evidence: list[str] = field(default_factory=list)
    other: list[str] = field(default_factory=list)  # lines that are neither (summary, rate, ...)

    @property
    def detail(self) -> str:
        parts = self.finding.split(" ", 2)
        return parts[2] if len(parts) == 3 else self.finding

    @property
    def ms(self) -> Optional[int]:
        head = self.finding.split(" ", 1)[0]
        return int(head) if head.isdigit() else None


def read(folder: str) -> Report:
    text = reporter.read_report(os.path.join(folder, "report.txt"))
    kind, lines = text.kind, text.lines
    r = Report(kind, text.facts, lines)
    # The finding's line as the program wrote it, wherever it is (lines
    # about the case's rate may come first), and its evidence after it.
    at = next((i for i, l in enumerate(lines) if i > 0 and kind != "none"
               and re.match(rf"^\d+ {re.escape(kind)}\b", l)), None)
    evidence_end = 0
    if at is not None:
        r.finding = lines[at]
        evidence_end = at + 1
        while evidence_end < len(lines) and lines[evidence_end].startswith("  "):
            r.evidence.append(lines[evidence_end][2:])
            evidence_end += 1
    for i, l in enumerate(lines[1:], 1):
        if at is not None and at <= i < evidence_end:
            continue
        if l.startswith("  ") or (": " in l and not l.startswith("reproduced")):
            continue
        r.other.append(l)
    return r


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
    named: str  # as the evidence names it
    path: Optional[str]  # relative to the folder; None when it is not in it


def pictures(folder: str, evidence: Sequence[str]) -> list[Picture]:
    """Each picture the evidence names."""
    out = []
    for line in evidence:
        s = line.strip()
        if s.startswith("picture: ") and not s.startswith(("picture: none", "picture: not ")):
            named = s[len("picture: "):].strip()
            out.append(Picture(named, resolve_picture(folder, named)))
    return out


@dataclass
class Expected:
    """For the kinds about the picture: the rectangle that should show and
    the one that did, each with what it is; either may be None."""
    want: Optional[Rect] = None
    want_what: str = ""
    got: Optional[Rect] = None
    got_what: str = ""


def expected_and_shown(kind: str, detail: str, evidence: Sequence[str]) -> Expected:
    ev = "\n".join(evidence)

    def after(label: str) -> Optional[Rect]:
        for line in evidence:
            s = line.strip()
            if s.startswith(label):
                found = find_all(s[len(label):])
                if found:
                    return found[0]
        return None

    def plane() -> Optional[Rect]:
        m = re.search(r"plane placement (\([^)]*\) \d+ x \d+)", ev + "\n" + detail)
        return find_all(m.group(1))[0] if m else None

    if kind == "misplaced":
        return Expected(after("key-coloured area (the client):"), "the client's key-coloured area",
                        after("overlay shown at:"), "where the overlay was shown")
    if kind == "torn":
        shown = find_all(detail.split("never asked for")[0])
        requested = [find_all(l)[0] for l in evidence if l.startswith("  ") and find_all(l)]
        newest = requested[0] if requested else None
        return Expected(newest, "the newest request", shown[0] if shown else None,
                        "the placement the plane showed")
    if kind == "key":
        client = find_all(detail)
        return Expected(client[0] if client else None, "the client (the overlay should cover it)",
                        plane(), "the plane's placement")
    if kind == "frozen":
        shown = find_all(detail.split("shown at")[-1]) if "shown at" in detail else []
        return Expected(None, "", shown[0] if shown else plane(), "where the frozen image shows")
    return Expected()


Size = tuple[int, int]  # an image's width and height in pixels


def _outline(r: Rect, size: Size, cls: str, colour: str, dashed: bool) -> str:
    """A desktop rectangle drawn on an image of size (W, H): rows count from
    the top, desktop y from the bottom."""
    w, h = size
    x, y, cx, cy = r.x, r.y, r.cx, r.cy
    top = h - (y + cy)
    dash = ' stroke-dasharray="6 4"' if dashed else ""
    return (f'<rect class="{cls}" x="{x}" y="{top}" width="{cx}" height="{cy}" fill="none" '
            f'stroke="{colour}" stroke-width="2.5" vector-effect="non-scaling-stroke"{dash}/>')


WANT, GOT = "#1f78b4", "#e6550d"


def _shot(src: str, size: Size, outlines: str, alt: str) -> str:
    w, h = size
    return (f'<div class="shot"><img src="{_href(src)}" alt="{_e(alt)}" width="{w}" '
            f'height="{h}"><svg viewBox="0 0 {w} {h}" preserveAspectRatio="none" '
            f'aria-hidden="true">{outlines}</svg></div>')


def _corners(r: Rect) -> dict[str, tuple[int, int]]:
    x, y, cx, cy = r.x, r.y, r.cx, r.cy
    return {"lower left": (x, y), "lower right": (x + cx, y), "upper left": (x, y + cy),
            "upper right": (x + cx, y + cy)}


def _closeups(src: str, size: Size, want: Optional[Rect], got: Optional[Rect]) -> str:
    """Magnified corners where the expected and shown rectangles differ."""
    if not want or not got or want == got:
        return ""
    w, h = size
    cw, ch, zoom = 40, 28, 7
    out = []
    a, b = _corners(want), _corners(got)
    for name in a:
        if a[name] == b[name]:
            continue
        (ax, ay), (bx, by) = a[name], b[name]
        cx, cy = (ax + bx) / 2, (ay + by) / 2
        left = int(min(max(cx - cw / 2, 0), max(w - cw, 0)))
        top = int(min(max(h - cy - ch / 2, 0), max(h - ch, 0)))
        off = f"{bx - ax:+d}, {by - ay:+d}"
        out.append(
            f'<figure class="closeup"><svg width="{cw * zoom}" height="{ch * zoom}" '
            f'viewBox="{left} {top} {cw} {ch}" xmlns="http://www.w3.org/2000/svg">'
            f'<image href="{_href(src)}" x="0" y="0" width="{w}" height="{h}" '
            'style="image-rendering:pixelated"/>'
            f'{_outline(want, size, "want", WANT, True)}{_outline(got, size, "got", GOT, False)}'
            f'</svg><figcaption>{_e(name)} corner, {zoom}&times;: shown is off by '
            f'({_e(off)}) pixels</figcaption></figure>')
        if len(out) == 2:
            break
    return '<div class="closeups">' + "".join(out) + "</div>" if out else ""


def pictures_section(folder: str, r: Report) -> str:
    pics = pictures(folder, r.evidence)
    if not pics:
        return ""
    body = []
    expected = expected_and_shown(r.kind, r.detail, r.evidence)
    want, want_what, got, got_what = expected.want, expected.want_what, expected.got, \
        expected.got_what
    for pic in pics:
        named, rel = pic.named, pic.path
        if rel is None:
            body.append(f'<p class="note">The picture {_e(named)} is not in the folder.</p>')
            continue
        size = png_size(os.path.join(folder, rel)) or (1024, 768)
        if r.kind == "content":
            body.append(
                '<figure><div class="halves"><div><b>shown</b> by the plane</div>'
                '<div><b>last handed back</b> by the program</div></div>'
                + _shot(rel, size, "", "the image shown beside the last one handed back")
                + '<figcaption>Left: the image the plane showed. Right: the last image the '
                'program handed back to be shown.</figcaption></figure>')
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


def timeline_section(folder: str, r: Report) -> str:
    trace = _run_trace(folder)
    if trace is None or not trace.events:
        return ("<section><h2>Timeline</h2><p class=\"note\">No timed trace in the runs' folders "
                "(session-run/trace.json): the program ran without PM_TRACE_EVENTS.</p></section>")
    rel, events = trace.path, trace.events
    run = rel.split("/")[0]
    ms = None
    found = findings_mod.read(os.path.join(folder, run, "findings.txt"))
    first = next((f for f in found if f.kind == r.kind), found[0] if found else None)
    if first is not None:
        ms = first.ms
    end = timeline.finding_moment(events, ms if ms is not None else r.ms)
    if end is None:
        return ""
    flying = timeline.in_flight(r.evidence)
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
                     for c, m in timeline.legend(events, flying))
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
    out = [l for l in r.other if re.search(r"reproduc|rate|shown in|of \d+ runs", l)]
    out += [f"{k}: {v}" for k, v in r.facts.items() if k in ("rate", "case needs")]
    return out


def case_section(folder: str, r: Report) -> str:
    repro = _script_lines(folder, "repro.script")
    body = [l for l in repro if not l.startswith("#")]
    rates = rate_lines(r)
    low = any(re.search(r"\b[0-8] of 10\b|cannot|below", l) for l in rates)
    out = ["<section><h2>The case</h2>"]
    for l in rates:
        out.append(f'<p class="rate{" low" if low else ""}">{_e(l)}</p>')
    out.append("<p>Replay it: in the folder (wherever it is moved), run</p><pre>./replay.sh</pre>")
    if "replay" in r.facts:
        out.append(f'<p class="note">the command it runs:</p><pre>{_e(r.facts["replay"])}</pre>')
    out.append("<p>After a fix, check it (replays the case until a library still at fault "
               "would have shown it):</p>"
               f"<pre>tools/hunt --check {_e(shlex.quote(os.path.abspath(folder)))}</pre>")
    if repro:
        text = _e("\n".join(repro))
        head = (f'<a href="repro.script">repro.script</a>: {len(body)} lines')
        if len(repro) > FOLD_LINES:
            out.append(f"<details><summary>{head} (shown folded)</summary><pre>{text}</pre>"
                       "</details>")
        else:
            out.append(f"<p>{head}:</p><pre>{text}</pre>")
    return "".join(out) + "</section>"


def facts_section(r: Report, title: str = "The hunt") -> str:
    rows = "".join(f"<tr><td>{_e(k)}</td><td>{_e(v)}</td></tr>" for k, v in r.facts.items()
                   if k != "replay")
    return f'<section><h2>{_e(title)}</h2><table class="facts">{rows}</table></section>'


def files_section(folder: str) -> str:
    names = [("report.txt", "the report as text"), ("repro.script", "the shrunk case"),
             ("session.script", "the whole session that first showed it"),
             ("replay.sh", "replays the case")]
    for d in RUN_DIRS:
        names += [(f"{d}/findings.txt", f"{d}: the findings file"),
                  (f"{d}/stderr.txt", f"{d}: standard error"),
                  (f"{d}/trace.json", f"{d}: the timed trace (Perfetto, chrome://tracing)")]
    items = "".join(f'<li><a href="{_href(n)}">{_e(n)}</a> &mdash; {_e(what)}</li>'
                    for n, what in names if os.path.isfile(os.path.join(folder, n)))
    return f'<section><h2>Files</h2><ul class="files">{items}</ul></section>' if items else ""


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
        summary = next((l for l in r.other if l.startswith("no finding")), "no finding")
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
    header = (f'<header class="found"><h1>finding: <span class="kind">{_e(r.kind)}</span></h1>'
              f'<div class="detail">{_e(r.detail or r.finding)}</div>'
              f'<div class="where">{_e(library)} &middot; {_e(where)}</div></header>')
    ev = (f"<section><h2>Evidence</h2><pre>{_e(r.finding)}\n" + _e("\n".join(
        "  " + l for l in r.evidence)) + "</pre></section>")
    return _page(f"hunt: {r.kind} ({os.path.basename(where)})", header,
                 [pictures_section(folder, r), timeline_section(folder, r),
                  case_section(folder, r), ev, facts_section(r), files_section(folder)])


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
    """A page across several hunts: one row each, linked to its report.html
    by a path relative to out_path's folder."""
    base = os.path.dirname(os.path.abspath(out_path))
    rows, found = [], 0
    total_runs, total_s = 0, 0.0
    for d in folders:
        r = read(d)
        if r.kind != "none":
            found += 1
        try:
            total_runs += int(r.facts.get("runs", "0").split()[0])
            total_s += float(r.facts.get("elapsed", "0").split()[0])
        except ValueError:
            pass
        page = os.path.join(d, PAGE)
        link = os.path.relpath(os.path.abspath(page), base)
        name = f'<a href="{_href(link)}">{_e(d)}</a>' if os.path.isfile(page) else _e(d)
        cls = "k-none" if r.kind == "none" else "k-found"
        what = r.detail if r.kind != "none" else next(
            (l for l in r.other if l.startswith("no finding")), "")
        rate = "; ".join(rate_lines(r))
        rows.append(f"<tr><td>{name}</td><td class=\"{cls}\">{_e(r.kind)}</td><td>{_e(what)}"
                    f"</td><td>{_e(r.facts.get('runs', '?'))}</td><td>"
                    f"{_e(r.facts.get('seeds', '?'))}</td><td>{_e(r.facts.get('found', '-'))}"
                    f"</td><td>{_e(rate)}</td></tr>")
    header = (f'<header class="{"found" if found else "none"}"><h1>{len(folders)} hunt'
              f'{"s" if len(folders) != 1 else ""}: <span class="kind">{found} with a finding'
              f'</span></h1><div class="detail">{total_runs} runs, {total_s:.0f} s of hunting'
              "</div></header>")
    table = ('<section><table class="hunts"><tr><th>folder</th><th>finding</th><th>what</th>'
             "<th>runs</th><th>seeds</th><th>found</th><th>rate</th></tr>" + "".join(rows)
             + "</table></section>")
    text = _page("hunts", header, [table])
    with open(out_path, "w") as f:
        f.write(text)
    return out_path
