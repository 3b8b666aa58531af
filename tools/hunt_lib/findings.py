"""The program's findings as the hunt reads them: the records file beside
the findings file (PM_FINDINGS), `<findings file>.jsonl`, one JSON object a
finding (platform/checks/schema/finding.schema.json). The text findings file
is for people; the hunt never reads it.

The kinds come from kinds.json, the one table the C++ checks are built from
too. A record of a kind it does not name is an error that names the kind:
the hunt would otherwise count a finding it cannot tell as none."""
from __future__ import annotations

import json
import os
from dataclasses import dataclass, field
from typing import Any, Optional

from .rect import Rect

SCHEMA = 1
# The table of kinds, in the package (in the source tree a link to
# platform/checks/schema/kinds.json).
KINDS_FILE = os.path.join(os.path.dirname(__file__), "kinds.json")
RECORDS_SUFFIX = ".jsonl"


def _load_kinds() -> tuple[tuple[str, str], ...]:
    with open(KINDS_FILE) as f:
        table = json.load(f)
    return tuple((k["name"], k["meaning"]) for k in table["kinds"])


KIND_TABLE = _load_kinds()
KINDS = tuple(name for name, _ in KIND_TABLE)
MEANINGS = dict(KIND_TABLE)


class RecordError(ValueError):
    """A records file holds something the hunt cannot read."""


@dataclass(frozen=True)
class Frame:
    function: str = ""
    file: str = ""
    line: int = 0
    module: str = ""
    offset: str = ""

    def text(self) -> str:
        where = f" at {self.file}:{self.line}" if self.file else ""
        return f"{self.function or self.offset or '?'}{where}" + (
            f" ({os.path.basename(self.module)})" if self.module else "")


@dataclass(frozen=True)
class Stack:
    thread: int
    name: str
    frames: tuple[Frame, ...]


@dataclass(frozen=True)
class InFlight:
    """A program thread at the finding: the library call it is in (None: in
    none) with its arguments and how long it has been in it, and the last
    call it made."""
    thread: int
    call: Optional[str] = None
    args: tuple[str, ...] = ()
    for_ms: int = 0
    last_call: Optional[str] = None

    def text(self) -> str:
        if self.call:
            return f"thread {self.thread} in {self.call}({', '.join(self.args)}) for " \
                f"{self.for_ms / 1000:.2f} s"
        return f"thread {self.thread} in no call" + (
            f" (last {self.last_call})" if self.last_call else "")


@dataclass(frozen=True)
class Rects:
    """A placement finding's rectangles: the requests (newest first), what
    the library programmed, what the plane showed, and the client."""
    requested: tuple[Rect, ...] = ()
    programmed: Optional[Rect] = None
    shown: Optional[Rect] = None
    client: Optional[Rect] = None


@dataclass(frozen=True)
class Torn:
    """Which request a torn placement took its position and its size from,
    and for how many refreshes it showed."""
    position_from: Optional[Rect] = None
    size_from: Optional[Rect] = None
    shown_refreshes: Optional[int] = None


@dataclass(frozen=True)
class Leak:
    bytes: int = 0
    blocks: int = 0
    stack: tuple[Frame, ...] = ()


@dataclass
class Finding:
    ms: int
    kind: str
    detail: str  # the summary: the first line after `<ms> KIND`
    evidence: list[str] = field(default_factory=list)  # the text's further lines
    # Which fault this is: the kind, then what makes it this fault; the same
    # on any run, seed or machine. A finding the hunt notes itself (a death
    # or a run past its limit with no record) has its bare kind.
    signature: str = ""
    refresh: int = 0
    in_flight: tuple[InFlight, ...] = ()
    stacks: tuple[Stack, ...] = ()
    wait_for: tuple[str, ...] = ()
    rects: Optional[Rects] = None
    torn: Optional[Torn] = None
    content: dict[str, Any] = field(default_factory=dict)
    leak: Optional[Leak] = None
    pictures: tuple[str, ...] = ()
    record: dict[str, Any] = field(default_factory=dict)  # as read, for report.json

    def __post_init__(self) -> None:
        if not self.signature:
            self.signature = self.kind

    def lines(self) -> list[str]:
        """The finding as the program wrote it for people."""
        head = f"{self.ms} {self.kind}" + (f" {self.detail}" if self.detail else "")
        return [head] + self.evidence

    def to_record(self) -> dict[str, Any]:
        """The finding as a record (the one read, or one made of its fields
        for a finding the hunt noted itself)."""
        if self.record:
            return dict(self.record)
        return {"schema": SCHEMA, "kind": self.kind, "signature": self.signature, "ms": self.ms,
                "refresh": self.refresh, "summary": self.detail, "text": self.lines(),
                "pictures": list(self.pictures)}


def _rect(value: object) -> Optional[Rect]:
    return Rect.of(value)


def _frames(value: object) -> tuple[Frame, ...]:
    if not isinstance(value, list):
        return ()
    return tuple(Frame(str(f.get("function", "")), str(f.get("file", "")),
                       int(f.get("line", 0) or 0), str(f.get("module", "")),
                       str(f.get("offset", "")))
                 for f in value if isinstance(f, dict))


def _strings(value: object) -> tuple[str, ...]:
    return tuple(str(v) for v in value) if isinstance(value, list) else ()


def from_record(rec: dict[str, Any], where: str = "a record") -> Finding:
    """A Finding from one record; RecordError names what is wrong with it."""
    if not isinstance(rec, dict):
        raise RecordError(f"{where}: not a JSON object")
    kind = rec.get("kind")
    if not isinstance(kind, str):
        raise RecordError(f"{where}: no kind")
    if kind not in KINDS:
        raise RecordError(f"{where}: a finding of kind {kind!r}, which the hunt does not know "
                          f"(it knows {', '.join(KINDS)}): a program newer than this hunt?")
    text = _strings(rec.get("text"))
    ms = rec.get("ms", 0)
    summary = rec.get("summary")
    if not isinstance(summary, str):
        summary = text[0].split(" ", 2)[2] if text and text[0].count(" ") >= 2 else ""
    rects = rec.get("rects")
    torn = rec.get("torn")
    leak = rec.get("leak")
    in_flight = tuple(
        InFlight(int(t.get("thread", 0)), t.get("call") or None, _strings(t.get("args")),
                 int(t.get("for_ms", 0) or 0), t.get("last_call") or None)
        for t in rec.get("in_flight", []) or [] if isinstance(t, dict))
    stacks = tuple(Stack(int(s.get("thread", 0) or 0), str(s.get("name", "")),
                         _frames(s.get("frames")))
                   for s in rec.get("stacks", []) or [] if isinstance(s, dict))
    return Finding(
        ms=int(ms) if isinstance(ms, (int, float)) else 0, kind=kind, detail=summary,
        evidence=list(text[1:]), signature=str(rec.get("signature") or kind),
        refresh=int(rec.get("refresh", 0) or 0), in_flight=in_flight, stacks=stacks,
        wait_for=_strings(rec.get("wait_for")),
        rects=Rects(tuple(r for r in map(_rect, rects.get("requested", []) or []) if r),
                    _rect(rects.get("programmed")), _rect(rects.get("shown")),
                    _rect(rects.get("client"))) if isinstance(rects, dict) else None,
        torn=Torn(_rect(torn.get("position_from")), _rect(torn.get("size_from")),
                  torn.get("shown_refreshes")) if isinstance(torn, dict) else None,
        content=dict(rec["content"]) if isinstance(rec.get("content"), dict) else {},
        leak=Leak(int(leak.get("bytes", 0) or 0), int(leak.get("blocks", 0) or 0),
                  _frames(leak.get("stack"))) if isinstance(leak, dict) else None,
        pictures=_strings(rec.get("pictures")), record=dict(rec))


def parse(text: str, complete: bool = True, where: str = "records") -> list[Finding]:
    """The findings in a records file's text. With complete=False (the file
    may still grow) a last line without its newline is left for later."""
    if not complete and not text.endswith("\n"):
        text = text[:text.rfind("\n") + 1]
    found: list[Finding] = []
    for n, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            rec = json.loads(line)
        except json.JSONDecodeError as e:
            if not complete:
                break  # a line still being written
            raise RecordError(f"{where}, line {n}: not JSON: {e.msg}")
        found.append(from_record(rec, f"{where}, line {n}"))
    return found


def records_path(findings_path: str) -> str:
    """The records file beside a findings file."""
    return findings_path + RECORDS_SUFFIX


def unrecorded(findings_path: str) -> bool:
    """Whether the findings file holds text but there is no record of it:
    a program that writes no records file (one older than this hunt)."""
    try:
        if os.path.getsize(findings_path) == 0:
            return False
    except OSError:
        return False
    try:
        return os.path.getsize(records_path(findings_path)) == 0
    except OSError:
        return True


def read(findings_path: str, complete: bool = True) -> list[Finding]:
    """The findings of the run whose findings file is findings_path, from
    its records file ([] when there is none)."""
    path = records_path(findings_path)
    try:
        with open(path, errors="replace") as f:
            return parse(f.read(), complete, path)
    except FileNotFoundError:
        return []
