"""The work on one fault's case, beside the search: measure the rates of a
few of its instances' sessions, shrink the shortest that reaches the bar
(else the best, after trying steers and repeats), write the case folder
cases/<n>-<kind>/ and measure the case's rate the way replay.sh runs it.

Every run of this work takes a slot of the case work's share of the runs
(jobs.Pool); a run that shows another fault adds an instance to that
fault's group, never a failure of this one's shrink."""
from __future__ import annotations

import dataclasses
import logging
import os
import shlex
import shutil
import threading
import time
from dataclasses import dataclass, field
from typing import Callable, Mapping, Optional, Sequence

from . import check, grouping, rate, reporter, script, shrinker, steering
from . import runner as runner_mod
from . import jobs as jobs_mod
from .reporter import Fact

log = logging.getLogger(__name__)

PICK = 3  # instances whose sessions are measured before one is shrunk
CHECK_RUNS = 10  # replays of the case for the report's figure
CHECK_SECONDS = 60  # no check replay starts later than this (a long case's runs are long)
RELIABLE_TRIES = 3  # cases measured when the shrunk one is below the bar (the session last)
CASES = "cases"
RUN_DIRS = ("session-run", "repro-run")


@dataclass
class Context:
    """What the work on cases shares with the hunt."""
    out: str  # the hunt's folder
    screen: str
    settings: dict[str, str]
    runner: runner_mod.Runner  # the search's: its program, taskset and work folder
    cpus: list[int]
    pool: jobs_mod.Pool
    groups: grouping.Groups
    started: float  # time.monotonic() at the hunt's start
    threads: int  # the most runs one case may have going
    session: Callable[[int], tuple[str, ...]]  # the session the search's run N played
    find_only: bool = False
    # The conditions each run of a case's work plays under, in turn: a
    # candidate is kept only when it shows the fault under all of them.
    conditions: tuple[str, ...] = (check.AS_FOUND,)
    _runners: dict[Optional[str], runner_mod.Runner] = field(default_factory=dict)
    _lock: threading.Lock = field(default_factory=threading.Lock)

    def runner_for(self, steer: Optional[str]) -> runner_mod.Runner:
        """The search's runner, or one that plays with PM_STEER=steer."""
        if steer is None:
            return self.runner
        with self._lock:
            if steer not in self._runners:
                self._runners[steer] = runner_mod.Runner(
                    self.runner.program, self.screen, {**self.settings, "PM_STEER": steer},
                    os.path.join(self.runner.workroot, f"steer-{len(self._runners) + 1}"),
                    taskset=self.runner.taskset, nice=self.runner.nice)
            return self._runners[steer]

    def cpus_for(self, cond: runner_mod.Conditions, slot: int) -> runner_mod.Conditions:
        """The case's conditions placed on the slot's own CPUs: runs on k CPUs
        get disjoint sets of k while the hunt's CPUs hold them."""
        if cond.cpus is None or not self.runner.taskset:
            return cond
        k = cond.cpus
        sets = max(1, len(self.cpus) // k)
        if sets == 1:
            return cond
        i = slot % sets
        return dataclasses.replace(cond, placed=tuple(self.cpus[i * k:(i + 1) * k]))


def under(cond: runner_mod.Conditions, condition: str) -> tuple[runner_mod.Conditions, bool]:
    """A run of a case under one of the conditions it must survive, and
    whether its CPUs are made busy: as found; with its CPUs busy (each given
    a busy loop; a case on all CPUs has the hunt's other runs for that); on
    two CPUs (a case on all CPUs held to two; one on one or two runs as
    found, as its replay.sh does on two CPUs)."""
    if condition == check.TWO_CPUS and cond.cpus is None:
        return dataclasses.replace(cond, cpus=2), False
    return cond, condition == check.BUSY


@dataclass
class Progress:
    """What the work on one case is doing, for the progress line."""
    group: str
    state: Optional[shrinker.ShrinkState] = None
    text: str = "starting"

    def line(self) -> str:
        s = self.state
        if s is None:
            return f"{self.group}: {self.text}"
        return f"{self.group}: shrink: {s.lines} lines, {s.phase}" + (
            f": {s.detail}" if s.detail else "")


def settings_of(ctx: Context, amplified: shrinker.Amplified) -> dict[str, str]:
    """The settings a case plays with: the hunt's, and its steer."""
    if amplified.steer is None:
        return ctx.settings
    return {**ctx.settings, "PM_STEER": amplified.steer}


class CaseWork:
    """Makes one group's case; run() returns when it is written and measured
    (or its deadline passed)."""

    def __init__(self, ctx: Context, group: grouping.Group, deadline: float, end: float,
                 cancel: threading.Event) -> None:
        # deadline: the shrink's; end: no run of the shrink or of a longer
        # case starts after it (the work on cases lasts at most --seconds
        # past the search, and then the replays that measure each case).
        self.ctx, self.group, self.cancel = ctx, group, cancel
        self.deadline, self.end = min(deadline, end), end
        self.folder = os.path.join(ctx.out, CASES, group.name)
        self.progress = Progress(group.name)
        self.report: Optional[reporter.HuntReport] = None
        # The case was below the bar and no longer one could be tried.
        self.longer_untried = False
        self.at_once: dict[str, int] = {}  # replay script: replays its measure ran at once
        # The case at the bar when repro.script is not: what replay.sh replays.
        self.at_bar: Optional[shrinker.Amplified] = None

    # ------------------------------------------------------------------
    def _test(self, cond: runner_mod.Conditions, state: shrinker.ShrinkState) -> shrinker.Test:
        g, ctx = self.group, self.ctx

        def test(candidate: Sequence[str], attempt: int,
                 cancel: threading.Event) -> Optional[bool]:
            slot = ctx.pool.take(cancel)
            if slot is None:
                return None
            try:
                body = shrinker.Amplified(candidate, state.repeat).body()
                run_cond, busy = under(cond, ctx.conditions[attempt % len(ctx.conditions)])
                r = ctx.runner_for(state.steer).run(
                    body, ctx.cpus_for(run_cond, slot), header=[f"tools/hunt: fault {g.name}"],
                    stop_kinds={g.kind}, cancel=cancel, grace=0, busy=busy)
            finally:
                ctx.pool.give(slot)
            runner_mod.remove(r.workdir)
            if r.end == "cancelled":
                return None
            others = [f for f in r.findings if f.signature != g.signature]
            if others:  # another fault: an instance of its own group
                # A steered run's: its case plays with that steer, or it
                # would not show what this run did.
                ctx.groups.add_run(dataclasses.replace(r, findings=others), tuple(body),
                                   f"a run of the work on fault {g.name}"
                                   + (f" (PM_STEER={state.steer})" if state.steer else ""),
                                   None, time.monotonic() - ctx.started, steer=state.steer)
            return any(f.signature == g.signature for f in r.findings)

        return test

    def _evaluator(self, cond: runner_mod.Conditions, state: shrinker.ShrinkState,
                   deadline: float) -> shrinker.Evaluator:
        ev = shrinker.Evaluator(self._test(cond, state), self.ctx.threads, deadline)
        ev.stop = self.cancel
        return ev

    def _pick(self) -> tuple[grouping.Instance, Optional[shrinker.Judged]]:
        """The instance to shrink: of the shortest few not tried yet, the
        shortest whose session reaches the bar, else the best measured."""
        g = self.group
        untried = sorted(g.untried(), key=lambda i: (i.length_ms, i.after_s))[:PICK]
        if not untried:
            return g.first, None
        for inst in untried:
            if not inst.body and inst.run is not None:
                inst.body = self.ctx.session(inst.run)
        best: Optional[tuple[grouping.Instance, shrinker.Judged]] = None
        for inst in untried:
            if self._out_of_time():
                break
            state = shrinker.ShrinkState(len(inst.body), steer=inst.steer, phase="rate",
                                         detail=f"the session of {inst.source}")
            self.progress.state = state
            judged = self._evaluator(inst.conditions, state, self.deadline).judge(inst.body)
            inst.rate = judged.rate
            g.tried += 1
            log.info("fault %s: %s showed it in %d of %d runs", g.name, inst.source,
                     judged.shown, judged.runs)
            if judged.passed:
                return inst, judged
            if best is None or judged.shown * best[1].runs > best[1].shown * judged.runs:
                best = (inst, judged)
        return best if best else (untried[0], None)

    def _under_text(self, cond: runner_mod.Conditions) -> str:
        """How the shrink's runs play, for its report line."""
        if len(self.ctx.conditions) == 1:
            return "under the case's conditions"
        if cond.cpus is None:  # on all CPUs: busy is the hunt's other runs
            turns = "as found (beside the hunt's other runs) and held to two CPUs"
        else:
            turns = "as found, with a busy loop on each of its CPUs, and on two CPUs"
        return (f"under the case's conditions, its runs in turn {turns}, so that a "
                "candidate is kept only when it holds under each")

    def _out_of_time(self) -> bool:
        return self.cancel.is_set() or time.monotonic() >= self.deadline

    # ------------------------------------------------------------------
    def run(self) -> reporter.HuntReport:
        g, ctx = self.group, self.ctx
        os.makedirs(self.folder, exist_ok=True)
        link = os.path.join(self.folder, "bin")
        if not os.path.lexists(link):
            os.symlink(os.path.join("..", "..", "bin"), link)
        facts: list[Fact] = []
        if ctx.find_only:
            inst, judged = g.first, None
        else:
            inst, judged = self._pick()
        cond = inst.conditions
        self._write_session(inst)
        best = shrinker.Amplified(inst.body, steer=inst.steer)
        history = [best]
        torn = inst.finding.torn
        shown_torn = steering.shown_torn(g.kind, torn.shown_refreshes if torn else None)
        if not ctx.find_only and not self._out_of_time():
            state = shrinker.ShrinkState(len(inst.body), steer=inst.steer)
            self.progress.state = state
            ev = self._evaluator(cond, state, self.deadline)
            if judged is not None:
                ev.tally[tuple(inst.body)] = judged.rate
            shrunk = shrinker.shrink_case(
                ev, inst.body, state, steering.steers_of(inst.finding.in_flight, shown_torn),
                inst.finding.ms + 200, ctx.threads, judged,
                hold_interleaving=steering.interleaved(inst.finding.in_flight, shown_torn),
                under=self._under_text(cond))
            best, history, facts = shrunk.best, shrunk.history, shrunk.facts
            self.progress.state = None
            log.info("fault %s: shrunk to %s in %.1f s (%s)", g.name,
                     rate.count(len(best.body()), "line"), shrunk.took, shrunk.why)
        case = self._write_case(best, cond, "repro.script", "replay.sh",
                                f"tools/hunt: the shrunk case of fault {g.name}: {g.kind}",
                                f"Shrunk from session.script ({rate.count(len(inst.body), 'line')}).")
        reliable = None
        # A signal during the shrink ends the work: the case is written, never
        # replayed for its rate.
        if not ctx.find_only and not self.cancel.is_set():
            self._measure(case, best, keep="repro-run")
            if not case.reaches_bar:
                reliable = self._reliable(case, best, history, cond)
                if self.longer_untried:
                    facts.append(("longer case", "not tried: the hunt's time was spent (a "
                                  "longer --seconds gives the work on the case more)"))
            for run_dir in (reporter.REPLAY_RUN, "reliable-run"):  # the last replay's output
                shutil.rmtree(os.path.join(self.folder, run_dir), ignore_errors=True)
        # The group's rate is the case --check replays: the reliable one when
        # only that reaches the bar.
        checked = reliable if reliable and reliable.reaches_bar and not case.reaches_bar \
            else case
        if checked is reliable and self.at_bar is not None:
            # replay.sh is what a person handed the folder runs first: it
            # replays the case at the bar (repro.script stays the shortest).
            self._write_sh(self.at_bar, cond, "replay.sh", "reliable.script")
        g.rate = (checked.shown, checked.runs) if checked.runs else None
        rates = [r for r in ([g.rate] + [i.rate for i in g.instances]
                             + ([(reliable.shown, reliable.runs)] if reliable else []))
                 if r and r[1]]
        g.best_rate = max(rates, key=lambda r: (r[0] / r[1], r[1])) if rates else None
        reached = case.reaches_bar or bool(reliable and reliable.reaches_bar)
        g.state = grouping.CASE if reached else grouping.NO_CASE
        self.report = self.write_report(inst, case, reliable, best, facts)
        return self.report

    def _write_session(self, inst: grouping.Instance) -> None:
        ctx, g = self.ctx, self.group
        kept = inst.workdir or g.first.workdir
        where = ("its run's files are in session-run/" if inst.workdir else
                 f"session-run/ holds the run of the first instance, {g.first.source}")
        reporter.write_script(
            os.path.join(self.folder, "session.script"), list(inst.body),
            reporter.script_header(
                f"tools/hunt: a session that showed fault {g.name}: {g.signature}", ctx.screen,
                settings_of(ctx, shrinker.Amplified(inst.body, steer=inst.steer)),
                inst.conditions, [f"{inst.source}; {where}."]))
        run = os.path.join(self.folder, "session-run")
        if kept and os.path.isdir(kept) and not os.path.exists(run):
            shutil.copytree(kept, run, symlinks=True)

    def _write_case(self, amplified: shrinker.Amplified, cond: runner_mod.Conditions, name: str,
                    sh: str, title: str, note: str) -> reporter.Case:
        body = amplified.body()
        settings = settings_of(self.ctx, amplified)
        reporter.write_script(
            os.path.join(self.folder, name), body,
            reporter.script_header(title, self.ctx.screen, settings, cond,
                                   [note, f"{rate.count(len(body), 'line')}, "
                                    f"{script.duration_ms(body) / 1000:.1f} s long."]))
        self._write_sh(amplified, cond, sh, name)
        return reporter.Case(name, sh, len(body), script.duration_ms(body),
                             needs_input=any(script.wait_ms(l) is None for l in amplified.core),
                             repeat=amplified.repeat, steer=amplified.steer)

    def _write_sh(self, amplified: shrinker.Amplified, cond: runner_mod.Conditions, sh: str,
                  script_name: str) -> None:
        reporter.write_replay_sh(self.folder, self.ctx.screen, settings_of(self.ctx, amplified),
                                 cond, taskset=bool(self.ctx.runner.taskset), name=sh,
                                 script_name=script_name,
                                 limit_s=check.replay_limit_s(amplified.body()),
                                 signature=self.group.signature)

    def _measure(self, case: reporter.Case, amplified: shrinker.Amplified,
                 keep: Optional[str] = None, stop_on_loss: bool = False,
                 end: float = float("inf")) -> reporter.Case:
        """Replays the case like replay.sh, for at most CHECK_SECONDS and
        until end; sets its rate. A case held to k CPUs replays at once on
        as many disjoint sets of k as the case work's free slots give (each
        replay.sh then picks its k from its own set); one on every CPU
        replays alone."""
        files = reporter.case_of(os.path.join(self.folder, case.replay_sh))
        assert files is not None  # _write_case wrote it
        g = self.group

        def tick(shown: int, done: int) -> None:
            self.progress.text = (f"{done} of {CHECK_RUNS} replays of {case.script}, "
                                  f"{shown} showed it")

        slots = self._measure_slots(check.sh_cpus(os.path.join(self.folder, case.replay_sh)))
        if not slots:
            return case
        self.at_once[case.replay_sh] = len(slots)
        try:
            t = check.measure(self.folder, case.replay_sh, files.findings, g.kind,
                              check.replay_limit_s(amplified.body()), CHECK_RUNS,
                              stop_on_loss=stop_on_loss,
                              keep=os.path.join(self.folder, keep) if keep else None,
                              deadline=min(time.monotonic() + CHECK_SECONDS, end),
                              tick=tick,
                              signature=g.signature,
                              prefixes=[p for _, p in slots] if len(slots) > 1 else ((),),
                              script_name=case.script)
        finally:
            for slot, _ in slots:
                self.ctx.pool.give(slot)
        case.shown, case.runs = t.shown, t.done
        return case

    def _how_at_once(self, replay_sh: str) -> str:
        n = self.at_once.get(replay_sh, 1)
        return "one at a time" if n == 1 else \
            f"up to {n} at once, each on CPUs of its own (counted in the order they started)"

    def _measure_slots(self, cpus: Optional[int]) -> list[tuple[int, list[str]]]:
        """Pool slots for a case's replays, each with the taskset of its own
        CPU set: one slot waited for, then the free ones whose sets differ
        (none for a case on every CPU, or without taskset). Empty when the
        work is cancelled."""
        first = self.ctx.pool.take(self.cancel)
        if first is None:
            return []
        taskset = self.ctx.runner.taskset
        k = cpus or 0
        sets = len(self.ctx.cpus) // k if k else 0
        if not taskset or sets < 2:
            return [(first, [])]

        def placed(slot: int) -> tuple[int, ...]:
            i = slot % sets
            return tuple(self.ctx.cpus[i * k:(i + 1) * k])

        got = {placed(first): first}
        extra = []
        while len(got) < min(sets, CHECK_RUNS):
            slot = self.ctx.pool.try_take()
            if slot is None:
                break
            if placed(slot) in got:
                extra.append(slot)  # the same CPUs as one held: not a set of its own
            else:
                got[placed(slot)] = slot
        for slot in extra:
            self.ctx.pool.give(slot)
        return [(slot, [taskset, "-c", ",".join(map(str, where))]) for where, slot in got.items()]

    def _reliable(self, case: reporter.Case, best: shrinker.Amplified,
                  history: list[shrinker.Amplified],
                  cond: runner_mod.Conditions) -> Optional[reporter.Case]:
        """The shrunk case repeated 2 or 4 times as often, else the shortest
        case the shrink passed through (the session last), that reaches the
        bar in replays; the best measured when none does."""
        tried = {tuple(best.body())}
        found: Optional[tuple[reporter.Case, shrinker.Amplified]] = None
        order = list(reversed(history))
        picks = [a for a in order[1:-1]][:RELIABLE_TRIES - 1] + order[-1:]
        if shrinker.CAN_REPEAT:  # the shrunk case played 2 and 4 times as often first
            picks[:0] = [shrinker.Amplified(best.core, best.repeat * k, best.steer)
                         for k in (2, 4)
                         if (script.duration_ms(best.core) + script.EPILOGUE_MS) * best.repeat
                         * k <= shrinker.AMPLIFY_MS]
        title = f"tools/hunt: a longer case that shows fault {self.group.name} more often"
        for amplified in picks:
            if tuple(amplified.body()) in tried or self.cancel.is_set():
                continue
            if time.monotonic() >= self.end:
                if len(tried) == 1:  # none tried: the report says why
                    self.longer_untried = True
                break  # the hunt's time is spent
            if found is not None and time.monotonic() > self.deadline:
                break  # the case's time is spent: the best measured so far
            tried.add(tuple(amplified.body()))
            c = self._write_case(amplified, cond, "reliable.script", "reliable.sh", title,
                                 "The shrunk case repro.script shows it less often than "
                                 f"{rate.BAR_SHOWN} of {rate.BAR_RUNS}.")
            self._measure(c, amplified, stop_on_loss=True, end=self.end)
            if c.reaches_bar:
                self.at_bar = amplified
                return c
            if found is None or c.shown * found[0].runs > found[0].shown * c.runs:
                found = (c, amplified)
        if found is None or found[0].shown * case.runs <= case.shown * found[0].runs:
            for n in ("reliable.script", "reliable.sh"):
                try:
                    os.remove(os.path.join(self.folder, n))
                except FileNotFoundError:
                    pass
            return None
        c, amplified = found
        kept = self._write_case(amplified, cond, "reliable.script", "reliable.sh", title,
                                "The best rate the hunt measured; below the bar too.")
        kept.shown, kept.runs = c.shown, c.runs
        return kept

    # ------------------------------------------------------------------
    def rates_under_conditions(self, cancel: threading.Event) -> Optional[str]:
        """Once the search and every case's work have ended (the machine is
        the hunt's): the case --check replays, measured with every CPU busy
        and on two CPUs besides as found; the report's line of the three,
        with whether it is at the bar under each. None when there is no
        case at the bar to measure."""
        g, r = self.group, self.report
        if r is None or r.case is None or g.state != grouping.CASE or g.rate is None:
            return None
        case = r.reliable if r.reliable and r.reliable.reaches_bar and \
            not r.case.reaches_bar else r.case
        files = reporter.case_of(os.path.join(self.folder, case.replay_sh))
        if files is None:
            return None
        with open(os.path.join(self.folder, case.script), errors="replace") as f:
            body = script.body_of(f.read())
        to_check = check.CaseToCheck(self.folder, g.name, case.replay_sh, case.script,
                                     files.findings, g.kind, g.signature, g.rate[0], g.rate[1],
                                     check.sh_cpus(os.path.join(self.folder, case.replay_sh)),
                                     body)
        where = os.path.join(self.ctx.out, "work", f"rates-{g.number}")
        os.makedirs(where)
        os.symlink(os.path.join(self.ctx.out, "bin"), os.path.join(where, "bin"))
        got = [check.Rate(check.AS_FOUND, *g.rate)]
        try:
            for condition in (check.BUSY, check.TWO_CPUS):
                self.progress.text = f"its rate {check.UNDER[condition]}"
                got.append(check.rate_under(where, to_check, condition, CHECK_RUNS,
                                            self.ctx.cpus, time.monotonic() + CHECK_SECONDS,
                                            cancel))
                if cancel.is_set():
                    return None
        finally:
            shutil.rmtree(where, ignore_errors=True)
        _, verdict = check.conditions_verdict(got)
        g.conditions = verdict
        line = "; ".join(x.text() for x in got) + f": {verdict}"
        r.facts.append(("rates", f"{case.script}: {line}"))
        return line

    def write_report(self, inst: grouping.Instance, case: reporter.Case,
                     reliable: Optional[reporter.Case], best: shrinker.Amplified,
                     facts: list[Fact]) -> reporter.HuntReport:
        g, ctx = self.group, self.ctx
        cond = inst.conditions
        at_bar = self.at_bar if reliable is not None and reliable.reaches_bar and \
            not case.reaches_bar else None
        replayed = at_bar or best
        replay = f"mkdir -p {reporter.REPLAY_RUN} && " + reporter.replay_command(
            ctx.screen, settings_of(ctx, replayed), cond, taskset=bool(ctx.runner.taskset),
            script_name="reliable.script" if at_bar else "repro.script",
            findings=f"{reporter.REPLAY_RUN}/findings.txt",
            limit_s=check.replay_limit_s(replayed.body()))
        tried = [i for i in g.instances if i.rate is not None]
        all_facts: list[Fact] = [
            ("first instance", g.first.source),
            ("instances measured", ", ".join(
                f"{i.source}: {i.rate[0]} of {i.rate[1]}" for i in tried if i.rate) or "none"),
            ("session", f"session.script, {rate.count(len(inst.body), 'line')}, "
             f"{inst.length_ms / 1000:.1f} s of input ({inst.source}; {cond.describe()})"),
            ("repro", f"repro.script, {rate.count(case.lines, 'line')}, "
             f"{case.length_ms / 1000:.1f} s of input; " + (
                 "replay.sh replays reliable.script, the case at the bar" if at_bar else
                 "replay.sh replays it") + " (in the folder, wherever it is moved)"),
            *facts, ("conditions", cond.describe())]
        if ctx.find_only:
            all_facts.append(("find only", "yes (--find-only): no shrink and no check; "
                              "repro.script is the whole session"))
        # The finding of the run in session-run/ (the program named files in
        # the run's folder, which now is session-run/).
        ran = inst if inst.workdir else g.first
        lines = [l.replace(ran.workdir, "session-run") if ran.workdir else l
                 for l in ran.finding.lines()]
        record = ran.finding.to_record()
        return reporter.HuntReport(
            g.kind, lines, all_facts, replay=replay,
            reproduced=(case.shown, case.runs) if case.runs else None, case=case,
            reliable=reliable,
            check_command=f"tools/hunt --check {shlex.quote(self.folder)} [--library FILE]",
            measured_how=(f"{case.runs} {rate.plural(case.runs, 'run')} of replay.sh, "
                          f"{self._how_at_once(case.replay_sh)}, each from a fresh "
                          "environment (PATH alone), under the "
                          f"case's conditions ({cond.describe()}); a run counts when its "
                          f"records file has the signature {g.signature}")
            if case.runs else None,
            signature=g.signature, finding=record)


def group_line(g: grouping.Group, out: str, iso: Callable[[float], str]) -> reporter.GroupLine:
    """A group as report.txt and report.json list it."""
    folder = os.path.join(CASES, g.name) if os.path.isdir(os.path.join(out, CASES, g.name)) \
        else None
    return reporter.GroupLine(
        g.number, g.kind, g.signature, len(g.instances), iso(g.first.after_s), g.first.after_s,
        folder, g.rate, g.best_rate, g.state == grouping.CASE, conditions=g.conditions)


def copy_case(case_dir: str, out: str, names: Mapping[str, bool]) -> None:
    """Copies a case folder's files (name: is a folder) into out."""
    for name, is_dir in names.items():
        src = os.path.join(case_dir, name)
        if not os.path.exists(src):
            continue
        dst = os.path.join(out, name)
        if is_dir:
            shutil.rmtree(dst, ignore_errors=True)
            shutil.copytree(src, dst, symlinks=True)
        else:
            shutil.copy2(src, dst)
