"""report.html in a real browser: a hunt of the misplaced build, its page
rendered by headless Chromium (Debian's `chromium`) to a PNG, and a copy of
the page with a check added that every picture loaded (naturalWidth) once
the page had loaded. Skipped, saying so, without chromium.

DRIX_PAGE_PNG=file keeps the rendered PNG (for a person to look at)."""
import os
import re
import shutil
import struct
import subprocess
import unittest

import hunt_util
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
        shot = browse(browser, os.path.join(root, "profile"), f"--screenshot={png}",
                      "--window-size=1200,2000", "file://" + page)
        self.assertTrue(os.path.isfile(png), shot.stderr[-2000:])
        with open(png, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (1200, 2000))


if __name__ == "__main__":
    unittest.main()
