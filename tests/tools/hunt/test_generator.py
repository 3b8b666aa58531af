"""Generated sessions: repeatable from their seed, accepted by the real
program's script parser, and aimed where the window really is."""
import os
import random
import shutil
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

import hunt_util
from hunt_lib import generator, plan, script

PROGRAM = os.path.join(hunt_util.BIN, "drixovtest")


class Repeatable(unittest.TestCase):
    def test_same_seed_same_session_other_seed_other_session(self):
        a = generator.generate(7, 1024, 768, 8000)
        self.assertEqual(a, generator.generate(7, 1024, 768, 8000))
        self.assertNotEqual(a, generator.generate(8, 1024, 768, 8000))
        p = plan.Plan(1000, 800, 600, 300, [0, 1, 2, 3])
        self.assertEqual(p.run(5), plan.Plan(1000, 800, 600, 300, [0, 1, 2, 3]).run(5))

    def test_plan_mixes_lengths_and_conditions(self):
        p = plan.Plan(0, 1024, 768, 300, list(range(8)))
        runs = [p.run(i) for i in range(200)]
        kinds = {r.kind for r in runs}
        self.assertEqual(kinds, {"long", "short", "start-close"})
        for r in runs:
            ms = script.duration_ms(r.body)
            if r.kind == "long":
                self.assertGreaterEqual(ms, plan.LONG_MS[0])
        shakes = {r.conditions.shake is None for r in runs}
        self.assertEqual(shakes, {True, False})
        cpu_sets = {r.conditions.cpus for r in runs}
        self.assertEqual(cpu_sets, {None, 1, 2})
        # A short budget keeps even the long sessions within it (give or
        # take the start delay and the last action).
        short = plan.Plan(0, 1024, 768, 20, [0])
        for i in range(0, 200, plan.LONG_EVERY):
            self.assertLessEqual(script.duration_ms(short.run(i).body), 25000)

    def test_sessions_hold_a_persons_habits(self):
        lines = []
        for seed in range(40):
            lines += generator.generate(seed, 1024, 768, 10000)
        waits = [script.wait_ms(l) for l in lines if script.wait_ms(l) is not None]
        self.assertLessEqual(max(waits), 1500)  # the start delay is the longest
        keys = {l for l in lines if l.startswith("key ")}
        self.assertGreater(len(keys), 10)
        self.assertIn("key alt+f4", keys)
        # Bursts: runs of moves without a pause.
        run, longest = 0, 0
        for l in lines:
            run = run + 1 if l.startswith("move ") else 0
            longest = max(longest, run)
        self.assertGreater(longest, 10)


@unittest.skipUnless(os.path.exists(PROGRAM), "the program is not built")
class RealProgram(unittest.TestCase):
    def run_program(self, body, trace=None):
        d = tempfile.mkdtemp(prefix="hunt_gen_")
        self.addCleanup(shutil.rmtree, d, True)
        path = os.path.join(d, "s.script")
        with open(path, "w") as f:
            f.write(script.render(body, ["generated"]))
        env = hunt_util.clean_env(PM_DISPLAY="headless", PM_SCREEN="1024x768", PM_SCRIPT=path)
        if trace:
            env["PM_TRACE"] = os.path.join(d, trace)
        r = subprocess.run([PROGRAM], cwd=d, env=env, capture_output=True, text=True,
                           timeout=120)
        return r, d

    def test_the_program_accepts_every_generated_line(self):
        # One script of many sessions' lines, closing at once: the program
        # parses all of it before it starts and rejects a bad line (status 2).
        body = ["close"]
        p = plan.Plan(0, 1024, 768, 300, [0, 1])
        for i in range(300):
            body += [l for l in p.run(i).body if not l.startswith("wait")]
        r, _ = self.run_program(body)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_drags_land_where_the_window_is(self):
        # The generator's model of the frame against the program: after a
        # session of drags, sizing, minimise and maximise, the overlay's last
        # placement is the client the model expects.
        def one(seed):
            rng = random.Random(seed)
            s = generator._Session(rng, 1024, 768)
            s.out.wait(600)
            while s.out.ms < 3000:
                s.action()
                s.pause()
            s.out.wait(300)
            if s.desk.state == "minimised":
                return None
            r, d = self.run_program(s.out.lines, trace="trace.txt")
            with open(os.path.join(d, "trace.txt")) as f:
                setups = [l for l in f if " DRIXVOutSetup(" in l]
            got = [int(v) for v in setups[-1].split("(")[1].split(",")[:4]]
            c = s.desk.client()
            return got == [c.x, c.y, c.cx, c.cy]
        with ThreadPoolExecutor(8) as pool:
            results = [r for r in pool.map(one, range(100, 116)) if r is not None]
        # The model leaves out corner cases of tiny frames; nearly all agree.
        self.assertGreaterEqual(sum(results), len(results) - 2, results)


if __name__ == "__main__":
    unittest.main()
