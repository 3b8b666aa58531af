"""PM_RECORD: a session recorded as a script replays to the same placements.
Scripted input is recorded only with PM_RECORD_SCRIPTED=1 (the test switch);
the replay of the recording must make the program place the overlay through
the same sequence of DRIXVOutSetup rectangles as the recorded run."""
import os
import re
import unittest

import harness

# A drag by the client area and one by the title bar, then Alt+F4.
SESSION = """
wait 200
sync
move 384 384
down 1
""" + "".join(f"move {384 + 6 * i} {384 - 3 * i}\nwait 20\n" for i in range(1, 16)) + """
up 1
sync
move 400 518
down 1
""" + "".join(f"move {400 - 5 * i} {518 + 2 * i}\nwait 20\n" for i in range(1, 11)) + """
up 1
sync
key alt+f4
"""


def rects(run):
    return [s[:4] for s in run.setups()]


class RecordAndReplay(unittest.TestCase):
    def test_replay_of_a_recording_places_the_overlay_the_same_way(self):
        recorded = harness.run(SESSION, env={"PM_RECORD": "session.rec",
                                             "PM_RECORD_SCRIPTED": "1"})
        self.assertEqual(recorded.status, 0, recorded.stderr)
        path = os.path.join(recorded.workdir, "session.rec")
        with open(path) as f:
            text = f.read()
        lines = text.splitlines()
        self.assertTrue(lines[0].startswith("# Host input recorded "), lines[0])
        self.assertIn("PM_SCREEN=1024x768", lines[0])
        commands = [l for l in lines if l and not l.startswith("#")]
        self.assertTrue(all(re.fullmatch(r"(wait \d+|move \d+ \d+|(down|up) [12]|key \S+|close)", c)
                            for c in commands), commands)
        self.assertIn("key alt+f4", commands)
        self.assertEqual(len([c for c in commands if c.startswith("move")]), 2 + 15 + 10)

        replayed = harness.run(text)
        self.assertEqual(replayed.status, 0, replayed.stderr)
        self.assertGreater(len(rects(recorded)), 20)
        self.assertEqual(rects(replayed), rects(recorded))

    def test_a_played_repeat_is_recorded_unrolled(self):
        r = harness.run("wait 200\nrepeat 3\nmove 10 10\nwait 30\nrepeat 2\nmove 20 20\n"
                        "wait 30\nend\nend\nkey alt+f4\n",
                        env={"PM_RECORD": "session.rec", "PM_RECORD_SCRIPTED": "1"})
        self.assertEqual(r.status, 0, r.stderr)
        with open(os.path.join(r.workdir, "session.rec")) as f:
            commands = [l for l in f.read().splitlines() if l and not l.startswith("#")]
        self.assertFalse([c for c in commands if c.startswith(("repeat", "end"))], commands)
        moves = [c for c in commands if c.startswith("move")]
        self.assertEqual(moves, ["move 10 10", "move 20 20", "move 20 20"] * 3)
        waited = sum(int(c.split()[1]) for c in commands if c.startswith("wait"))
        self.assertGreaterEqual(waited, 200 + 3 * 90, "each play of a body waits")

    def test_scripted_input_is_not_recorded_without_the_test_switch(self):
        r = harness.run("move 10 10\nwait 50\nmove 20 20\nkey alt+f4\n",
                        env={"PM_RECORD": "session.rec"})
        self.assertEqual(r.status, 0, r.stderr)
        with open(os.path.join(r.workdir, "session.rec")) as f:
            lines = f.read().splitlines()
        self.assertTrue(lines and all(l.startswith("#") for l in lines), lines)

    def test_unwritable_recording_path_stops_before_the_program_runs(self):
        r = harness.run("close\n", env={"PM_RECORD": "/nonexistent-dir/session.rec"})
        self.assertEqual(r.status, 2)
        self.assertEqual(r.stdout, "")
        self.assertEqual(r.stderr.strip().splitlines(),
                         ['pmdisplay: PM_RECORD=/nonexistent-dir/session.rec: No such file or '
                          'directory; a file that can be written'])


if __name__ == "__main__":
    unittest.main()
