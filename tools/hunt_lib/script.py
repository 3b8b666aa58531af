"""Input script text (PM_SCRIPT) for the hunt's sessions.

Every session ends with the same epilogue: a quarter of a second for the
program to show what the last input did (a fault that shows at the next
frame would otherwise race the close, and a shrunk case with it), a close
request, and when the program has not ended within 3.5 s, a second one,
which ends a hung program with status 3. The gap is longer than the hang
limit (2 s) and the time its evidence takes, so a program that does not
close is reported as a hang first. Shrinking never touches it."""
from __future__ import annotations

import re
from typing import Iterable, Mapping, Optional, Sequence

from . import text

EPILOGUE = ["wait 250", "close", "wait 3500", "close"]
EPILOGUE_MS = 3750

_WAIT = re.compile(r"^wait (\d+)$")
_MOVE = re.compile(r"^move (-?\d+) (-?\d+)$")
_REPEAT = re.compile(r"^repeat (\d+)$")


def wait_ms(line: str) -> Optional[int]:
    m = _WAIT.match(line)
    return int(m.group(1)) if m else None


def move_point(line: str) -> Optional[tuple[int, int]]:
    m = _MOVE.match(line)
    return (int(m.group(1)), int(m.group(2))) if m else None


def repeat_count(line: str) -> int | None:
    """N of a `repeat N` line, else None."""
    m = _REPEAT.match(line)
    return int(m.group(1)) if m else None


def duration_ms(body: Iterable[str]) -> int:
    """How long the body plays: the sum of its waits, a repeat's body
    counted as many times as it plays. Lenient where the program is not (a
    shrink may cut a loop apart): an `end` with no `repeat` is ignored, and
    a `repeat` with no `end` runs to the end of the body."""
    stack: list[tuple[int, int]] = []  # (count, ms so far) of each open repeat
    total = 0
    for line in body:
        n = repeat_count(line)
        if n is not None:
            stack.append((n, total))
            total = 0
        elif line == "end":
            if stack:
                n, before = stack.pop()
                total = before + n * total
        else:
            total += wait_ms(line) or 0
    while stack:
        n, before = stack.pop()
        total = before + n * total
    return total


INPUT = ("move ", "down ", "up ", "key ")


def synced(body: Sequence[str]) -> list[str]:
    """The body with a `sync` after each input line (unless one follows
    already): input whose effect depends on when the program takes it then
    waits for the program instead of for time, and the waits after it count
    from there, on a busy machine as on a quiet one."""
    out: list[str] = []
    for i, line in enumerate(body):
        out.append(line)
        if line.startswith(INPUT) and (i + 1 == len(body) or body[i + 1] != "sync"):
            out.append("sync")
    return out


def repeated(lines: Sequence[str], n: int) -> list[str]:
    """The lines wrapped in a loop that plays them n times (1 to 1000000)."""
    if not 1 <= n <= 1000000:
        raise ValueError(f"a repeat count is 1 to 1000000, not {n}")
    return [f"repeat {n}", *lines, "end"]


def replay_env(screen: str, settings: Mapping[str, str],
               shake: Optional[int]) -> list[tuple[str, str]]:
    """The settings a session runs with, in the order a command line shows."""
    env = [("PM_DISPLAY", "headless"), ("PM_SCREEN", screen)]
    if shake is not None:
        env.append(("PM_SHAKE", str(shake)))
    env.extend(sorted(settings.items()))
    return env


def render(body: Iterable[str], header: Iterable[str]) -> str:
    """The whole script: header comments, the body, the epilogue."""
    lines = [f"# {text.escaped(h)}" if h else "#" for h in header]
    return "\n".join(lines + list(body) + ["# The end: close, and again if it hangs."]
                     + EPILOGUE) + "\n"


def body_of(text: str) -> list[str]:
    """The body of a script rendered by render() (or any script: its
    commands without the epilogue)."""
    lines = [l.strip() for l in text.splitlines()]
    lines = [l for l in lines if l and not l.startswith("#")]
    if lines[-len(EPILOGUE):] == EPILOGUE:
        lines = lines[:-len(EPILOGUE)]
    return lines
