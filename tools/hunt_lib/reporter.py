"""What a hunt leaves in its folder: report.txt (first line `finding:
KIND`), session.script (the whole session that first showed it),
repro.script (the shrunk one) and replay.sh (the replay command, runnable
from wherever the folder is moved); when the shrunk case shows it less often
than the bar, reliable.script and reliable.sh, the shortest case that
reaches it. Every path they name is relative to the folder."""
from __future__ import annotations

import math
import os
import re
import shlex
import shutil
import stat
from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping, Optional, Sequence

from . import rate, script, text
from .runner import Conditions

Fact = tuple[str, str]  # a `name: value` line of the report


def replay_command(screen: str, settings: Mapping[str, str], conditions: Conditions,
                   taskset: bool = True, script_name: str = "repro.script",
                   findings: str = "replay.findings", limit_s: Optional[float] = None) -> str:
    """One shell command, run in the hunt's folder, that runs the program on
    the case with the hunt's library and settings; the program says the
    finding on standard error and writes it to the findings file. With
    limit_s, the program is killed that long after its start (a program
    whose worker is stuck may take the close and wait for it for ever)."""
    return _program_line(screen, settings, conditions, taskset, script_name, findings, limit_s)


def _program_line(screen: str, settings: Mapping[str, str], conditions: Conditions,
                  taskset: bool, script_name: str = "repro.script",
                  findings: str = "replay.findings", limit_s: Optional[float] = None) -> str:
    env = script.replay_env(screen, settings, conditions.shake)
    env += [("PM_FINDINGS", findings), ("PM_SCRIPT", script_name)]
    words = [f"{k}={shlex.quote(v)}" for k, v in env]
    if limit_s is not None and shutil.which("timeout"):
        words += ["timeout", "-s", "KILL", str(math.ceil(limit_s))]
    if conditions.cpus is not None and taskset:
        words += ["taskset", "-c", ",".join(map(str, conditions.cpus))]
    return " ".join(words + ["bin/drixovtest"])


def script_header(title: str, screen: str, settings: Mapping[str, str], conditions: Conditions,
                  extra: Iterable[str] = ()) -> list[str]:
    env = " ".join(f"{k}={shlex.quote(v)}"
                   for k, v in script.replay_env(screen, settings, conditions.shake))
    # Quoted for the shell, and on one line whatever the values hold.
    lines = [title, *extra, text.escaped(f"Replay it with {env} PM_SCRIPT=<this file>")]
    if conditions.cpus is not None:
        lines.append(f"on CPUs {','.join(map(str, conditions.cpus))} "
                     f"(taskset -c {','.join(map(str, conditions.cpus))}), as it was found.")
    return lines


def write_script(path: str, body: Sequence[str], header: Sequence[str]) -> None:
    _write(path, script.render(body, header))


def _write(path: str, text: str) -> None:
    """Writes through a temporary file and a rename: the file is whole or
    not there."""
    tmp = path + ".tmp"
    try:
        with open(tmp, "w") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
    except BaseException:  # a full disk, a signal: no temporary is left
        try:
            os.remove(tmp)
        except OSError:
            pass
        raise


def write_replay_sh(out_dir: str, screen: str, settings: Mapping[str, str],
                    conditions: Conditions, taskset: bool, name: str = "replay.sh",
                    script_name: str = "repro.script", findings: str = "replay.findings",
                    limit_s: Optional[float] = None) -> None:
    path = os.path.join(out_dir, name)
    _write(path, f"#!/bin/sh\n# Replays {script_name} with the library and settings it was "
           "found with.\ncd \"$(dirname \"$0\")\" && exec env "
           + _program_line(screen, settings, conditions, taskset, script_name, findings,
                           limit_s) + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


# The report's last line: a report without it was cut short.
END_OF_REPORT = "end of report"


_SH_CASE = re.compile(r"PM_FINDINGS=(\S+) PM_SCRIPT=(\S+)")


@dataclass(frozen=True)
class CaseFiles:
    """What a replay script written by write_replay_sh plays: its script and
    the findings file it writes, both in the folder."""
    script: str
    findings: str


def case_of(sh_path: str) -> Optional[CaseFiles]:
    """The files a replay script plays, or None when it is no replay script."""
    try:
        with open(sh_path, errors="replace") as f:
            m = _SH_CASE.search(f.read())
    except OSError:
        return None
    return CaseFiles(m.group(2), m.group(1)) if m else None


@dataclass
class Case:
    """A case the hunt hands over and what it needs."""
    script: str  # its file in the folder, e.g. repro.script
    replay_sh: str  # the file that replays it, e.g. replay.sh
    lines: int
    length_ms: int  # how long it plays (repeats counted)
    needs_input: bool  # False: a single wait shows it
    repeat: int = 1  # its core played this many times (1: no repeat)
    steer: Optional[str] = None  # the PM_STEER setting it plays with
    shown: int = 0  # of runs, measured like replay.sh (serial, fresh shell)
    runs: int = 0

    @property
    def reaches_bar(self) -> bool:
        return rate.reaches_bar(self.shown, self.runs)

    def needs(self) -> str:
        return (f"{self.script}, {self.lines} {rate.plural(self.lines, 'line')}, "
                f"{self.length_ms / 1000:.1f} s long, "
                + ("needs input" if self.needs_input else "needs no input, only time")
                + ", " + (f"repeats its core {self.repeat} times" if self.repeat > 1
                          else "no repeat")
                + ", " + (f"steers {self.steer}" if self.steer else "steers no overlap"))


@dataclass
class HuntReport:
    """The facts report.txt holds, in the order it gives them."""
    kind: str
    finding_lines: list[str] = field(default_factory=list)
    facts: list[Fact] = field(default_factory=list)
    seed: Optional[int] = None
    replay: Optional[str] = None
    summary: Optional[str] = None
    reproduced: Optional[tuple[int, int]] = None  # (shown, runs) of the shrunk case
    case: Optional[Case] = None  # the shrunk case
    reliable: Optional[Case] = None  # the shortest case reaching the bar, when case does not
    check_command: Optional[str] = None
    measured_how: Optional[str] = None

    def checked(self) -> Optional[Case]:
        """The case --check replays: the shrunk one, or the reliable one when
        only that reaches the bar."""
        if self.case and not self.case.reaches_bar and self.reliable and \
                self.reliable.shown * max(self.case.runs, 1) > self.case.shown * \
                max(self.reliable.runs, 1):
            return self.reliable
        return self.case

    def lines(self) -> list[str]:
        lines = [f"finding: {self.kind}"]
        if self.case and self.case.runs and not self.case.reaches_bar:  # measured, and below
            bar = f"{rate.BAR_SHOWN} of {rate.BAR_RUNS}"
            text = (f"below the bar: {self.case.script} shows it in "
                    f"{rate.rate_text(self.case.shown, self.case.runs)}, less than the {bar} a "
                    "case must reach")
            if self.reliable:
                text += (f"; {self.reliable.script} ({self.reliable.replay_sh}) shows it in "
                         f"{rate.rate_text(self.reliable.shown, self.reliable.runs)}"
                         + ("" if self.reliable.reaches_bar else
                            ", the best the hunt found, also below it"))
            lines.append(text)
        lines += self.finding_lines
        if self.summary:
            lines.append(self.summary)
        if self.reproduced is not None:
            shown, runs = self.reproduced
            lines.append(f"reproduced {rate.rate_text(shown, runs)}")
        if self.case:
            lines.append(f"case: {self.case.needs()}")
        if self.reliable:
            lines.append(f"reliable case: {self.reliable.needs()}")
        checked = self.checked()
        if checked and self.check_command:
            lines.append(f"check: {self.check_command}")
            lines.append(f"check replay: {checked.replay_sh} {checked.shown} of {checked.runs}")
        if self.seed is not None:
            lines.append(f"seed: {self.seed}")
        if self.replay:
            lines.append(f"replay: {self.replay}")
        if self.measured_how:
            lines.append(f"rate measured: {self.measured_how}")
        lines += [f"{k}: {v}" for k, v in self.facts]
        return lines


def write_report(out_dir: str, kind: str, finding_lines: Iterable[str], facts: Iterable[Fact],
                 reproduced: Optional[tuple[int, int]] = None, seed: Optional[int] = None,
                 replay: Optional[str] = None, summary: Optional[str] = None,
                 **case_facts: Any) -> HuntReport:
    """report.txt: `finding: KIND` (then, when the shrunk case is below the
    bar, a line that says so), the finding's lines and evidence, how often the
    shrunk case reproduced with its interval, what the case needs, the check
    command, the seed, the replay command, then facts as `name: value` lines.
    case_facts: the rest of HuntReport's fields. Returns the HuntReport."""
    report = HuntReport(kind, list(finding_lines), list(facts), seed, replay, summary,
                        reproduced, **case_facts)
    # One line each, whatever a path or a value holds.
    _write(os.path.join(out_dir, "report.txt"),
           "\n".join([text.escaped(l) for l in report.lines()] + [END_OF_REPORT]) + "\n")
    return report


@dataclass
class ReportText:
    """A report.txt as read back: its kind, its `name: value` lines (the
    first of each name) and all its lines."""
    kind: str
    facts: dict[str, str]
    lines: list[str]


def read_report(path: str) -> ReportText:
    """Reads a report.txt; raises ValueError when it is not one."""
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("finding: "):
        raise ValueError("its first line is not 'finding: KIND'")
    facts: dict[str, str] = {}
    for l in lines[1:]:
        if l.startswith(" ") or ": " not in l:
            continue
        k, v = l.split(": ", 1)
        facts.setdefault(k, v)
    return ReportText(lines[0][len("finding: "):].strip(), facts, lines)
