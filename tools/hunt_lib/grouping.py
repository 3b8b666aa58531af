"""Every finding of every run, grouped by its signature: one group per
distinct fault, holding every instance of it (the session that showed it,
how long it is, its conditions, whether it reproduced). Runs of the search
and of the work on cases add to it from their threads."""
from __future__ import annotations

import threading
from dataclasses import dataclass, field
from datetime import datetime, timezone
from typing import Optional

from . import findings as findings_mod
from . import runner as runner_mod
from . import script

# A group's state: waiting for its case, being worked on, with a case at the
# bar, or found with no reliable case (yet: more instances may come).
WAITING, WORKING, CASE, NO_CASE = "waiting", "working", "case", "no reliable case"
# A group keeps the sessions of this many instances; later ones keep their
# run number (the plan plays the same session again from it) and length.
KEEP_BODIES = 30


@dataclass
class Instance:
    """One run that showed the fault."""
    finding: findings_mod.Finding
    body: tuple[str, ...]  # what the run played (the epilogue not included); () when not kept
    conditions: runner_mod.Conditions
    source: str  # `run 12 (seed 54, drags)` or `a shrink candidate of fault 1`
    seed: Optional[int]  # the session's seed; None for a run of the work on cases
    after_s: float  # seconds into the hunt
    found_at: datetime
    length_ms: int = 0
    run: Optional[int] = None  # the search's run number, which plays the session again
    workdir: str = ""  # the run's folder, when the hunt kept it
    rate: Optional[tuple[int, int]] = None  # (shown, runs) once its session was measured
    steer: Optional[str] = None  # the PM_STEER its run played with (a run of the work on cases)


@dataclass
class Group:
    number: int  # 1, 2, ... in the order first seen
    kind: str
    signature: str
    instances: list[Instance] = field(default_factory=list)
    state: str = WAITING
    tried: int = 0  # instances a case was tried from (the first `tried` measured)
    case_dir: str = ""  # cases/<n>-<kind>, once written
    rate: Optional[tuple[int, int]] = None  # the case's, measured like replay.sh
    best_rate: Optional[tuple[int, int]] = None  # the best any case or session reached
    # Where its case is at the bar, once measured under every condition.
    conditions: Optional[str] = None

    @property
    def name(self) -> str:
        return f"{self.number}-{self.kind}"

    @property
    def first(self) -> Instance:
        return self.instances[0]

    def untried(self) -> list[Instance]:
        """Instances of the search no case was tried from yet."""
        return [i for i in self.instances if i.seed is not None and i.rate is None
                and (i.body or i.run is not None)]


class Groups:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._by_signature: dict[str, Group] = {}
        self.order: list[Group] = []

    def add(self, finding: findings_mod.Finding, body: tuple[str, ...],
            conditions: runner_mod.Conditions, source: str, seed: Optional[int],
            after_s: float, run: Optional[int] = None,
            steer: Optional[str] = None) -> tuple[Group, Instance, bool]:
        """Adds an instance; returns its group, the instance and whether the
        group is new."""
        inst = Instance(finding, body, conditions, source, seed, after_s,
                        datetime.now(timezone.utc), script.duration_ms(list(body)), run,
                        steer=steer)
        with self._lock:
            g = self._by_signature.get(finding.signature)
            new = g is None
            if g is None:
                g = Group(len(self.order) + 1, finding.kind, finding.signature)
                self._by_signature[finding.signature] = g
                self.order.append(g)
            if len(g.instances) >= KEEP_BODIES and run is not None:
                inst.body = ()  # played again from its run number when wanted
            g.instances.append(inst)
        return g, inst, new

    def add_run(self, result: runner_mod.RunResult, body: tuple[str, ...], source: str,
                seed: Optional[int], after_s: float, run: Optional[int] = None,
                steer: Optional[str] = None) -> list[tuple[Group, Instance, bool]]:
        """An instance for each distinct signature the run showed; steer:
        the PM_STEER the run played with."""
        seen: set[str] = set()
        out = []
        for f in result.findings:
            if f.signature in seen:
                continue
            seen.add(f.signature)
            out.append(self.add(f, body, result.conditions, source, seed, after_s, run, steer))
        return out

    def get(self, signature: str) -> Optional[Group]:
        with self._lock:
            return self._by_signature.get(signature)

    def all(self) -> list[Group]:
        with self._lock:
            return list(self.order)

    def summary(self) -> str:
        """`3 faults: hang ×12, misplaced ×40, content ×200`"""
        groups = self.all()
        if not groups:
            return "no fault yet"
        n = len(groups)
        return f"{n} {'fault' if n == 1 else 'faults'}: " + ", ".join(
            f"{g.kind} ×{len(g.instances)}" for g in groups)
