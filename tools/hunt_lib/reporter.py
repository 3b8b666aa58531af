"""What a hunt leaves in its folder, and in each case folder
cases/<n>-<kind>/ of the same form: report.txt (first line `finding: KIND`,
for people) and its machine-readable twin report.json (what --merge, --html,
--junit and --check read), session.script (the whole session that first
showed it), repro.script (the shrunk one) and replay.sh (replays it from
wherever the folder is moved, says whether the case's fault showed);
when the shrunk case shows it less often than the bar, reliable.script and
reliable.sh, the shortest case that reaches it. Every path they name is
relative to the folder."""
from __future__ import annotations

import dataclasses
import json
import math
import os
import re
import shlex
import shutil
import stat
from dataclasses import dataclass, field
from typing import Any, Iterable, Mapping, Optional, Sequence

from . import folder as folder_mod
from . import rate, script, text
from .runner import EVIDENCE_GRACE_S, Conditions

Fact = tuple[str, str]  # a `name: value` line of the report


def replay_command(screen: str, settings: Mapping[str, str], conditions: Conditions,
                   taskset: bool = True, script_name: str = "repro.script",
                   findings: str = "replay.findings", limit_s: Optional[float] = None) -> str:
    """One shell command, run in the hunt's folder, that runs the program on
    the case with the hunt's library and settings; the program says the
    finding on standard error and writes it to the findings file. With
    limit_s, the program is killed that long after its start (a program
    whose worker is stuck may take the close and wait for it for ever). It
    holds the program to no CPUs: that needs replay.sh, which picks the
    case's number of them from those the machine gives it."""
    return _program_line(screen, settings, conditions, False, script_name, findings, limit_s)


def _program_line(screen: str, settings: Mapping[str, str], conditions: Conditions,
                  taskset: bool, script_name: str = "repro.script",
                  findings: str = "replay.findings", limit_s: Optional[float] = None) -> str:
    """The program's command line. With taskset (in replay.sh, after
    _cpu_lines), it runs on the CPUs in $cpus when there are any."""
    env = script.replay_env(screen, settings, conditions.shake)
    env += [("PM_FINDINGS", findings), ("PM_SCRIPT", script_name)]
    words = [f"{k}={shlex.quote(v)}" for k, v in env]
    if limit_s is not None and shutil.which("timeout"):
        words += ["timeout", "-s", "KILL", str(math.ceil(limit_s))]
    if conditions.cpus is not None and taskset:
        words += ["${cpus:+taskset -c $cpus}"]
    return " ".join(words + ["bin/drixovtest"])


def _cpu_lines(conditions: Conditions, name: str) -> str:
    """POSIX sh that sets $cpus to the case's number of CPUs, the first ones
    of those this shell may use (its affinity list, as sched_getaffinity
    gives it), or fewer, with one line saying so, when it may use fewer; $cpus
    is empty where the list or taskset is not there (the program then runs
    on every CPU, said in one line too)."""
    need = conditions.cpus_text()
    return (f"want={conditions.cpus}\n"
            "cpus= n=0\n"
            "allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status "
            "2>/dev/null | tr ',' ' ')\n"
            "for range in $allowed; do\n"
            "  lo=${range%-*} hi=${range#*-}\n"
            "  while [ \"$lo\" -le \"$hi\" ] && [ \"$n\" -lt \"$want\" ]; do\n"
            "    cpus=${cpus:+$cpus,}$lo n=$((n + 1)) lo=$((lo + 1))\n"
            "  done\n"
            "done\n"
            "if [ -z \"$cpus\" ] || ! command -v taskset >/dev/null 2>&1; then\n"
            f"  echo \"{name}: the case runs on {need}; no CPU list or no taskset here: "
            "running on every CPU\" >&2\n"
            "  cpus=\n"
            "elif [ \"$n\" -lt \"$want\" ]; then\n"
            f"  echo \"{name}: the case runs on {need}; this machine gives it $n: "
            "running on CPU $cpus\" >&2\n"
            "fi\n")


def script_header(title: str, screen: str, settings: Mapping[str, str], conditions: Conditions,
                  extra: Iterable[str] = ()) -> list[str]:
    env = " ".join(f"{k}={shlex.quote(v)}"
                   for k, v in script.replay_env(screen, settings, conditions.shake))
    # Quoted for the shell, and on one line whatever the values hold.
    lines = [title, *extra, text.escaped(f"Replay it with {env} PM_SCRIPT=<this file>")]
    if conditions.cpus is not None:
        lines.append(f"on {conditions.cpus_text()} (taskset -c and that many of yours), as it "
                     "was found.")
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


# The folder a replay writes its findings and output to, never over the case.
REPLAY_RUN = "replay-run"

# What replay.sh says, from the signatures seen and the program's status.
_MATCH_SEEN = """if not seen and status == 137:
    seen.append("hang")
elif not seen and 128 < status <= 128 + 64:
    seen.append("crash")
if want in seen:
    print("shown: " + want)
    sys.exit(1)
if not seen and status not in (0, 3):
    # Neither a clean end nor the second close's: the program stopped before
    # its session (a library that does not load or init), which proves nothing.
    print(f"not run: the program ended with status {status} and no finding")
    sys.exit(2)
print("shown a different fault: " + ", ".join(seen) if seen else "not shown")
"""

# replay.sh as hunts before the watcher wrote it: the program run by the
# shell under timeout(1), then the match. --check still takes such a
# folder (a case kept from an older hunt); new ones get the watcher.
_LEGACY_MATCHER = """import json, sys
want, path, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
seen = []
try:
    with open(path) as f:
        for line in f:
            try:
                rec = json.loads(line)
            except ValueError:
                continue
            sig = rec.get("signature") or rec.get("kind") if isinstance(rec, dict) else None
            if sig and sig not in seen:
                seen.append(sig)
except OSError:
    pass
""" + _MATCH_SEEN

# replay.sh's watcher: runs the program (the rest of its arguments), stops
# it GRACE after the case's signature is in the replay's records file (the
# fault has shown and its evidence is written) or kills it at its limit, and
# matches the signatures found against the case's (a replay killed at its
# limit with none shows a hang, one that died of a signal a crash, as in
# the hunt's own runs).
_WATCHER = """import json, os, signal, subprocess, sys, time
GRACE = %(grace)s
want, path, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
run = os.path.dirname(path)


def signatures():
    seen = []
    try:
        with open(path) as f:
            for line in f:
                try:
                    rec = json.loads(line)
                except ValueError:
                    continue  # a record still being written
                sig = rec.get("signature") or rec.get("kind") if isinstance(rec, dict) else None
                if sig and sig not in seen:
                    seen.append(sig)
    except OSError:
        pass
    return seen


def stop(signum, frame):
    sys.exit(128 + signum)


for s in (signal.SIGTERM, signal.SIGHUP):
    signal.signal(s, stop)
with open(os.path.join(run, "stdout.txt"), "wb") as out, \\
        open(os.path.join(run, "stderr.txt"), "wb") as err:
    proc = subprocess.Popen(sys.argv[4:], stdout=out, stderr=err)
start, size, shown_at, killed = time.monotonic(), -1, None, False
try:
    while True:
        try:
            proc.wait(timeout=0.05)
            break
        except subprocess.TimeoutExpired:
            pass
        now = time.monotonic()
        if shown_at is None:
            try:
                new_size = os.path.getsize(path)
            except OSError:
                new_size = -1
            if new_size != size:
                size = new_size
                if want in signatures():
                    shown_at = now
        elif now - shown_at >= GRACE:
            break
        if limit and now - start >= limit:
            killed = True
            break
except KeyboardInterrupt:
    sys.exit(130)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()
status = 137 if killed else proc.returncode if proc.returncode >= 0 else 128 - proc.returncode
seen = signatures()
""" % {"grace": EVIDENCE_GRACE_S} + _MATCH_SEEN


def write_replay_sh(out_dir: str, screen: str, settings: Mapping[str, str],
                    conditions: Conditions, taskset: bool, name: str = "replay.sh",
                    script_name: str = "repro.script", findings: str = "findings.txt",
                    limit_s: Optional[float] = None, signature: str = "",
                    legacy: bool = False) -> None:
    """replay.sh: replays script_name in REPLAY_RUN/ and prints one line,
    `shown: SIGNATURE`, `not shown` or `shown a different fault: ...`;
    exits 1 when the case's fault showed, 0 when it did not, 2 when it
    could not run. A replay that shows the fault ends there, once its
    evidence is written; one that does not ends within limit_s. legacy:
    the form older hunts wrote (the program under timeout(1), played to its
    end), which the folder check still takes."""
    path = os.path.join(out_dir, name)
    run_dir = REPLAY_RUN if name == "replay.sh" else name.rsplit(".", 1)[0] + "-run"
    found_in = f"{run_dir}/{findings}"
    pinned = conditions.cpus is not None and taskset
    where = (f"\n# It runs on {conditions.cpus_text()} picked from those this shell may use."
             if pinned else "")
    head = (f"#!/bin/sh\n# Replays {script_name} with the library and settings it was "
            f"found with; its findings and output go to {run_dir}/.{where}\n"
            "# Prints whether the case's fault showed; exits 1 when it did, 0 when not, 2 when\n"
            "# the program did not get as far as its session.\n")
    if not legacy:
        head += ("# A replay that shows it stops there, its evidence written; one that does "
                 "not\n# is killed at its limit.\n")
    head += ("cd \"$(dirname \"$0\")\" || exit 2\n"
             f"rm -rf {run_dir} && mkdir {run_dir} || exit 2\n"
             + (_cpu_lines(conditions, name) if pinned else ""))
    if legacy:
        body = ("env " + _program_line(screen, settings, conditions, taskset, script_name,
                                       found_in, limit_s)
                + f" >{run_dir}/stdout.txt 2>{run_dir}/stderr.txt\nstatus=$?\n"
                f"exec python3 - {shlex.quote(signature)} {found_in}.jsonl \"$status\" "
                "<<'MATCH'\n" + _LEGACY_MATCHER + "MATCH\n")
    else:
        limit = math.ceil(limit_s) if limit_s is not None else 0
        body = (f"exec python3 - {shlex.quote(signature)} {found_in}.jsonl {limit} env "
                + _program_line(screen, settings, conditions, taskset, script_name, found_in,
                                None)
                + " <<'MATCH'\n" + _WATCHER + "MATCH\n")
    _write(path, head + body)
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
class GroupLine:
    """One distinct fault of a hunt, as report.txt and report.json list it."""
    number: int
    kind: str
    signature: str
    instances: int
    first_seen: str  # ISO time
    after_s: float  # seconds into the hunt
    folder: Optional[str] = None  # its case folder, cases/<n>-<kind>
    rate: Optional[tuple[int, int]] = None  # the case's (shown, runs)
    best_rate: Optional[tuple[int, int]] = None  # the best measured, case or session
    reliable: bool = False  # whether the case reaches the bar
    script: Optional[str] = None  # the case --check replays, in folder
    conditions: Optional[str] = None  # where the case is at the bar, by condition

    def text(self) -> str:
        head = (f"fault {self.number}: {self.kind}, signature {self.signature}, "
                f"{rate.count(self.instances, 'instance')}, first seen {self.first_seen} "
                f"(after {self.after_s:.1f} s)")
        where = "this folder" if self.folder == "." else self.folder
        if self.reliable and self.rate:
            return head + f", case {where}: {rate.rate_text(*self.rate)}" + (
                f"; {self.conditions}" if self.conditions else "")
        best = self.best_rate or self.rate
        return head + ", no reliable case" + (
            f" (best rate {rate.rate_text(*best)}" + (f", in {where}" if where else "") + ")"
            if best else " yet")


@dataclass
class HuntReport:
    """The facts report.txt holds, in the order it gives them; report.json
    holds the same as data."""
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
    signature: Optional[str] = None  # the fault's; None with no finding
    finding: Optional[dict[str, Any]] = None  # its record
    groups: list[GroupLine] = field(default_factory=list)  # every fault of the hunt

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
        if self.case and self.case.runs and not self.case.reaches_bar:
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
        if self.signature:
            lines.append(f"signature: {self.signature}")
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
        if self.groups:
            n = len(self.groups)
            lines.append(f"faults: {n} distinct (by signature)")
            lines += [g.text() for g in self.groups]
        if self.seed is not None:
            lines.append(f"seed: {self.seed}")
        if self.replay:
            lines.append(f"replay: {self.replay}")
        if self.measured_how:
            lines.append(f"rate measured: {self.measured_how}")
        lines += [f"{k}: {v}" for k, v in self.facts]
        return lines

    def data(self) -> dict[str, Any]:
        """report.json's object."""
        checked = self.checked()
        return {
            "schema": REPORT_SCHEMA, "kind": self.kind, "signature": self.signature,
            "finding": self.finding, "finding_lines": self.finding_lines,
            "summary": self.summary, "seed": self.seed, "replay": self.replay,
            "reproduced": list(self.reproduced) if self.reproduced else None,
            "case": dataclasses.asdict(self.case) if self.case else None,
            "reliable": dataclasses.asdict(self.reliable) if self.reliable else None,
            "checked": dataclasses.asdict(checked) if checked and self.check_command else None,
            "check_command": self.check_command, "measured_how": self.measured_how,
            "groups": [dataclasses.asdict(g) for g in self.groups],
            "facts": [list(f) for f in self.facts]}


REPORT_SCHEMA = 1
REPORT_JSON = "report.json"


def write_report(out_dir: str, kind: str, finding_lines: Iterable[str], facts: Iterable[Fact],
                 reproduced: Optional[tuple[int, int]] = None, seed: Optional[int] = None,
                 replay: Optional[str] = None, summary: Optional[str] = None,
                 **case_facts: Any) -> HuntReport:
    """report.json, then report.txt: `finding: KIND` (then, when the shrunk
    case is below the bar, a line that says so), the finding's lines and
    evidence, its signature, how often the shrunk case reproduced with its
    interval, what the case needs, the check command, every fault of the
    hunt, the seed, the replay command, then facts as `name: value` lines.
    case_facts: the rest of HuntReport's fields. Returns the HuntReport."""
    report = HuntReport(kind, list(finding_lines), list(facts), seed, replay, summary,
                        reproduced, **case_facts)
    # One line each, whatever a path or a value holds.
    _write(os.path.join(out_dir, REPORT_JSON), json.dumps(report.data(), indent=1) + "\n")
    try:
        _write(os.path.join(out_dir, "report.txt"),
               "\n".join([text.escaped(l) for l in report.lines()] + [END_OF_REPORT]) + "\n")
    except OSError:
        # Half a report is none: the data without its text is removed too.
        try:
            os.remove(os.path.join(out_dir, REPORT_JSON))
        except OSError:
            pass
        raise
    return report


def _pair(value: object) -> Optional[tuple[int, int]]:
    if isinstance(value, list) and len(value) == 2 and all(isinstance(v, int) for v in value):
        return value[0], value[1]
    return None


def _case(value: object) -> Optional[Case]:
    if not isinstance(value, dict):
        return None
    names = {f.name for f in dataclasses.fields(Case)}
    try:
        return Case(**{k: v for k, v in value.items() if k in names})
    except TypeError:
        return None


def load(folder: str) -> HuntReport:
    """A hunt folder's report.json as a HuntReport; raises ValueError when
    the folder has none or it is not one."""
    path = os.path.join(folder, REPORT_JSON)
    if not os.path.lexists(path):
        raise ValueError(f"{path}: no such file (not a tools/hunt output folder, or the hunt "
                         "has not ended)")
    try:
        # Read as data: a regular file inside the folder, never a FIFO.
        d = json.loads(folder_mod.read_text(folder_mod.name_inside(folder, REPORT_JSON)))
    except folder_mod.FolderError as e:
        raise ValueError(str(e))
    except json.JSONDecodeError as e:
        raise ValueError(f"{path}: not JSON: {e.msg}")
    try:
        return _from_json(d, path)
    except (TypeError, AttributeError) as e:
        raise ValueError(f"{path}: not a hunt report ({e})")


def _from_json(d: object, path: str) -> HuntReport:
    if not isinstance(d, dict) or d.get("schema") != REPORT_SCHEMA or \
            not isinstance(d.get("kind"), str):
        raise ValueError(f"{path}: not a hunt report (schema {REPORT_SCHEMA})")
    groups = []
    for g in d.get("groups") or []:
        if isinstance(g, dict):
            groups.append(GroupLine(
                int(g.get("number", 0)), str(g.get("kind", "")), str(g.get("signature", "")),
                int(g.get("instances", 0)), str(g.get("first_seen", "")),
                float(g.get("after_s", 0.0)), g.get("folder"), _pair(g.get("rate")),
                _pair(g.get("best_rate")), bool(g.get("reliable")), g.get("script"),
                g.get("conditions") if isinstance(g.get("conditions"), str) else None))
    return HuntReport(
        d["kind"], [str(l) for l in d.get("finding_lines") or []],
        [(str(k), str(v)) for k, v in d.get("facts") or []], d.get("seed"), d.get("replay"),
        d.get("summary"), _pair(d.get("reproduced")), _case(d.get("case")),
        _case(d.get("reliable")), d.get("check_command"), d.get("measured_how"),
        d.get("signature"), d.get("finding") if isinstance(d.get("finding"), dict) else None,
        groups)


@dataclass
class ReportText:
    """A hunt folder's report as read back: its kind, its facts (the
    first of each name; `check replay` is the case --check replays) and
    report.txt's lines, for people."""
    kind: str
    facts: dict[str, str]
    lines: list[str]
    report: Optional[HuntReport] = None


def read_report(path: str) -> ReportText:
    """Reads the report.json beside a report.txt; raises ValueError when it
    is not one."""
    folder = os.path.dirname(path)
    r = load(folder)
    facts: dict[str, str] = {}
    for k, v in r.facts:
        facts.setdefault(k, v)
    checked = r.checked()
    if checked and r.check_command:
        facts["check replay"] = f"{checked.replay_sh} {checked.shown} of {checked.runs}"
    if r.signature:
        facts["signature"] = r.signature
    try:
        with open(path, errors="replace") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        lines = r.lines()
    return ReportText(r.kind, facts, lines, r)
