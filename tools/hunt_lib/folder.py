"""A hunt's folder as data that --check and --merge read and never obey:
only files inside it (a plain name or bin/NAME: no `..`, no absolute path,
no symbolic link that leads out), only regular files (a FIFO or a device is
refused, opened without waiting for a writer), every number range-checked.
Every problem is one FolderError line naming the file and what is wrong."""
from __future__ import annotations

import math
import os
import re
import shlex
import stat
import tempfile
from typing import Optional

from . import text

# A name the hunt gives the files it writes in its folder.
_NAME = re.compile(r"^[A-Za-z0-9][A-Za-z0-9._-]*$")
MAX_READ = 64 << 20  # no report, script or program the hunt writes is larger
MAX_RUNS = 1_000_000  # no hunt measures a case this often


class FolderError(Exception):
    pass


def show(path: str) -> str:
    """A path as a message shows it."""
    return text.escaped(path)


def name_inside(folder: str, name: str, what: str = "file") -> str:
    """folder/name for a name the hunt writes (`repro.script`, `bin/X`):
    refuses absolute paths, `..`, odd characters and a symbolic link that
    leads out of the folder."""
    parts = name.split("/")
    if not name or len(parts) > 2 or not all(_NAME.match(p) for p in parts) or \
            (len(parts) == 2 and parts[0] != "bin"):
        raise FolderError(f"{show(folder)}: the {what} {show(name)!r} is not a file of the "
                          "folder (a plain name, or bin/NAME)")
    path = os.path.join(folder, name)
    real, top = os.path.realpath(path), os.path.realpath(folder)
    if os.path.commonpath([real, top]) != top:
        raise FolderError(f"{show(path)}: leads out of the folder (to {show(real)})")
    return path


def within(folder: str, path: str) -> bool:
    """Whether path is a regular file that is inside folder once every
    symbolic link is followed (a FIFO or a device is not)."""
    real, top = os.path.realpath(path), os.path.realpath(folder)
    return os.path.commonpath([real, top]) == top and os.path.isfile(real)


def _open_regular(path: str) -> int:
    """An fd of path when it is a regular file; never waits on a FIFO."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except FileNotFoundError:
        raise FolderError(f"{show(path)}: no such file")
    except OSError as e:
        raise FolderError(f"{show(path)}: cannot be read: {e.strerror}")
    st = os.fstat(fd)
    if not stat.S_ISREG(st.st_mode):
        os.close(fd)
        kind = ("a FIFO" if stat.S_ISFIFO(st.st_mode) else "a folder" if stat.S_ISDIR(st.st_mode)
                else "a device" if stat.S_ISCHR(st.st_mode) or stat.S_ISBLK(st.st_mode)
                else "a socket" if stat.S_ISSOCK(st.st_mode) else "not a file")
        raise FolderError(f"{show(path)}: is {kind}, not a regular file")
    if st.st_size > MAX_READ:
        os.close(fd)
        raise FolderError(f"{show(path)}: {st.st_size} bytes, larger than any file a hunt "
                          "writes")
    return fd


def regular(path: str) -> None:
    """Raises FolderError unless path is a regular file (checked without
    blocking: a FIFO is refused, not opened for ever)."""
    os.close(_open_regular(path))


def read_bytes(path: str) -> bytes:
    fd = _open_regular(path)
    with os.fdopen(fd, "rb") as f:
        return f.read(MAX_READ + 1)


def read_text(path: str) -> str:
    return read_bytes(path).decode("utf-8", errors="replace")


def copy(path: str, dest: str) -> None:
    """Copies a regular file (its mode too) to dest."""
    data = read_bytes(path)
    mode = os.stat(path).st_mode & 0o777
    with open(dest, "wb") as f:
        f.write(data)
    os.chmod(dest, mode)


def copy_bin(folder: str, dest: str) -> None:
    """Copies the folder's bin/ (its regular files, nothing below it) to dest."""
    src = name_inside(folder, "bin", "folder")
    if not os.path.isdir(src):
        raise FolderError(f"{show(src)}: no such folder (the folder's copy of the program)")
    os.makedirs(dest)
    for name in sorted(os.listdir(src)):
        path = name_inside(folder, f"bin/{name}")
        if os.path.isdir(path) and not os.path.islink(path):
            raise FolderError(f"{show(path)}: a folder inside bin/ (the hunt writes none)")
        copy(path, os.path.join(dest, name))


def whole(value: str, what: str, low: int, high: int) -> int:
    """value as a whole number low..high, else FolderError naming what."""
    v = value.strip()
    if not re.fullmatch(r"\d{1,12}", v) or not low <= int(v) <= high:
        raise FolderError(f"{what}: {show(value)!r} is not a whole number {low} to {high}")
    return int(v)


def seconds(value: str, what: str) -> float:
    """`12.3 s` (or `12.3`) as seconds, 0 to a year, else FolderError."""
    word = value.split()[0] if value.split() else ""
    try:
        v = float(word)
    except ValueError:
        v = math.nan
    if not (math.isfinite(v) and 0 <= v <= 366 * 86400) or "_" in word:
        raise FolderError(f"{what}: {show(value)!r} is not a number of seconds")
    return v


def rate(value: str, what: str) -> tuple[int, int]:
    """`N of M` (shown of runs): 0 <= N <= M <= MAX_RUNS (0 of 0: never
    measured)."""
    m = re.fullmatch(r"(\S+) of (\S+)", value.strip())
    if not m:
        raise FolderError(f"{what}: {show(value)!r} is not 'N of M'")
    runs = whole(m.group(2), what, 0, MAX_RUNS)
    return whole(m.group(1), what, 0, runs), runs


# The settings a replay script may give the program: never an output it
# would write outside the folder, never one that loads code.
_REPLAY_SETTING = re.compile(r"^(PM|DRIXOV)_[A-Z0-9_]+$")
_NOT_IN_REPLAY = ("PM_TRACE", "PM_TRACE_EVENTS", "PM_RECORD", "PM_RECORD_SCRIPTED",
                  "PM_FRAME_LOG")
# The program's line of replay.sh as the hunt writes it: signature, records
# file, limit, the program's environment; and as older hunts wrote it (the
# program on a line of its own, under timeout(1), the match after it).
_WATCH_LINE = re.compile(
    r"^exec python3 - (.*) ((\S+)/\S+)\.jsonl (\d{1,7}) env (.*) bin/drixovtest <<'MATCH'$")
_ENV_LINE = re.compile(r"^env (.*) bin/drixovtest >(\S+)/stdout\.txt 2>\2/stderr\.txt$")
_MATCH_LINE = re.compile(r"^exec python3 - (.*) (\S+)\.jsonl \"\$status\" <<'MATCH'$")
_WANT_LINE = re.compile(r"^want=(\d{1,5})$")
_NOT_HUNT_WRITTEN = "not a replay script as tools/hunt writes it"


def replay_script(folder: str, name: str) -> tuple[str, str]:
    """Checks that folder/name is, byte for byte, the replay script the hunt
    writes (reporter.write_replay_sh) for the settings, CPU count, limit and
    signature it names, each setting one a replay may have. Returns (its
    script, its findings file), the script a file of the folder and the
    findings inside the script's run folder."""
    from . import reporter, runner  # they read folders through this module

    path = name_inside(folder, name, "replay script")
    body = read_text(path)
    lines = body.split("\n")
    watch_line = next((m for m in map(_WATCH_LINE.match, lines) if m), None)
    env_line = next((m for m in map(_ENV_LINE.match, lines) if m), None)
    match_line = next((m for m in map(_MATCH_LINE.match, lines) if m), None)
    legacy = watch_line is None
    if legacy and (env_line is None or match_line is None):
        raise FolderError(f"{show(path)}: {_NOT_HUNT_WRITTEN}")
    if watch_line is not None:
        sig_text, records, run_dir, env_text = (watch_line.group(1), watch_line.group(2),
                                                watch_line.group(3), watch_line.group(5))
        watch_limit: Optional[int] = int(watch_line.group(4))
    else:
        assert env_line is not None and match_line is not None
        sig_text, records, run_dir, env_text = (match_line.group(1), match_line.group(2),
                                                env_line.group(2), env_line.group(1))
        watch_limit = None
    try:
        words = shlex.split(env_text)
        sig_words = shlex.split(sig_text)
    except ValueError as e:
        raise FolderError(f"{show(path)}: {_NOT_HUNT_WRITTEN} ({e})")
    env: dict[str, str] = {}
    i = 0
    while i < len(words) and "=" in words[i]:
        k, v = words[i].split("=", 1)
        if not _REPLAY_SETTING.match(k) or k in _NOT_IN_REPLAY or k in env:
            raise FolderError(f"{show(path)}: sets {show(k)}, which a replay script does not")
        env[k] = v
        i += 1
    rest = words[i:]
    limit: Optional[float] = watch_limit or None
    if legacy and rest[:3] == ["timeout", "-s", "KILL"] and len(rest) >= 4:
        limit = whole(rest[3], f"{show(path)}: its timeout", 1, 10 ** 7)
        rest = rest[4:]
    taskset = rest == ["${cpus:+taskset", "-c", "$cpus}"]
    if rest and not taskset:
        raise FolderError(f"{show(path)}: runs {show(' '.join(rest))}, which a replay script "
                          "does not")
    want = next((int(m.group(1)) for m in map(_WANT_LINE.match, lines) if m), None)
    if env.pop("PM_DISPLAY", None) != "headless":
        raise FolderError(f"{show(path)}: does not run the program headless")
    screen = env.pop("PM_SCREEN", "")
    shake = env.pop("PM_SHAKE", None)
    script, findings = env.pop("PM_SCRIPT", None), env.pop("PM_FINDINGS", None)
    if script is None or findings is None or len(sig_words) != 1 or \
            records != findings or not findings.startswith(run_dir + "/"):
        raise FolderError(f"{show(path)}: names no script or findings file")
    found_name = findings[len(run_dir) + 1:]
    if not _NAME.match(run_dir) or not _NAME.match(found_name):
        raise FolderError(f"{show(path)}: its findings file {show(findings)!r} is not a file "
                          "of the folder")
    try:
        cond = runner.Conditions(
            whole(shake, f"{show(path)}: PM_SHAKE", 0, 2 ** 63) if shake is not None else None,
            want if taskset else None)
    except ValueError as e:
        raise FolderError(f"{show(path)}: {e}")
    # The script the hunt would write for all that, compared byte for byte.
    with tempfile.TemporaryDirectory(prefix="hunt_sh_") as tmp:
        try:
            reporter.write_replay_sh(tmp, screen, env, cond, taskset, name=name,
                                     script_name=script, findings=found_name,
                                     limit_s=limit, signature=sig_words[0], legacy=legacy)
            with open(os.path.join(tmp, name)) as f:
                expected = f.read()
        except (OSError, ValueError) as e:
            raise FolderError(f"{show(path)}: {_NOT_HUNT_WRITTEN} ({e})")
    if expected != body:
        raise FolderError(f"{show(path)}: {_NOT_HUNT_WRITTEN} (it differs from the script "
                          "the hunt writes for its settings)")
    regular(name_inside(folder, script, "script"))
    return script, findings


def script_writes_outside(body: list[str]) -> Optional[str]:
    """The first snapshot line of a script that writes anywhere but a plain
    name in the folder, or None."""
    for line in body:
        words = line.split()
        if words[:1] == ["snapshot"] and (len(words) != 2 or not _NAME.match(words[1])):
            return line
    return None
