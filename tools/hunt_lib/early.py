"""The stop signals that come while the hunt is still starting (importing
its modules, before cli.Signals has its handlers in place): noted here, so
that a SIGHUP in the first fraction of a second stops the hunt as any other
does instead of killing it with no word. The entry points call catch()
before they import the rest."""
from __future__ import annotations

import os
import signal
from typing import Callable

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

_pending: list[int] = []


def _note(signum: int, _frame: object) -> None:
    _pending.append(signum)


def catch() -> None:
    for s in STOP_SIGNALS:
        signal.signal(s, _note)


def take(handler: Callable[[int, object], None]) -> None:
    """Hands a noted signal to handler (once its own are in place)."""
    if _pending:
        handler(_pending[0], None)


def release() -> None:
    """Gives the stop signals their usual actions back and acts on one that
    came meanwhile (for the commands that run no hunt)."""
    signal.signal(signal.SIGINT, signal.default_int_handler)
    for s in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(s, signal.SIG_DFL)
    if _pending:
        os.kill(os.getpid(), _pending[0])
