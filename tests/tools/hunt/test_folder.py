"""The folder a hunt hands over: bin/ holds what the program loads (the
program, the platform's libraries it needs, the library under test) and
nothing else, none of the test fixtures built beside them; every folder in it
has the same mode and every file is readable by whom the folder is; and a
replay writes its findings and output into a folder of its own, never over
the case's files."""
import hashlib
import os
import shutil
import stat
import subprocess
import unittest

import hunt_util
from hunt_lib import library, runner

FAULTY = os.path.join(hunt_util.BIN, "..", "faulty")
TRIGGER = ["down 1", "key esc"]


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class Bin(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_bin_holds_what_the_program_loads_and_nothing_else(self):
        cases = [("our library", hunt_util.LIBRARY),
                 ("a faulty build", os.path.join(FAULTY, "torn", "libdrixov.so"))]
        for n, (name, lib) in enumerate(cases):
            with self.subTest(name):
                if not os.path.isfile(lib):
                    self.skipTest(f"no {lib}")
                dest = os.path.join(self.dir, f"case-{n}", "bin")
                runner.prepare_bin(hunt_util.BIN, lib, dest)
                got = set(os.listdir(dest))
                needs = {x for f in got for x in library.needed(os.path.join(dest, f))}
                # Nothing in it that neither the program nor a library in it
                # needs, but the program and the library it opens by name.
                self.assertEqual(got - needs, {runner.PROGRAM, runner.LIBRARY})
                # Nothing it needs from beside the program left out.
                beside = {x for x in needs if os.path.isfile(os.path.join(hunt_util.BIN, x))}
                self.assertLessEqual(beside, got)
                # The build's other libraries (test fixtures) stay out.
                extra = {x for x in os.listdir(hunt_util.BIN) if x.endswith(".so")} - got
                self.assertTrue(extra, "the build has test fixtures beside the program")
                with open(lib, "rb") as a, open(os.path.join(dest, runner.LIBRARY), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                # And the program runs from it, in a fresh environment.
                with open(os.path.join(self.dir, f"case-{n}", "s.script"), "w") as f:
                    f.write("wait 100\nclose\n")
                r = subprocess.run([os.path.join(dest, runner.PROGRAM)],
                                   cwd=os.path.dirname(dest), capture_output=True, text=True,
                                   timeout=120, env={"PATH": os.environ["PATH"],
                                                     "PM_DISPLAY": "headless",
                                                     "PM_SCRIPT": "s.script",
                                                     "PM_FINDINGS": "findings.txt"})
                self.assertEqual(r.returncode, 0, r.stderr[-2000:])


def files_of(folder, leave_out=()):
    """Every file and folder below folder (symbolic links as links): its
    mode, and a regular file's content's hash."""
    out = {}
    for top, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(top, d), folder)
                   not in leave_out]
        for name in dirs + files:
            path = os.path.join(top, name)
            st = os.lstat(path)
            digest = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            elif stat.S_ISLNK(st.st_mode):
                digest = os.readlink(path)
            out[os.path.relpath(path, folder)] = (stat.S_IFMT(st.st_mode),
                                                  stat.S_IMODE(st.st_mode), digest)
    return out


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class Folder(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.bin = hunt_util.fake_bin()
        cls.dir = hunt_util.tempdir()
        cls.out = os.path.join(cls.dir, "hunt")
        env = hunt_util.clean_env(DRIX_BIN=cls.bin, PM_FAKE_TRIGGER=",".join(TRIGGER))
        cls.hunt = hunt_util.hunt(["--library", hunt_util.LIBRARY, "--seconds", "10",
                                   "--jobs", "4", "--seed", "42", "--first", "--out", cls.out],
                                  env=env)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.bin, True)
        shutil.rmtree(cls.dir, True)

    def setUp(self):
        self.assertEqual(self.hunt.returncode, 1, self.hunt.stderr[-3000:])

    def test_every_folder_has_the_same_mode_and_every_file_is_readable_alike(self):
        top = stat.S_IMODE(os.stat(self.out).st_mode)
        found = files_of(self.out)
        self.assertIn("repro-run", found)  # the check replay's folder, kept
        for name, (kind, mode, _) in sorted(found.items()):
            with self.subTest(name):
                if kind == stat.S_IFDIR:
                    self.assertEqual(oct(mode), oct(top))
                elif kind == stat.S_IFREG:
                    self.assertEqual(oct(mode & 0o444), oct(top & 0o444))

    def test_a_replay_writes_into_a_folder_of_its_own(self):
        for where in (".", os.path.join("cases", "1-hang")):
            with self.subTest(where):
                folder = os.path.join(self.out, where)
                before = files_of(folder, leave_out=("replay-run",))
                for _ in range(2):  # a second replay over the first's folder too
                    r = subprocess.run(["sh", "replay.sh"], cwd=folder, capture_output=True,
                                       text=True, timeout=120, env=hunt_util.clean_env())
                    self.assertEqual((r.returncode, r.stdout), (1, "shown: hang:fake\n"),
                                     r.stderr)
                self.assertEqual(files_of(folder, leave_out=("replay-run",)), before)
                run = os.path.join(folder, "replay-run")
                self.assertLessEqual({"findings.txt", "findings.txt.jsonl", "stdout.txt",
                                      "stderr.txt"}, set(os.listdir(run)))
                self.assertIn(" hang ", hunt_util.read(os.path.join(run, "findings.txt")))


if __name__ == "__main__":
    unittest.main()
