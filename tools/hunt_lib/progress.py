"""Progress and messages on standard error while the hunt runs.

The progress line (Ticker): one line a second, or a bar redrawn in place on
a terminal. Messages go through logging, one logger per module
(logging.getLogger(__name__)); configure() gives the package's logger one
handler that writes them to standard error, clearing the bar first:

- NOTICE, shown by default: the hunt's own lines (what it hunts, the seed,
  the finding, the shrink's result), as `hunt: TEXT`;
- INFO, shown with -v: the jobs resized, each check replay, the shrink's
  steps;
- DEBUG, shown with -vv: every run's end, every candidate the shrinker
  tries;
- WARNING and ERROR, always: `tools/hunt: warning: TEXT`,
  `tools/hunt: error: TEXT`.

--quiet shows warnings and errors only, and no progress line."""
from __future__ import annotations

import logging
import sys
import threading
from types import TracebackType
from typing import Callable, Optional, TextIO

NOTICE = 25
logging.addLevelName(NOTICE, "NOTICE")

PACKAGE = __name__.rpartition(".")[0] or __name__
log = logging.getLogger(__name__)

# (fraction of the budget used or None, text) for the progress line
Render = Callable[[], "tuple[Optional[float], str]"]

# The bar drawn now, which a message clears before it is written; and
# whether progress lines are shown at all (not with --quiet). An RLock:
# after a signal the main thread may write a message while it holds it.
_lock = threading.RLock()
_drawn: "Optional[Ticker]" = None
_show_progress = True


class Ticker:
    """Calls render() once a second and shows what it returns: (fraction of
    the budget used or None, text)."""

    def __init__(self, label: str, render: Render, stream: Optional[TextIO] = None,
                 interval: float = 1.0) -> None:
        self.label, self.render = label, render
        self.stream = stream or sys.stderr
        self.interval = interval
        self.tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self.shown = _show_progress
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._drawn = False

    def __enter__(self) -> Ticker:
        if self.shown:
            self._thread.start()
        return self

    def __exit__(self, kind: Optional[type[BaseException]], value: Optional[BaseException],
                 tb: Optional[TracebackType]) -> None:
        if not self.shown:
            return
        self._stop.set()
        self._thread.join()
        self.show()
        global _drawn
        with _lock:
            if self.tty and self._drawn:
                self.stream.write("\n")
                self.stream.flush()
            if _drawn is self:
                _drawn = None

    def _loop(self) -> None:
        while not self._stop.wait(self.interval):
            self.show()

    def show(self) -> None:
        global _drawn
        fraction, text = self.render()
        with _lock:
            if self.tty:
                bar = ""
                if fraction is not None:
                    filled = int(round(20 * min(max(fraction, 0.0), 1.0)))
                    bar = "[" + "#" * filled + "." * (20 - filled) + "] "
                self.stream.write(f"\r{self.label}: {bar}{text}\033[K")
                self._drawn = True
                _drawn = self
            else:
                self.stream.write(f"{self.label}: {text}\n")
            self.stream.flush()

    def clear(self) -> None:
        """Takes the bar off its line so that a message can be written there
        (the next tick draws it again). Call with _lock held."""
        if self.tty and self._drawn:
            self.stream.write("\r\033[K")
            self._drawn = False


class _Handler(logging.Handler):
    """Writes each message as a line of its own on standard error (looked up
    at each message), after taking the progress bar off its line."""

    def emit(self, record: logging.LogRecord) -> None:
        try:
            line = self.format(record) + "\n"
            with _lock:
                if _drawn is not None:
                    _drawn.clear()
                sys.stderr.write(line)
                sys.stderr.flush()
        except Exception:
            self.handleError(record)


class _Format(logging.Formatter):
    def format(self, record: logging.LogRecord) -> str:
        prefix = getattr(record, "prefix", None)
        if prefix is None:
            prefix = ("tools/hunt: error: " if record.levelno >= logging.ERROR else
                      "tools/hunt: warning: " if record.levelno >= logging.WARNING else "hunt: ")
        line = prefix + record.getMessage()
        if record.exc_info:  # the traceback first, the line that says what failed last
            line = self.formatException(record.exc_info) + "\n" + line
        return line


def configure(verbosity: int = 0, quiet: bool = False) -> None:
    """Shows the package's messages on standard error: NOTICE and above by
    default, INFO with verbosity 1, DEBUG with 2 or more; with quiet only
    warnings and errors, and no progress line."""
    global _show_progress
    _show_progress = not quiet
    level = (logging.WARNING if quiet else logging.DEBUG if verbosity >= 2 else
             logging.INFO if verbosity == 1 else NOTICE)
    logger = logging.getLogger(PACKAGE)
    for h in list(logger.handlers):
        logger.removeHandler(h)
    handler = _Handler()
    handler.setFormatter(_Format())
    logger.addHandler(handler)
    logger.setLevel(level)
    logger.propagate = False
    # Standard error may be gone (SIGHUP: the terminal closed); the report is
    # what counts then, and a message that cannot be written is dropped.
    logging.raiseExceptions = False


def notice(logger: logging.Logger, text: str) -> None:
    """One of the hunt's own lines (`hunt: TEXT`), shown unless --quiet."""
    logger.log(NOTICE, text)
