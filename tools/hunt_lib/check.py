"""Replays of a hunt's case the way a person runs them: `sh replay.sh` from a
fresh environment (PATH alone), under the case's own conditions (replay.sh
holds its PM_SHAKE seed and its number of CPUs, and picks that many of those
it may use). The hunt measures the rate it reports this way, and `tools/hunt
--check DIR` replays the cases against a fixed library.

tools/hunt --check DIR [--library FILE] [--runs N]: checks DIR's case and
every case folder under DIR/cases/ (the same form as DIR), each against FILE
(default: the folder's bin/libdrixov.so), never changing the folders. A case's
replays run at once, each held to a CPU set of its own of the case's size, as
many as the machine's CPUs hold, and stop as soon as the answer is certain: a
replay that shows the case's fault (its signature, else its kind) proves it
is still there; N misses prove it gone (N: --runs, else the replays in which
a library still at fault shows it with 99.9 % certainty at the lower bound of
the case's 95 % interval). A replay that did not reach its session (no
findings file, an exit other than the program's own, killed at its limit
without its fault) is no miss. Exit status 1 when any case still shows its
fault, 0 when none does, 2 for a folder with no case or a case no replay of
which reached its session."""
from __future__ import annotations

import concurrent.futures
import glob
import json
import logging
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import Callable, Optional, Sequence, TextIO

from . import findings as findings_mod
from . import folder as folder_mod
from . import library as library_mod
from . import rate, reporter, runner, script, text

log = logging.getLogger(__name__)

REPLAY_MARGIN_S = 30.0  # a replay ends by itself within the case's length and this
GRACE_S = 0.3  # a run that showed it gets this long to add its evidence
# The program's own exit statuses after a session it played: 0, and 3 when
# it had to be closed twice (hung); replay.sh may say 1 for "shown".
REACHED_STATUSES = (0, 1, 3)
# A case is undecided once this many replays did not reach their session
# and none did.
UNREACHED_LIMIT = 3
# The replays of a case whose rate the hunt never measured (--find-only).
UNMEASURED_RUNS = 20


class CheckError(Exception):
    pass


@dataclass
class Replay:
    shown: bool
    end: str  # "ended", "stopped" (after the finding), "limit" (killed), "cancelled"
    elapsed: float
    status: Optional[int] = None  # replay.sh's exit status (None: killed by the check)
    # Whether it reached its session: else it proves nothing either way, and
    # how it ended instead.
    reached: bool = True
    why: str = ""

    @property
    def said(self) -> str:
        """How it ended when it did not reach its session (runner.Ended)."""
        return self.why


def fresh_env() -> dict[str, str]:
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def replay_limit_s(body: Sequence[str]) -> float:
    """How long a replay of body may take: its length (the waits of its
    body; the epilogue's 1.75 s come out of the margin) and 30 s."""
    return script.duration_ms(body) / 1000 + REPLAY_MARGIN_S


def shows(path: str, kind: str, signature: Optional[str] = None,
          complete: bool = True) -> bool:
    """Whether the findings file at path (its records, path.jsonl, where the
    program writes them) holds the fault: its signature when the case names
    one and the records give them, else its kind."""
    records = path + ".jsonl"
    if signature and signature != kind and os.path.exists(records):
        try:
            with open(records, errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        lines = text.splitlines(keepends=True)
        if not complete and lines and not lines[-1].endswith("\n"):
            lines = lines[:-1]
        for line in lines:
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if isinstance(record, dict) and record.get("signature") == signature:
                return True
        return False
    return any(f.kind == kind for f in findings_mod.read(path, complete=complete))


def replay_once(folder: str, sh: str, findings: str, kind: str, limit_s: float,
                keep: Optional[str] = None, signature: Optional[str] = None,
                prefix: Sequence[str] = (),
                cancel: Optional[threading.Event] = None) -> Replay:
    """Runs `sh folder/sh` once (after prefix, e.g. a taskset that gives it
    its CPUs); whether it wrote the fault (signature, else kind) to
    folder/findings. keep: a folder to move its findings and output to."""
    path = os.path.join(folder, findings)
    for old in (path, path + ".jsonl"):
        try:
            os.remove(old)
        except FileNotFoundError:
            pass
    out_dir = tempfile.mkdtemp(prefix="hunt_replay_")
    start = time.monotonic()
    with open(os.path.join(out_dir, "stdout.txt"), "wb") as out, \
            open(os.path.join(out_dir, "stderr.txt"), "wb") as err:
        # The timed trace holds the platform's mark that the library opened:
        # replay.sh's env passes the setting on to the program, and the trace
        # lands here, outside the replay-run/ folder replay.sh empties.
        env = {**fresh_env(), "PM_TRACE_EVENTS": os.path.join(out_dir, runner.TRACE)}
        proc = subprocess.Popen(runner.dies_with_hunt([*prefix, "sh", os.path.join(folder, sh)]),
                                cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=out,
                                stderr=err, start_new_session=True)
    end, seen_at = "ended", None
    try:
        while True:
            try:
                proc.wait(timeout=0.05)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if cancel is not None and cancel.is_set():
                end = "cancelled"
            elif now - start > limit_s + 2:  # replay.sh's own timeout fires first
                end = "limit"
            elif seen_at is None:
                if shows(path, kind, signature, complete=False):
                    seen_at = now
            elif now - seen_at >= GRACE_S:
                end = "stopped"
            if end != "ended":
                break
    finally:
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
    # As in the hunt's own runs, a replay that dies of a signal shows a
    # crash, and one that does not end within its limit (replay.sh's timeout
    # kills it: status 137) a hang, written down or not.
    killed = end == "limit" or proc.returncode == 137
    status = proc.returncode
    assert status is not None
    opened = runner.trace_reached(os.path.join(out_dir, runner.TRACE))
    # A SIGKILL that neither this nor replay.sh's timeout sent (the OOM
    # killer), or the platform out of memory or threads: the replay's
    # conditions failed, and it counts for neither side.
    failed = end == "ended" and status in (-signal.SIGKILL, runner.PLATFORM_RESOURCES)
    wrote = os.path.exists(path) or os.path.exists(path + ".jsonl")
    shown = end != "cancelled" and opened and not failed and (
        shows(path, kind, signature) or
        (kind == "crash" and end == "ended" and status < 0 and not killed) or
        (kind == "hang" and killed and signature in (None, kind)) or
        # replay.sh exits 1 when it matched the case's signature itself
        (end == "ended" and status == 1))
    why = ""
    if end == "cancelled":
        why = "cancelled"
    elif failed:
        why = f"its conditions failed (exit {status}): {_last_line(out_dir)}"
    elif not opened:
        why = f"the library never opened (exit {status}): {_last_line(out_dir)}"
    elif not shown:
        if killed:
            why = "killed at its limit"
        elif status not in REACHED_STATUSES:
            why = f"exit {status}: {_last_line(out_dir)}"
        elif not wrote:
            why = f"no findings file (exit {status}): {_last_line(out_dir)}"
    # The program names its pictures after the findings file, in the folder.
    evidence = [e for e in sorted(glob.glob(glob.escape(path) + ".*"))
                if e != path + ".jsonl"]
    if keep and shown and not os.path.exists(keep):
        # Made here, not moved: a temporary folder is its owner's alone
        # (mode 700), and the kept one has the modes of the folder it is in.
        os.mkdir(keep)
        for n in os.listdir(out_dir):
            shutil.move(os.path.join(out_dir, n), os.path.join(keep, n))
        os.rmdir(out_dir)
        name = os.path.basename(keep)
        for e in evidence:
            shutil.move(e, os.path.join(keep, os.path.basename(e)))
        if os.path.exists(path):
            with open(path, errors="replace") as f:
                text = f.read()
            with open(os.path.join(keep, "findings.txt"), "w") as f:
                f.write(text.replace(f" {findings}.", f" {name}/{findings}."))
    else:
        shutil.rmtree(out_dir, ignore_errors=True)
        for e in evidence:
            os.remove(e)
    for old in (path, path + ".jsonl"):
        try:
            os.remove(old)
        except FileNotFoundError:
            pass
    return Replay(shown, "limit" if killed else end, time.monotonic() - start,
                  None if end in ("cancelled", "stopped") or killed else status,
                  reached=shown or not why, why=why)


def _last_line(out_dir: str) -> str:
    """The last line replay.sh wrote to standard error (or output)."""
    for name in ("stderr.txt", "stdout.txt"):
        try:
            with open(os.path.join(out_dir, name), errors="replace") as f:
                lines = [l.strip() for l in f.read().splitlines() if l.strip()]
        except OSError:
            continue
        if lines:
            return lines[-1][:200]
    return "no output"


def measure(folder: str, sh: str, findings: str, kind: str, limit_s: float, runs: int,
            stop_on_loss: bool = False, keep: Optional[str] = None,
            deadline: Optional[float] = None,
            tick: Optional[Callable[[int, int], None]] = None,
            signature: Optional[str] = None,
            prefixes: Sequence[Sequence[str]] = ((),), script_name: str = "") -> rate.Sequential:
    """Replays until `runs` are done (with stop_on_loss: until the bar's
    sequential test decides), or no more start after deadline. A replay that
    did not reach its session is run again (at most `runs` times in all).
    With several prefixes (each a taskset of a CPU set of its own), that many
    replay at once, each in a copy of sh and script_name in a folder of its
    own; their results count in the order they started, so the test decides
    as the serial replays would have, and replays still going once it has
    are stopped and not counted. keep: a folder to move the output of the
    first replay that showed it to."""
    t = rate.Sequential(min(rate.BAR_SHOWN * runs // rate.BAR_RUNS, runs) or 1, runs,
                        stop_on_loss=stop_on_loss)
    parallel = len(prefixes) > 1
    dirs = [folder]
    if parallel:
        dirs = []
        for i in range(len(prefixes)):
            d = tempfile.mkdtemp(prefix="measure-", dir=folder)
            os.symlink(os.path.join("..", "bin"), os.path.join(d, "bin"))
            for f in (sh, script_name):
                shutil.copy2(os.path.join(folder, f), os.path.join(d, f))
            dirs.append(d)
    cancel = threading.Event()
    results: dict[int, tuple[int, Replay]] = {}  # start index: (slot, replay)
    started = counted = unreached = 0
    running: dict[concurrent.futures.Future[Replay], tuple[int, int]] = {}
    free = list(range(len(prefixes)))
    kept = False

    def over() -> bool:
        return t.done >= runs or unreached >= runs or (stop_on_loss and t.verdict is not None)

    try:
        with concurrent.futures.ThreadPoolExecutor(len(prefixes)) as pool:
            while True:
                late = deadline is not None and t.done > 0 and time.monotonic() > deadline
                while free and not over() and not late and \
                        t.done + (started - counted) < runs:
                    slot = free.pop(0)
                    slot_keep = os.path.join(dirs[slot], "kept-run") if keep and parallel \
                        else keep
                    fut = pool.submit(replay_once, dirs[slot], sh, findings, kind, limit_s,
                                      None if kept else slot_keep, signature, prefixes[slot],
                                      cancel)
                    running[fut] = (started, slot)
                    started += 1
                if not running:
                    break
                done, _ = concurrent.futures.wait(running, return_when="FIRST_COMPLETED")
                for fut in done:
                    index, slot = running.pop(fut)
                    free.append(slot)
                    results[index] = (slot, fut.result())
                while counted in results and not over():
                    slot, r = results.pop(counted)
                    counted += 1
                    if r.shown and keep and parallel and not kept:
                        got = os.path.join(dirs[slot], "kept-run")
                        if os.path.isdir(got) and not os.path.exists(keep):
                            shutil.move(got, keep)
                            kept = True
                    kept = kept or (r.shown and bool(keep) and os.path.isdir(keep or ""))
                    if not r.reached:
                        unreached += 1
                        log.info("replay of %s did not reach its session: %s", sh, r.why)
                        continue
                    t.add(r.shown)
                    log.info("replay %d of %s: %s %s in %.1f s (%s)", t.done, sh,
                             "showed" if r.shown else "did not show", kind, r.elapsed, r.end)
                    if tick:
                        tick(t.shown, t.done)
                if over():
                    cancel.set()
    finally:
        cancel.set()
        if parallel:
            for d in dirs:
                shutil.rmtree(d, ignore_errors=True)
    return t


@dataclass
class CaseToCheck:
    """One case folder's case as --check replays it."""
    folder: str
    label: str  # how the output names it: "." or cases/<n>-<kind>
    sh: str
    script: str
    findings: str
    kind: str
    signature: str
    shown: int  # its rate as the hunt measured it
    measured: int
    cpus: Optional[int]  # the CPUs it runs on (None: all)
    body: list[str]


_WANT = re.compile(r"^want=(\d+)$", re.M)
_OLD_TASKSET = re.compile(r" taskset -c ([\d,-]+) ")


def sh_cpus(sh_path: str) -> Optional[int]:
    """The number of CPUs a replay script holds its case to (None: all):
    its `want=N`, or the size of an older one's fixed `taskset -c` list."""
    try:
        with open(sh_path, errors="replace") as f:
            text = f.read()
    except OSError:
        return None
    m = _WANT.search(text)
    if m:
        return int(m.group(1))
    m = _OLD_TASKSET.search(text)
    if not m:
        return None
    n = 0
    for part in m.group(1).split(","):
        lo, _, hi = part.partition("-")
        n += int(hi or lo) - int(lo) + 1
    return n


def read_case(folder: str, label: str) -> CaseToCheck:
    """The case a hunt folder (or a case folder) hands over, from its
    report.json."""
    try:
        report = reporter.load(folder)
    except (OSError, ValueError) as e:
        raise CheckError(f"{folder}: {e}")
    case = report.checked()
    # A --find-only case has no measured rate (0 of 0): it is replayed
    # UNMEASURED_RUNS times.
    if report.kind == "none" or case is None:
        raise CheckError(f"{folder}: holds no case to check (finding: {report.kind})")
    # The folder is data: its numbers range-checked, its replay script the
    # one the hunt writes (folder.py), its script a regular file inside it.
    shown, runs = folder_mod.rate(f"{case.shown} of {case.runs}",
                                  f"{folder_mod.show(folder)}: report.json: the case's rate")
    sh = case.replay_sh
    sh_path = folder_mod.name_inside(folder, sh, "replay script")
    if not os.path.lexists(sh_path):
        raise CheckError(f"{folder_mod.show(folder)}: {folder_mod.show(sh)} or the script it "
                         "replays is missing")
    script_name, findings = folder_mod.replay_script(folder, sh)
    body = script.body_of(folder_mod.read_text(os.path.join(folder, script_name)))
    outside = folder_mod.script_writes_outside(body)
    if outside:
        raise CheckError(f"{folder_mod.show(os.path.join(folder, script_name))}: "
                         f"{folder_mod.show(outside)!r} writes outside the folder, which no "
                         "script a hunt writes does")
    return CaseToCheck(folder, label, sh, script_name, findings, report.kind,
                       report.signature or report.kind, shown, runs, sh_cpus(sh_path), body)


def cases_of(folder: str) -> list[CaseToCheck]:
    """The folder's case and those of its case folders (cases/*/), in order;
    the folder's own left out where a case folder holds the same case."""
    found: list[CaseToCheck] = []
    sub = sorted(glob.glob(os.path.join(glob.escape(folder), "cases", "*", "report.txt")),
                 key=_case_order)
    for report in sub:
        case_dir = os.path.dirname(report)
        try:
            found.append(read_case(case_dir, os.path.relpath(case_dir, folder)))
        except CheckError as e:
            if "holds no case" not in str(e):  # a fault with no reliable case yet
                raise
            log.info("%s", e)
    try:
        top = read_case(folder, ".")
    except CheckError:
        if found:
            return found
        raise
    if not any(c.body == top.body and c.signature == top.signature for c in found):
        found.insert(0, top)
    return found


def _case_order(report: str) -> tuple[int, str]:
    name = os.path.basename(os.path.dirname(report))
    n, _, _ = name.partition("-")
    return (int(n) if n.isdigit() else 1 << 30, name)


def cpu_sets(count: Optional[int], usable: Sequence[int]) -> list[Optional[tuple[int, ...]]]:
    """Disjoint CPU sets of count CPUs each, as many as usable holds (one
    set of all of them when it holds fewer); for a case on every CPU, one
    unpinned replay for every two CPUs."""
    cpus = sorted(usable)
    if count is None:
        return [None] * max(1, len(cpus) // 2)
    n = len(cpus) // count
    if n <= 1:
        return [tuple(cpus[:count]) if n == 1 else tuple(cpus)]
    return [tuple(cpus[i * count:(i + 1) * count]) for i in range(n)]


@dataclass
class Verdict:
    """What the replays of one case said: shown (still there), gone (enough
    misses), or undecided (too many did not reach their session)."""
    shown: bool
    misses: int
    unreached: list[str]  # how each replay that did not reach its session ended
    replays: int  # started
    elapsed: float
    shown_after: Optional[float] = None


def replay_dirs(folder: str, case: CaseToCheck, n: int, name: str) -> list[str]:
    """n folders in folder (which holds bin/), each with the case's replay
    script and script and bin/ pointing at folder's: replays at once each
    write their own findings file."""
    dirs = []
    for i in range(n):
        d = os.path.join(folder, f"{name}-{i}")
        os.mkdir(d)
        os.symlink(os.path.join("..", "bin"), os.path.join(d, "bin"))
        for f in (case.sh, case.script):
            shutil.copy2(os.path.join(case.folder, f), os.path.join(d, f))
        dirs.append(d)
    return dirs


def replay_in_parallel(folder: str, case: CaseToCheck, need: int,
                       slots: Sequence[Optional[tuple[int, ...]]],
                       taskset: Optional[str] = None) -> Verdict:
    """Replays case (copies of its files in folder, which has bin/) at once,
    one replay per slot, until one shows its fault or `need` have missed it
    (or too many did not reach their session)."""
    taskset = taskset if taskset is not None else (shutil.which("taskset") or "")
    limit = replay_limit_s(case.body)
    dirs = replay_dirs(folder, case, len(slots), "replay")
    cancel = threading.Event()
    start = time.monotonic()
    v = Verdict(False, 0, [], 0, 0.0)
    free = list(range(len(slots)))
    running: dict[concurrent.futures.Future[Replay], int] = {}
    with concurrent.futures.ThreadPoolExecutor(len(slots)) as pool:
        try:
            while True:
                reached_none = v.misses == 0 and len(v.unreached) >= UNREACHED_LIMIT
                over = v.shown or v.misses >= need or reached_none or \
                    len(v.unreached) >= max(UNREACHED_LIMIT, need)
                while not over and free and v.misses + len(running) < need:
                    i = free.pop(0)
                    slot = slots[i]
                    prefix = [taskset, "-c", ",".join(map(str, slot))] if slot and taskset else []
                    running[pool.submit(replay_once, dirs[i], case.sh, case.findings, case.kind,
                                        limit, None, case.signature, prefix, cancel)] = i
                    v.replays += 1
                if over or not running:
                    break
                done, _ = concurrent.futures.wait(running, return_when="FIRST_COMPLETED")
                for fut in done:
                    free.append(running.pop(fut))
                    r = fut.result()
                    if r.shown:
                        v.shown, v.shown_after = True, time.monotonic() - start
                    elif r.reached:
                        v.misses += 1
                    else:
                        v.unreached.append(r.why)
                    log.info("replay of %s: %s in %.1f s (%s)", case.label,
                             "showed it" if r.shown else "missed it" if r.reached else
                             f"did not reach its session: {r.why}", r.elapsed, r.end)
        finally:
            cancel.set()  # a stop signal too: the replays going end at once
    v.elapsed = time.monotonic() - start
    return v


# The conditions a case must survive, as rate.under_conditions measures
# them: as found (its own number of CPUs on a machine otherwise quiet),
# with every CPU busy (a busy loop on each), and on two CPUs.
AS_FOUND, BUSY, TWO_CPUS = "as found", "every CPU busy", "two CPUs"
CONDITIONS = (AS_FOUND, BUSY, TWO_CPUS)
UNDER = {AS_FOUND: "as found", BUSY: "with every CPU busy", TWO_CPUS: "on two CPUs"}


@dataclass
class Rate:
    """A case's rate under one condition: shown of the replays that reached
    their session, and how many did not."""
    condition: str
    shown: int
    runs: int
    unreached: int = 0

    def text(self) -> str:
        return f"{self.condition}: {rate.rate_text(self.shown, self.runs)}" + (
            f", {self.unreached} more did not reach their session" if self.unreached else "")


def rate_under(folder: str, case: CaseToCheck, condition: str, runs: int = rate.BAR_RUNS,
               usable: Optional[Sequence[int]] = None, deadline: float = float("inf"),
               cancel: Optional[threading.Event] = None) -> Rate:
    """Replays case (its files copied into folder, which holds bin/) runs
    times under condition, at once on disjoint CPU sets (of the case's size;
    of two for TWO_CPUS, where replay.sh then picks its own of those two),
    each replay counted whole (none stops the others). No replay starts
    after deadline (time.monotonic()) or once cancel is set."""
    cpus = sorted(usable if usable is not None else os.sched_getaffinity(0))
    if condition == TWO_CPUS:
        slots = cpu_sets(2, cpus)
    else:
        slots = cpu_sets(case.cpus if case.cpus is not None else None, cpus)
    slots = slots[:runs]
    taskset = shutil.which("taskset") or ""
    limit = replay_limit_s(case.body)
    dirs = replay_dirs(folder, case, len(slots), "rate-" + condition.replace(" ", "-"))
    got = Rate(condition, 0, 0)
    lock = threading.Lock()
    left = [runs]
    # The replays' own stop: set when the caller's cancel is, and on the way
    # out (a stop signal); never the caller's event itself, which a hunt
    # shares with the rest of its work.
    stop = threading.Event()

    nice = runner.BUSY_NICE if condition == BUSY else 0
    lower = ["nice", "-n", str(nice)] if nice and shutil.which("nice") else []

    def worker(i: int) -> None:
        slot = slots[i]
        prefix = lower + ([taskset, "-c", ",".join(map(str, slot))] if slot and taskset
                          else [])
        unreached = 0
        while True:
            with lock:
                if left[0] <= 0 or time.monotonic() >= deadline or stop.is_set():
                    return
                left[0] -= 1
            r = replay_once(dirs[i], case.sh, case.findings, case.kind, limit, None,
                            case.signature, prefix, stop)
            with lock:
                if r.end == "cancelled":
                    return
                if r.reached:
                    got.runs += 1
                    got.shown += r.shown
                else:
                    got.unreached += 1
                    unreached += 1
                    if unreached <= UNREACHED_LIMIT:
                        left[0] += 1  # run again: it proved nothing

    def all_slots() -> None:
        threads = [threading.Thread(target=worker, args=(i,)) for i in range(len(slots))]
        for t in threads:
            t.start()
        try:
            for t in threads:
                while t.is_alive():
                    t.join(0.05)
                    if cancel is not None and cancel.is_set():
                        stop.set()
        finally:  # a stop signal too: the replays going end at once
            stop.set()
            for t in threads:
                t.join()

    if condition == BUSY:
        with runner.BusyLoops(cpus, nice):
            all_slots()
    else:
        all_slots()
    return got


def _bin_of(folder: str) -> str:
    """The bin/ a case folder replays with: its own, else its hunt's."""
    # A case folder's bin/ is a link to its hunt's, which is read as a
    # folder of the hunt (a link is never followed out of a folder).
    for d in (folder, os.path.dirname(os.path.dirname(os.path.abspath(folder)))):
        if not os.path.islink(os.path.join(d, "bin")) and \
                os.path.isfile(os.path.join(d, "bin", "drixovtest")):
            return os.path.join(d, "bin")
    raise CheckError(f"{folder}: no bin/drixovtest (the program the hunt copied there)")


def rates_of(folder: str, runs: int, conditions: Sequence[str],
             library: Optional[str] = None) -> list[Rate]:
    """rate.under_conditions: the folder's case's rate under each condition."""
    unknown = [c for c in conditions if c not in CONDITIONS]
    if unknown:
        raise CheckError(f"unknown condition {unknown[0]!r} (known: {', '.join(CONDITIONS)})")
    return _rates_of_case(folder, read_case(folder, "."), runs, conditions, library)


def _rates_of_case(folder: str, case: CaseToCheck, runs: int, conditions: Sequence[str],
                   library: Optional[str]) -> list[Rate]:
    tmp = tempfile.mkdtemp(prefix="hunt_rates_")
    try:
        folder_mod.copy_bin(os.path.dirname(_bin_of(folder)), os.path.join(tmp, "bin"))
        if library:
            folder_mod.copy(library, os.path.join(tmp, "bin", "libdrixov.so"))
        return [rate_under(tmp, case, c, runs) for c in conditions]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def rates(folder: str, library: Optional[str], runs: Optional[int],
          out: TextIO = sys.stdout) -> int:
    """tools/hunt --check DIR --rates: each case's rate under each condition
    a case must survive, and whether it is at the bar under each; the exit
    status (0: every case at the bar under every condition, 1: some case
    below it under some condition, 2: a condition where no replay reached
    its session)."""
    try:
        cases = cases_of(folder)
        if library:
            folder_mod.regular(library)
            library_mod.check_library(library)
    except (folder_mod.FolderError, library_mod.LibraryError) as e:
        raise CheckError(folder_mod.show(str(e)))
    status = 0
    for c in cases:
        got = _rates_of_case(folder, c, runs or rate.BAR_RUNS, CONDITIONS,
                             os.path.abspath(library) if library else None)
        label = text.escaped(folder if c.label == "." else c.label)
        out.write(f"{label}: {c.signature}: " + "; ".join(r.text() for r in got) + "\n")
        said, verdict = conditions_verdict(got)
        status = max(status, said)
        out.write(f"{label}: {verdict}\n")
    return status


def conditions_verdict(got: Sequence[Rate]) -> tuple[int, str]:
    """What a case's rates under the conditions say: 0 and "at the bar under
    every condition"; 1 and where it is at the bar and where below it; 2
    when under some condition no replay reached its session."""
    none = [r.condition for r in got if r.runs == 0]
    if none:
        return 2, f"no replay reached its session {' or '.join(UNDER[n] for n in none)}"
    below = [r.condition for r in got if not rate.reaches_bar(r.shown, r.runs)]
    if not below:
        return 0, "at the bar under every condition"
    at = [r.condition for r in got if r.condition not in below]
    return 1, ((f"at the bar {' and '.join(UNDER[a] for a in at)} only; " if at else "")
               + f"below it {' and '.join(UNDER[b] for b in below)}")


def check(folder: str, library: Optional[str], runs: Optional[int],
          out: TextIO = sys.stdout, usable: Optional[Sequence[int]] = None) -> int:
    """tools/hunt --check: every case of folder against library; the exit
    status (1: a case still shows its fault, 0: none does, 2: undecided)."""
    try:
        return _check(folder, library, runs, out, usable)
    except folder_mod.FolderError as e:
        raise CheckError(str(e))


def _check(folder: str, library: Optional[str], runs: Optional[int],
           out: TextIO, usable: Optional[Sequence[int]]) -> int:
    cases = cases_of(folder)
    library = os.path.abspath(library or os.path.join(_bin_of(folder), "libdrixov.so"))
    try:
        folder_mod.regular(library)  # never a FIFO the check would wait on
        library_mod.check_library(library)
    except library_mod.LibraryError as e:
        raise CheckError(folder_mod.show(str(e)))
    # A case no number of replays can check (a fault that never reached the
    # bar: 0 of 10) is said so on its own line and leaves the verdict
    # undecided; the others are checked all the same.
    needs: list[Optional[int]] = []
    unfit: dict[int, str] = {}
    for n, c in enumerate(cases):
        try:
            needs.append(runs or (rate.check_runs(c.shown, c.measured) if c.measured
                                  else UNMEASURED_RUNS))
        except ValueError as e:
            needs.append(None)
            unfit[n] = str(e)
    cpus = sorted(usable if usable is not None else os.sched_getaffinity(0))
    bin_dir = _bin_of(folder)
    tmp = tempfile.mkdtemp(prefix="hunt_check_")
    statuses = []
    try:
        folder_mod.copy_bin(os.path.dirname(bin_dir), os.path.join(tmp, "bin"))
        folder_mod.copy(library, os.path.join(tmp, "bin", "libdrixov.so"))
        for n, (case, need) in enumerate(zip(cases, needs)):
            what = case.label if case.label != "." else os.path.basename(
                os.path.abspath(folder))
            if need is None:
                out.write(f"{what}: {case.signature}: cannot be checked: {unfit[n]}\n")
                statuses.append(2)
                continue
            slots = cpu_sets(case.cpus, cpus)
            work = os.path.join(tmp, f"case-{n}")
            os.mkdir(work)
            os.symlink(os.path.join("..", "bin"), os.path.join(work, "bin"))
            where = ("unpinned" if case.cpus is None else
                     f"each on {rate.count(case.cpus, 'CPU')} of its own")
            out.write(f"{what}: {case.signature}: replaying {case.script} against {library} "
                      f"until it shows or misses {need} {rate.plural(need, 'time')}, "
                      f"{min(len(slots), need)} at a time ({where}; the case showed it in "
                      f"{case.shown} of {case.measured} runs)\n")
            out.flush()
            v = replay_in_parallel(work, case, need, slots)
            statuses.append(_say(out, what, case, v))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if 1 in statuses:
        return 1
    return 2 if 2 in statuses else 0


def _say(out: TextIO, what: str, case: CaseToCheck, v: Verdict) -> int:
    """Writes the case's verdict; returns its exit status."""
    if v.shown:
        out.write(f"{what}: still shown: after {v.shown_after:.1f} s "
                  f"({rate.count(v.replays, 'replay')} started)\n")
        return 1
    if v.misses == 0 or v.unreached and v.misses < len(v.unreached):
        ends = "; ".join(sorted(set(v.unreached)))
        out.write(f"{what}: undecided: {v.misses} of {rate.count(v.replays, 'replay')} "
                  f"reached the session; the others ended with: {ends}\n")
        return 2
    if not case.measured:
        out.write(f"{what}: not shown in {rate.count(v.misses, 'replay')} ({v.elapsed:.0f} s); "
                  "the case's rate was never measured (--find-only)\n")
        return 0
    p = rate.shown_probability(case.shown, case.measured, v.misses)
    out.write(f"{what}: not shown in {rate.count(v.misses, 'replay')} ({v.elapsed:.0f} s); with "
              f"this fault it would have shown with probability {_probability(p)} (at the lower "
              f"bound of the case's rate, {rate.rate_text(case.shown, case.measured)})\n")
    return 0


def _probability(p: float) -> str:
    text = f"{p:.4f}".rstrip("0")
    return text + "0" if text.endswith(".") else text
