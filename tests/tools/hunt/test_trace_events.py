"""The program's timed trace (PM_TRACE_EVENTS) as Perfetto and
chrome://tracing read it: a run that ends by itself leaves valid JSON, a
killed one every event it wrote, and the events carry what the report's
timeline draws."""
import json
import os
import shutil
import signal
import subprocess
import time
import unittest

import hunt_util
from hunt_lib import runner
from hunt_lib import trace_events as te

FAULTY = os.path.join(hunt_util.BIN, "..", "faulty")
# Drags the frame by its title bar, ending 237 pixels to the right: the
# client's x becomes odd, which the misplaced build places one off.
DRAG = "\n".join(["wait 600", "move 300 568", "down 1"]
                 + [f"move {300 + 4 * i} 568\nwait 10" for i in range(60)]
                 + ["move 537 568", "wait 20", "up 1", "wait 400", "close"]) + "\n"


class Trace(unittest.TestCase):
    def setUp(self):
        if not os.path.isfile(os.path.join(hunt_util.BIN, runner.PROGRAM)):
            self.skipTest(f"no program in {hunt_util.BIN}")
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir)
        self.script = os.path.join(self.dir, "drag.script")
        with open(self.script, "w") as f:
            f.write(DRAG)
        self.trace = os.path.join(self.dir, "trace.json")

    def start(self, program=None, **extra):
        env = hunt_util.clean_env(PM_DISPLAY="headless", PM_SCREEN="1024x768",
                                  PM_SCRIPT=self.script, PM_TRACE_EVENTS=self.trace, **extra)
        return subprocess.Popen([program or os.path.join(hunt_util.BIN, runner.PROGRAM)],
                                env=env, cwd=self.dir, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True)

    def test_a_run_that_ends_leaves_valid_json_with_every_kind_of_event(self):
        proc = self.start()
        _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        with open(self.trace) as f:
            events = json.load(f)["traceEvents"]  # complete as written: no repair needed
        for e in events:
            self.assertIn(e["ph"], ("M", "X", "i"), e)  # no slice left open
            self.assertEqual(e["pid"], 1)
            self.assertIsInstance(e["tid"], int)
            if e["ph"] != "M":
                self.assertIsInstance(e["ts"], (int, float))
        calls = [e for e in events if e["ph"] == "X"]
        self.assertTrue(all(e["dur"] >= 0 and e["name"].startswith("DRIXVOut") for e in calls))
        by_thread = {(e["tid"], e["name"]) for e in calls}
        self.assertIn((1, "DRIXVOutSetup"), by_thread)
        self.assertIn((2, "DRIXVOutStartOverlay"), by_thread)
        self.assertIn((2, "DRIXVOutOverlayDisplay"), by_thread)
        names = te.thread_names(events)
        self.assertEqual(names[1], "thread 1 (main)")
        self.assertEqual(names[2], "thread 2")
        self.assertIn(te.SCANOUT_TID, names)
        # Each requested placement is the Setup call's own arguments, just before it.
        setups = [e for e in calls if e["name"] == "DRIXVOutSetup"]
        requested = [e for e in events if e["name"] == "setup requested"]
        self.assertTrue(setups, "at least the first placement")
        self.assertEqual(len(requested), len(setups))
        for req, call in zip(requested, setups):
            x, y, cx, cy = req["args"]["rect"]
            self.assertTrue(call["args"]["call"].startswith(f"DRIXVOutSetup({x}, {y}, {cx}, {cy},"))
            self.assertLessEqual(req["ts"], call["ts"])
        refreshes = [e for e in events if e["name"] == "refresh"]
        numbers = [e["args"]["refresh"] for e in refreshes]
        self.assertEqual(numbers, sorted(numbers))
        self.assertGreater(len(refreshes), 30)
        self.assertTrue(all(len(e["args"]["plane"]) == 4 for e in refreshes))
        # Shown while the program ran (the last refreshes may follow its Close).
        self.assertTrue(any(e["args"]["shown"] and e["args"]["new_image"] for e in refreshes))

    def test_a_killed_run_leaves_every_event_it_wrote(self):
        proc = self.start()
        # Killed once it has written a call (a busy machine starts it late).
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with open(self.trace, errors="replace") as f:
                    if '"ph":"X"' in f.read():
                        break
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        proc.send_signal(signal.SIGKILL)
        proc.communicate(timeout=30)
        events = te.read(self.trace)
        self.assertTrue(any(e["ph"] == "X" for e in events))
        self.assertTrue(te.repair(self.trace))
        with open(self.trace) as f:
            self.assertEqual(len(json.load(f)["traceEvents"]), len(events))

    def test_a_finding_is_an_instant_across_the_threads(self):
        library = os.path.join(FAULTY, "misplaced", runner.LIBRARY)
        if not os.path.isfile(library):
            self.skipTest(f"no faulty build {library}")
        program = runner.prepare_bin(hunt_util.BIN, library, os.path.join(self.dir, "bin"))
        findings = os.path.join(self.dir, "findings.txt")
        # Whether this build shows its fault depends on timing: a few tries.
        for _ in range(5):
            with self.start(program, PM_FINDINGS=findings) as proc:
                proc.communicate(timeout=60)
            with open(findings) as f:
                if f.read():
                    break
        else:
            self.fail("the misplaced build showed no fault in 5 runs")
        found = [e for e in te.read(self.trace) if e["name"].startswith("finding")]
        self.assertTrue(found, "a finding in the findings file is in the trace too")
        self.assertEqual(found[0]["name"], "finding: misplaced")
        self.assertEqual((found[0]["ph"], found[0]["s"], found[0]["tid"]),
                         ("i", "g", te.CHECKS_TID))
        self.assertIn("the overlay covers", found[0]["args"]["detail"])

    def test_the_calls_a_deadlock_holds_are_slices_open_to_the_end(self):
        # The deadlock build's Setup (thread 1) and StartOverlay (thread 2)
        # wait for each other for ever: each is begun at its start when the
        # hang is found and never ends, so a viewer draws two bars. The second
        # close ends the program (status 3), which closes the trace whole.
        library = os.path.join(FAULTY, "deadlock", runner.LIBRARY)
        if not os.path.isfile(library):
            self.skipTest(f"no faulty build {library}")
        program = runner.prepare_bin(hunt_util.BIN, library, os.path.join(self.dir, "bin"))
        with open(self.script, "a") as f:
            f.write("wait 4000\nclose\n")
        findings = os.path.join(self.dir, "findings.txt")
        with self.start(program, PM_FINDINGS=findings) as proc:
            _, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 3, err[-3000:])
        with open(self.trace) as f:
            events = json.load(f)["traceEvents"]  # closed by the forced end
        hung = te.in_flight(events)
        self.assertEqual(sorted((c.tid, c.name) for c in hung),
                         [(1, "DRIXVOutSetup"), (2, "DRIXVOutStartOverlay")], err[-3000:])
        finding = next(e for e in events if e["name"] == "finding: hang")
        for c in hung:
            self.assertTrue(c.text.startswith(c.name + "("), c)
            self.assertLess(c.start_us, finding["ts"] - 1e6)  # from its start, before the limit
            self.assertGreaterEqual(c.end_us, finding["ts"])
        begun = [e for e in events if e["ph"] == "B"]
        self.assertEqual(len(begun), 2, "each call once, however many findings name it")
        self.assertTrue(all(e["args"]["in_flight"] for e in begun))


if __name__ == "__main__":
    unittest.main()
