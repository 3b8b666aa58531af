"""What the hunt writes beside report.txt for people and CI: report.html in
every hunt folder, hunts.html across merged hunts, and JUnit XML
(--junit FILE). All of it is read back from the folders' own files, so it
can be rebuilt at any time (`tools/hunt --html DIR...`). A page that cannot
be written is said on standard error and changes no exit status: the
report.txt is the hunt's result."""
from __future__ import annotations

import logging
import os
from typing import Optional, Sequence

from . import junit, report_html
from .progress import NOTICE
from .text import escaped

log = logging.getLogger(__name__)
# These lines name the command, not the hunt: `tools/hunt: page: FILE`.
_PREFIX = {"prefix": "tools/hunt: "}


def _say(line: str) -> None:
    log.log(NOTICE, escaped(line), extra=_PREFIX)


def _warn(line: str) -> None:
    log.warning(escaped(line), extra=_PREFIX)


def _error(line: str) -> None:
    log.error(escaped(line))


def after_report(folder: str, junit_path: Optional[str] = None) -> None:
    """After a hunt's report.txt: its report.html, and the JUnit file."""
    try:
        page = report_html.write(folder)
        _say(f"page: {page}")
    except (OSError, ValueError) as e:
        _warn(f"report.html not written: {e}")
    if junit_path:
        _write_junit(junit_path, [folder])


def index_path(folders: Sequence[str], out: Optional[str] = None) -> str:
    """Where --merge puts hunts.html: in --out DIR when given, else in the
    folder that holds the merged folders (their common parent)."""
    if out:
        return os.path.join(os.path.abspath(out), report_html.INDEX)
    parents = [os.path.dirname(os.path.abspath(d)) for d in folders]
    return os.path.join(os.path.commonpath(parents), report_html.INDEX)


def after_merge(folders: Sequence[str], out: Optional[str] = None,
                junit_path: Optional[str] = None) -> None:
    """After --merge: each folder's report.html (when missing), the index
    page, and the JUnit file (one case per folder)."""
    try:
        for d in folders:
            if not os.path.isfile(os.path.join(d, report_html.PAGE)):
                report_html.write(d)
        path = index_path(folders, out)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        _say(f"page: {report_html.index(folders, path)}")
    except (OSError, ValueError) as e:
        _warn(f"hunts.html not written: {e}")
    if junit_path:
        _write_junit(junit_path, folders)


def rebuild(folders: Sequence[str], junit_path: Optional[str] = None) -> int:
    """tools/hunt --html DIR...: rewrites each folder's report.html; 2 when
    a folder holds no hunt report."""
    for d in folders:
        if not os.path.isfile(os.path.join(d, "report.txt")):
            _error(f"{d}: no report.txt (not a tools/hunt output folder, or the hunt has "
                   "not ended)")
            return 2
    for d in folders:
        try:
            print(report_html.write(d))
        except (OSError, ValueError) as e:
            _error(f"{d}: {e}")
            return 2
    if junit_path:
        _write_junit(junit_path, folders)
    return 0


# Whether every output a CI system reads (the JUnit file) was written: one
# that was not makes the command fail (status 4).
_failed_outputs: list[str] = []


def outputs_ok() -> bool:
    return not _failed_outputs


def unwritable(path: str) -> Optional[str]:
    """Why path cannot take an output file (checked at start), or None."""
    where = os.path.dirname(os.path.abspath(path))
    if os.path.isdir(path):
        return f"{path}: is a folder"
    if os.path.lexists(path) and not os.path.isfile(path):
        return f"{path}: is not a regular file"
    if not os.path.isdir(where):
        return f"{path}: no folder {where}"
    if not os.access(where, os.W_OK | os.X_OK) or \
            (os.path.exists(path) and not os.access(path, os.W_OK)):
        return f"{path}: cannot be written (permission denied)"
    return None


def _write_junit(path: str, folders: Sequence[str]) -> None:
    try:
        junit.write(path, folders)
    except (OSError, ValueError) as e:
        _error(f"--junit {path}: not written: {e}")
        _failed_outputs.append(path)
