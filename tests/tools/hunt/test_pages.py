"""What the hunt writes for people and CI, from small fixture folders: the
timed trace's reader (a killed run's file), the timeline, report.html (its
links and pictures relative and present), hunts.html, and the JUnit XML."""
import dataclasses
import html
import json
import os
import re
import shlex
import shutil
import struct
import unittest
import xml.etree.ElementTree as ET
import zlib
from html.parser import HTMLParser

import hunt_util
from hunt_lib import findings, junit, pages, report_html, reporter, timeline
from hunt_lib import trace_events as te
from hunt_lib.rect import Rect

SVG = "{http://www.w3.org/2000/svg}"


def write_png(path, w, h):
    raw = b"".join(b"\0" + bytes([40, 60, 90]) * w for _ in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def trace_text(events, killed=True):
    """A trace as the program writes it: head, one event a line, and the
    closing brackets only when it ended by itself."""
    head = '{"traceEvents":[\n{"ph":"M","name":"process_name","pid":1,"tid":1,"args":{"name":"t"}}'
    body = "".join(",\n" + json.dumps(e) for e in events)
    return head + body + ("" if killed else "\n]}\n")


def X(name, tid, ts, dur):
    return {"ph": "X", "name": name, "ts": ts, "dur": dur, "pid": 1, "tid": tid,
            "args": {"call": f"{name}()"}}


def I(name, tid, ts, **args):
    return {"ph": "i", "name": name, "ts": ts, "pid": 1, "tid": tid, "s": "t", "args": args}


# 1 s of a run: the worker's calls every 10 ms, two placement requests, a
# refresh every 16.7 ms whose plane shows (in turn) nothing, the first
# request, a mixture never requested, the second request, and from 0.9 s on
# the same image again; a finding at 1 s.
A, B, TORN = [100, 200, 300, 200], [120, 210, 300, 200], [120, 210, 300, 180]
FIXTURE = ([{"ph": "M", "name": "thread_name", "pid": 1, "tid": 2, "args": {"name": "thread 2"}}]
           + [X("DRIXVOutStartOverlay", 2, t, 300) for t in range(0, 1_000_000, 10_000)]
           + [X("DRIXVOutSetup", 1, 200_000, 50), I("setup requested", 1, 199_990, rect=A),
              X("DRIXVOutSetup", 1, 600_000, 50), I("setup requested", 1, 599_990, rect=B)]
           + [I("refresh", te.SCANOUT_TID, t * 16_667, refresh=t + 1,
                plane=(A if t * 16_667 < 650_000 else TORN if t * 16_667 < 800_000 else B)
                if t * 16_667 > 210_000 else [0, 0, 0, 0],
                visible=t * 16_667 > 210_000, shown=t * 16_667 > 210_000,
                new_image=t * 16_667 < 900_000) for t in range(60)]
           + [I("finding: torn", te.CHECKS_TID, 1_000_000, kind="torn", detail="x")])


class TraceReading(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_a_killed_runs_trace_reads_and_is_repaired_for_a_viewer(self):
        path = os.path.join(self.dir, "t.json")
        cases = [("killed after a whole event", trace_text(FIXTURE[:5])),
                 ("killed inside an event", trace_text(FIXTURE[:5]) + ',\n{"ph":"X","na'),
                 ("ended by itself", trace_text(FIXTURE[:5], killed=False))]
        for name, text in cases:
            with self.subTest(name):
                with open(path, "w") as f:
                    f.write(text)
                self.assertEqual(len(te.read(path)), 6)
                changed = te.repair(path)
                self.assertEqual(changed, name != "ended by itself")
                with open(path) as f:
                    self.assertEqual(len(json.load(f)["traceEvents"]), 6)

    def test_a_file_that_is_no_trace_is_refused(self):
        path = os.path.join(self.dir, "t.json")
        for text in ("", "hello\n", '{"other":[1]}'):
            with self.subTest(text=text):
                with open(path, "w") as f:
                    f.write(text)
                with self.assertRaises(te.TraceError):
                    te.read(path)


class Timeline(unittest.TestCase):
    def test_plane_states_against_the_requests(self):
        states = {}
        for seg in timeline.plane_segments(FIXTURE):
            p = seg.plane
            states.setdefault((p.x, p.y, p.cx, p.cy), set()).add(seg.state)
        self.assertEqual(states[(0, 0, 0, 0)], {"hidden"})
        self.assertEqual(states[tuple(A)], {"newest", "older"})  # older once B was asked for
        self.assertEqual(states[tuple(TORN)], {"never"})
        self.assertEqual(states[tuple(B)], {"newest"})

    def test_svg_draws_the_calls_in_its_window_and_the_finding(self):
        end = timeline.finding_moment(FIXTURE)
        self.assertEqual(end, 1_000_000)
        flying = timeline.in_flight([findings.InFlight(
            1, "DRIXVOutSetup", ("1", "2", "3", "4", "1", "0", "0", "640", "480"), 300)])
        root = ET.fromstring(timeline.svg(FIXTURE, end, 500_000, flying))
        titles = [t.text for t in root.iter(SVG + "title")]
        # The worker's calls from 0.5 s on: 50 of them.
        self.assertEqual(sum(t.startswith("DRIXVOutStartOverlay()") for t in titles), 50)
        self.assertIn("DRIXVOutSetup requested (120, 210) 300 x 200 on thread 1", titles)
        self.assertTrue(any("in flight for 0.30 s" in t for t in titles), titles)
        self.assertTrue(any(t == "plane (120, 210) 300 x 180: no request" for t in titles))
        self.assertIn("refresh 54", titles)  # t = 54 - 1, before 0.9 s
        self.assertIn("refresh 55: the same image again", titles)
        labels = [t.text for t in root.iter(SVG + "text")]
        self.assertIn("finding", labels)
        self.assertIn("thread 2: calls", labels)
        self.assertIn("thread 1: calls", labels)
        # Nothing drawn past the finding's line.
        line = [l for l in root.iter(SVG + "line") if l.get("stroke") == timeline.FINDING_COLOUR]
        right = float(line[0].get("x1"))
        for r in root.iter(SVG + "rect"):
            if r.find(SVG + "title") is not None:
                self.assertLessEqual(float(r.get("x")) + float(r.get("width")), right + 1.01)

    def test_a_short_call_is_a_few_pixels_wide_from_where_it_started(self):
        # In a 1.4 s view: a 0.3 ms call, a 200 ms one, and a 0.3 ms one that
        # starts 0.1 ms before the finding.
        end, span, width = 2_000_000, 1_400_000, 1100
        calls = [("short", 1_000_000, 300), ("long", 1_200_000, 200_000),
                 ("at the finding", end - 100, 300)]
        events = [X(f"Call{n}", 2, ts, dur) for n, (_, ts, dur) in enumerate(calls)]
        root = ET.fromstring(timeline.svg(events, end, span, width=width))
        plot_w = width - timeline.LABEL_W - 24
        finding = timeline.LABEL_W + plot_w
        bars = {r.find(SVG + "title").text.split("(")[0]: r for r in root.iter(SVG + "rect")
                if r.find(SVG + "title") is not None}
        for n, (name, ts, dur) in enumerate(calls):
            with self.subTest(name):
                bar = bars[f"Call{n}"]
                x0, w = float(bar.get("x")), float(bar.get("width"))
                start = timeline.LABEL_W + (ts - (end - span)) / span * plot_w
                self.assertAlmostEqual(x0, start, delta=0.06)
                true_w = min(ts + dur, end) / span * plot_w - ts / span * plot_w
                self.assertGreaterEqual(w, max(true_w, timeline.MIN_CALL_W) - 0.06
                                        if name != "at the finding" else 0.05)
                self.assertLessEqual(x0 + w, finding + 1.01)
                if name == "long":
                    self.assertAlmostEqual(w, true_w, delta=0.1)
                self.assertIn(f"{dur / 1000:.3f} ms", bar.find(SVG + "title").text)

    def test_without_a_finding_event_the_findings_file_gives_the_moment(self):
        events = [e for e in FIXTURE if not e["name"].startswith("finding")]
        self.assertEqual(timeline.finding_moment(events, finding_ms=900), 900_000)
        # A crash is written after the process's last event: the last event.
        last = max(e["ts"] + e.get("dur", 0) for e in events if "ts" in e)
        self.assertEqual(timeline.finding_moment(events, finding_ms=5000), last)


class _Refs(HTMLParser):
    def __init__(self):
        super().__init__()
        self.refs, self.tags = [], []

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        for k, v in attrs:
            if k in ("src", "href") and v:
                self.refs.append((tag, k, v))


RECORDS = {
    "misplaced": {"summary": "the overlay covers (101, 20) 100 x 80 but the client's "
                  "key-coloured area is (100, 20) 100 x 80, 3 refreshes after it settled",
                  "signature": "misplaced right 1",
                  "rects": {"requested": [[100, 20, 100, 80]], "programmed": [101, 20, 100, 80],
                            "shown": [101, 20, 100, 80], "client": [100, 20, 100, 80]}},
    "content": {"summary": "the overlay shows an image the program never handed back",
                "signature": "content never handed back", "content": {"shown": "abc"}},
    "hang": {"summary": "DRIXVOutSetup has not returned", "signature": "hang DRIXVOutSetup",
             "in_flight": [{"thread": 1, "call": "DRIXVOutSetup", "args": ["1", "2"],
                            "for_ms": 300}]},
    "stall": {"summary": "DRIXVOutOverlayDisplay took 180 ms", "signature": "stall:DRIXVOutOverlayDisplay",
              "in_flight": [{"thread": 2, "call": "DRIXVOutOverlayDisplay", "args": [],
                             "for_ms": 180}]},
    "crash": {"summary": "SIGSEGV in DRIXVOutSetup", "signature": "crash:SIGSEGV:DRIXVOutSetup",
              "crash": {"name": "SIGSEGV", "number": 11, "fault_address": "0x10"},
              "in_flight": [{"thread": 1, "call": "DRIXVOutSetup", "args": ["1", "2"],
                             "for_ms": 0}]},
    "leak": {"summary": "the library holds 12 more allocations than after the first setup",
             "signature": "leak:DRIXVOutSetup"},
    "torn": {"summary": "the library programmed the overlay at (120, 20) 100 x 189, a placement "
             "the program never asked for", "signature": "torn:position-newer,size-older",
             "rects": {"requested": [[120, 20, 100, 80], [100, 20, 100, 189]],
                       "programmed": [120, 20, 100, 189], "shown": [120, 20, 100, 189]}},
    "key": {"summary": "the key colour shows beside the overlay", "signature": "key:uncovered",
            "rects": {"requested": [[100, 20, 100, 80]], "programmed": [100, 20, 90, 80],
                      "shown": [100, 20, 90, 80], "client": [100, 20, 100, 80]}},
    "frozen": {"summary": "the overlay shows the same image for 40 refreshes",
               "signature": "frozen:same-image",
               "rects": {"requested": [[100, 20, 100, 80]], "programmed": [100, 20, 100, 80],
                         "shown": [100, 20, 100, 80]}},
}


def record(kind, rects=None):
    r = dict(RECORDS[kind], **({"rects": rects} if rects else {}))
    # The picture as the program named it: in the run's work folder, now gone.
    pictures = [f"/tmp/gone/work/run-7/findings.txt.1-{kind}.png"] \
        if kind in report_html.PICTURE_KINDS else []
    return {"schema": 1, "kind": kind, "ms": 1000, "refresh": 60,
            "text": [f"1000 {kind} {r['summary']}", "  evidence line: (100, 20) 100 x 80",
                     *(f"  picture: {p}" for p in pictures)],
            "pictures": pictures, **r}


def case_folder(d, kind, number=1, rects=None):
    """A case folder as the hunt leaves one: its run, scripts and report."""
    run = os.path.join(d, "session-run")
    os.makedirs(run)
    rec = record(kind, rects)
    if rec["pictures"]:
        write_png(os.path.join(run, f"findings.txt.1-{kind}.png"), 320, 240)
    with open(os.path.join(run, "findings.txt"), "w") as f:
        f.write("\n".join(rec["text"]) + "\n")
    with open(os.path.join(run, "findings.txt.jsonl"), "w") as f:
        f.write(json.dumps(rec) + "\n")
    with open(os.path.join(run, "trace.json"), "w") as f:
        f.write(trace_text(FIXTURE))
    with open(os.path.join(d, "repro.script"), "w") as f:
        f.write("# the shrunk case\nmove 150 60\ndown 1\nwait 20\nup 1\n")
    for name in ("session.script", "replay.sh"):
        with open(os.path.join(d, name), "w") as f:
            f.write("# x\n")
    return rec


def fixture_folder(root, kind="misplaced", shown=9, others=(), sha="1" * 64, name=None,
                   rects=None):
    """A hunt folder as tools/hunt leaves it after finding kind (its case
    shown in `shown` of 10 replays, its record's rectangles `rects` when
    given) and the faults of kinds `others`, each in its case folder."""
    d = os.path.join(root, name or f"hunt {kind}")  # a space: links must be escaped
    os.makedirs(d)
    kinds = [kind, *others]
    groups = [reporter.GroupLine(n, k, RECORDS[k]["signature"], 3 * n,
                                 f"2026-01-01T00:00:0{n}Z", 1.0 * n, f"cases/{n}-{k}",
                                 (shown, 10), (shown, 10), shown >= 9)
              for n, k in enumerate(kinds, 1)]
    facts = [("runs", "12"), ("seeds", "5..17"), ("elapsed", "7.5 s"),
             ("library", "/lib/libdrixov.so"), ("library sha256", sha)]
    for g in groups:
        sub = os.path.join(d, g.folder)
        rec = case_folder(sub, g.kind, g.number)
        case = reporter.Case("repro.script", "replay.sh", 4, 20, True, shown=shown, runs=10)
        reporter.write_report(sub, g.kind, rec["text"], facts, reproduced=(shown, 10), seed=5,
                              replay="cd x && bin/drixovtest", case=case,
                              check_command=f"tools/hunt --check {sub}",
                              signature=g.signature, finding=rec,
                              groups=[dataclasses.replace(g, folder=".")])
    rec = case_folder(d, kind, rects=rects)
    case = reporter.Case("repro.script", "replay.sh", 4, 20, True, shown=shown, runs=10)
    reporter.write_report(d, kind, rec["text"], facts, reproduced=(shown, 10), seed=5,
                          replay="cd x && bin/drixovtest", case=case,
                          check_command=f"tools/hunt --check {d}", signature=groups[0].signature,
                          finding=rec, groups=groups)
    return d


def none_folder(root):
    d = os.path.join(root, "hunt-none")
    os.makedirs(d)
    reporter.write_report(d, "none", [], [("runs", "40"), ("seeds", "3..45"),
                                          ("elapsed", "60.0 s"), ("screen", "1024x768")],
                          seed=3, summary="no finding in 40 runs over 60 s")
    return d


class Page(unittest.TestCase):
    def setUp(self):
        self.root = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.root)

    def refs(self, folder, page=report_html.PAGE):
        p = _Refs()
        with open(os.path.join(folder, page)) as f:
            p.feed(f.read())
        return p

    def assert_local_and_present(self, folder, refs):
        from urllib.parse import unquote
        for tag, attr, v in refs:
            if tag == "a" and v.startswith("https://"):
                continue  # a link a person may follow, nothing the page loads
            if tag == "a" and v.startswith("#"):
                self.assertIn(f'id="{v[1:]}"', hunt_util.read(os.path.join(folder,
                                                                           report_html.PAGE)))
                continue
            self.assertNotRegex(v, r"^(/|[a-z]+:)", f"{tag} {attr}={v} is not relative")
            self.assertTrue(os.path.exists(os.path.join(folder, unquote(v))), v)

    def test_every_link_and_picture_is_relative_and_exists_after_a_move(self):
        d = fixture_folder(self.root)
        report_html.write(d)
        moved = os.path.join(self.root, "moved")
        shutil.move(d, moved)
        p = self.refs(moved)
        self.assert_local_and_present(moved, p.refs)
        imgs = [v for tag, _, v in p.refs if tag in ("img", "image")]
        # The expected, the shown, and a close-up of each corner (all four
        # are a pixel off).
        self.assertEqual(len(imgs), 6, imgs)
        self.assertEqual(set(imgs), {"session-run/findings.txt.1-misplaced.png"})
        self.assertIn("signature <code>misplaced right 1</code>",
                      report_html.render(moved))
        self.assertNotIn("script", p.tags)

    def test_the_page_shows_the_finding_its_outlines_timeline_and_case(self):
        d = fixture_folder(self.root)
        text = report_html.render(d)
        self.assertIn("finding: <span class=\"kind\">misplaced</span>", text)
        # The expected area outlined where the snapshot shows it: desktop
        # (100, 20) 100 x 80 on a 240-row image is rows 140..219.
        self.assertRegex(text, r'<rect class="want" x="100" y="140" width="100" height="80"')
        self.assertRegex(text, r'<rect class="got" x="101" y="140" width="100" height="80"')
        self.assertIn("shown is off by (+1, +0) pixels", text)
        self.assertIn('class="timeline"', text)
        self.assertIn("reproduced 9 of 10 runs", text)
        # Quoted for the shell: the folder's name holds a space.
        self.assertIn("tools/hunt --check " + html.escape(shlex.quote(os.path.abspath(d))), text)
        self.assertIn("./replay.sh", text)
        self.assertIn("move 150 60", text)
        # The run's trace was completed in place for a viewer.
        with open(os.path.join(d, "session-run", "trace.json")) as f:
            json.load(f)

    def test_each_close_up_holds_the_corners_it_names(self):
        # On the fixture's 320 x 240 picture: corners a pixel apart share a
        # close-up; a tear 109 px off, or corners at the picture's edges,
        # get one around each.
        want = [100, 20, 100, 80]
        cases = [("a pixel off", want, [101, 20, 100, 80], 1),
                 ("torn 109 px taller", want, [100, 20, 100, 189], 2),
                 ("at the picture's edges", [0, 0, 100, 80], [0, 0, 320, 240], 2)]
        for n, (name, a, b, each) in enumerate(cases):
            with self.subTest(name):
                rects = {"requested": [a], "programmed": b, "shown": b, "client": a}
                text = report_html.render(fixture_folder(self.root, name=f"h{n}", rects=rects))
                wr, gr = Rect(*a), Rect(*b)
                ca, cb = report_html._corners(wr), report_html._corners(gr)
                differ = [c for c in ca if ca[c] != cb[c]]
                groups = re.findall(r'<div class="corner">(.*?)</div>(?=<div class="corner">|'
                                    r'</div>)', text)
                self.assertEqual(len(groups), len(differ))
                for corner, group in zip(differ, groups):
                    views = [tuple(map(int, v.split())) for v in
                             re.findall(r'<figure class="closeup"><svg [^>]*viewBox="([^"]*)"',
                                        group)]
                    self.assertEqual(len(views), each, group)
                    (ax, ay), (bx, by) = ca[corner], cb[corner]
                    held = [[(ax, ay)], [(bx, by)]] if each == 2 else [[(ax, ay), (bx, by)]]
                    for points, (left, top, w, h) in zip(held, views):
                        self.assertTrue(0 <= left and left + w <= 320 and 0 <= top and
                                        top + h <= 240, (left, top, w, h))
                        for px, py in points:
                            self.assertTrue(left <= px <= left + w and
                                            top <= 240 - py <= top + h, (corner, left, top, px, py))
                    captions = re.findall(r"<figcaption>(.*?)</figcaption>", group)
                    off = f"({bx - ax:+d}, {by - ay:+d})"
                    if each == 2:
                        self.assertIn(f"<b>expected</b> {corner} corner ({ax}, {ay})", captions[0])
                        self.assertIn(f"<b>shown</b> {corner} corner ({bx}, {by})", captions[1])
                        self.assertIn(f"off by {off} pixels", captions[1])
                    else:
                        self.assertIn(f"{corner} corner", captions[0])
                        self.assertIn(f"shown is off by {off} pixels", captions[0])

    def test_every_outline_is_two_tone_so_it_reads_on_any_picture(self):
        def luminance(colour):
            def lin(c):
                c /= 255
                return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
            r, g, b = (int(colour[i:i + 2], 16) for i in (1, 3, 5))
            return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)

        text = report_html.render(fixture_folder(self.root))
        rects = re.findall(r'<rect class="(want|got)(-under)?" ([^>]*)/>', text)
        drawn = [(cls, at) for cls, under, at in rects if not under]
        # The expected and the shown, on the pair and on four close-ups.
        self.assertEqual(sorted(c for c, _ in drawn), ["got"] * 5 + ["want"] * 5)
        for k, (cls, under, at) in enumerate(rects):
            if under:
                continue
            with self.subTest(cls=cls, k=k):
                self.assertGreater(k, 0)
                below_cls, below_under, below = rects[k - 1]
                self.assertEqual((below_cls, below_under), (cls, "-under"))

                def attr(a, name):
                    return re.search(f'{name}="([^"]*)"', a).group(1)
                geometry = ("x", "y", "width", "height")
                self.assertEqual([attr(at, g) for g in geometry],
                                 [attr(below, g) for g in geometry])
                self.assertGreater(float(attr(below, "stroke-width")),
                                   float(attr(at, "stroke-width")) + 1.5)
                bright, dark = luminance(attr(at, "stroke")), luminance(attr(below, "stroke"))
                # A contrast of 7 or more between the tones: every pixel's
                # colour stands apart from one of them.
                self.assertGreaterEqual((bright + 0.05) / (dark + 0.05), 7)
        self.assertIn('stroke-dasharray', [at for cls, _, at in rects if cls == "want"][1])

    def test_a_case_below_the_bar_is_said_to_be(self):
        d = fixture_folder(self.root, shown=6)
        self.assertIn('<p class="rate low">reproduced 6 of 10 runs', report_html.render(d))

    def test_every_fault_has_a_row_and_a_section_with_its_own_case(self):
        d = fixture_folder(self.root, "misplaced", others=("content", "hang"))
        report_html.write(d)
        for sub in ("cases/1-misplaced", "cases/2-content", "cases/3-hang"):
            report_html.write(os.path.join(d, sub))
        text = report_html.render(d)
        for n, sig in enumerate(("misplaced right 1", "content never handed back",
                                 "hang DRIXVOutSetup"), 1):
            self.assertIn(f'<a href="#fault-{n}">{n}</a>', text)
            self.assertIn(f'<h2 id="fault-{n}">Fault {n}: ', text)
            self.assertIn(f"<code>{sig}</code>", text)
        # The other faults' pictures, timelines and cases come from their folders.
        self.assertIn("<b>nearest handed back</b> by the program", text)
        self.assertIn("cases/3-hang/session-run/trace.json", text)
        self.assertIn("DRIXVOutSetup (in flight)", text)
        self.assertIn("tools/hunt --check " + html.escape(shlex.quote(
            os.path.join(os.path.abspath(d), "cases/2-content"))), text)
        self.assert_local_and_present(d, self.refs(d).refs)
        # A case folder's own page: its one fault, from its own files.
        case = os.path.join(d, "cases", "2-content")
        own = report_html.render(case)
        self.assertIn('finding: <span class="kind">content</span>', own)
        self.assertIn("<b>nearest handed back</b> by the program", own)
        self.assertIn("<td>this folder</td>", own)
        self.assert_local_and_present(case, self.refs(case).refs)

    def test_the_hunts_table_holds_facts_never_the_findings_lines(self):
        text = report_html.render(fixture_folder(self.root))
        table = text[text.index("<h2>The hunt</h2>"):]
        self.assertIn("<td>runs</td><td>12</td>", table)
        self.assertNotIn("the overlay covers", table)

    def test_content_shows_both_halves_with_captions(self):
        text = report_html.render(fixture_folder(self.root, "content"))
        self.assertIn("<b>shown</b> by the plane", text)
        self.assertIn("<b>nearest handed back</b> by the program", text)

    def test_no_finding_is_a_short_page(self):
        d = none_folder(self.root)
        report_html.write(d)
        text = report_html.render(d)
        self.assertIn("no finding in 40 runs over 60 s", text)
        self.assertIn("What was hunted", text)
        self.assertNotIn("Timeline", text)
        self.assert_local_and_present(d, self.refs(d).refs)

    def test_index_links_each_hunts_page(self):
        a, b = fixture_folder(self.root), none_folder(self.root)
        pages.after_merge([a, b])
        path = pages.index_path([a, b])
        self.assertEqual(path, os.path.join(self.root, report_html.INDEX))
        p = self.refs(self.root, report_html.INDEX)
        self.assert_local_and_present(self.root, p.refs)
        links = {v for tag, _, v in p.refs if tag == "a"}
        self.assertEqual(links, {"hunt%20misplaced/report.html", "hunt-none/report.html"})

    def test_the_dashboard_groups_faults_across_hunts_and_warns_of_other_libraries(self):
        a = fixture_folder(self.root, "misplaced", others=("content",), name="a")
        b = fixture_folder(self.root, "content", sha="2" * 64, name="b")
        report_html.write(os.path.join(a, "cases", "1-misplaced"))
        path = os.path.join(self.root, report_html.INDEX)
        report_html.index([a, b], path)
        with open(path) as f:
            text = f.read()
        self.assertIn('2 hunts: <span class="kind">2 distinct faults</span>', text)
        self.assertIn("warning: libraries differ: these hunts tested 2 libraries", text)
        row = text[text.index("<code>content never handed back</code>"):]
        row = row[:row.index("</tr>")]
        self.assertIn(">2: ", row)  # seen in both hunts
        self.assertIn("111111111111, 222222222222", row)
        self.assertIn('href="a/cases/1-misplaced/report.html"', text)  # a best case's page


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.root = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.root)

    def test_merge_writes_the_index_into_out_and_junit_per_folder(self):
        a, b = fixture_folder(self.root), none_folder(self.root)
        out, xml = os.path.join(self.root, "pages"), os.path.join(self.root, "j.xml")
        r = hunt_util.hunt(["--merge", a, b, "--out", out, "--junit", xml])
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(f"page: {os.path.join(out, report_html.INDEX)}", r.stderr)
        self.assertTrue(os.path.isfile(os.path.join(a, report_html.PAGE)))
        self.assertEqual(len(ET.parse(xml).getroot().findall("./testsuite/testcase")), 2)

    def test_html_rebuilds_a_folder_and_refuses_one_without_a_report(self):
        d = none_folder(self.root)
        r = hunt_util.hunt(["--html", d])
        self.assertEqual((r.returncode, r.stdout), (0, os.path.join(d, report_html.PAGE) + "\n"))
        r = hunt_util.hunt(["--html", self.root])
        self.assertEqual(r.returncode, 2)
        self.assertIn("no report.txt", r.stderr)
        r = hunt_util.hunt(["--html", d, "--seed", "1"])
        self.assertEqual(r.returncode, 2)
        self.assertIn("--html takes only folders", r.stderr)


class JUnit(unittest.TestCase):
    def test_one_case_per_fault_failed_with_its_finding_and_case(self):
        root = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, root)
        a, b = fixture_folder(root, others=("content",)), none_folder(root)
        path = os.path.join(root, "junit.xml")
        junit.write(path, [a, b])
        doc = ET.parse(path).getroot()
        self.assertEqual(doc.tag, "testsuites")
        self.assertEqual((doc.get("tests"), doc.get("failures")), ("3", "2"))
        cases = doc.findall("./testsuite/testcase")
        self.assertEqual([c.get("name") for c in cases],
                         ["1-misplaced: misplaced right 1", "2-content: content never handed back",
                          "hunt-none"])
        failure = cases[0].find("failure")
        self.assertEqual(failure.get("type"), "misplaced")
        self.assertTrue(failure.get("message").startswith("misplaced: the overlay covers "))
        self.assertIn(f"report: {os.path.join(a, 'report.txt')}", failure.text)
        second = cases[1].find("failure")
        self.assertEqual(second.get("message"),
                         "content: the overlay shows an image the program never handed back")
        self.assertIn("case cases/2-content: 9 of 10 runs", second.text)
        self.assertIsNone(cases[2].find("failure"))
        self.assertEqual(cases[2].get("time"), "60.0")


if __name__ == "__main__":
    unittest.main()
