"""A hunt split over a Slurm array, merged: a private one-node cluster
(slurm_cluster.py) runs three hunts of a faulty build with several faults
as `sbatch --array=0-2`, then `tools/hunt --merge` reads their folders as
one. Each fault counts once, with the hunts that saw it. Skipped, with the
reason, where Debian's slurm-wlm and munge are not installed."""
import os
import re
import shutil
import subprocess
import sys
import unittest

import hunt_util
import slurm_cluster
from hunt_lib import reporter

BUILD = "combo"  # a lost wake-up, a dropped placement and a buffer handed out for ever
SECONDS = 40
HUNTS = 3


class SlurmArray(unittest.TestCase):
    def setUp(self):
        missing = slurm_cluster.missing()
        if missing:
            self.skipTest("needs Debian's slurm-wlm and munge (apt-get install slurm-wlm "
                          f"munge): {', '.join(missing)} not found")
        self.library = os.path.join(os.path.dirname(hunt_util.BIN), "faulty", BUILD,
                                    "libdrixov.so")
        if not os.path.exists(self.library):
            self.skipTest(f"the faulty build {BUILD} is not built")
        self.dir = hunt_util.tempdir("hunt_slurm_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def test_an_array_of_hunts_merged_counts_each_fault_once(self):
        hunts = os.path.join(self.dir, "hunts")
        os.mkdir(hunts)
        job = (f"{shutil.which('python3') or sys.executable} {hunt_util.HUNT} "
               f"--library {self.library} --seconds {SECONDS} --jobs 2 "
               f"--seed $((1000 * SLURM_ARRAY_TASK_ID)) --out {hunts}/$SLURM_ARRAY_TASK_ID "
               # The array and the merge are what is tested here; the rates
               # under the other conditions are the pipeline tests'.
               "--as-found-only")
        with slurm_cluster.Cluster(cpus=max(2, min(os.cpu_count() or 2, 8))) as cluster:
            env = hunt_util.clean_env(**{k: v for k, v in cluster.env.items()
                                         if k == "SLURM_CONF"})
            env["DRIX_BIN"] = hunt_util.BIN
            r = subprocess.run(["sbatch", f"--array=0-{HUNTS - 1}", "--wait", "--cpus-per-task=2",
                                "-o", os.path.join(self.dir, "slurm-%a.out"), "--wrap", job],
                               env=env, capture_output=True, text=True, timeout=900)
            logs = "".join(hunt_util.read(os.path.join(self.dir, f))
                           for f in sorted(os.listdir(self.dir)) if f.startswith("slurm-"))
            # sbatch --wait exits with the array's highest exit status: 1, a fault found.
            self.assertIn(r.returncode, (0, 1), r.stderr + logs + cluster.logs())
        folders = [os.path.join(hunts, str(i)) for i in range(HUNTS)]
        for f in folders:
            self.assertTrue(os.path.isfile(os.path.join(f, "report.json")), logs)
        m = hunt_util.hunt(["--merge", *folders, "--out", hunts])
        self.assertEqual(m.returncode, 1, m.stdout + m.stderr)
        # What each hunt saw, from its own report.
        seen: dict = {}
        for f in folders:
            report = reporter.load(f)
            for g in report.groups or []:
                seen.setdefault(g.signature, set()).add(f)
        self.assertTrue(seen, m.stdout)
        faults = re.findall(r"^fault \d+: (\w+), signature (\S+), seen in (\d+) hunts? \(([^)]*)\)",
                            m.stdout, re.M)
        self.assertEqual(sorted(sig for _, sig, _, _ in faults), sorted(seen), m.stdout)
        for kind, sig, n, where in faults:
            with self.subTest(signature=sig):
                self.assertTrue(sig.startswith(kind + ":") or sig == kind, sig)
                self.assertEqual(set(where.split(", ")), seen[sig], m.stdout)
                self.assertEqual(int(n), len(seen[sig]))
        self.assertIn(f"summary: {HUNTS} hunts", m.stdout)
        self.assertTrue(os.path.isfile(os.path.join(hunts, "hunts.html")))


if __name__ == "__main__":
    unittest.main()
