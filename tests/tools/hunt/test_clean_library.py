"""tools/hunt on our own library, driven hard for a short budget: no finding
(the other half of proving the checks: the faulty builds are found)."""
import os
import shutil
import unittest

import hunt_util

SECONDS = 40
JOBS = 3


@unittest.skipUnless(os.path.exists(hunt_util.LIBRARY), "the library is not built")
class CleanLibrary(unittest.TestCase):
    def test_no_finding(self):
        d = hunt_util.tempdir("hunt_clean_")
        self.addCleanup(shutil.rmtree, d, True)
        out = os.path.join(d, "out")
        r = hunt_util.hunt(["--seconds", str(SECONDS), "--jobs", str(JOBS), "--out", out],
                           env=hunt_util.clean_env(DRIX_BIN=hunt_util.BIN))
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertEqual(r.returncode, 0, report + r.stderr[-3000:])
        self.assertTrue(report.startswith("finding: none\n"), report)
        self.assertRegex(report, r"\nrun ends: status 0: \d+\n")


if __name__ == "__main__":
    unittest.main()
