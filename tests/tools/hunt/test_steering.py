"""The steers a finding's in-flight line suggests, and the case's input
made to wait for the program."""
import unittest

from hunt_lib import findings, script, steering


def finding(*threads):
    """The threads at a finding, each (call it is in, last call)."""
    return [findings.InFlight(n, call, last_call=last) for n, (call, last) in
            enumerate(threads, 1)]


class Steers(unittest.TestCase):
    def test_the_deadlocks_pair_comes_first_swept_then_plain(self):
        got = steering.steers_of(finding(("DRIXVOutSetup", None),
                                         ("DRIXVOutStartOverlay", None)))
        self.assertEqual(got[:2], ["DRIXVOutSetup:DRIXVOutStartOverlay+sweep",
                                   "DRIXVOutSetup:DRIXVOutStartOverlay"])
        self.assertIn("DRIXVOutStartOverlay:DRIXVOutSetup", got)
        # The partner is the placement itself: held against the line's other call.
        got = steering.steers_of(finding(("DRIXVOutSetup", None),
                                         (None, "DRIXVOutStartOverlay")))
        self.assertEqual(got[0], "DRIXVOutSetup:DRIXVOutStartOverlay+sweep")

    def test_a_call_the_line_does_not_name_is_awaited_too(self):
        # The lost wake-up: the resize (Setup) has returned by the time the
        # hang is seen; the line names the colour key after it.
        got = steering.steers_of(finding((None, "DRIXVOutSetAttribute"),
                                         ("DRIXVOutStartOverlay", None)))
        self.assertEqual(got[:4], ["DRIXVOutStartOverlay:DRIXVOutSetup+sweep",
                                   "DRIXVOutStartOverlay:DRIXVOutSetup",
                                   "DRIXVOutStartOverlay:DRIXVOutSetAttribute+sweep",
                                   "DRIXVOutStartOverlay:DRIXVOutSetAttribute"])
        self.assertTrue(all(s.startswith("DRIXVOutStartOverlay:") for s in got), got)
        self.assertEqual(len(got), len(set(got)))

    def test_nothing_to_steer_without_a_thread_in_a_call(self):
        out = finding((None, "DRIXVOutSetup"), (None, "DRIXVOutClose"))
        self.assertEqual(steering.steers_of(out), [])
        self.assertFalse(steering.interleaved(out))
        self.assertEqual(steering.steers_of(finding()), [])
        self.assertTrue(steering.interleaved(finding((None, None), ("DRIXVOutClose", None))))

    def test_a_torn_placement_a_refresh_showed_holds_its_call_until_the_refresh_first(self):
        out = finding((None, "DRIXVOutSetAttribute"), ("DRIXVOutOverlayDisplay", None))
        self.assertTrue(steering.shown_torn("torn", 2))
        got = steering.steers_of(out, shown_torn=True)
        self.assertEqual(got[:2], ["DRIXVOutOverlayDisplay:refresh",
                                   "DRIXVOutOverlayDisplay:DRIXVOutSetup+sweep"])
        # Never shown (caught as programmed), or not torn: no refresh to wait for.
        self.assertFalse(steering.shown_torn("torn", 0))
        self.assertFalse(steering.shown_torn("misplaced", 3))
        self.assertNotIn("DRIXVOutOverlayDisplay:refresh", steering.steers_of(out))
        # No thread in a call: the frame's display is held; and the steer is
        # tried even where the session shows it, since a refresh's timing is
        # the machine's.
        quiet = finding((None, "DRIXVOutSetup"))
        self.assertEqual(steering.steers_of(quiet, shown_torn=True),
                         ["DRIXVOutOverlayDisplay:refresh"])
        self.assertTrue(steering.interleaved(quiet, shown_torn=True))
        self.assertFalse(steering.interleaved(quiet))


class Synced(unittest.TestCase):
    def test_a_sync_after_each_input_line_once(self):
        body = ["move 1 2", "down 1", "wait 20", "key esc", "sync", "wait 5", "up 1"]
        self.assertEqual(script.synced(body),
                         ["move 1 2", "sync", "down 1", "sync", "wait 20", "key esc", "sync",
                          "wait 5", "up 1", "sync"])
        self.assertEqual(script.synced(["wait 100"]), ["wait 100"])


if __name__ == "__main__":
    unittest.main()
