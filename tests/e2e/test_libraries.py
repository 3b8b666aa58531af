"""The stand-in's libraries are the ones beside the program: LD_LIBRARY_PATH
cannot put others in their place, and one forced in anyway (LD_PRELOAD) is
named at start instead of being run against."""
import glob
import os
import re
import shutil
import subprocess
import unittest

import harness


def copy_build(into, with_program):
    os.makedirs(into, exist_ok=True)
    for lib in glob.glob(os.path.join(harness.BIN, "lib*.so")):
        shutil.copy(lib, into)
    if with_program:
        shutil.copy(harness.PROGRAM, into)
    return os.path.join(into, "drixovtest")


def sanitizer_runtimes():
    """The sanitizer runtime the program links (AddressSanitizer insists on
    coming first when anything is preloaded)."""
    out = subprocess.run(["ldd", harness.PROGRAM], capture_output=True, text=True).stdout
    return re.findall(r"=> (\S*lib[a-z]+san\.so[.\d]*) ", out)


class StandInLibraries(unittest.TestCase):
    def setUp(self):
        home = harness.tempdir("drixlibs_")
        self.program = copy_build(os.path.join(home, "a"), True)
        self.other = os.path.join(home, "b")
        copy_build(self.other, False)

    def test_ld_library_path_does_not_replace_the_libraries_beside_the_program(self):
        # Another "window system" on the library path: a valid library of that
        # name without the window system's functions. Found first, it would
        # end the start with a symbol lookup error.
        shutil.copy(os.path.join(harness.BIN, "libpmgpi.so"),
                    os.path.join(self.other, "libpmwin.so"))
        r = harness.run("sync\nkey alt+f4\n", env={"LD_LIBRARY_PATH": self.other},
                        program=self.program, timeout=60)
        self.assertEqual(r.status, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    def test_a_library_forced_in_from_elsewhere_is_named_and_the_start_refused(self):
        other = os.path.join(self.other, "libpmwin.so")
        preload = " ".join(sanitizer_runtimes() + [other])
        r = harness.run("close\n", env={"LD_PRELOAD": preload}, program=self.program, timeout=60)
        self.assertEqual(r.status, 2, r.stderr)
        self.assertEqual(r.stdout, "")
        self.assertIn(f'the window system in use is "{other}", not the one beside the program',
                      r.stderr)


if __name__ == "__main__":
    unittest.main()
