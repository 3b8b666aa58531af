"""End-to-end under a real X server: the host window, real pointer and key
input from xdotool, a screenshot of the X server."""
import os
import re
import subprocess
import time
import unittest

import harness
from harness import PROGRAM, BIN, ProgramTest, Trace, is_grey
from xserver import XServer, tools_missing

W, H = 800, 600
TITLE = "DRIX Overlay hang testcase"


@unittest.skipIf(tools_missing(), f"missing: {tools_missing()}")
class HostWindow(ProgramTest):
    def setUp(self):
        self.x = XServer()
        self.workdir = harness.tempdir("drixx11_")
        self.trace_path = os.path.join(self.workdir, "trace.txt")
        env = {k: v for k, v in self.x.env.items() if not k.startswith(("PM_", "DRIXOV_"))}
        env.update(PM_DISPLAY="window", PM_SCREEN=f"{W}x{H}", PM_TRACE=self.trace_path)
        # No UTF-8 locale, as on a new machine: the title must reach the window list anyway.
        env.update(LC_ALL="C", LANG="C")
        self.proc = subprocess.Popen([PROGRAM], env=env, cwd=self.workdir,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.win = self.x.find_window(TITLE)
        gx, gy, gw, gh = self.x.geometry(self.win)
        self.origin, self.scale = (gx, gy), (gw / W, gh / H)

    def tearDown(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.x.close()

    def trace(self):
        with open(self.trace_path) as f:
            text = f.read()
        # The program may be writing a line right now: use whole lines only.
        return Trace(text[:text.rfind("\n") + 1])

    def last_setup(self):
        s = self.trace().named("DRIXVOutSetup")
        return tuple(s[-1].ints()[:4]) if s else None

    def wait_setup(self, want=None, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            s = self.last_setup()
            if s and (want is None or s == want):
                return s
            time.sleep(0.05)
        self.fail(f"last setup {self.last_setup()}, wanted {want}")

    def window_point(self, x, y):
        """Desktop point -> coordinates inside the host window."""
        return int((x + 0.5) * self.scale[0]), int((H - 1 - y + 0.5) * self.scale[1])

    def drag(self, start, end, steps=8):
        self.x.xdotool("mousemove", "--window", self.win, *self.window_point(*start))
        time.sleep(0.1)
        self.x.xdotool("mousedown", "1")
        for i in range(1, steps + 1):
            p = (start[0] + (end[0] - start[0]) * i // steps,
                 start[1] + (end[1] - start[1]) * i // steps)
            self.x.xdotool("mousemove", "--window", self.win, *self.window_point(*p))
            time.sleep(0.05)
        self.x.xdotool("mouseup", "1")

    def finish(self, timeout=20):
        out, err = self.proc.communicate(timeout=timeout)
        return self.proc.returncode, out, err

    def test_live_title_reaches_the_window_list_in_utf8_and_ascii(self):
        time.sleep(2.5)  # the figures are updated once a second
        out = subprocess.run(["xprop", "-id", self.win, "-notype", "_NET_WM_NAME", "WM_NAME"],
                             env=dict(self.x.env, LC_ALL="C.UTF-8"), capture_output=True,
                             timeout=30).stdout.decode()
        utf8 = re.search(r'^_NET_WM_NAME = "(.*)"$', out, re.M)
        ascii = re.search(r'^WM_NAME = "(.*)"$', out, re.M)
        self.assertTrue(utf8 and ascii, out)
        self.assertRegex(utf8.group(1),
                         f"^{TITLE} \u2014 \\d+ fps \u00b7 \\d+ setups/s \u00b7 \\d+ Hz$")
        self.assertRegex(ascii.group(1), f"^{TITLE} - \\d+ fps \\| \\d+ setups/s \\| \\d+ Hz$")

    def test_drag_resize_screenshot_and_alt_f4(self):
        x, y, cx, cy = self.wait_setup()
        fx, fy, fcx, fcy = W // 8, H // 4, W // 2, H // 2

        # By the client: the grabbed point stays under the pointer.
        self.drag((x + cx // 2, y + cy // 2), (x + cx // 2 + 60, y + cy // 2 - 40))
        x, y = x + 60, y - 40
        fx, fy = fx + 60, fy - 40
        self.wait_setup((x, y, cx, cy))

        # By the title bar.
        title_y = (y + cy + fy + fcy) // 2
        self.drag((fx + fcx // 2, title_y), (fx + fcx // 2 - 100, title_y + 50))
        x, y, fx, fy = x - 100, y + 50, fx - 100, fy + 50
        self.wait_setup((x, y, cx, cy))

        # From the lower-right corner: 80 wider, 30 taller.
        self.drag((fx + fcx - 1, fy), (fx + fcx - 1 + 80, fy - 30))
        y, cx, cy = y - 30, cx + 80, cy + 30
        self.wait_setup((x, y, cx, cy))

        # The X server's own picture shows the noise over the client.
        self.x.xdotool("mousemove", "--window", self.win, 2, 2)
        time.sleep(0.5)
        shot = self.x.screenshot(os.path.join(self.workdir, "root.png"))
        gx, gy = self.origin
        inside = []
        for j in range(y + 4, y + cy - 4, 9):
            for i in range(x + 4, x + cx - 4, 9):
                wx, wy = self.window_point(i, j)
                inside.append(shot.rows[gy + wy][3 * (gx + wx):3 * (gx + wx) + 3])
        inside = [tuple(p) for p in inside]
        self.assertTrue(all(is_grey(p) for p in inside), "client not grey")
        self.assertGreater(len(set(inside)), 64, "no noise over the client")

        self.x.xdotool("key", "alt+F4")
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.assertWorkerEndedBeforeClose(self.run_result())

    def test_host_close_request(self):
        self.wait_setup()
        subprocess.run([os.path.join(BIN, "xclose"), self.win], env=self.x.env, check=True)
        status, out, err = self.finish()
        self.assertEqual(status, 0, err)
        self.assertWorkerEndedBeforeClose(self.run_result())

    def run_result(self):
        class R:
            pass
        r = R()
        r.trace = self.trace()
        return r


if __name__ == "__main__":
    unittest.main()
