"""Progress on standard error while the hunt runs: one line a second, or a
bar redrawn in place on a terminal."""
import sys
import threading
import time


class Ticker:
    """Calls render() once a second and shows what it returns: (fraction of
    the budget used or None, text)."""

    def __init__(self, label, render, stream=None, interval=1.0):
        self.label, self.render = label, render
        self.stream = stream or sys.stderr
        self.interval = interval
        self.tty = hasattr(self.stream, "isatty") and self.stream.isatty()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._loop, daemon=True)
        self._drawn = False

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.show()
        if self.tty and self._drawn:
            self.stream.write("\n")
            self.stream.flush()

    def _loop(self):
        while not self._stop.wait(self.interval):
            self.show()

    def show(self):
        fraction, text = self.render()
        if self.tty:
            bar = ""
            if fraction is not None:
                filled = int(round(20 * min(max(fraction, 0.0), 1.0)))
                bar = "[" + "#" * filled + "." * (20 - filled) + "] "
            self.stream.write(f"\r{self.label}: {bar}{text}\033[K")
            self._drawn = True
        else:
            self.stream.write(f"{self.label}: {text}\n")
        self.stream.flush()

    def say(self, text):
        """A line of its own among the progress lines."""
        if self.tty and self._drawn:
            self.stream.write("\r\033[K")
        self.stream.write(f"{self.label}: {text}\n")
        self.stream.flush()


def say(text, stream=None):
    stream = stream or sys.stderr
    stream.write(f"hunt: {text}\n")
    stream.flush()


class Clock:
    def __init__(self):
        self.start = time.monotonic()

    def elapsed(self):
        return time.monotonic() - self.start
