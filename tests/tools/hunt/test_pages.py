"""What the hunt writes for people and CI, from small fixture folders: the
timed trace's reader (a killed run's file), the timeline, report.html (its
links and pictures relative and present), hunts.html, and the JUnit XML."""
import html
import json
import os
import shlex
import shutil
import struct
import unittest
import xml.etree.ElementTree as ET
import zlib
from html.parser import HTMLParser

import hunt_util
from hunt_lib import junit, pages, report_html, timeline
from hunt_lib import trace_events as te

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
        flying = timeline.in_flight(
            ["thread 1 (tid 10): in DRIXVOutSetup(1, 2, 3, 4, 1, 0, 0, 640, 480) for 0.30 s, "
             "3 call(s) returned"])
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


def fixture_folder(root, kind="misplaced"):
    """A hunt folder as tools/hunt leaves it after a finding."""
    d = os.path.join(root, f"hunt {kind}")  # a space: links must be escaped
    run = os.path.join(d, "session-run")
    os.makedirs(run)
    write_png(os.path.join(run, f"findings.txt.1-{kind}.png"), 320, 240)
    detail = {"misplaced": "the overlay covers (101, 20) 100 x 80 but the client's key-coloured "
                           "area is (100, 20) 100 x 80, 3 refreshes after it settled",
              "content": "the overlay shows an image the program never handed back"}[kind]
    evidence = {"misplaced": ["key-coloured area (the client): (100, 20) 100 x 80",
                              "overlay shown at: (101, 20) 100 x 80 (plane placement (101, 20) "
                              "100 x 80)", "requested placements, newest first:",
                              "  (100, 20) 100 x 80"],
                "content": []}[kind]
    # The picture as the program named it: in the run's work folder, now gone.
    evidence.append(f"picture: /tmp/gone/work/run-7/findings.txt.1-{kind}.png")
    finding = [f"1000 {kind} {detail}"] + ["  " + l for l in evidence]
    with open(os.path.join(run, "findings.txt"), "w") as f:
        f.write("\n".join(finding) + "\n")
    with open(os.path.join(run, "trace.json"), "w") as f:
        f.write(trace_text(FIXTURE))
    with open(os.path.join(d, "repro.script"), "w") as f:
        f.write("# the shrunk case\nmove 150 60\ndown 1\nwait 20\nup 1\n")
    for name in ("session.script", "replay.sh"):
        with open(os.path.join(d, name), "w") as f:
            f.write("# x\n")
    with open(os.path.join(d, "report.txt"), "w") as f:
        f.write("\n".join([f"finding: {kind}", *finding, "reproduced 9 of 10 runs", "seed: 5",
                           "replay: cd x && bin/drixovtest", "runs: 12", "seeds: 5..17",
                           "elapsed: 7.5 s", "library: /lib/libdrixov.so",
                           "found: 2026-01-01T00:00:00Z (after 2.0 s)", "end of report"]) + "\n")
    return d


def none_folder(root):
    d = os.path.join(root, "hunt-none")
    os.makedirs(d)
    with open(os.path.join(d, "report.txt"), "w") as f:
        f.write("finding: none\nno finding in 40 runs over 60 s\nseed: 3\nruns: 40\n"
                "seeds: 3..45\nelapsed: 60.0 s\nscreen: 1024x768\nend of report\n")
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
        self.assertEqual(len(imgs), 4, imgs)  # expected, shown, two close-ups
        self.assertEqual(set(imgs), {"session-run/findings.txt.1-misplaced.png"})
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

    def test_lines_before_the_finding_are_kept_as_the_cases_notes(self):
        d = fixture_folder(self.root)
        path = os.path.join(d, "report.txt")
        with open(path) as f:
            lines = f.read().splitlines()
        lines.insert(1, "the case shows it in 6 of 10 runs, below the 9 of 10 asked for")
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        r = report_html.read(d)
        self.assertTrue(r.finding.startswith("1000 misplaced the overlay covers"))
        self.assertEqual(len(r.evidence), 5)
        self.assertIn('<p class="rate low">the case shows it in 6 of 10 runs',
                      report_html.render(d))

    def test_content_shows_both_halves_with_captions(self):
        text = report_html.render(fixture_folder(self.root, "content"))
        self.assertIn("<b>shown</b> by the plane", text)
        self.assertIn("<b>last handed back</b> by the program", text)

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
        self.assertEqual(len([r for r in p.refs if r[0] == "a"]), 2)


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
    def test_one_case_per_hunt_failed_with_the_finding_and_report(self):
        root = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, root)
        a, b = fixture_folder(root), none_folder(root)
        path = os.path.join(root, "junit.xml")
        junit.write(path, [a, b])
        doc = ET.parse(path).getroot()
        self.assertEqual(doc.tag, "testsuites")
        self.assertEqual((doc.get("tests"), doc.get("failures")), ("2", "1"))
        cases = doc.findall("./testsuite/testcase")
        self.assertEqual([c.get("name") for c in cases], ["hunt misplaced", "hunt-none"])
        failure = cases[0].find("failure")
        self.assertEqual(failure.get("type"), "misplaced")
        self.assertTrue(failure.get("message").startswith("misplaced: the overlay covers "))
        self.assertIn(f"report: {os.path.join(a, 'report.txt')}", failure.text)
        self.assertIsNone(cases[1].find("failure"))
        self.assertEqual(cases[1].get("time"), "60.0")


if __name__ == "__main__":
    unittest.main()
