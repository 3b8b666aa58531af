"""The files the program writes: every write checked (a failure is one line
naming the file and the error, the run goes on, the status is 4, the file
ends at its last whole line), FIFOs that would hang the start or whose
reader goes away, two outputs on one file, a desktop that does not fit in
memory, and snapshot temporaries that never outlive a run."""
import os
import re
import resource
import shutil
import signal
import subprocess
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
        self.dir = harness.tempdir("drixfifo_")
        self.fifo = os.path.join(self.dir, "fifo")
        os.mkfifo(self.fifo)

    def test_a_fifo_without_its_peer_is_refused_at_once(self):
        cases = [
            ("PM_RECORD", 2, "cannot write the recording: a FIFO with no reader"),
            ("PM_TRACE", 2, "a FIFO with no reader"),
            ("PM_FRAME_LOG", 2, "cannot write the frame log: a FIFO with no reader"),
            ("PM_SCRIPT", 2, "a FIFO (a script is read whole before the run"),
            ("PM_FINDINGS", 2, "a FIFO with no reader"),
            ("PM_FINDINGS_JSON", 2, "a FIFO with no reader"),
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
        # Each output's first text arrives at the start; then the reader
        # goes, and the next write finds no reader: EPIPE, never SIGPIPE.
        script = "wait 300\n" + "".join(f"move {i} 1\nwait 5\n" for i in range(1, 60)) + "close\n"
        cases = [
            ("PM_RECORD", {"PM_RECORD_SCRIPTED": "1"}, b"# Host input recorded"),
            ("PM_TRACE", {}, b"1 "),
            ("PM_FRAME_LOG", {}, b"# refresh "),
        ]
        for setting, extra, first in cases:
            with self.subTest(setting):
                reader = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
                result = {}
                env = {setting: self.fifo, **extra}
                runner = threading.Thread(target=lambda: result.update(
                    r=harness.run(script, env=env, timeout=QUICK)))
                runner.start()
                try:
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
                self.assertTrue(data.startswith(first), data[:80])
                self.assertEqual(r.status, 4, r.stderr)
                self.assertIn(f'{setting}="{self.fifo}": cannot write: Broken pipe', r.stderr)


class SharedFiles(unittest.TestCase):
    """Two outputs on one file would overwrite each other: refused at load."""

    def setUp(self):
        self.dir = harness.tempdir("drixsame_")
        self.file = os.path.join(self.dir, "out")
        with open(self.file, "w") as f:
            f.write("kept\n")
        os.symlink(self.file, os.path.join(self.dir, "link"))

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_two_outputs_on_one_file_are_refused_naming_both(self):
        link = os.path.join(self.dir, "link")
        cases = [
            ({"PM_TRACE": self.file, "PM_RECORD": self.file}, "PM_RECORD", "PM_TRACE"),
            ({"PM_TRACE": link, "PM_FRAME_LOG": self.file}, "PM_FRAME_LOG", "PM_TRACE"),
            ({"PM_RECORD": self.file, "PM_FINDINGS": link}, "PM_FINDINGS", "PM_RECORD"),
        ]
        for env, later, earlier in cases:
            with self.subTest(env=env):
                r = harness.run("close\n", env=env, timeout=QUICK)
                self.assertEqual(r.status, 2, r.stderr)
                lines = r.stderr.splitlines()
                self.assertEqual(len(lines), 1, r.stderr)
                self.assertRegex(lines[0], rf"^pmdisplay: {later}=\S+: the same file as "
                                           rf"{earlier}=\S+ \(the two would overwrite each other\)")
                with open(self.file) as f:
                    self.assertEqual(f.read(), "kept\n", "nothing is lost")

    def test_outputs_may_share_a_device_that_keeps_nothing(self):
        r = harness.run("close\n", env={"PM_TRACE": "/dev/null", "PM_RECORD": "/dev/null"},
                        timeout=QUICK)
        self.assertEqual(r.status, 0, r.stderr)


class FullDisk(unittest.TestCase):
    """A small file system that fills up: each output says so once, ends at
    its last whole line, and the run ends with 4."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to mount a small tmpfs")
        self.dir = harness.tempdir("drixfull_")
        # Two pages; the filler takes one, so an output has 4096 bytes.
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8k", "tmpfs", self.dir],
                           capture_output=True, text=True)
        if r.returncode != 0:
            os.rmdir(self.dir)
            self.skipTest(f"cannot mount a tmpfs: {r.stderr.strip()}")
        with open(os.path.join(self.dir, "filler"), "wb") as f:
            f.write(b"\0" * 4096)

    def tearDown(self):
        subprocess.run(["umount", self.dir], check=False)
        os.rmdir(self.dir)

    def test_each_output_ends_at_its_last_whole_line(self):
        moves = "".join(f"move {i} {i}\nwait 5\n" for i in range(1, 500))
        cases = [
            ("PM_TRACE", {}, "wait 2000\nclose\n"),
            # A line a composed refresh, whatever a refresh costs (a sanitizer
            # build composes far fewer a second): 300 lines fill the page.
            ("PM_FRAME_LOG", {}, "repeat 300\nsync\nend\nclose\n"),
            ("PM_RECORD", {"PM_RECORD_SCRIPTED": "1"}, moves + "close\n"),
        ]
        for setting, extra, script in cases:
            with self.subTest(setting):
                path = os.path.join(self.dir, setting.lower())
                try:
                    self.fill_with(setting, path, extra, script)
                finally:
                    # A failed case must not leave the disk full for the next.
                    if os.path.exists(path):
                        os.unlink(path)

    def fill_with(self, setting, path, extra, script):
        r = harness.run(script, env={setting: path, **extra}, timeout=QUICK)
        self.assertEqual(r.status, 4, r.stderr)
        lines = r.stderr.splitlines()
        self.assertEqual(len(lines), 1, r.stderr)
        self.assertIn(f'{setting}="{path}": cannot write: No space left on device', lines[0])
        with open(path, "rb") as f:
            data = f.read()
        self.assertGreater(len(data), 0)
        self.assertTrue(data.endswith(b"\n"), data[-80:])
        if setting == "PM_RECORD":
            # What was kept replays: no line of it is cut.
            replay = harness.run(data.decode(), timeout=QUICK)
            self.assertEqual(replay.status, 0, replay.stderr)

    def test_a_snapshot_on_a_full_disk_gives_the_systems_error(self):
        with open(os.path.join(self.dir, "filler2"), "wb") as f:
            try:
                f.write(b"\0" * 4096)
            except OSError:
                pass
        shot = os.path.join(self.dir, "shot.png")
        r = harness.run(f"sync\nsnapshot {shot}\nclose\n", timeout=QUICK)
        self.assertEqual(r.status, 4, r.stderr)
        self.assertIn(f"snapshot {shot}: No space left on device", r.stderr)
        self.assertNotIn("Write Error", r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["filler", "filler2"])


def sanitized():
    out = subprocess.run(["ldd", harness.PROGRAM], capture_output=True, text=True).stdout
    return re.search(r"lib[a-z]+san\.so", out) is not None


class DesktopMemory(unittest.TestCase):
    def test_a_desktop_that_does_not_fit_is_said_at_start(self):
        if sanitized():
            self.skipTest("a sanitizer's runtime reserves more address space than the limit")
        limit = 2_000_000 * 1024  # ulimit -v 2000000

        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
        env.update(PM_DISPLAY="headless", PM_SCREEN="16384x16384")
        p = subprocess.run([harness.PROGRAM], env=env, capture_output=True, text=True,
                           preexec_fn=limited, timeout=QUICK)
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertEqual(p.stderr.splitlines(), [
            "pmdisplay: PM_SCREEN=16384x16384: the desktop needs 3072 MiB (3 images of 16384 x "
            "16384 pixels, 4 bytes each) and the system cannot give it (Cannot allocate memory); "
            "a smaller desktop, or more memory (ulimit -v)"])
        self.assertEqual(p.stdout, "", "the program never ran")


class EscapedText(unittest.TestCase):
    def test_a_findings_path_with_control_bytes_is_printed_escaped(self):
        import sessions
        import test_findings
        library = os.path.join(test_findings.BUILD, "faulty/misplaced/libdrixov.so")
        if not os.path.exists(library):
            self.skipTest("no faulty builds")
        home = test_findings.private_copy(library)
        try:
            weird = os.path.join(home, "pics\x1b[2J")
            os.mkdir(weird)
            path = os.path.join(weird, "findings.txt")
            # run_until_finding watches home/findings.txt: the same file.
            os.symlink(path, os.path.join(home, "findings.txt"))
            open(path, "w").close()
            found, stderr, _ = test_findings.run_until_finding(
                home, sessions.sizing_session(), "1024x768", {"PM_FINDINGS": path}, 20)
            self.assertTrue(found, stderr[-3000:])
            self.assertNotIn("\x1b", stderr)
            # The picture's kind is the first finding's: misplaced, or under a
            # sanitizer's slowdown, sometimes torn first.
            self.assertRegex(stderr, re.escape(f"picture: {home}/pics\\x1B[2J/findings.txt.1-")
                             + r"(misplaced|torn)\.png")
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_an_ignored_argument_is_printed_escaped(self):
        r = harness.run("close\n", args=("\x1b[2J", "more"), timeout=QUICK)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertNotIn("\x1b", r.stderr)
        self.assertIn("ignoring \\x1B[2J and the rest", r.stderr)


class SnapshotTemporaries(unittest.TestCase):
    def test_temporaries_a_killed_run_left_are_cleared_and_a_live_runs_are_kept(self):
        shots = harness.tempdir("drixshots_")
        left = [f".snapshot-{dead_pid()}-a1b2c3", ".snapshot-x9y8z7"]
        live = f".snapshot-{os.getpid()}-q1w2e3"
        for name in left + [live]:
            open(os.path.join(shots, name), "w").close()
        r = harness.run(f"sync\nsnapshot {shots}/shot.png\nclose\n", timeout=QUICK)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(sorted(os.listdir(shots)), sorted([live, "shot.png"]))

    def test_signals_during_a_snapshot_leave_no_temporary(self):
        shots = harness.tempdir("drixshots_")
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
