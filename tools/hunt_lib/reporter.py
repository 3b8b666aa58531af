"""What a hunt leaves in its folder: report.txt (first line `finding:
KIND`), session.script (the whole session that first showed it),
repro.script (the shrunk one) and replay.sh (the replay command, runnable
from wherever the folder is moved)."""
import os
import shlex
import stat

from . import script


def replay_command(out_dir, screen, settings, conditions, taskset=True):
    """One shell command that runs the program on repro.script with the
    hunt's library and settings; the program says the finding on standard
    error and writes it to replay.findings."""
    return f"cd {shlex.quote(os.path.abspath(out_dir))} && " + _program_line(
        screen, settings, conditions, taskset)


def _program_line(screen, settings, conditions, taskset):
    env = script.replay_env(screen, settings, conditions.shake)
    env += [("PM_FINDINGS", "replay.findings"), ("PM_SCRIPT", "repro.script")]
    words = [f"{k}={shlex.quote(v)}" for k, v in env]
    if conditions.cpus is not None and taskset:
        words += ["taskset", "-c", ",".join(map(str, conditions.cpus))]
    return " ".join(words + ["bin/drixovtest"])


def script_header(title, screen, settings, conditions, extra=()):
    env = " ".join(f"{k}={v}" for k, v in script.replay_env(screen, settings, conditions.shake))
    lines = [title, *extra, f"Replay it with {env} PM_SCRIPT=<this file>"]
    if conditions.cpus is not None:
        lines.append(f"on CPUs {','.join(map(str, conditions.cpus))} "
                     f"(taskset -c {','.join(map(str, conditions.cpus))}), as it was found.")
    return lines


def write_script(path, body, header):
    with open(path, "w") as f:
        f.write(script.render(body, header))


def write_replay_sh(out_dir, screen, settings, conditions, taskset):
    path = os.path.join(out_dir, "replay.sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n# Replays repro.script with the library and settings it was found "
                "with.\ncd \"$(dirname \"$0\")\" && exec env "
                + _program_line(screen, settings, conditions, taskset) + "\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)


# The report's last line: a report without it was cut short.
END_OF_REPORT = "end of report"


def write_report(out_dir, kind, finding_lines, facts, reproduced=None, seed=None, replay=None,
                 summary=None):
    """report.txt: `finding: KIND`, the finding's lines and evidence, how often
    the shrunk case reproduced, the seed, the replay command, then facts as
    `name: value` lines."""
    lines = [f"finding: {kind}"]
    lines += finding_lines
    if summary:
        lines.append(summary)
    if reproduced is not None:
        shown, runs = reproduced
        lines.append(f"reproduced {shown} of {runs} runs")
    if seed is not None:
        lines.append(f"seed: {seed}")
    if replay:
        lines.append(f"replay: {replay}")
    lines += [f"{k}: {v}" for k, v in facts]
    lines.append(END_OF_REPORT)
    # Through a temporary file and a rename: report.txt is whole or absent.
    path = os.path.join(out_dir, "report.txt")
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(lines) + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.replace(path + ".tmp", path)


def read_report(path):
    """(kind, {name: value}) of a report.txt; raises ValueError when it is not
    one."""
    with open(path, errors="replace") as f:
        lines = f.read().splitlines()
    if not lines or not lines[0].startswith("finding: "):
        raise ValueError("its first line is not 'finding: KIND'")
    facts = {}
    for l in lines[1:]:
        if l.startswith(" ") or ": " not in l:
            continue
        k, v = l.split(": ", 1)
        facts.setdefault(k, v)
    return lines[0][len("finding: "):].strip(), facts, lines
