"""tools/hunt's usage errors and its check of the library: a clear message
naming what is wrong, status 2, and nothing run or written."""
import os
import shutil
import struct
import subprocess
import sys
import unittest

import hunt_util
from hunt_lib import library

PROGRAM = os.path.join(hunt_util.BIN, "drixovtest")


class Usage(unittest.TestCase):
    def test_bad_options(self):
        cases = [
            (["--seconds", "0"], "--seconds: '0' is not 1 or more"),
            (["--seconds", "ten"], "--seconds: 'ten' is not a whole number"),
            (["--jobs", "-2"], "--jobs: '-2' is not 1 or more"),
            (["--seed", "-1"], "--seed: '-1' is negative"),
            (["--seed", "x"], "--seed: 'x' is not a whole number"),
            (["--screen", "1024"], "--screen: '1024' is not WxH"),
            (["--screen", "100x100"], "width must be 160..16384"),
            (["--screen", "20000x768"], "width must be 160..16384"),
            (["--frobnicate"], "unrecognized arguments: --frobnicate"),
            (["extra"], "unrecognized arguments: extra"),
            (["--merge"], "--merge: expected at least one argument"),
            (["--merge", "a", "--seed", "3"], "--merge takes only folders, not --seed"),
            (["--merge", "a", "--seconds", "3"], "--merge takes only folders, not --seconds"),
            (["--merge", "a", "--screen", "640x480"], "--merge takes only folders, not --screen"),
            (["--merge", "/nonexistent-hunt"], "/nonexistent-hunt: no report.txt"),
            (["--first", "--find-only"], "--find-only: not allowed with argument --first"),
            (["--check", "x", "--first"], "--check takes only --library, --runs and --rates, not --first"),
            (["--html", "x", "--first"], "--html takes only folders, not --first"),
        ]
        for args, message in cases:
            r = hunt_util.hunt(args)
            self.assertEqual(r.returncode, 2, (args, r.stderr))
            self.assertIn(message, r.stderr, args)
            self.assertEqual(r.stdout, "", args)


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class Library(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()

    def file(self, name, data):
        path = os.path.join(self.dir, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def other_machine(self):
        with open(hunt_util.LIBRARY, "rb") as f:
            data = bytearray(f.read())
        machine = struct.unpack("<H", data[18:20])[0]
        data[18:20] = struct.pack("<H", 183 if machine != 183 else 62)  # aarch64 / x86-64
        return self.file("other.so", bytes(data))

    def test_files_that_are_not_our_kind_of_library(self):
        cases = [
            (self.file("notes.so", b"just some text\n"), "not an ELF file"),
            (self.file("short.so", b"\x7fELF\x02\x01"), "truncated ELF header"),
            (self.other_machine(), "built for another machine"),
            (os.path.join(hunt_util.BIN, "libpmgpi.so"),
             "a shared library, but not an overlay library: it does not export PmOrdinalTable"),
            (PROGRAM, "a program, not an overlay library"),
            (self.dir, "is a directory"),
            (os.path.join(self.dir, "missing.so"), "no such file"),
        ]
        for path, message in cases:
            out = os.path.join(self.dir, "out-" + os.path.basename(path))
            r = hunt_util.hunt(["--library", path, "--seconds", "1", "--out", out])
            self.assertEqual(r.returncode, 2, (path, r.stderr))
            self.assertIn(f"{path}: {message}", r.stderr)
            self.assertFalse(os.path.exists(out), "a refused hunt wrote its folder")

    def without_section_headers(self):
        """A copy of our library with no section headers (e_shoff, e_shnum and
        e_shstrndx zeroed), which the loader still loads: it reads only the
        program headers and the dynamic segment."""
        with open(hunt_util.LIBRARY, "rb") as f:
            data = bytearray(f.read())
        self.assertEqual(data[4], 2, "a 64-bit build")
        data[40:48] = bytes(8)  # e_shoff
        data[60:64] = bytes(4)  # e_shnum, e_shstrndx
        return self.file("libdrixov.so", bytes(data))

    def test_a_library_without_section_headers(self):
        path = self.without_section_headers()
        sections = subprocess.run(["readelf", "-S", path], capture_output=True, text=True,
                                  env=dict(os.environ, LC_ALL="C"))
        self.assertIn("There are no sections in this file", sections.stdout)
        # The loader still takes it (Python can load a library only when no
        # sanitizer runtime must come first).
        needed = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
        if "libasan" not in needed and "libtsan" not in needed:
            load = subprocess.run(
                [sys.executable, "-c", "import ctypes, sys; "
                 "ctypes.CDLL(sys.argv[1]).PmOrdinalTable; print('loaded')", path],
                capture_output=True, text=True,
                env=dict(os.environ, LD_LIBRARY_PATH=hunt_util.BIN))
            self.assertEqual(load.stdout, "loaded\n", load.stderr)
        library.check_library(path)  # accepted: PmOrdinalTable found through PT_DYNAMIC
        with self.assertRaisesRegex(library.LibraryError, "does not export PmOrdinalTable"):
            library.check_library(os.path.join(hunt_util.BIN, "libpmgpi.so"))

    def test_an_earlier_hunts_folder_is_never_overwritten(self):
        out = os.path.join(self.dir, "earlier")
        os.makedirs(out)
        self.file("earlier/report.txt", b"finding: hang\n")
        r = hunt_util.hunt(["--seconds", "1", "--out", out])
        self.assertEqual(r.returncode, 2)
        self.assertIn("already exists and is not an empty folder", r.stderr)
        self.assertEqual(hunt_util.read(os.path.join(out, "report.txt")), "finding: hang\n")

    def test_a_program_that_never_reaches_its_session(self):
        # The real program stopped at an error box before its window exists:
        # no run plays its session, whatever the box does.
        for setting in ("PM_FAIL=WinCreateMsgQueue", "PM_PROCTYPE=0"):
            with self.subTest(setting):
                out = os.path.join(self.dir, "out-" + setting.split("=")[0])
                name, value = setting.split("=")
                r = hunt_util.hunt(["--seconds", "20", "--jobs", "3", "--out", out],
                                   env=hunt_util.clean_env(DRIX_BIN=hunt_util.BIN,
                                                           **{name: value}))
                self.assertEqual(r.returncode, 2, r.stderr[-3000:])
                self.assertIn("tools/hunt: error: the program does not run: ", r.stderr)
                self.assertIn("none having reached its session", r.stderr)
                self.assertIn("the last one said:\n", r.stderr)
                self.assertEqual(r.stdout, "")
                self.assertFalse(os.path.exists(out))

    def test_an_out_that_cannot_be_written(self):
        afile = self.file("afile", b"")
        for out in (os.path.join(afile, "out"), "/proc/hunt-out"):
            with self.subTest(out):
                r = hunt_util.hunt(["--seconds", "1", "--out", out])
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr, rf"^tools/hunt: error: {out}: cannot write the "
                                 r"results there: .*; give another --out\n$")

    def test_the_default_out_is_beside_the_program_not_in_the_tree(self):
        build = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, build, True)
        fake = hunt_util.fake_bin()
        self.addCleanup(shutil.rmtree, fake, True)
        shutil.copytree(fake, os.path.join(build, "bin"))
        here = os.path.join(build, "cwd")
        os.makedirs(here)
        r = subprocess.run([sys.executable, hunt_util.HUNT, "--library", hunt_util.LIBRARY,
                            "--seconds", "2", "--jobs", "2"], cwd=here, capture_output=True,
                           text=True, env=hunt_util.clean_env(DRIX_BIN=os.path.join(build, "bin")),
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.listdir(here), [])
        hunts = os.listdir(os.path.join(build, "hunts"))
        self.assertEqual(len(hunts), 1)
        self.assertRegex(hunts[0], r"^hunt-\d{8}-\d{6}$")
        self.assertIn(f"results in {build}/hunts/{hunts[0]}", r.stderr)
        self.assertTrue(os.path.exists(os.path.join(build, "hunts", hunts[0], "report.txt")))

    def test_a_missing_program(self):
        empty = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, empty, True)
        r = hunt_util.hunt(["--seconds", "1", "--library", hunt_util.LIBRARY],
                           env=hunt_util.clean_env(DRIX_BIN=empty))
        self.assertEqual(r.returncode, 2)
        self.assertIn(f"{empty}/drixovtest: no such program", r.stderr)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

