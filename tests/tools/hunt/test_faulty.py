"""tools/hunt on the deliberately faulty builds of the overlay library: each
must give the right finding within a short budget, a repro.script no longer
than its session.script, a case that shows it in at least 9 of 10 replays
(the report's figure, measured like replay.sh: repro.script, or
reliable.script beside it), pictures named relative to the folder, and a
replay of that case from a fresh environment that shows it again (replay.sh
says `shown: SIGNATURE` and exits 1). Each build has one fault, so its hunt
stops the search at it (--first) and the shrink gets the rest; the case is
measured as found only (--as-found-only: the rates with every CPU busy and
on two CPUs, which the pipeline tests check, would make the suite's hunts
twice as long on a small machine, where their replays run one at a time). The
seed is fixed, so each hunt plays the same sessions every time. A build that
is not there is skipped. One CTest entry per build, so they run side by side."""
import os
import shutil
import subprocess
import unittest

import hunt_util
from faulty_builds import BUILDS
from hunt_lib import rate, reporter, script

FAULTY = os.path.join(hunt_util.BIN, "..", "faulty")

JOBS = 3  # CTest reserves as many processors for each entry
SEED = 1
# The whole hunt's budget: the search stops at its first finding, the shrink
# gets the rest (each candidate is judged by up to 10 runs).
HUNT_SECONDS = 60
REPLAYS = 3  # a case that shows it in 9 of 10 replays misses 3 in a row 1 time in 1000
# Builds whose case may honestly stay below the bar; the report must say so.
# Measured: the lost wake-up's and the torn placement's cases show it in 5 to
# 10 of 10 replays as the machine's load goes (a whole-suite run loads it).
# The close hang needs a Setup less than 300 ms before the Close: a session
# closed by its epilogue (250 ms after its last input) is a race, one closed
# at its start or by its own close right after a drag is not (three 30 s
# hunts with the default jobs: found after 2.7 to 11 s, cases of 10 of 10;
# this fixed seed with 3 jobs finds a racing one first, 0 of 5).
BELOW_BAR = {"lostwake", "torn", "closehang"}


class Faulty(unittest.TestCase):
    def hunt_build(self, name):
        build = BUILDS[name]
        seconds, settings, seed, longest_s = build.seconds, build.settings, build.seed, \
            build.longest_s
        library = os.path.join(FAULTY, name, "libdrixov.so")
        if not os.path.exists(library):
            self.skipTest(f"no faulty build {library}")
        d = hunt_util.tempdir(f"hunt_{name}_")
        self.addCleanup(shutil.rmtree, d, True)
        out = os.path.join(d, "out")
        env = hunt_util.clean_env(**settings)
        r = hunt_util.hunt(["--library", library, "--seconds", str(max(seconds, HUNT_SECONDS)),
                            "--jobs", str(JOBS), "--seed", str(SEED if seed is None else seed),
                            "--out", out, "--first", "--as-found-only"], env=env, timeout=900)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr[-3000:])
        report = hunt_util.read(os.path.join(out, "report.txt"))
        # A build with several bugs gives any of them first.
        kind = report.split("\n", 1)[0].removeprefix("finding: ")
        self.assertIn(kind, build.kinds, report)
        for line in report.splitlines():
            if line.strip().startswith("picture: "):
                # "picture: PATH", or "picture: PATH (what its halves show)"
                path = line.split("picture: ", 1)[1].split(" (", 1)[0]
                self.assertFalse(os.path.isabs(path), line)
                self.assertTrue(os.path.exists(os.path.join(out, path)), line)
        session = script.body_of(hunt_util.read(os.path.join(out, "session.script")))
        repro = script.body_of(hunt_util.read(os.path.join(out, "repro.script")))
        self.assertLessEqual(len(repro), len(session), report)
        if longest_s is not None:
            self.assertLessEqual(script.duration_ms(repro), longest_s * 1000, repro)
        # The case the report hands over for --check (repro.script, or when
        # that is below the bar, reliable.script beside it) reaches it.
        checked = reporter.load(out).checked()
        self.assertIsNotNone(checked, report)
        sh, shown, runs = checked.replay_sh, checked.shown, checked.runs
        if name in BELOW_BAR and not rate.reaches_bar(shown, runs):
            self.assertIn("\nbelow the bar: ", report)
        else:
            self.assertTrue(rate.reaches_bar(shown, runs), report)
        case = script.body_of(hunt_util.read(os.path.join(
            out, {"replay.sh": "repro.script", "reliable.sh": "reliable.script"}[sh])))
        for _ in range(REPLAYS):
            # replay.sh as a person runs it: from a fresh shell, with the
            # settings it holds. It ends within its length and 30 s (by its
            # own timeout when a stuck worker keeps the program past its close).
            rep = subprocess.run(["env", "-i", f"PATH={os.environ['PATH']}", "sh",
                                  os.path.join(out, sh)], capture_output=True, text=True,
                                 timeout=script.duration_ms(case) / 1000 + 40)
            if rep.returncode == 1:
                self.assertTrue(rep.stdout.startswith(f"shown: {kind}"), rep.stdout)
                break
        else:
            self.fail(f"{REPLAYS} replays did not show it\n{report}")


def _add(name):
    setattr(Faulty, f"test_{name}", lambda self: self.hunt_build(name))


for _name in BUILDS:
    _add(_name)


if __name__ == "__main__":
    unittest.main()
