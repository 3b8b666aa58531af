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
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import Callable, Optional, Sequence, TextIO

from . import findings as findings_mod
from . import library as library_mod
from . import rate, reporter, script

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


def fresh_env() -> dict[str, str]:
    return {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}


def replay_limit_s(body: Sequence[str]) -> float:
    """How long a replay of body may take: its length (the waits of its
    body; the epilogue's 1.75 s come out of the margin) and 30 s."""
    return script.duration_ms(body) / 1000 + REPLAY_MARGIN_S


def replay_once(folder: str, sh: str, findings: str, kind: str, limit_s: float,
                keep: Optional[str] = None, signature: Optional[str] = None) -> Replay:
    """Runs `sh folder/sh` once; whether it wrote a finding of kind (with
    signature, when given) to folder/findings. keep: a folder to move its
    findings and output to."""

    def shows(f: findings_mod.Finding) -> bool:
        return f.kind == kind and (signature is None or f.signature == signature)

    path = os.path.join(folder, findings)
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    out_dir = tempfile.mkdtemp(prefix="hunt_replay_")
    start = time.monotonic()
    with open(os.path.join(out_dir, "stdout.txt"), "wb") as out, \
            open(os.path.join(out_dir, "stderr.txt"), "wb") as err:
        proc = subprocess.Popen(["sh", os.path.join(folder, sh)], cwd=folder, env=fresh_env(),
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
                if any(shows(f) for f in findings_mod.read(path, complete=False)):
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
    killed = end == "limit" or proc.returncode in (137, -signal.SIGKILL)
    assert proc.returncode is not None
    # (replay.sh exits 1 when it matched the signature itself)
    shown = any(shows(f) for f in findings_mod.read(path)) or \
        (kind == "crash" and end == "ended" and proc.returncode < 0 and not killed) or \
        (kind == "hang" and killed and signature in (None, kind)) or \
        (end == "ended" and proc.returncode == 1)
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
    return Replay(shown, "limit" if killed else end, time.monotonic() - start)


def measure(folder: str, sh: str, findings: str, kind: str, limit_s: float, runs: int,
            stop_on_loss: bool = False, keep: Optional[str] = None,
            deadline: Optional[float] = None,
            tick: Optional[Callable[[int, int], None]] = None,
            signature: Optional[str] = None) -> rate.Sequential:
    """Serial replays until `runs` are done (with stop_on_loss: until the
    bar's sequential test decides), or no more start after deadline."""
    t = rate.Sequential(min(rate.BAR_SHOWN * runs // rate.BAR_RUNS, runs) or 1, runs,
                        stop_on_loss=stop_on_loss)
    while t.done < runs and not (stop_on_loss and t.verdict is not None):
        if deadline is not None and t.done and time.monotonic() > deadline:
            break
        r = replay_once(folder, sh, findings, kind, limit_s, keep, signature)
        t.add(r.shown)
        log.info("replay %d of %s: %s %s in %.1f s (%s)", t.done, sh,
                 "showed" if r.shown else "did not show", kind, r.elapsed, r.end)
        if tick:
            tick(t.shown, t.done)
    return t


_CHECK_REPLAY = re.compile(r"^(\S+) (\d+) of (\d+)")


def check(folder: str, library: Optional[str], runs: Optional[int],
          out: TextIO = sys.stdout) -> int:
    report = os.path.join(folder, "report.txt")
    if not os.path.isfile(report):
        raise CheckError(f"{folder}: no report.txt (not a tools/hunt output folder)")
    try:
        text = reporter.read_report(report)
    except (OSError, ValueError) as e:
        raise CheckError(f"{report}: not a hunt report: {e}")
    kind, facts = text.kind, text.facts
    m = _CHECK_REPLAY.match(facts.get("check replay", ""))
    if kind == "none" or not m:
        raise CheckError(f"{report}: holds no case to check (finding: {kind})")
    sh, shown, measured = m.group(1), int(m.group(2)), int(m.group(3))
    case = reporter.case_of(os.path.join(folder, sh))
    if case is None or not os.path.isfile(os.path.join(folder, sh)) or \
            not os.path.isfile(os.path.join(folder, case.script)):
        raise CheckError(f"{folder}: {sh} or the script it replays is missing")
    script_name, findings = case.script, case.findings
    library = os.path.abspath(library or os.path.join(folder, "bin", "libdrixov.so"))
    try:
        library_mod.check_library(library)
    except library_mod.LibraryError as e:
        raise CheckError(str(e))
    if runs is None:
        try:
            runs = rate.check_runs(shown, measured)
        except ValueError as e:
            raise CheckError(f"{report}: {e}")
    with open(os.path.join(folder, script_name), errors="replace") as f:
        body = script.body_of(f.read())
    tmp = tempfile.mkdtemp(prefix="hunt_check_")
    try:
        shutil.copytree(os.path.join(folder, "bin"), os.path.join(tmp, "bin"))
        shutil.copy2(library, os.path.join(tmp, "bin", "libdrixov.so"))
        for name in (sh, script_name):
            shutil.copy2(os.path.join(folder, name), os.path.join(tmp, name))
        out.write(f"replaying {script_name} {runs} {rate.plural(runs, 'time')} against "
                  f"{library} (the case showed {kind} in {shown} of {measured} runs)\n")
        out.flush()
        t = measure(tmp, sh, findings, kind, replay_limit_s(body), runs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if t.shown:
        out.write(f"still shown: {t.shown} of {t.done} {rate.plural(t.done, 'run')}\n")
        return 1
    p = rate.shown_probability(shown, measured, t.done)
    out.write(f"not shown in {t.done} {rate.plural(t.done, 'run')}; with this fault it would "
              f"have shown with probability {_probability(p)} (at the lower bound of the case's "
              f"rate, {rate.rate_text(shown, measured)})\n")
    return 0


def _probability(p: float) -> str:
    text = f"{p:.4f}".rstrip("0")
    return text + "0" if text.endswith(".") else text
