"""tools/hunt on the deliberately faulty builds of the overlay library: each
must give the right finding within a short budget, a repro.script shorter
than its session.script, and a replay that shows it again. A build that is
not there is skipped. One CTest entry per build, so they run side by side."""
import os
import shutil
import subprocess
import unittest

import hunt_util
from hunt_lib import script

FAULTY = os.path.join(hunt_util.BIN, "..", "faulty")

# build: (the finding it must give, the search budget in seconds, settings,
# and optionally a seed and the longest case in seconds it may hand back).
# The leak build's lost blocks show at any close: its hunt is played from a
# fixed seed, and its case is a few seconds of input.
BUILDS = {
    "deadlock": ("hang", 20, {}),
    "lostwake": ("hang", 20, {}),
    "stall": ("stall", 20, {}),
    "crash": ("crash", 20, {}),
    "frozen": ("frozen", 20, {}),
    "dropframes": ("frozen", 20, {}),
    "misplaced": ("misplaced", 20, {}),
    "torn": ("torn", 40, {}),  # found as late as 11 s: the shrink needs its share
    "key": ("key", 20, {}),
    "leak": ("leak", 30, {}, 1, 5),
    "content": ("content", 20, {}),
}
JOBS = 3  # CTest reserves as many processors for each entry
REPLAYS = 30  # a timing-dependent case may replay one time in ten


class Faulty(unittest.TestCase):
    def hunt_build(self, name):
        kind, seconds, settings, *fixed = BUILDS[name]
        seed, longest_s = fixed if fixed else (None, None)
        library = os.path.join(FAULTY, name, "libdrixov.so")
        if not os.path.exists(library):
            self.skipTest(f"no faulty build {library}")
        d = hunt_util.tempdir(f"hunt_{name}_")
        self.addCleanup(shutil.rmtree, d, True)
        out = os.path.join(d, "out")
        env = hunt_util.clean_env(**settings)
        args = ["--library", library, "--seconds", str(seconds), "--jobs", str(JOBS), "--out", out]
        if seed is not None:
            args += ["--seed", str(seed)]
        r = hunt_util.hunt(args, env=env, timeout=900)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr[-3000:])
        report = hunt_util.read(os.path.join(out, "report.txt"))
        self.assertTrue(report.startswith(f"finding: {kind}\n"), report)
        for line in report.splitlines():
            if line.strip().startswith("picture: "):
                # "picture: PATH", or "picture: PATH (what its halves show)"
                path = line.split("picture: ", 1)[1].split(" (", 1)[0]
                self.assertTrue(os.path.exists(path), line)
        session = script.body_of(hunt_util.read(os.path.join(out, "session.script")))
        repro = script.body_of(hunt_util.read(os.path.join(out, "repro.script")))
        self.assertLess(len(repro), len(session), report)
        if longest_s is not None:
            self.assertLessEqual(script.duration_ms(repro), longest_s * 1000, repro)
        command = next(l for l in report.splitlines() if l.startswith("replay: "))[8:]
        for _ in range(REPLAYS):
            # A program whose worker is stuck may take the close and then wait
            # for the worker for ever: what it said by then is what counts.
            try:
                stderr = subprocess.run(["bash", "-c", command], env=env, capture_output=True,
                                        text=True, timeout=30).stderr
            except subprocess.TimeoutExpired as e:
                subprocess.run(["pkill", "-KILL", "-f", os.path.join(out, "bin", "drixovtest")])
                stderr = e.stderr.decode() if isinstance(e.stderr, bytes) else (e.stderr or "")
            if f"pmdisplay: finding: {kind}" in stderr:
                break
        self.assertIn(f"pmdisplay: finding: {kind}", stderr,
                      f"{REPLAYS} replays did not show it\n{report}")


def _add(name):
    setattr(Faulty, f"test_{name}", lambda self: self.hunt_build(name))


for _name in BUILDS:
    _add(_name)


if __name__ == "__main__":
    unittest.main()
