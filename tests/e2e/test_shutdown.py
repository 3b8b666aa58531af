"""Shutdown always ends. A program whose main thread is stuck after the first
close request (before taking it, joining its worker, inside DRIXVOutClose) is
ended by a second close request of any kind, with status 3 and one line,
after its hang has been reported, once; an
error box nobody can answer headless is answered at once."""
import os
import shutil
import signal
import subprocess
import time
import unittest

import harness

STUCK_LIB = os.path.join(harness.BIN, "..", "stuck", "libdrixov.so")

# Drags the client area (the first placement change), then asks to close.
DRAG_THEN_CLOSE = """
wait 300
move 384 384
down 1
move 392 390
wait 50
move 400 396
up 1
wait 200
close
"""

# Where the main thread is stuck once it has the first close (STUCK_AT of the
# stand-in library): the call the ending line's report names for thread 1.
PLACES = {
    "setup": "DRIXVOutSetup",    # the first close is never taken
    "worker": "DosWaitThread",   # joining the worker, its window gone
    "close": "DRIXVOutClose",    # inside the library's close, its window gone
}
SECOND = ("script", "SIGINT", "SIGTERM")


def program_with_stuck_library():
    home = harness.tempdir("drixstuck_")
    program = os.path.join(home, "drixovtest")
    shutil.copy(harness.PROGRAM, program)
    shutil.copy(STUCK_LIB, os.path.join(home, "libdrixov.so"))
    return program


def wait_for_close(record, deadline):
    """Waits until the recording of the session holds the script's close."""
    while time.monotonic() < deadline:
        if os.path.exists(record):
            with open(record) as f:
                if any(line.strip() == "close" for line in f):
                    return True
        time.sleep(0.05)
    return False


@unittest.skipUnless(os.path.exists(STUCK_LIB), "no stuck stand-in library")
class SecondCloseEndsAStuckProgram(unittest.TestCase):
    def run_case(self, place, second):
        program = program_with_stuck_library()
        workdir = harness.tempdir("drixshut_")
        script = DRAG_THEN_CLOSE
        # A script's second close comes a second and a half after the first;
        # with a signal the script waits on (its end would be a close too).
        script += "wait 1500\nclose\n" if second == "script" else "wait 600000\n"
        script_path = os.path.join(workdir, "input.script")
        record = os.path.join(workdir, "record.script")
        with open(script_path, "w") as f:
            f.write(script)
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
        env.update({"PM_DISPLAY": "headless", "PM_SCRIPT": script_path, "PM_RECORD": record,
                    "PM_RECORD_SCRIPTED": "1", "STUCK_AT": place,
                    "LD_LIBRARY_PATH": os.path.abspath(harness.BIN)})
        proc = subprocess.Popen([program], cwd=workdir, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            if second != "script":
                self.assertTrue(wait_for_close(record, time.monotonic() + 60),
                                "the script's close never came")
                # Time for the program to take it and get stuck where it does.
                time.sleep(0.5)
                proc.send_signal(getattr(signal, second))
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        self.assertEqual(proc.returncode, 3, err)
        self.assertIn("pmsession: the program did not respond to the close request made ", err)
        self.assertIn(" and was asked again; ending it (status 3)\n", err)
        self.assertIn(f"pmsession:   thread 1: {PLACES[place]}\n", err)
        self.assertNotIn("ending now", err)
        # Not closing is one hang, reported before the second request ends it.
        self.assertEqual(err.count("pmchecks: finding: hang: "), 1, err)
        self.assertLess(err.index("pmchecks: finding: hang: "), err.index("ending it (status 3)"))

    def test_each_place_and_each_second_request(self):
        for place in PLACES:
            for second in SECOND:
                with self.subTest(place=place, second=second):
                    self.run_case(place, second)


class ErrorBoxHeadless(unittest.TestCase):
    def test_a_box_nobody_can_answer_is_answered_at_once(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
        for call in ("WinInitialize", "WinCreateMsgQueue", "WinRegisterClass",
                     "WinCreateStdWindow"):
            with self.subTest(call=call):
                env.update({"PM_DISPLAY": "headless", "PM_FAIL": call})
                r = subprocess.run([harness.PROGRAM], env=env, capture_output=True, text=True,
                                   timeout=60)
                self.assertEqual(r.returncode, 255, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 2, r.stderr)
                self.assertTrue(lines[0].startswith("Error: "), r.stderr)
                self.assertEqual(lines[1], "pmwin: headless without a script, nobody can "
                                           "answer the box; answered OK")


if __name__ == "__main__":
    unittest.main()
