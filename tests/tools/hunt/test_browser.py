"""report.html in a real browser (headless Chromium, Debian's `chromium`):
a hunt of the misplaced build, its page rendered to a PNG, and a copy of the
page with a check added that every picture loaded (naturalWidth) once the
page had loaded; then the page of each kind of finding the faulty builds
make, built from a small recorded folder, checked the same way for what a
person sees: nothing wider than its card, the pictures and close-ups there
for the kinds about the picture, and a legend naming only what the timeline
draws. Skipped, saying so, without chromium.

DRIX_PAGE_PNG=file keeps the hunt's rendered PNG, DRIX_PAGE_PNGS=folder
each kind's (for a person to look at)."""
import json
import os
import re
import shutil
import struct
import subprocess
import unittest

import faulty_builds
import hunt_util
import test_pages
from hunt_lib import report_html

FAULTY = os.path.join(hunt_util.BIN, "..", "faulty")
CHECK = """<script>
window.addEventListener("load", () => {
  const broken = [...document.images].filter(i => !i.complete || i.naturalWidth === 0)
                                     .map(i => i.getAttribute("src"));
  const mark = document.createElement("div");
  mark.id = "picture-check";
  mark.textContent = broken.length ? "PICTURES BROKEN " + broken.join(" ")
                                   : "PICTURES OK " + document.images.length;
  document.body.appendChild(mark);
});
</script>"""


# Writes what the page shows into div#page-check as JSON, once it has loaded.
PAGE_CHECK = """<script>
window.addEventListener("load", () => {
  const name = el => el.tagName.toLowerCase() + (el.className && el.className.baseVal === undefined
      ? "." + el.className : "") + " '" + (el.textContent || "").trim().slice(0, 40) + "'";
  const clipped = el => { for (let p = el.parentElement; p; p = p.parentElement) {
      if (p instanceof SVGElement || getComputedStyle(p).overflowX !== "visible") return true; }
    return false; };
  const out = {wider: [], broken: [], images: [], closeups: [], undrawn: [], legend: 0};
  if (document.documentElement.scrollWidth > window.innerWidth)
    out.wider.push("the page " + document.documentElement.scrollWidth + " > " + window.innerWidth);
  for (const card of document.querySelectorAll("section")) {
    const edge = card.getBoundingClientRect().right + 0.5;
    for (const el of card.querySelectorAll("*")) {
      const r = el.getBoundingClientRect();
      const outer = el.parentElement === card ? 0 : el.parentElement.getBoundingClientRect().right;
      if (r.width > 0 && r.right > edge && outer <= edge && !clipped(el))
        out.wider.push(name(el) + " ends at " + r.right.toFixed(1) + ", its card at " + edge);
    }
    const drawn = new Set();
    for (const el of card.querySelectorAll("svg.timeline *"))
      for (const a of ["fill", "stroke"]) if (el.getAttribute(a)) drawn.add(el.getAttribute(a));
    for (const i of card.querySelectorAll(".legend i")) {
      out.legend++;
      const colour = i.getAttribute("style").replace(/^background:/, "");
      if (!drawn.has(colour)) out.undrawn.push(i.parentElement.textContent + " " + colour);
    }
  }
  for (const img of document.images) {
    if (!img.complete || img.naturalWidth === 0) out.broken.push(img.getAttribute("src"));
    else out.images.push(img.getAttribute("src"));
  }
  for (const f of document.querySelectorAll("figure.closeup")) {
    const r = f.querySelector("svg").getBoundingClientRect();
    out.closeups.push({href: f.querySelector("image").getAttribute("href"), width: r.width,
                       caption: f.querySelector("figcaption").textContent});
  }
  const mark = document.createElement("div");
  mark.id = "page-check";
  mark.textContent = JSON.stringify(out);
  document.body.appendChild(mark);
});
</script>"""
# The kinds whose page holds the picture side by side with close-ups, and
# those with one picture.
PAIRED = ("misplaced", "torn", "key")
ONE_PICTURE = ("frozen", "content")


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def browse(browser, profile, *args, timeout=120):
    cmd = [browser, "--headless", "--disable-gpu", "--no-first-run",
           "--disable-background-networking", "--disable-component-update", "--disable-sync",
           "--hide-scrollbars", f"--user-data-dir={profile}", "--virtual-time-budget=10000"]
    if os.geteuid() == 0:
        cmd.append("--no-sandbox")  # Chromium refuses to run as root otherwise
    return subprocess.run(cmd + list(args), capture_output=True, text=True, timeout=timeout)


def screenshot(test, browser, profile, page, png, size):
    """Renders page to the PNG png on a window of size (w, h)."""
    shot = browse(browser, profile, f"--screenshot={png}", f"--window-size={size[0]},{size[1]}",
                  "file://" + page)
    test.assertTrue(os.path.isfile(png), shot.stderr[-2000:])
    with open(png, "rb") as f:
        head = f.read(24)
    test.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
    test.assertEqual(struct.unpack(">II", head[16:24]), size)


class Browser(unittest.TestCase):
    def test_a_faulty_builds_page_loads_with_its_pictures(self):
        browser = chromium()
        if browser is None:
            self.skipTest("chromium not installed (tools/install-deps.sh test installs it): "
                          "the page is not checked in a browser")
        library = os.path.join(FAULTY, "misplaced", "libdrixov.so")
        if not os.path.isfile(library):
            self.skipTest(f"no faulty build {library}")
        root = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, root)
        out = os.path.join(root, "hunt")
        r = hunt_util.hunt(["--library", library, "--seconds", "20", "--jobs", "2",
                            "--seed", "1", "--out", out])
        self.assertEqual(r.returncode, 1, r.stderr[-2000:])
        page = os.path.join(out, report_html.PAGE)
        self.assertTrue(os.path.isfile(page), r.stderr[-2000:])
        # Moved first: nothing on the page may point at where it was made.
        moved = os.path.join(root, "moved hunt")
        shutil.move(out, moved)
        page = os.path.join(moved, report_html.PAGE)
        with open(page) as f:
            text = f.read()
        self.assertGreaterEqual(len(re.findall(r"<img ", text)), 2, "the expected and the shown")

        checked = os.path.join(moved, ".picture-check.html")
        with open(checked, "w") as f:
            f.write(text.replace("</body>", CHECK + "</body>"))
        dom = browse(browser, os.path.join(root, "profile"), "--dump-dom",
                     "file://" + checked)
        m = re.search(r'<div id="picture-check">([^<]*)</div>', dom.stdout)
        self.assertIsNotNone(m, f"the page did not load: {dom.stderr[-2000:]}")
        self.assertTrue(m.group(1).startswith("PICTURES OK "), m.group(1))
        self.assertGreaterEqual(int(m.group(1).split()[-1]), 2)

        png = os.environ.get("DRIX_PAGE_PNG") or os.path.join(root, "page.png")
        screenshot(self, browser, os.path.join(root, "profile"), page, png, (1200, 2000))



class PageOfEachKind(unittest.TestCase):
    """Each kind of finding the faulty builds make, its page from a recorded
    folder (its record, picture and timed trace), as Chromium lays it out
    on a wide and on a narrow window."""

    def test_each_kinds_page_renders_within_its_cards(self):
        browser = chromium()
        if browser is None:
            self.skipTest("chromium not installed (tools/install-deps.sh test installs it): "
                          "the pages are not checked in a browser")
        kinds = sorted({k for b in faulty_builds.BUILDS.values() for k in b.kinds})
        root = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, root)
        keep = os.environ.get("DRIX_PAGE_PNGS")
        if keep:
            os.makedirs(keep, exist_ok=True)
        for kind in kinds:
            self.assertIn(kind, test_pages.RECORDS, f"no recorded {kind} finding to build a page of")
            d = test_pages.fixture_folder(root, kind)
            report_html.write(d)
            page = os.path.join(d, report_html.PAGE)
            checked = os.path.join(d, ".page-check.html")
            with open(page) as f:
                text = f.read()
            with open(checked, "w") as f:
                f.write(text.replace("</body>", PAGE_CHECK + "</body>"))
            for width in (1200, 760):
                with self.subTest(kind=kind, width=width):
                    dom = browse(browser, os.path.join(root, "profile"), "--dump-dom",
                                 f"--window-size={width},1600", "file://" + checked)
                    m = re.search(r'<div id="page-check">([^<]*)</div>', dom.stdout)
                    self.assertIsNotNone(m, f"the page did not load: {dom.stderr[-2000:]}")
                    seen = json.loads(m.group(1).replace("&quot;", '"').replace("&amp;", "&"))
                    self.maxDiff = None
                    self.assertEqual(seen["wider"], [])
                    self.assertEqual(seen["broken"], [])
                    self.assertEqual(seen["undrawn"], [])
                    self.assertGreater(seen["legend"], 0)
                    picture = f"session-run/findings.txt.1-{kind}.png"
                    if kind in PAIRED:
                        self.assertEqual(seen["images"], [picture] * 2)
                        self.assertGreater(len(seen["closeups"]), 0)
                        for c in seen["closeups"]:
                            self.assertEqual(c["href"], picture)
                            self.assertGreater(c["width"], 100)
                            self.assertIn("corner", c["caption"])
                    elif kind in ONE_PICTURE:
                        self.assertEqual((seen["images"], seen["closeups"]), ([picture], []))
                    else:
                        self.assertEqual((seen["images"], seen["closeups"]), ([], []))
            with self.subTest(kind=kind, shot=True):
                png = os.path.join(keep, f"{kind}.png") if keep else os.path.join(d, "page.png")
                screenshot(self, browser, os.path.join(root, "profile"), page, png, (1200, 1600))


if __name__ == "__main__":
    unittest.main()
