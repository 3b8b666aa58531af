"""The program's timed trace (PM_TRACE_EVENTS): Chrome trace-event JSON,
{"traceEvents": [...]}, which Perfetto (ui.perfetto.dev) and chrome://tracing
open.

The program writes each event with one write and the closing "]}" at exit,
so the file of a run that was killed (the hunt stops a run once its finding
is written) ends after its last whole event without the closing brackets.
read() takes such a file as it is, and repair() completes it in place so
that a viewer opens it."""
from __future__ import annotations

import json
import os
from dataclasses import dataclass
from typing import Any, Iterable

# The fixed thread numbers of the platform's own tracks (doscalls/trace_events.h).
SCANOUT_TID = 1000
CHECKS_TID = 1001

_TAIL = "\n]}\n"

# One trace event as the JSON holds it ("ph", "name", "ts", "tid", "args", ...).
Event = dict[str, Any]


class TraceError(Exception):
    """The file is not a trace the program wrote."""


def _complete(text: str) -> str:
    """text with the closing brackets a killed run did not write."""
    body = text.rstrip()
    if body.endswith("]}"):
        return text
    # A last event cut short (a full disk) is dropped: every event ends "}".
    # Each event is written as ",\n{...}": a cut one leaves its comma behind.
    while body and not body.endswith("}"):
        cut = body.rfind("\n")
        body = body[:cut].rstrip().rstrip(",") if cut >= 0 else ""
    if not body.startswith('{"traceEvents":['):
        raise TraceError("it does not start with {\"traceEvents\":[")
    return body + _TAIL


def read(path: str) -> list[Event]:
    """The events of a trace file, complete or cut off by a kill."""
    try:
        with open(path, errors="replace") as f:
            text = f.read()
    except OSError as e:
        raise TraceError(f"{path}: cannot be read: {e.strerror}")
    try:
        data = json.loads(_complete(text))
    except (ValueError, TraceError) as e:
        raise TraceError(f"{path}: not a trace-event file: {e}")
    events = data.get("traceEvents") if isinstance(data, dict) else None
    if not isinstance(events, list):
        raise TraceError(f"{path}: no traceEvents list")
    return [e for e in events if isinstance(e, dict)]


def repair(path: str) -> bool:
    """Adds the closing brackets to a killed run's trace so that a viewer
    opens it; True when the file was changed."""
    with open(path, errors="replace") as f:
        text = f.read()
    fixed = _complete(text)
    if fixed == text:
        return False
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(fixed)
    os.replace(tmp, path)
    return True


@dataclass
class Call:
    tid: int
    name: str
    start_us: float
    end_us: float
    text: str  # the call with its arguments
    returned: bool = True  # False: still in flight when the trace ends


@dataclass
class Moment:
    name: str
    tid: int
    at_us: float
    args: dict[str, Any]


def _call_text(e: Event) -> str:
    return str((e.get("args") or {}).get("call", e.get("name", "?")))


def _slices(events: Iterable[Event]) -> tuple[list[Call], list[Call]]:
    """The calls that returned (complete events, and begin/end pairs: a call
    still in flight when a finding was made, that returned later) and those
    still in flight at the end of the trace (a begin without its end, drawn
    up to the trace's last moment)."""
    done: list[Call] = []
    open_by_tid: dict[int, Event] = {}
    last = 0.0
    for e in events:
        ph, tid = e.get("ph"), int(e.get("tid", 0))
        if ph != "M":
            last = max(last, float(e.get("ts", 0)))
        if ph == "X":
            start = float(e.get("ts", 0))
            done.append(Call(tid, str(e.get("name", "?")), start, start + float(e.get("dur", 0)),
                             _call_text(e)))
        elif ph == "B":
            open_by_tid[tid] = e
        elif ph == "E" and tid in open_by_tid:
            b = open_by_tid.pop(tid)
            done.append(Call(tid, str(b.get("name", "?")), float(b.get("ts", 0)),
                             float(e.get("ts", 0)), _call_text(b)))
    hung = [Call(tid, str(b.get("name", "?")), float(b.get("ts", 0)), last, _call_text(b),
                 returned=False) for tid, b in sorted(open_by_tid.items())]
    return done, hung


def calls(events: Iterable[Event]) -> list[Call]:
    """The calls that returned."""
    return _slices(events)[0]


def in_flight(events: Iterable[Event]) -> list[Call]:
    """The calls still in flight when the trace ended."""
    return _slices(events)[1]


def moments(events: Iterable[Event], name_prefix: str = "") -> list[Moment]:
    return [Moment(str(e.get("name", "")), int(e.get("tid", 0)), float(e.get("ts", 0)),
                   dict(e.get("args") or {}))
            for e in events if e.get("ph") == "i" and str(e.get("name", "")).startswith(name_prefix)]


def thread_names(events: Iterable[Event]) -> dict[int, str]:
    return {int(e.get("tid", 0)): str((e.get("args") or {}).get("name", ""))
            for e in events if e.get("ph") == "M" and e.get("name") == "thread_name"}
