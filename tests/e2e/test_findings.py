"""The fault checks, proven both ways: each faulty build of the library (one
realistic bug each) is found, with the right kind, within a bound; the
correct library, driven hard, gives no finding at all."""
import concurrent.futures
import glob
import json
import os
import shutil
import subprocess
import time
import unittest

import harness
import sessions

BUILD = os.path.join(harness.BIN, "..")

# build, kind it must give, bound in seconds, extra settings, session: each
# build of one bug in the one list of them (plugins/drixov/faulty_builds.json)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                       "../../plugins/drixov/faulty_builds.json")) as _f:
    BUILDS = json.load(_f)["builds"]
FAULTY = [(f"faulty/{b['name']}", b["kinds"][0], b["find_s"], b.get("settings", {}), "sizing")
          for b in BUILDS if len(b["bugs"]) == 1]


def private_copy(library):
    """The program and the stand-in's libraries in a folder of their own,
    with `library` as its libdrixov.so (DosLoadModule looks beside it)."""
    home = harness.tempdir("drixfind_")
    for f in glob.glob(os.path.join(harness.BIN, "*.so")) + [harness.PROGRAM]:
        shutil.copy(f, home)
    if library:
        shutil.copy(library, os.path.join(home, "libdrixov.so"))
    return home


def findings(path):
    """(ms, kind, detail) of each finding line in a findings file."""
    out = []
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.startswith(" ") or not line.strip():
                    continue
                ms, kind, detail = line.rstrip("\n").split(" ", 2)
                out.append((int(ms), kind, detail))
    return out


def run_until_finding(home, script, screen, env, bound_s, settle_s=0.3, kinds=None):
    """Runs the program headless until a finding is written (with kinds: one
    of each of them) or bound_s has passed, then gives it settle_s to write
    the evidence (or to end, after a crash); returns (findings, stderr, exit
    status or None if killed)."""
    script_path = os.path.join(home, "session.script")
    with open(script_path, "w") as f:
        f.write(script)
    findings_path = os.path.join(home, "findings.txt")
    full_env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    full_env.update({"PM_DISPLAY": "headless", "PM_SCREEN": screen, "PM_SCRIPT": script_path,
                     "PM_FINDINGS": findings_path})
    full_env.update(env)
    err_path = os.path.join(home, "stderr.txt")
    with open(err_path, "w") as err:
        proc = subprocess.Popen([os.path.join(home, "drixovtest")], cwd=home, env=full_env,
                                stdout=subprocess.DEVNULL, stderr=err)
        deadline = time.monotonic() + bound_s
        status = None
        while time.monotonic() < deadline:
            status = proc.poll()
            found = findings(findings_path)
            if status is not None or (found and set(kinds or ()) <= {f[1] for f in found}):
                break
            time.sleep(0.05)
        if status is None:
            try:
                status = proc.wait(timeout=settle_s)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    with open(err_path) as f:
        return findings(findings_path), f.read(), status


def at_once(n):
    """How many of n faulty builds' sessions run at once: one per CPU this
    process may use (two at least), so that each build's bound holds on a
    machine of any size, as it does for the program alone."""
    return max(1, min(n, max(2, len(os.sched_getaffinity(0)))))


def hunt_one(home, kind, bound, env):
    """Runs the sizing session in home (a private_copy of one faulty build);
    (found, stderr, status, seconds)."""
    started = time.monotonic()
    # A crash's report symbolises every thread before the default action:
    # on a loaded machine that takes longer than the other kinds' evidence.
    settle = 10 if kind == "crash" else 0.3
    found, stderr, status = run_until_finding(home, sessions.sizing_session(), "1024x768", env,
                                              bound, settle)
    shutil.rmtree(home, ignore_errors=True)
    return found, stderr, status, time.monotonic() - started


class FaultyBuildsAreFound(unittest.TestCase):
    def test_each_build_gives_its_kind_within_its_bound(self):
        present = [f for f in FAULTY if os.path.exists(os.path.join(BUILD, f[0], "libdrixov.so"))]
        self.assertTrue(present, "no faulty builds")
        # Every copy is made before any run starts: a program file still open
        # for writing in one thread while another forks fails to start
        # ("Text file busy").
        homes = {f[0]: private_copy(os.path.join(BUILD, f[0], "libdrixov.so")) for f in present}
        with concurrent.futures.ThreadPoolExecutor(at_once(len(present))) as pool:
            results = {f[0]: pool.submit(hunt_one, homes[f[0]], *f[1:4]) for f in present}
        for build, kind, bound, _, _ in present:
            with self.subTest(build=build):
                found, stderr, status, took = results[build].result()
                self.assertTrue(found, f"{build}: nothing found in {bound} s\n{stderr[-3000:]}")
                self.assertEqual(found[0][1], kind, f"{build}: {found}\n{stderr[-3000:]}")
                self.assertIn(f"pmchecks: finding: {kind}: ", stderr)
                if kind == "crash":
                    self.assertEqual(status, -11, "the default action after the report")
                if kind == "torn":
                    # The two requests it mixed, each with its position and size.
                    rect = r"\(-?\d+, -?\d+\) \d+ x \d+"
                    self.assertRegex(stderr, rf"the position of request {rect} with the size of "
                                             rf"request {rect} \(refresh \d+\)")
                    self.assertRegex(stderr, rf"\npmchecks:   position from: {rect}, the ")
                    self.assertRegex(stderr, rf"\npmchecks:   size from: {rect}, the ")
                print(f"{build}: {kind} after {took:.1f} s: {found[0][2]}")


class CombinedBuildsShowEveryFault(unittest.TestCase):
    def test_a_64_s_session_shows_each_bug_of_a_combined_build(self):
        combined = [b for b in BUILDS if len(b["bugs"]) > 1 and
                    os.path.exists(os.path.join(BUILD, "faulty", b["name"], "libdrixov.so"))]
        if not combined:
            self.skipTest("no combined faulty builds")
        homes = {b["name"]: private_copy(os.path.join(BUILD, "faulty", b["name"], "libdrixov.so"))
                 for b in combined}
        script = sessions.combined_session()

        def run(b):
            try:
                return run_until_finding(homes[b["name"]], script, "1024x768", {}, 100,
                                         kinds=b["kinds"])
            finally:
                shutil.rmtree(homes[b["name"]], ignore_errors=True)

        with concurrent.futures.ThreadPoolExecutor(len(combined)) as pool:
            results = {b["name"]: pool.submit(run, b) for b in combined}
        for b in combined:
            with self.subTest(build=b["name"]):
                found, stderr, _ = results[b["name"]].result()
                self.assertLessEqual(set(b["kinds"]), {f[1] for f in found},
                                     f"{[f[:2] for f in found]}\n{stderr[-3000:]}")


class CorrectLibraryGivesNoFinding(unittest.TestCase):
    def test_hard_sessions_at_every_screen_size(self):
        home = private_copy(None)
        with open(os.path.join(os.path.dirname(__file__), "../../tools/demo.script")) as f:
            demo = f.read().replace("snapshot build/demo/", "snapshot ")
        with open(os.path.join(os.path.dirname(__file__), "menu_over_client.script")) as f:
            menu_over_client = f.read()
        runs = [("demo", "1024x768", demo, {}),
                ("menu over the client", "1024x768", menu_over_client, {}),
                ("sizing", "1024x768", sessions.sizing_session(rounds=10), {"PM_SHAKE": "7"})]
        runs += [(name, screen, script, {"PM_SHAKE": str(i)})
                 for i, (name, screen, script) in enumerate(sessions.correct_library_sessions())]
        for name, screen, script, env in runs:
            with self.subTest(session=name):
                found, stderr, status = run_until_finding(home, script, screen, env, 120)
                self.assertEqual(found, [], stderr[-3000:])
                self.assertEqual(status, 0, stderr[-3000:])
                self.assertNotIn("finding:", stderr)


class LongSessionGivesNoLeak(unittest.TestCase):
    def test_forty_seconds_of_sizing_and_drags(self):
        # Resident memory grows in steps as the window grows (pages touched
        # for the first time): neither a leak nor, without PM_LEAK_MB, a
        # memory finding. The library's close is checked for lost blocks.
        home = private_copy(None)
        found, stderr, status = run_until_finding(home, sessions.sizing_session(), "1024x768", {},
                                                  150)
        shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(found, [], stderr[-3000:])
        self.assertEqual(status, 0, stderr[-3000:])


class LeakAtClose(unittest.TestCase):
    def test_a_short_session_of_the_leak_build_shows_its_lost_blocks_at_close(self):
        # Two seconds of frames, then the close: too short for the rule of a
        # run that never closes, long enough to lose blocks.
        library = os.path.join(BUILD, "faulty/leak/libdrixov.so")
        if not os.path.exists(library):
            self.skipTest("no faulty leak build")
        home = private_copy(library)
        started = time.monotonic()
        found, stderr, status = run_until_finding(home, "sync\nwait 2000\n", "1024x768", {}, 20)
        took = time.monotonic() - started
        shutil.rmtree(home, ignore_errors=True)
        self.assertTrue(found, stderr[-3000:])
        self.assertEqual(found[0][1], "leak", found)
        self.assertIn("no longer reachable after DRIXVOutClose returned", found[0][2])
        self.assertIn("inside DRIXVOutStartOverlay", found[0][2])
        self.assertIn("faulty_build.cpp:", stderr)  # the allocation stack, symbolised
        print(f"faulty/leak: leak at close after {took:.1f} s: {found[0][2]}")


class LargeDesktop(unittest.TestCase):
    def test_creating_a_large_adapter_inside_the_first_call_is_no_hang(self):
        # The adapter is created inside DRIXVOutInit, its first user; at
        # 16384 x 16384 that takes seconds of the platform's own time.
        home = private_copy(None)
        found, stderr, status = run_until_finding(home, "sync\nwait 300\n", "16384x16384",
                                                  {"DRIXOV_WATCHDOG_MS": "200"}, 120)
        shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(found, [], stderr[-3000:])
        self.assertEqual(status, 0, stderr[-3000:])


if __name__ == "__main__":
    unittest.main()
