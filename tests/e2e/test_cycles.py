"""Start/close cycles: many runs of the real executable, each closed at a
random moment (right after start, during a drag, during a resize). Every run
must exit 0 with the worker ended before the library is closed.

DRIX_CYCLES sets the number of runs (default 200; DRIX_CYCLES_DEFAULT, which the
sanitizer builds set, replaces that default), DRIX_CYCLES_SEED the seed. The
whole is bounded by its length: five minutes and two seconds a run; each run
by two minutes."""
import concurrent.futures
import os
import random

import harness
from harness import ProgramTest, run

W, H = 1024, 768
FX, FY, FCX, FCY = W // 8, H // 4, W // 2, H // 2


def script_for(rng):
    kind = rng.choice(["start", "drag", "resize"])
    wait = rng.randrange(0, 300)
    if kind == "start":
        return kind, f"wait {wait}\nclose\n"
    if kind == "drag":
        px, py = FX + FCX // 2, FY + FCY // 2
    else:
        px, py = FX + FCX - 1, FY  # the lower-right corner
    steps = "".join(f"move {px + 7 * i} {py - 4 * i}\nwait 10\n" for i in range(1, 31))
    cut = rng.randrange(len(steps.splitlines()))
    body = "\n".join(steps.splitlines()[:cut])
    return kind, f"sync\nmove {px} {py}\ndown 1\n{body}\nwait {wait // 10}\nclose\nwait 600000\n"


class StartCloseCycles(ProgramTest):
    def test_cycles(self):
        # The user's length, else the build's shorter default (sanitizers), else
        # the settings table's.
        count = int(harness.setting("DRIX_CYCLES") if os.environ.get("DRIX_CYCLES")
                    else os.environ.get("DRIX_CYCLES_DEFAULT") or harness.setting("DRIX_CYCLES"))
        budget = 300 + 2 * count
        seed = int(harness.setting("DRIX_CYCLES_SEED"))
        rng = random.Random(seed)
        scripts = [script_for(rng) for _ in range(count)]

        def one(item):
            kind, script = item
            return kind, script, run(script, timeout=120)

        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for i, (kind, script, r) in enumerate(pool.map(one, scripts, timeout=budget)):
                with self.subTest(run=i, kind=kind, seed=seed):
                    self.assertEqual(r.status, 0, f"{r.stderr}\n--- script:\n{script}")
                    self.assertWorkerEndedBeforeClose(r)
