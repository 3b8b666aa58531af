"""One headless run of the program on a session, and the private folder the
runs start from.

The program loads the overlay library from its own folder, so a hunt copies
the program, the stand-in's shared libraries and the library under test into
DIR/bin; the user's file is never touched. Each run gets a folder of its own
(its working directory: script, findings file, output), a wall-clock limit
after which it is killed, its own shaken-timing seed and its own CPUs.

A run counts only when it reached its session: the platform's mark in its
timed trace says the library opened (RunResult.reached). A run the system
ended (the OOM killer) or whose platform ran out of memory or threads
failed its conditions, not the library (RunResult.conditions_failed). Each
run is a session of its own, killed whole at every end, and dies with the
thread that started it, so nothing outlives the hunt."""
from __future__ import annotations

import collections
import itertools
import logging
import os
import shutil
import signal
import subprocess
import threading
import time
from dataclasses import dataclass, field
from typing import Collection, Mapping, Optional, Protocol, Sequence

from . import findings as findings_mod
from . import library as library_mod
from . import script, text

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

# The platform's mark in the timed trace that the library's DRIXVOutInit
# succeeded (checks::overlay::init_returned): the run got past its start-up.
# A run without it (an Init that failed, a library whose constructor ended
# the process, a crash or hang inside Init) proves nothing about the library.
OPENED_MARK = b'"name":"library opened"'

# The platform's status when it cannot get the memory or a thread it needs
# during a run: the run's conditions failed, not the library.
PLATFORM_RESOURCES = 5

# Settings the hunt refuses: with them no run can show what it looks for.
REFUSED = {"PM_CHECKS": ("0", "turns the fault checks off, so no run could show a fault; "
                               "unset it for a hunt")}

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


def refused_setting(settings: Mapping[str, str]) -> Optional[str]:
    """Why the hunt refuses one of the settings it would pass on, or None."""
    for name, (value, why) in REFUSED.items():
        if settings.get(name, "").strip() == value:
            return f"{name}={value} {why}"
    return None


def prepare_bin(source_bin: str, library: str, dest: str) -> str:
    """Copies into dest what the program loads and nothing else: the
    program, the shared libraries beside it that the program or the library
    under test needs (followed from library to library), and the library
    under test as libdrixov.so. The test fixtures built beside them stay
    out. Returns the program's path."""
    os.makedirs(dest, exist_ok=True)
    program = os.path.join(source_bin, PROGRAM)
    shutil.copy2(program, os.path.join(dest, PROGRAM))
    todo, copied = [program, library], {LIBRARY}
    while todo:
        for name in library_mod.needed(todo.pop()):
            path = os.path.join(source_bin, name)
            if name not in copied and os.path.isfile(path):
                copied.add(name)
                todo.append(path)
                shutil.copy2(path, os.path.join(dest, name))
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
    # Why the run's conditions failed (the OOM killer, an unexplained
    # SIGKILL, the platform out of memory or threads), or "": such a run's
    # end is no finding of the library's.
    conditions_failed: str = ""
    said: str = ""  # the last lines of its output, for a run that did not reach its session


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

    def cpus_of(self, conditions: Conditions) -> Optional[tuple[int, ...]]:
        """The CPUs a run is held to: where it was placed, else the next of
        the hunt's CPUs in turn, so that runs spread over them; None for a
        run on all of them."""
        if conditions.cpus is None or not self.taskset:
            return None
        if conditions.placed is not None:
            return conditions.placed
        with self._turn_lock:
            start, self._turn = self._turn, self._turn + conditions.cpus
        return pick_cpus(self.cpus, conditions.cpus, start)

    def command(self, conditions: Conditions, cpus: Optional[tuple[int, ...]] = None,
                nice: int = 0) -> list[str]:
        """The run's command line: held to cpus (None: its conditions' own,
        cpus_of) and at the hunt's priority, or nice when that is lower."""
        cmd = [self.program]
        cpus = cpus if cpus is not None else self.cpus_of(conditions)
        if cpus is not None and self.taskset:
            cmd = [self.taskset, "-c", ",".join(map(str, cpus))] + cmd
        nice = max(self.nice, nice)
        nice_program = self._nice_program or (shutil.which("nice") if nice else None)
        if nice and nice_program:
            cmd = [nice_program, "-n", str(nice)] + cmd
        return cmd

    def run(self, body: Sequence[str], conditions: Conditions, header: Sequence[str] = (),
            stop_kinds: Optional[Collection[str]] = None,
            cancel: Optional[threading.Event] = None,
            grace: float = EVIDENCE_GRACE_S, busy: bool = False) -> RunResult:
        """Runs the program on body (the epilogue is added). Stops it early,
        grace seconds after a finding of stop_kinds (None: any) is in its
        file; kills it at its limit or when cancel is set. busy: a run held
        to some CPUs meets a busy loop on each of them, both at BUSY_NICE
        (its CPUs busy, as on a build server; a run on all CPUs is not
        made busy here)."""
        cpus = self.cpus_of(conditions)
        if busy and cpus is not None:
            with BusyLoops(cpus, BUSY_NICE):
                return self._run(body, conditions, header, stop_kinds, cancel, grace,
                                 self.command(conditions, cpus, BUSY_NICE))
        return self._run(body, conditions, header, stop_kinds, cancel, grace,
                         self.command(conditions, cpus))

    def _run(self, body: Sequence[str], conditions: Conditions, header: Sequence[str],
             stop_kinds: Optional[Collection[str]], cancel: Optional[threading.Event],
             grace: float, command: list[str]) -> RunResult:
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
                proc = subprocess.Popen(dies_with_hunt(command), cwd=workdir,
                                        env=env,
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
        oom_before = oom_kills()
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
        # What the run started (a library that forks) goes with it, whatever
        # its end.
        kill_group(proc.pid)
        elapsed = time.monotonic() - start
        status = None if end != "ended" else proc.returncode
        found = findings_mod.read(findings_path)
        result = RunResult(status, found, end, elapsed, workdir, conditions)
        if end == "ended" and status == 2 and not found:
            raise ProgramRejected(_rejection(workdir))
        if end == "ended" and not found and findings_mod.unrecorded(findings_path):
            raise ProgramRejected(
                "it wrote findings to its findings file but no records file beside it "
                f"(findings.txt{findings_mod.RECORDS_SUFFIX}), and the hunt reads only "
                "the records: a program older than this hunt? Build both from one tree")
        result.reached = trace_reached(os.path.join(workdir, TRACE))
        if not result.reached:
            result.said = output_tail(workdir)
        result.conditions_failed = conditions_failure(result, oom_before)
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
    kill_group(proc.pid)
    proc.wait()


def kill_group(pgid: int) -> None:
    """SIGKILL to a run's process group (its session's leader's id), when
    anything in it is left."""
    try:
        os.killpg(pgid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


_SETPRIV = shutil.which("setpriv")


def dies_with_hunt(cmd: list[str]) -> list[str]:
    """cmd run so that it gets SIGKILL when the thread that started it ends
    (PR_SET_PDEATHSIG through util-linux's setpriv): even a SIGKILL of the
    hunt leaves no run going. Each run is started from a thread that waits
    for it to end, so the signal never comes early."""
    return [_SETPRIV, "--pdeathsig", "KILL", "--", *cmd] if _SETPRIV else cmd


# A busy condition's loops and runs go this much nicer than the hunt: each
# run meets a busy loop of its own priority on each of its CPUs, as on a
# build server, while the rest of the machine (other jobs, a test suite)
# takes what it needs before either.
BUSY_NICE = 10


class BusyLoops:
    """A busy loop on each of the given CPUs (pinned where taskset is
    there), nice by `nice`, while the block runs: every CPU busy, as a
    build server is."""

    def __init__(self, cpus: Sequence[int], nice: int = 0) -> None:
        self.cpus = list(cpus)
        self.nice = nice
        self.procs: list[subprocess.Popen[bytes]] = []

    def __enter__(self) -> "BusyLoops":
        taskset = shutil.which("taskset")
        try:
            for c in self.cpus:
                argv = ["sh", "-c", "while :; do :; done"]
                if taskset:
                    argv = [taskset, "-c", str(c)] + argv
                if self.nice and shutil.which("nice"):
                    argv = ["nice", "-n", str(self.nice)] + argv
                # In a session of its own (killed whole), and dying with the
                # thread that started it: a hunt killed outright leaves no loop.
                self.procs.append(subprocess.Popen(dies_with_hunt(argv),
                                                   stdin=subprocess.DEVNULL,
                                                   start_new_session=True))
        except BaseException:
            self.__exit__()  # a loop that could not start leaves none of the others
            raise
        return self

    def __exit__(self, *exc: object) -> None:
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            p.wait()


def trace_reached(path: str) -> bool:
    """Whether a run's timed trace holds the mark that the library opened.
    Read in pieces: the mark comes early, and a trace may be large."""
    tail = b""
    try:
        with open(path, "rb") as f:
            while chunk := f.read(1 << 16):
                if OPENED_MARK in tail + chunk:
                    return True
                tail = chunk[-len(OPENED_MARK):]
    except OSError:
        pass
    return False


def _rejection(workdir: str) -> str:
    """What a run that ended with status 2 and no finding was refused for."""
    said = text.escaped(_tail(os.path.join(workdir, "stderr.txt")), keep_newlines=True)
    if " has no ordinal " in said:
        return "the library lacks an entry point the program calls (status 2):\n" + said
    if "cannot load module " in said:
        return "the library cannot be loaded (status 2):\n" + said
    return "it refused its settings or script (status 2):\n" + said


# The memory cgroup's count of OOM kills: where the hunt can read it, a
# SIGKILL the hunt did not send is the OOM killer's when it went up.
def _memory_events_path() -> Optional[str]:
    try:
        with open("/proc/self/cgroup") as f:
            for line in f:
                if line.startswith("0::"):
                    return "/sys/fs/cgroup" + line[3:].strip().rstrip("/") + "/memory.events"
    except OSError:
        pass
    return None


def oom_kills() -> Optional[int]:
    """The oom_kill count of the hunt's memory cgroup, None where unreadable."""
    path = _memory_events_path()
    if path is None:
        return None
    try:
        with open(path) as f:
            for line in f:
                name, _, value = line.partition(" ")
                if name == "oom_kill":
                    return int(value)
    except (OSError, ValueError):
        pass
    return None


def conditions_failure(result: RunResult, oom_before: Optional[int]) -> str:
    """Why a run's end is its conditions' failure rather than the library's:
    the OOM killer, a SIGKILL nobody in the hunt sent (the OOM killer where
    the hunt cannot tell), or the platform out of memory or threads."""
    if result.end != "ended" or result.status is None:
        return ""
    if result.status == -signal.SIGKILL:
        after = oom_kills()
        if oom_before is not None and after is not None and after > oom_before:
            return "the OOM killer ended it (the memory cgroup's oom_kill count went up)"
        return ("it died of SIGKILL, which the hunt did not send: the system ended it, most "
                "likely the OOM killer for want of memory")
    if result.status == PLATFORM_RESOURCES:
        said = text.escaped(_tail(os.path.join(result.workdir, "stderr.txt"), 1))
        return "the platform could not get the memory or a thread it needs" + \
            (f" ({said})" if said else "")
    return ""


def _note_unreported(result: RunResult, limit: float) -> None:
    """A run that died of a signal, was ended for not closing (status 3) or
    outlived its limit without writing a finding is a fault all the same; the
    hunt writes the finding itself. A run whose conditions failed gets none."""
    if result.findings or result.conditions_failed:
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


class Ended(Protocol):
    """What none_reached needs of a run or a replay."""
    reached: bool
    status: Optional[int]
    end: str
    said: str


def end_name(r: Ended) -> str:
    """How a run ended, in a few words."""
    if r.end == "stopped":
        return "stopped after a finding"
    if r.end == "limit":
        return "killed at its limit"
    if r.status is not None and r.status < 0:
        try:
            return f"signal {signal.Signals(-r.status).name}"
        except ValueError:
            return f"signal {-r.status}"
    return f"status {r.status}"


def ends_text(results: Sequence[Ended]) -> str:
    """What the runs ended with: `status 1`, or `status 1 (4), signal SIGSEGV (2)`."""
    ends = collections.Counter(end_name(r) for r in results)
    return ", ".join(f"{k} ({v})" if len(ends) > 1 else k for k, v in ends.most_common())


def none_reached(results: Sequence[Ended]) -> Optional[str]:
    """None when a run reached its session; else one text naming what the
    runs ended with and what the last one said."""
    if not results or any(r.reached for r in results):
        return None
    text = ends_text(results)
    n = "its only run" if len(results) == 1 else f"none of its {len(results)} runs"
    said = results[-1].said.strip()
    return (f"{n} reached its session (the library's DRIXVOutInit never returned success, or "
            f"the run's memory or threads ran out): "
            f"{'it' if len(results) == 1 else 'they'} ended with {text}; the last one said: "
            + (said if said else "(nothing)"))


def output_tail(workdir: str, lines: int = 5) -> str:
    """The last lines of a run's standard output and error."""
    out = [_tail(os.path.join(workdir, n), lines) for n in ("stdout.txt", "stderr.txt")]
    return text.escaped("\n".join(t for t in out if t), keep_newlines=True)


def _tail(path: str, lines: int = 5) -> str:
    try:
        with open(path, errors="replace") as f:
            return "".join(f.readlines()[-lines:]).rstrip()
    except OSError:
        return ""


def remove(workdir: str) -> None:
    if workdir:
        shutil.rmtree(workdir, ignore_errors=True)
