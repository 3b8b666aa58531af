"""End-to-end: the real program, headless, driven by input scripts."""
import shutil
import subprocess
import unittest

from harness import KEY, PROGRAM, ProgramTest, is_grey, run

W, H = 1024, 768
FRAME = (W // 8, H // 4, W // 2, H // 2)  # shell position: x, y, cx, cy
BORDER = 2                                 # the program sets a 2 x 2 border


def start_rect(r):
    """The client rectangle of the first placement after the border change."""
    ok = [s for s in r.setups() if s[4] == 0]
    return ok[0][:4]


def noise_covers(testcase, img, rect):
    x, y, cx, cy = rect
    inside = img.region(x, y, cx, cy)
    testcase.assertTrue(all(is_grey(p) for p in inside), "non-grey pixel inside the client")
    testcase.assertGreater(len(set(inside)), 64, "the client shows no noise")
    # No run of key-coloured pixels: the overlay hides the whole key colour.
    for j in range(y, y + cy, 7):
        row = img.region(x, j, cx, 1)
        run_len = 0
        for p in row:
            run_len = run_len + 1 if p == KEY else 0
            testcase.assertLess(run_len, 4, f"key colour left visible in row {j}")
    # The ring just outside the client is the frame, not noise.
    for ring in (img.region(x - 1, y, 1, cy), img.region(x + cx, y, 1, cy),
                 img.region(x, y - 1, cx, 1)):
        testcase.assertLessEqual(len(set(ring)), 4, "noise outside the client")


class NormalRun(ProgramTest):
    def test_overlay_covers_the_client_and_close_request_ends_cleanly(self):
        r = run("sync\nmove 5 5\nwait 200\nsync\nsnapshot shot.png\n")  # end of script: close
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        fx, fy, fcx, fcy = FRAME
        x, y, cx, cy = start_rect(r)
        self.assertEqual((x, y, cx), (fx + BORDER, fy + BORDER, fcx - 2 * BORDER))
        self.assertLess(cy, fcy - 2 * BORDER)  # the title bar takes the rest
        img = r.snapshot("shot.png")
        self.assertEqual((img.width, img.height), (W, H))
        noise_covers(self, img, (x, y, cx, cy))
        self.assertTrue(r.trace.named("DRIXVOutOverlayDisplay"), "no frame was displayed")
        self.assertWorkerEndedBeforeClose(r)
        # Every successful setup is followed by the colour key.
        calls = r.trace.calls
        for i, c in enumerate(calls):
            if c.name == "DRIXVOutSetup" and c.result == "0":
                nxt = next(d for d in calls[i + 1:] if d.thread == c.thread)
                self.assertEqual((nxt.name, nxt.args), ("DRIXVOutSetAttribute", ["6", "526344"]))

    def test_alt_f4_closes(self):
        # The script would wait ten minutes more: only the key can end the run
        # within the harness's timeout.
        r = run("sync\nkey alt+f4\nwait 600000\n")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertWorkerEndedBeforeClose(r)


class Exports(ProgramTest):
    @unittest.skipUnless(shutil.which("nm"), "no nm")
    def test_window_procedure_is_in_the_dynamic_symbol_table(self):
        # What dlsym on the executable's own handle finds.
        out = subprocess.run(["nm", "-D", "--defined-only", PROGRAM], capture_output=True,
                             text=True, check=True).stdout
        self.assertIn(" T WndProc", out)

    def test_icon_resource_shows_in_the_system_menu_button(self):
        r = run("sync\nmove 5 5\nwait 100\nsync\nsnapshot icon.png\n")
        img = r.snapshot("icon.png")
        x, y, cx, cy = start_rect(r)
        fx, fy, fcx, fcy = FRAME
        button = img.region(fx + BORDER, y + cy, 16, fy + fcy - BORDER - (y + cy))
        self.assertIn((0, 0, 255), button)      # the icon's pure blue
        self.assertIn((255, 255, 255), button)  # and its white


class DragAndResize(ProgramTest):
    def test_drag_on_client_moves_frame_and_overlay_follows(self):
        first = run("sync\n")
        x, y, cx, cy = start_rect(first)
        px, py = x + cx // 2, y + cy // 2
        steps = [(20 * i, -10 * i) for i in range(1, 9)]
        script = f"sync\nmove {px} {py}\ndown 1\n"
        for dx, dy in steps:
            script += f"move {px + dx} {py + dy}\nsync\n"
        script += "up 1\nsync\nmove 5 5\nwait 100\nsync\nsnapshot drag.png\n"
        r = run(script)
        self.assertEqual(r.status, 0, r.stderr)
        expected = [(x + dx, y + dy, cx, cy) for dx, dy in steps]
        seen = []
        for s in r.setups():
            self.assertEqual(s[4], 0)
            if s[:4] != (seen[-1] if seen else None) and s[:4] != (x, y, cx, cy):
                seen.append(s[:4])
        self.assertEqual(seen, expected)
        noise_covers(self, r.snapshot("drag.png"), expected[-1])

    def test_drag_on_title_bar_moves_frame(self):
        first = run("sync\n")
        x, y, cx, cy = start_rect(first)
        fx, fy, fcx, fcy = FRAME
        title_y = (y + cy + fy + fcy - BORDER) // 2  # between client top and frame top
        px = fx + fcx // 2
        r = run(f"sync\nmove {px} {title_y}\ndown 1\nmove {px - 30} {title_y - 40}\nsync\n"
                f"move {px - 60} {title_y - 80}\nsync\nup 1\nsync\n")
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.setups()[-1][:4], (x - 60, y - 80, cx, cy))

    def test_resize_from_lower_right_corner_lays_out_again(self):
        first = run("sync\n")
        x, y, cx, cy = start_rect(first)
        fx, fy, fcx, fcy = FRAME
        corner = (fx + fcx - 1, fy)
        script = (f"sync\nmove {corner[0]} {corner[1]}\ndown 1\n"
                  f"move {corner[0] + 40} {corner[1] - 30}\nsync\n"
                  f"move {corner[0] + 100} {corner[1] - 60}\nsync\nup 1\nsync\n"
                  "move 5 5\nwait 100\nsync\nsnapshot size.png\n")
        r = run(script)
        self.assertEqual(r.status, 0, r.stderr)
        want = (x, y - 60, cx + 100, cy + 60)
        self.assertEqual(r.setups()[-1][:4], want)
        noise_covers(self, r.snapshot("size.png"), want)
        self.assertTrue(any(c.name == "DRIXVOutSetup" and c.ints()[2] == cx + 40
                            for c in r.trace.calls), "no placement at the intermediate size")


class StartupFailures(ProgramTest):
    CASES = [
        # PM_FAIL, box text, calls released after the failure, in order
        ("WinInitialize", "Initialization error", ["DRIXVOutClose"]),
        ("WinCreateMsgQueue", "Error creating messege queue", ["WinTerminate", "DRIXVOutClose"]),
        ("WinRegisterClass", "Error registering main window",
         ["WinDestroyMsgQueue", "WinTerminate", "DRIXVOutClose"]),
        ("WinCreateStdWindow", "Error creating main window",
         ["WinDestroyMsgQueue", "WinTerminate", "DRIXVOutClose"]),
    ]

    def test_each_windowing_failure(self):
        for call, text, released in self.CASES:
            with self.subTest(call=call):
                r = run("wait 100\nkey enter\n", env={"PM_FAIL": call})
                self.assertEqual(r.status, 255)  # main returned -1
                self.assertIn(f"Error: {text}", r.stderr)
                self.assertEqual(r.stdout, "")
                names = r.trace.names()
                failed = names.index(call)
                box = names.index("WinMessageBox", failed)
                self.assertEqual(r.trace.calls[box].args[2], f'"{text}"')
                self.assertEqual(r.trace.calls[box].args[3], '"Error"')
                self.assertEqual(names[box + 1:], released)

    def test_worker_that_cannot_start_goes_unreported(self):
        r = run("sync\n", env={"PM_FAIL": "_beginthread"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.trace.first("_beginthread").result, "-1")
        self.assertEqual(r.trace.named("DRIXVOutStartOverlay"), [])
        self.assertEqual(r.trace.names()[-1], "DRIXVOutClose")  # no wait for a thread

    def test_library_init_failure_makes_no_windowing_call(self):
        r = run("wait 100\n", env={"DRIXOV_FAULTS": "init"})
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, "error initing\n")
        names = r.trace.names()
        self.assertEqual([n for n in names if n.startswith(("Win", "Gpi"))], [])
        self.assertNotIn("DRIXVOutClose", names)


class Settings(ProgramTest):
    """The one settings rule, seen from the real program: a bad value stops it
    before its code runs; empty values are unset; it takes no arguments."""

    def test_bad_value_stops_before_the_program_runs(self):
        for name, value, line in (
                ("DRIXOV_FAULTS", "bogus", 'DRIXOV_FAULTS=bogus: unknown item "bogus"; a comma '
                 "list of init, setup, setup=N (N >= 1), start"),
                ("DRIXOV_WATCHDOG_MS", "abc", "DRIXOV_WATCHDOG_MS=abc: not a whole number; a "
                 "whole number of milliseconds 1 to 2147483647"),
                ("PM_CHECKS", "yes", "PM_CHECKS=yes: neither 0 nor 1; 0 or 1"),
                ("PM_PROCTYPE", "-1", "PM_PROCTYPE=-1: negative; a whole number 0 to "
                 "4294967295, e.g. 2 or 3")):
            with self.subTest(name=name):
                r = run("sync\n", env={name: value})
                self.assertEqual(r.status, 2, r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertEqual(r.stderr, "pmdisplay: " + line + "\n")
                self.assertFalse(r.trace and r.trace.calls, "program code ran")

    def test_empty_values_mean_unset(self):
        names = [l.split()[0] for l in self.help_text().splitlines()
                 if l.startswith("  ") and l.split()[0].isupper()]
        self.assertIn("DRIXOV_WATCHDOG_MS", names)
        env = {n: "" for n in names if n not in ("PM_DISPLAY", "PM_SCRIPT", "PM_TRACE",
                                                  "PM_SCREEN")}
        r = run("sync\nkey alt+f4\n", env=env)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def help_text(self):
        p = subprocess.run([PROGRAM, "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        return p.stdout

    def test_help_names_the_program_its_settings_and_the_readme(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                p = subprocess.run([PROGRAM, flag], capture_output=True, text=True, timeout=60)
                self.assertEqual(p.returncode, 0)
                self.assertTrue(p.stdout.startswith("drixovtest: the DRIX Overlay hang testcase."))
                self.assertRegex(p.stdout, r"DRIXOV_WATCHDOG_MS .*\n.*default: 2000\n")
                self.assertRegex(p.stdout, r"PM_SCREEN .*\n.*default: 1024x768\n")
                self.assertRegex(p.stdout, r"\nREADME: /.*README.md\n$")
                self.assertEqual(p.stderr, "")

    def test_other_arguments_get_one_line_and_are_ignored(self):
        r = run("sync\nkey alt+f4\n", args=["--verbose", "x"])
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "drixovtest: takes no arguments (ignoring --verbose and the "
                                   "rest); --help lists its settings\n")
        self.assertTrue(r.trace.calls)


class ProcessType(ProgramTest):
    def test_types(self):
        for ptype, queue_ok in (("2", True), ("3", True), ("0", False)):
            with self.subTest(type=ptype):
                r = run("sync\nkey enter\n", env={"PM_PROCTYPE": ptype})
                q = r.trace.first("WinCreateMsgQueue")
                self.assertEqual(q.result != "0x0", queue_ok)
                if queue_ok:
                    self.assertEqual(r.status, 0, r.stderr)
                else:
                    self.assertEqual(r.status, 255)
                    self.assertIn("Error: Error creating messege queue", r.stderr)


class PointerLevel(ProgramTest):
    def test_show_mouse(self):
        for level, calls, line in (("0", 0, False), ("3", 3, False), ("1000", 100, True)):
            with self.subTest(level=level):
                r = run("sync\n", env={"PM_POINTERLEVEL": level})
                self.assertEqual(r.status, 0, r.stderr)
                self.assertEqual(len(r.trace.named("WinShowPointer")), calls)
                sleeps = [c for c in r.trace.named("DosSleep") if c.thread == 1]
                self.assertEqual(len(sleeps), calls)
                self.assertEqual(r.stdout, "Your mouse driver is suxx\n" if line else "")


class LibraryFaults(ProgramTest):
    def test_start_always_null(self):
        r = run("sync\nwait 300\n", env={"DRIXOV_FAULTS": "start"})
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.trace.named("DRIXVOutOverlayDisplay"), [])
        self.assertGreater(len(r.trace.named("DRIXVOutStartOverlay")), 5)
        self.assertWorkerEndedBeforeClose(r)

    def test_every_setup_fails(self):
        r = run("sync\nmove 5 5\nwait 100\nsync\nsnapshot fail.png\n",
                env={"DRIXOV_FAULTS": "setup"})
        self.assertEqual(r.status, 0, r.stderr)
        setups = r.setups()
        self.assertTrue(setups)
        self.assertTrue(all(s[4] != 0 for s in setups))
        self.assertEqual(r.stdout, "error setup\n" * len(setups))
        self.assertEqual(r.trace.named("DRIXVOutSetAttribute"), [])
        # The frame still lays out all its controls: the client, painted in the
        # key colour with no overlay over it, fills its rectangle.
        x, y, cx, cy = setups[-1][:4]
        img = r.snapshot("fail.png")
        self.assertEqual(set(img.region(x, y, cx, cy)), {KEY})
        self.assertNotEqual(img.at(x, y + cy), KEY)  # the title bar above it

    def test_one_failed_setup_then_recovery(self):
        # The first placement (the border change) fails; a drag places again.
        px, py = FRAME[0] + FRAME[2] // 2, FRAME[1] + FRAME[3] // 2
        r = run(f"sync\nmove {px} {py}\ndown 1\nmove {px + 20} {py}\nsync\nup 1\nsync\n",
                env={"DRIXOV_FAULTS": "setup=1"})
        self.assertEqual(r.status, 0, r.stderr)
        setups = r.setups()
        self.assertNotEqual(setups[0][4], 0)
        self.assertEqual(r.stdout, "error setup\n")
        self.assertTrue(any(s[4] == 0 for s in setups[1:]))


if __name__ == "__main__":
    unittest.main()
