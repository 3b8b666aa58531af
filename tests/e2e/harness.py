"""Runs the real executable headless with a script and reads back what it
left: exit status, standard output and error, the call trace and snapshots."""
import atexit
import os
import re
import struct
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

BIN = os.environ.get("DRIX_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
PROGRAM = os.path.join(BIN, "drixovtest")
KEY = (8, 8, 8)

TRACE_LINE = re.compile(r"^(\d+) ([A-Za-z_]\w*)\((.*)\) = (.*)$")
EXIT_LINE = re.compile(r"^(\d+) thread-exit$")


class Call:
    def __init__(self, index, thread, name, args, result):
        self.index, self.thread, self.name, self.args, self.result = (
            index, thread, name, args, result)

    def ints(self):
        return [int(a) for a in self.args]

    def __repr__(self):
        return f"{self.thread} {self.name}({', '.join(self.args)}) = {self.result}"


def split_args(text):
    """Splits a trace argument list at top-level commas (strings may hold commas)."""
    args, cur, in_str, esc = [], "", False, False
    for ch in text:
        if in_str:
            cur += ch
            if esc:
                esc = False
            elif ch == "\\":
                esc = True
            elif ch == '"':
                in_str = False
        elif ch == '"':
            in_str = True
            cur += ch
        elif ch == ",":
            args.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        args.append(cur.strip())
    return args


class Trace:
    def __init__(self, text):
        self.calls = []
        self.exits = {}  # thread -> index of its thread-exit line
        for i, line in enumerate(text.splitlines()):
            m = EXIT_LINE.match(line)
            if m:
                self.exits[int(m.group(1))] = i
                continue
            m = TRACE_LINE.match(line)
            if not m:
                raise AssertionError(f"malformed trace line {i + 1}: {line!r}")
            self.calls.append(Call(i, int(m.group(1)), m.group(2),
                                   split_args(m.group(3)), m.group(4)))

    def named(self, name):
        return [c for c in self.calls if c.name == name]

    def names(self):
        return [c.name for c in self.calls]

    def first(self, name):
        found = self.named(name)
        return found[0] if found else None


class Image:
    def __init__(self, width, height, rows):
        self.width, self.height, self.rows = width, height, rows

    def at(self, x, y):
        """Pixel at desktop point (x, y): lower-left origin."""
        row = self.rows[self.height - 1 - y]
        return tuple(row[3 * x:3 * x + 3])

    def region(self, x, y, cx, cy):
        return [self.at(i, j) for j in range(y, y + cy) for i in range(x, x + cx)]


def read_png(path):
    """Decodes an 8-bit RGB or RGBA PNG (what the snapshots are)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, ctype = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and ctype in (2, 6), "unexpected PNG format"
            bpp = 3 if ctype == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for r in range(height):
        f = raw[r * (stride + 1)]
        line = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 255
        prev = line
        if bpp == 4:
            line = bytearray(b for i, b in enumerate(line) if i % 4 != 3)
        rows.append(bytes(line))
    return Image(width, height, rows)


class Run:
    def __init__(self, status, stdout, stderr, trace, workdir):
        self.status, self.stdout, self.stderr, self.trace, self.workdir = (
            status, stdout, stderr, trace, workdir)

    def snapshot(self, name):
        return read_png(os.path.join(self.workdir, name))

    def setups(self):
        """(x, y, cx, cy, result) of every DRIXVOutSetup, in order."""
        return [tuple(c.ints()[:4]) + (int(c.result),) for c in self.trace.named("DRIXVOutSetup")]


def setting(name):
    """A setting's value (or default) under the stand-in's one rule, read with
    build/bin/pmsetting: a bad value stops this process with status 2 and the
    stand-in's one line."""
    proc = subprocess.run([os.path.join(BIN, "pmsetting"), name], capture_output=True, text=True)
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        sys.stderr.flush()
        os._exit(2)
    return proc.stdout.strip()


_TEMP_ROOT = None


def tempdir(prefix):
    """A new folder under this test process's own temporary folder, which is
    removed when the process ends: a run's files stay readable for the test
    and leave nothing in /tmp after it."""
    global _TEMP_ROOT
    if _TEMP_ROOT is None:
        _TEMP_ROOT = tempfile.mkdtemp(prefix="drixe2e-")
        atexit.register(shutil.rmtree, _TEMP_ROOT, True)
    return tempfile.mkdtemp(prefix=prefix, dir=_TEMP_ROOT)


def run(script, env=None, timeout=240, screen="1024x768", program=PROGRAM, args=()):
    """Runs the program headless with the script text; returns a Run."""
    workdir = tempdir("drixe2e_")
    script_path = os.path.join(workdir, "input.script")
    with open(script_path, "w") as f:
        f.write(script)
    trace_path = os.path.join(workdir, "trace.txt")
    full_env = {k: v for k, v in os.environ.items()
                if not k.startswith(("PM_", "DRIXOV_"))}
    full_env.update({"PM_DISPLAY": "headless", "PM_SCREEN": screen,
                     "PM_SCRIPT": script_path, "PM_TRACE": trace_path})
    full_env.update(env or {})
    proc = subprocess.run([program, *args], cwd=workdir, env=full_env, capture_output=True,
                          text=True, timeout=timeout)
    trace = None
    if os.path.exists(trace_path):
        with open(trace_path) as f:
            trace = Trace(f.read())
    return Run(proc.returncode, proc.stdout, proc.stderr, trace, workdir)


def is_grey(p):
    return p[0] == p[1] == p[2]


class ProgramTest(unittest.TestCase):
    def assertWorkerEndedBeforeClose(self, r):
        close = r.trace.first("DRIXVOutClose")
        self.assertIsNotNone(close, "no DRIXVOutClose")
        workers = {c.thread for c in r.trace.calls if c.name == "DRIXVOutStartOverlay"}
        for t in workers:
            self.assertIn(t, r.trace.exits, f"thread {t} has no thread-exit")
            self.assertLess(r.trace.exits[t], close.index, "worker ended after DRIXVOutClose")
            late = [c for c in r.trace.calls if c.thread == t and c.index > close.index]
            self.assertEqual(late, [], "worker calls after DRIXVOutClose")
