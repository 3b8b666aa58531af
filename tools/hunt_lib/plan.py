"""What run number i of a hunt plays and under which conditions. Everything
follows from the hunt's seed and i alone (run i uses seed + i), so the same
--seed gives the same sessions and disjoint seed ranges give disjoint hunts.

The mix of session lengths:
- every 20th run (the first one included) is long, 45 to 60 s (never longer
  than the budget): a fault that needs many frames or much time (a crash
  after thousands of frames, a slow growth) shows only in a long run. Long
  runs take about a quarter of the run time that way;
- about one run in eight starts and closes within moments (0 to 1.5 s);
- the rest play 2 to 15 s of drags, sizing and keys.
Timing is shaken (PM_SHAKE, a seed of its own per run) in four runs of five;
a third of the runs are held to one CPU, a third to two, a third get all."""
from __future__ import annotations

import random
from dataclasses import dataclass
from typing import Optional, Sequence

from . import generator
from .runner import Conditions

LONG_EVERY = 20
LONG_MS = (45000, 60000)
SHORT_MS = (2000, 15000)
START_CLOSE_SHARE = 0.12
SHAKEN_SHARE = 0.8


@dataclass
class PlannedRun:
    index: int
    seed: int
    kind: str  # "long", "short", "start-close"
    body: list[str]
    conditions: Conditions


def vary_conditions(rng: random.Random, cpus: Sequence[int]) -> Conditions:
    """Shaken timing on or off (with a seed) and a number of CPUs (one, two
    or all), drawn from rng."""
    shake = rng.getrandbits(31) if rng.random() < SHAKEN_SHARE else None
    pick = rng.randrange(3)
    count: Optional[int] = None
    if pick == 0 and cpus:
        count = 1
    elif pick == 1 and len(cpus) >= 2:
        count = 2
    return Conditions(shake, count)


class Plan:
    def __init__(self, seed: int, width: int, height: int, budget_s: float,
                 cpus: Sequence[int]) -> None:
        self.seed, self.width, self.height = seed, width, height
        self.budget_ms = int(budget_s * 1000)
        self.cpus = sorted(cpus)

    def run(self, index: int) -> PlannedRun:
        seed = self.seed + index
        rng = random.Random(seed)
        gen_seed = rng.getrandbits(64)
        conditions = vary_conditions(rng, self.cpus)
        if index % LONG_EVERY == 0:
            kind = "long"
            length = min(rng.randint(*LONG_MS), self.budget_ms)
            body = generator.generate(gen_seed, self.width, self.height, length)
        elif rng.random() < START_CLOSE_SHARE:
            kind = "start-close"
            body = generator.generate_start_close(gen_seed, self.width, self.height)
        else:
            kind = "short"
            length = min(rng.randint(*SHORT_MS), self.budget_ms)
            body = generator.generate(gen_seed, self.width, self.height, length)
        return PlannedRun(index, seed, kind, body, conditions)
