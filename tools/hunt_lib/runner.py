"""One headless run of the program on a session, and the private folder the
runs start from.

The program loads the overlay library from its own folder, so a hunt copies
the program, the stand-in's shared libraries and the library under test into
DIR/bin; the user's file is never touched. Each run gets a folder of its own
(its working directory: script, findings file, output), a wall-clock limit
after which it is killed, its own shaken-timing seed and its own CPUs."""
from __future__ import annotations

import itertools
import logging
import os
import shutil
import signal
import subprocess
import threading
import time
from dataclasses import dataclass, field
from typing import Collection, Mapping, Optional, Sequence

from . import findings as findings_mod
from . import script

log = logging.getLogger(__name__)

PROGRAM = "drixovtest"
LIBRARY = "libdrixov.so"

# Settings the hunt sets itself for every run; taken out of the environment
# it passes on.
OWNED = ("PM_DISPLAY", "PM_SCREEN", "PM_SCRIPT", "PM_FINDINGS", "PM_FINDINGS_JSON", "PM_SHAKE",
         "PM_TRACE", "PM_RECORD", "PM_RECORD_SCRIPTED", "PM_FRAME_LOG", "PM_TRACE_EVENTS")

# Every run writes its timed trace (Chrome trace-event JSON) here, in its
# own folder: the report's timeline is drawn from the finding run's.
TRACE = "trace.json"

# A run that has not ended this long after its script's end is killed. The
# epilogue ends even a hung program 1.5 s after the script's end; the rest is
# room for a slow start on a busy machine.
LIMIT_MARGIN_S = 20.0
# Once a finding is in the file, the run gets this long to add its evidence.
EVIDENCE_GRACE_S = 0.3


def passed_settings(environ: Mapping[str, str]) -> dict[str, str]:
    """The program's settings from the hunt's environment that every run
    gets too (PM_* and DRIXOV_*, except those the hunt sets itself)."""
    return {k: v for k, v in environ.items()
            if k.startswith(("PM_", "DRIXOV_")) and k not in OWNED}


def prepare_bin(source_bin: str, library: str, dest: str) -> str:
    """Copies the program and every shared library beside it into dest, then
    the library under test as libdrixov.so. Returns the program's path."""
    os.makedirs(dest, exist_ok=True)
    shutil.copy2(os.path.join(source_bin, PROGRAM), os.path.join(dest, PROGRAM))
    for name in sorted(os.listdir(source_bin)):
        if name.endswith(".so") and name != LIBRARY:
            shutil.copy2(os.path.join(source_bin, name), os.path.join(dest, name))
    shutil.copy2(library, os.path.join(dest, LIBRARY))
    return os.path.join(dest, PROGRAM)


@dataclass(frozen=True)
class Conditions:
    """What a run's timing needs, as a need and not as one machine's
    numbering: the PM_SHAKE seed (None: off) and how many CPUs it runs on
    (None: all the hunt's). `placed` is where one run goes on this machine
    (a CPU set of that size, chosen by whoever runs several at once so that
    they do not share CPUs); it is no part of the case."""
    shake: Optional[int] = None
    cpus: Optional[int] = None
    placed: Optional[tuple[int, ...]] = field(default=None, compare=False)

    def __post_init__(self) -> None:
        if self.cpus is not None and self.cpus < 1:
            raise ValueError(f"a run needs at least one CPU, not {self.cpus}")

    def cpus_text(self) -> str:
        """`1 CPU`, `2 CPUs`, `all CPUs`"""
        if self.cpus is None:
            return "all CPUs"
        return f"{self.cpus} CPU" + ("" if self.cpus == 1 else "s")

    def describe(self) -> str:
        shake = "off" if self.shake is None else str(self.shake)
        return f"PM_SHAKE {shake}, {self.cpus_text()}"


def pick_cpus(usable: Sequence[int], count: int, start: int = 0) -> tuple[int, ...]:
    """count CPUs of usable, from position start on (wrapping round); all of
    them when there are fewer."""
    cpus = sorted(usable)
    if count >= len(cpus):
        return tuple(cpus)
    return tuple(sorted(cpus[(start + i) % len(cpus)] for i in range(count)))


@dataclass
class RunResult:
    status: Optional[int]  # exit status (negative: the signal), None when killed by the hunt
    findings: list[findings_mod.Finding] = field(default_factory=list)
    end: str = "ended"  # "ended", "stopped" (after a finding), "limit", "cancelled"
    elapsed: float = 0.0
    workdir: str = ""
    conditions: Conditions = Conditions()
    # Whether the run reached its session (the program got past its start-up
    # and played input): a run that did not proves nothing either way.
    reached: bool = True

    def first(self, kinds: Optional[Collection[str]] = None) -> Optional[findings_mod.Finding]:
        for f in self.findings:
            if kinds is None or f.kind in kinds:
                return f
        return None


class ProgramRejected(Exception):
    """The program stopped before running: a bad setting or script (status 2)."""


class Runner:
    def __init__(self, program: str, screen: str, settings: Mapping[str, str], workroot: str,
                 taskset: Optional[str] = None, nice: int = 0) -> None:
        self.program = program
        self.screen = screen
        self.settings = dict(settings)
        self.workroot = workroot
        self.taskset = shutil.which("taskset") if taskset is None else taskset
        # Where runs held to some CPUs go (Conditions.cpus is a count): the
        # hunt's CPUs, taken in turn.
        self.cpus = sorted(os.sched_getaffinity(0))
        self._turn = 0
        self._turn_lock = threading.Lock()
        self.nice = nice  # the runs' niceness above the hunt's own (--nice)
        self._nice_program = shutil.which("nice") if nice else None
        if nice and not self._nice_program:
            log.warning("nice not found: the runs keep the hunt's priority")
        self._ids = itertools.count(1)
        # The runs going now, so that every way out of the hunt can end them.
        # Once stopped, no run starts: a run is started and added under the
        # lock that stop() takes.
        self._live: set[subprocess.Popen[bytes]] = set()
        self._lock = threading.Lock()
        self.stopped = False
        os.makedirs(workroot, exist_ok=True)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
        base.update(self.settings)
        base.update({"PM_DISPLAY": "headless", "PM_SCREEN": screen, "PM_TRACE_EVENTS": TRACE})
        self._base_env = base

    def command(self, conditions: Conditions) -> list[str]:
        """The run's command line: held to its CPUs (where it was placed, else
        the next of the hunt's CPUs in turn, so that runs spread over them)
        and at the hunt's priority."""
        cmd = [self.program]
        if conditions.cpus is not None and self.taskset:
            cpus = conditions.placed
            if cpus is None:
                with self._turn_lock:
                    start, self._turn = self._turn, self._turn + conditions.cpus
                cpus = pick_cpus(self.cpus, conditions.cpus, start)
            cmd = [self.taskset, "-c", ",".join(map(str, cpus))] + cmd
        if self.nice and self._nice_program:
            cmd = [self._nice_program, "-n", str(self.nice)] + cmd
        return cmd

    def run(self, body: Sequence[str], conditions: Conditions, header: Sequence[str] = (),
            stop_kinds: Optional[Collection[str]] = None,
            cancel: Optional[threading.Event] = None,
            grace: float = EVIDENCE_GRACE_S) -> RunResult:
        """Runs the program on body (the epilogue is added). Stops it early,
        grace seconds after a finding of stop_kinds (None: any) is in its
        file; kills it at its limit or when cancel is set."""
        workdir = os.path.join(self.workroot, f"run-{next(self._ids)}")
        with self._lock:
            if self.stopped:
                return RunResult(None, [], "cancelled", 0.0, "", conditions)
            os.mkdir(workdir)  # never makes work/ again once it is removed
        script_path = os.path.join(workdir, "session.script")
        with open(script_path, "w") as f:
            f.write(script.render(body, header))
        findings_path = os.path.join(workdir, "findings.txt")
        env = dict(self._base_env)
        env.update({"PM_SCRIPT": script_path, "PM_FINDINGS": findings_path})
        if conditions.shake is not None:
            env["PM_SHAKE"] = str(conditions.shake)
        limit = (script.duration_ms(body) + script.EPILOGUE_MS) / 1000 + LIMIT_MARGIN_S
        start = time.monotonic()
        with self._lock:
            if self.stopped:
                return RunResult(None, [], "cancelled", 0.0, workdir, conditions)
            with open(os.path.join(workdir, "stdout.txt"), "wb") as out, \
                    open(os.path.join(workdir, "stderr.txt"), "wb") as err:
                proc = subprocess.Popen(self.command(conditions), cwd=workdir, env=env,
                                        stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                        start_new_session=True)
            self._live.add(proc)
        try:
            return self._follow(proc, start, limit, workdir, findings_path, conditions,
                                stop_kinds, cancel, grace)
        finally:
            with self._lock:
                self._live.discard(proc)

    def _follow(self, proc: subprocess.Popen[bytes], start: float, limit: float, workdir: str,
                findings_path: str, conditions: Conditions,
                stop_kinds: Optional[Collection[str]], cancel: Optional[threading.Event],
                grace: float) -> RunResult:
        end, size = "ended", -1
        seen_at: Optional[float] = None
        while True:
            try:
                proc.wait(timeout=0.05)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if self.stopped or (cancel is not None and cancel.is_set()):
                end = "cancelled"
            elif now - start > limit:
                end = "limit"
            elif seen_at is None:
                try:
                    new_size = os.path.getsize(findings_mod.records_path(findings_path))
                except OSError:
                    new_size = -1
                if new_size != size:
                    size = new_size
                    got = findings_mod.read(findings_path, complete=False)
                    if any(stop_kinds is None or f.kind in stop_kinds for f in got):
                        seen_at = now
            elif now - seen_at >= grace:
                end = "stopped"
            if end != "ended":
                _kill(proc)
                break
        elapsed = time.monotonic() - start
        status = None if end != "ended" else proc.returncode
        found = findings_mod.read(findings_path)
        result = RunResult(status, found, end, elapsed, workdir, conditions)
        if end == "ended" and status == 2 and not found:
            raise ProgramRejected("it refused its settings or script (status 2):\n"
                                  + _tail(os.path.join(workdir, "stderr.txt")))
        if end == "ended" and not found and findings_mod.unrecorded(findings_path):
            raise ProgramRejected(
                "it wrote findings to its findings file but no records file beside it "
                f"(findings.txt{findings_mod.RECORDS_SUFFIX}), and the hunt reads only "
                "the records: a program older than this hunt? Build both from one tree")
        _note_unreported(result, limit)
        log.debug("%s: %s after %.1f s, status %s, %s", os.path.basename(workdir), end, elapsed,
                  status, ", ".join(f.kind for f in result.findings) or "no finding")
        return result

    def stop(self) -> None:
        """Ends every run going now (its whole process group) and lets no new
        one start. Safe to call more than once, from any thread (but not from
        a signal handler: it takes the lock)."""
        with self._lock:
            self.stopped = True
            live = list(self._live)
        for proc in live:
            _kill(proc)


def _kill(proc: subprocess.Popen[bytes]) -> None:
    """Kills the run's process group (the run and anything it started)."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def _note_unreported(result: RunResult, limit: float) -> None:
    """A run that died of a signal, was ended for not closing (status 3) or
    outlived its limit without writing a finding is a fault all the same; the
    hunt writes the finding itself."""
    if result.findings:
        return
    ms = int(result.elapsed * 1000)
    if result.end == "ended" and result.status is not None and result.status < 0:
        sig = -result.status
        try:
            name = signal.Signals(sig).name
        except ValueError:
            name = f"signal {sig}"
        result.findings.append(findings_mod.Finding(
            ms, "crash", f"the program died of {name} and wrote no finding (noted by tools/hunt)"))
    elif result.end == "ended" and result.status == 3:
        # The session ended it after a second close request: it did not close.
        result.findings.append(findings_mod.Finding(
            ms, "hang", "the program did not end after its close request and was ended after "
            "the second (status 3) with no finding written (noted by tools/hunt)"))
    elif result.end == "limit":
        result.findings.append(findings_mod.Finding(
            ms, "hang", f"the program had not ended {limit:.0f} s after its start, "
            f"{LIMIT_MARGIN_S:.0f} s after its script's second close request, and was killed "
            "(noted by tools/hunt)"))


def output_tail(workdir: str, lines: int = 5) -> str:
    """The last lines of a run's standard output and error."""
    out = [_tail(os.path.join(workdir, n), lines) for n in ("stdout.txt", "stderr.txt")]
    return "\n".join(t for t in out if t)


def _tail(path: str, lines: int = 5) -> str:
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:]).rstrip()
    except OSError:
        return ""


def remove(workdir: str) -> None:
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)
