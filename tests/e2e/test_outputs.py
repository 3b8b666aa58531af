"""The files the program writes: every write checked (a failure is one line
naming the file and the error, the run goes on, the status is 4), FIFOs
that would hang the start, and snapshot temporaries that never outlive a run."""
import os
import signal
import subprocess
import tempfile
import threading
import time
import unittest

import harness

SESSION = "wait 50\nsync\nmove 300 300\nwait 20\nsync\nkey alt+f4\n"
# Generous: a run that hangs at the start is the fault these look for.
QUICK = 60


def dead_pid():
    p = subprocess.Popen(["true"])
    p.wait()
    return p.pid


class FailedOutputs(unittest.TestCase):
    def test_an_output_that_cannot_be_written_to_the_end_is_said_once_and_ends_with_4(self):
        cases = [
            ("PM_RECORD", {"PM_RECORD": "/dev/full", "PM_RECORD_SCRIPTED": "1"}),
            ("PM_TRACE", {"PM_TRACE": "/dev/full"}),
            ("PM_FRAME_LOG", {"PM_FRAME_LOG": "/dev/full"}),
        ]
        for setting, env in cases:
            with self.subTest(setting):
                r = harness.run(SESSION, env=env, timeout=QUICK)
                self.assertEqual(r.status, 4, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertIn(f'{setting}="/dev/full"', lines[0])
                self.assertIn("No space left on device", lines[0])
                # The run went on to its normal end.
                self.assertNotIn("error", r.stdout)

    def test_a_path_with_control_bytes_is_printed_escaped(self):
        r = harness.run("close\n", env={"PM_TRACE": "/nonexistent\x1b[2J/trace"}, timeout=QUICK)
        self.assertEqual(r.status, 2)
        self.assertNotIn("\x1b", r.stderr)
        self.assertIn('PM_TRACE="/nonexistent\\x1B[2J/trace": ', r.stderr)


class Fifos(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="drixfifo_")
        self.fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(self.fifo)

    def test_a_fifo_without_its_peer_is_refused_at_once(self):
        cases = [
            ("PM_RECORD", 2, "cannot write the recording: a FIFO with no reader"),
            ("PM_TRACE", 2, "a FIFO with no reader"),
            ("PM_FRAME_LOG", 4, "a FIFO with no reader"),
            ("PM_SCRIPT", 2, "a FIFO (a script is read whole before the run"),
            ("PM_FINDINGS", 4, "a FIFO with no reader"),
        ]
        for setting, status, said in cases:
            with self.subTest(setting):
                r = harness.run("close\n", env={setting: self.fifo}, timeout=QUICK)
                self.assertEqual(r.status, status, r.stderr)
                self.assertIn(setting, r.stderr)
                self.assertIn(said, r.stderr)

    def test_a_fifo_with_a_reader_receives_the_recording(self):
        reader = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            r = harness.run(SESSION, env={"PM_RECORD": self.fifo, "PM_RECORD_SCRIPTED": "1"},
                            timeout=QUICK)
            data = b""
            while True:
                try:
                    chunk = os.read(reader, 65536)
                except BlockingIOError:
                    break
                if not chunk:
                    break
                data += chunk
        finally:
            os.close(reader)
        self.assertEqual(r.status, 0, r.stderr)
        text = data.decode()
        self.assertTrue(text.startswith("# Host input recorded "), text)
        self.assertIn("key alt+f4", text)


    def test_a_reader_that_goes_away_is_a_failed_output_not_a_killed_run(self):
        reader = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
        result = {}
        script = "wait 300\n" + "".join(f"move {i} 1\nwait 5\n" for i in range(1, 60)) + "close\n"
        runner = threading.Thread(target=lambda: result.update(r=harness.run(
            script, env={"PM_RECORD": self.fifo, "PM_RECORD_SCRIPTED": "1"}, timeout=QUICK)))
        runner.start()
        try:
            # The header arrives at the start; then the reader goes.
            deadline = time.monotonic() + QUICK
            data = b""
            while not data and time.monotonic() < deadline:
                try:
                    data = os.read(reader, 65536)
                except BlockingIOError:
                    time.sleep(0.005)
        finally:
            os.close(reader)
        runner.join()
        r = result["r"]
        self.assertTrue(data.startswith(b"# Host input recorded"), data)
        self.assertEqual(r.status, 4, r.stderr)
        self.assertIn(f'PM_RECORD="{self.fifo}": cannot write: Broken pipe', r.stderr)


class SnapshotTemporaries(unittest.TestCase):
    def test_temporaries_a_killed_run_left_are_cleared_and_a_live_runs_are_kept(self):
        shots = tempfile.mkdtemp(prefix="drixshots_")
        left = [f".snapshot-{dead_pid()}-a1b2c3", ".snapshot-x9y8z7"]
        live = f".snapshot-{os.getpid()}-q1w2e3"
        for name in left + [live]:
            open(os.path.join(shots, name), "w").close()
        r = harness.run(f"sync\nsnapshot {shots}/shot.png\nclose\n", timeout=QUICK)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(shots)), sorted([live, "shot.png"]))

    def test_signals_during_a_snapshot_leave_no_temporary(self):
        shots = tempfile.mkdtemp(prefix="drixshots_")
        script = os.path.join(shots, "s.script")
        with open(script, "w") as f:
            f.write("".join(f"snapshot {shots}/shot{i}.png\n" for i in range(20)) + "wait 60000\n")
        env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
        env.update(PM_DISPLAY="headless", PM_SCREEN="8192x8192", PM_SCRIPT=script)
        p = subprocess.Popen([harness.PROGRAM], env=env, cwd=shots, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + QUICK
            while not any(n.startswith(".snapshot-") for n in os.listdir(shots)):
                self.assertLess(time.monotonic(), deadline, "no snapshot was begun")
                time.sleep(0.005)
            for _ in range(3):
                p.send_signal(signal.SIGTERM)
            p.wait(timeout=QUICK)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()
        self.assertEqual([n for n in os.listdir(shots) if n.startswith(".snapshot-")], [])


if __name__ == "__main__":
    unittest.main()
