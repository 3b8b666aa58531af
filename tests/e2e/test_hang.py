"""The real program with the deadlock build of the overlay library: its
main thread deadlocks on the first placement change while frames flow. The
desktop must go on presenting, the stand-in must say once that the program is
not responding, and a second close request must end the process (status 3)."""
import os
import shutil
import unittest

import harness

HANG_LIB = os.path.join(harness.BIN, "..", "faulty", "deadlock", "libdrixov.so")

# Drags the client area (the program hangs on the first move), keeps sending
# input for more than five seconds, then asks twice to close.
SCRIPT = """
wait 300
move 384 384
down 1
move 392 390
wait 50
move 400 396
wait 500
snapshot hung.png
""" + "".join(f"move {400 + i} 396\nwait 500\n" for i in range(13)) + """
close
wait 1200
snapshot still.png
close
"""


@unittest.skipUnless(os.path.exists(HANG_LIB), "no deadlock build of the library")
class HungProgram(unittest.TestCase):
    def test_not_responding_once_then_second_close_ends_it(self):
        # The program beside the deadlock library, so that DosLoadModule finds it;
        # the stand-in's libraries stay where they were built.
        home = harness.tempdir("drixhang_")
        program = os.path.join(home, "drixovtest")
        shutil.copy(harness.PROGRAM, program)
        shutil.copy(HANG_LIB, os.path.join(home, "libdrixov.so"))
        env = {"LD_LIBRARY_PATH": os.path.abspath(harness.BIN)}
        r = harness.run(SCRIPT, env=env, program=program)
        self.assertEqual(r.status, 3, r.stderr)
        self.assertIn("pmsession: the program did not respond to the close request", r.stderr)
        lines = [l for l in r.stderr.splitlines()
                 if l.startswith("pmsession: the program is not responding")]
        self.assertEqual(len(lines), 1, r.stderr)
        # With the last call each of the program's threads made.
        self.assertIn("pmsession:   thread 1: DRIXVOutSetup", r.stderr)
        self.assertIn("pmsession:   thread 2: DRIXVOutStartOverlay", r.stderr)
        # The main thread really was stuck in a placement change, and the
        # deadlock is one finding naming both threads.
        self.assertRegex(r.stderr, r"drixov watchdog: (DRIXVOutSetup|  also in flight: "
                                   r"DRIXVOutSetup on thread 1)")
        hangs = [l for l in r.stderr.splitlines() if l.startswith("pmchecks: finding: hang: ")]
        self.assertEqual(len(hangs), 1, r.stderr)
        self.assertRegex(hangs[0], r"deadlock: thread ([12]) waits for a lock held by thread "
                                   r"([12]), which waits for a lock held by thread \1$")
        # Snapshots taken while it hung: the scanout never waited for it.
        for name in ("hung.png", "still.png"):
            img = r.snapshot(name)
            self.assertEqual((img.width, img.height), (1024, 768))


if __name__ == "__main__":
    unittest.main()
