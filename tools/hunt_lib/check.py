"""Replays of a hunt's case the way a person runs them: `sh replay.sh` from a
fresh environment (PATH alone), one at a time, under the case's own CPU set
and PM_SHAKE seed (replay.sh holds them). The hunt measures the rate it
reports this way, and `tools/hunt --check DIR` replays the case against a
fixed library.

tools/hunt --check DIR [--library FILE] [--runs N]: copies the folder's
program and FILE (default: the folder's bin/libdrixov.so) into a temporary
bin beside a copy of the case, never changing the folder; replays it N times
(default: the runs in which a library still at fault shows it with 99.9 %
certainty at the lower bound of the case's 95 % interval). Exit status 1
when any run shows the fault, 0 when none does, 2 for a folder with no case."""
from __future__ import annotations

import glob
import logging
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Optional, Sequence, TextIO

from . import findings as findings_mod
from . import folder as folder_mod
from . import library as library_mod
from . import rate, reporter, runner, script

log = logging.getLogger(__name__)

REPLAY_MARGIN_S = 30.0  # a replay ends by itself within the case's length and this
GRACE_S = 0.3  # a run that showed it gets this long to add its evidence


class CheckError(Exception):
    pass


@dataclass
class Replay:
    shown: bool
    end: str  # "ended", "stopped" (after the finding), "limit" (killed)
    elapsed: float
    status: Optional[int] = None
    reached: bool = True  # the library opened (runner.trace_reached); else it proves nothing
    said: str = ""  # the last lines of its output, when it did not reach its session


# The replays of a case whose rate the hunt never measured (--find-only).
UNMEASURED_RUNS = 20
# Replays that all end before their session stop a measure this early.
UNREACHED_STOP = 3


def fresh_env() -> dict[str, str]:
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def replay_limit_s(body: Sequence[str]) -> float:
    """How long a replay of body may take: its length (the waits of its
    body; the epilogue's 1.75 s come out of the margin) and 30 s."""
    return script.duration_ms(body) / 1000 + REPLAY_MARGIN_S


def replay_once(folder: str, sh: str, findings: str, kind: str, limit_s: float,
                keep: Optional[str] = None) -> Replay:
    """Runs `sh folder/sh` once; whether it wrote a finding of kind to
    folder/findings. keep: a folder to move its findings and output to."""
    path = os.path.join(folder, findings)
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    out_dir = tempfile.mkdtemp(prefix="hunt_replay_")
    start = time.monotonic()
    with open(os.path.join(out_dir, "stdout.txt"), "wb") as out, \
            open(os.path.join(out_dir, "stderr.txt"), "wb") as err:
        # The timed trace holds the platform's mark that the library opened:
        # replay.sh passes the environment on to the program.
        env = {**fresh_env(), "PM_TRACE_EVENTS": os.path.join(out_dir, runner.TRACE)}
        proc = subprocess.Popen(runner.dies_with_hunt(["sh", os.path.join(folder, sh)]),
                                cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True)
    end, seen_at = "ended", None
    try:
        while True:
            try:
                proc.wait(timeout=0.05)
                break
            except subprocess.TimeoutExpired:
                pass
            now = time.monotonic()
            if now - start > limit_s + 2:  # replay.sh's own timeout fires first
                end = "limit"
            elif seen_at is None:
                if any(f.kind == kind for f in findings_mod.read(path, complete=False)):
                    seen_at = now
            elif now - seen_at >= GRACE_S:
                end = "stopped"
            if end != "ended":
                break
    finally:
        # The replay's whole group, whatever its end: nothing it started stays.
        runner.kill_group(proc.pid)
        proc.wait()
    # As in the hunt's own runs, a replay that dies of a signal shows a
    # crash, and one that does not end within its limit (replay.sh's timeout
    # kills it: status 137) a hang, written down or not.
    killed = end == "limit" or proc.returncode == 137
    assert proc.returncode is not None
    reached = runner.trace_reached(os.path.join(out_dir, runner.TRACE))
    said = "" if reached else runner.output_tail(out_dir)
    # A SIGKILL that neither this nor replay.sh's timeout sent (the OOM
    # killer), or the platform out of memory or threads: the replay's
    # conditions failed, and it counts for neither side.
    if end == "ended" and proc.returncode in (-signal.SIGKILL, runner.PLATFORM_RESOURCES):
        reached = False
        said = runner.output_tail(out_dir) or "(killed by a SIGKILL no one in the check sent)"
    shown = reached and (
        any(f.kind == kind for f in findings_mod.read(path)) or
        (kind == "crash" and end == "ended" and proc.returncode < 0 and not killed) or
        (kind == "hang" and killed))
    # The program names its pictures after the findings file, in the folder.
    evidence = sorted(glob.glob(glob.escape(path) + ".*"))
    if keep and shown and not os.path.exists(keep):
        shutil.move(out_dir, keep)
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
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    return Replay(shown, "limit" if killed else end, time.monotonic() - start,
                  proc.returncode, reached, said)


def measure(folder: str, sh: str, findings: str, kind: str, limit_s: float, runs: int,
            stop_on_loss: bool = False, keep: Optional[str] = None,
            deadline: Optional[float] = None,
            tick: Optional[Callable[[int, int], None]] = None,
            unreached: Optional[list[Replay]] = None) -> rate.Sequential:
    """Serial replays until `runs` are done (with stop_on_loss: until the
    bar's sequential test decides), or no more start after deadline. A
    replay that did not reach its session counts for neither side: it goes
    to unreached, and when the first UNREACHED_STOP all did not, no more
    start."""
    t = rate.Sequential(min(rate.BAR_SHOWN * runs // rate.BAR_RUNS, runs) or 1, runs,
                        stop_on_loss=stop_on_loss)
    missed: list[Replay] = [] if unreached is None else unreached
    while t.done < runs and not (stop_on_loss and t.verdict is not None):
        if deadline is not None and t.done and time.monotonic() > deadline:
            break
        r = replay_once(folder, sh, findings, kind, limit_s, keep)
        if not r.reached:
            missed.append(r)
            log.info("replay of %s: did not reach its session (%s)", sh, runner.end_name(r))
            if not t.done and len(missed) >= UNREACHED_STOP:
                break
            continue
        t.add(r.shown)
        log.info("replay %d of %s: %s %s in %.1f s (%s)", t.done, sh,
                 "showed" if r.shown else "did not show", kind, r.elapsed, r.end)
        if tick:
            tick(t.shown, t.done)
    return t


def check(folder: str, library: Optional[str], runs: Optional[int],
          out: TextIO = sys.stdout) -> int:
    try:
        return _check(folder, library, runs, out)
    except folder_mod.FolderError as e:
        raise CheckError(str(e))


def _check(folder: str, library: Optional[str], runs: Optional[int], out: TextIO) -> int:
    # The folder is data: every file is read as a regular file inside it,
    # and the only program run is its replay script, once it is checked to
    # be the form the hunt writes (folder.py).
    show = folder_mod.show
    report = os.path.join(folder, "report.txt")
    if not os.path.lexists(report):
        raise CheckError(f"{show(folder)}: no report.txt (not a tools/hunt output folder)")
    folder_mod.name_inside(folder, "report.txt")
    folder_mod.regular(report)
    try:
        text = reporter.read_report(report)
    except (OSError, ValueError) as e:
        raise CheckError(f"{show(report)}: not a hunt report: {e}")
    kind, facts = text.kind, text.facts
    words = facts.get("check replay", "").split(" ", 1)
    if kind == "none" or len(words) != 2:
        raise CheckError(f"{show(report)}: holds no case to check (finding: {show(kind)})")
    sh = words[0]
    shown, measured = folder_mod.rate(words[1], f"{show(report)}: check replay")
    script_name, findings = folder_mod.replay_script(folder, sh)
    if library is None:
        library = folder_mod.name_inside(folder, "bin/libdrixov.so")
        folder_mod.regular(library)
    library = os.path.abspath(library)
    try:
        folder_mod.regular(library)
        library_mod.check_library(library)
    except folder_mod.FolderError as e:
        raise CheckError(f"--library {e}")
    except library_mod.LibraryError as e:
        raise CheckError(folder_mod.show(str(e)))
    if runs is None and not measured:  # a --find-only hunt never measured its case
        runs = UNMEASURED_RUNS
    if runs is None:
        try:
            runs = rate.check_runs(shown, measured)
        except ValueError as e:
            raise CheckError(f"{show(report)}: {e}")
    body = script.body_of(folder_mod.read_text(os.path.join(folder, script_name)))
    outside = folder_mod.script_writes_outside(body)
    if outside:
        raise CheckError(f"{show(os.path.join(folder, script_name))}: {show(outside)!r} writes "
                         "outside the folder, which no script a hunt writes does")
    tmp = tempfile.mkdtemp(prefix="hunt_check_")
    try:
        folder_mod.copy_bin(folder, os.path.join(tmp, "bin"))
        folder_mod.copy(library, os.path.join(tmp, "bin", "libdrixov.so"))
        for name in (sh, script_name):
            folder_mod.copy(os.path.join(folder, name), os.path.join(tmp, name))
        out.write(f"replaying {script_name} {runs} {rate.plural(runs, 'time')} against "
                  f"{show(library)} (the case showed {kind} in {shown} of {measured} runs)\n")
        out.flush()
        unreached: list[Replay] = []
        t = measure(tmp, sh, findings, kind, replay_limit_s(body), runs, unreached=unreached)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if not t.done:
        out.write(f"no verdict: {runner.none_reached(unreached)}\n")
        return 2
    if unreached:
        one = len(unreached) == 1
        out.write(f"{rate.count(len(unreached), 'replay')} did not reach "
                  f"{'its' if one else 'their'} session or lost {'its' if one else 'their'} "
                  f"conditions (memory, threads) and {'does' if one else 'do'} not count "
                  f"(ended with {runner.ends_text(unreached)})\n")
    if t.shown:
        out.write(f"still shown: {t.shown} of {t.done} {rate.plural(t.done, 'run')}\n")
        return 1
    if not measured:
        out.write(f"not shown in {t.done} {rate.plural(t.done, 'run')} (the hunt never measured "
                  "the case's rate, so no probability can be given)\n")
        return 0
    p = rate.shown_probability(shown, measured, t.done)
    out.write(f"not shown in {t.done} {rate.plural(t.done, 'run')}; with this fault it would "
              f"have shown with probability {_probability(p)} (at the lower bound of the case's "
              f"rate, {rate.rate_text(shown, measured)})\n")
    return 0


def _probability(p: float) -> str:
    text = f"{p:.4f}".rstrip("0")
    return text + "0" if text.endswith(".") else text
