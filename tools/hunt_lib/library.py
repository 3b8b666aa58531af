"""Checks that a file is an overlay library the program can load: an ELF
shared object for this machine that exports the dynamic symbol
PmOrdinalTable (the table the control program binds ordinals through); and
names the libraries an ELF file needs (what the hunt copies beside the
program).

The ELF file is read by binutils' readelf. Its symbols come from the dynamic
segment (`readelf --use-dynamic`: DT_SYMTAB and DT_STRTAB, counted through
DT_GNU_HASH or DT_HASH), as the loader finds them, so a library with no
section headers is read as well as one with them."""
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
from dataclasses import dataclass
from typing import Optional

EXPORT = "PmOrdinalTable"
READELF = "readelf"


class LibraryError(Exception):
    """The file cannot be hunted in; the message names the file and why."""


@dataclass(frozen=True)
class Elf:
    """What the check needs of an ELF file, as readelf reports it."""
    elf_class: str  # "ELF64"
    data: str  # "2's complement, little endian"
    machine: str  # "Advanced Micro Devices X86-64"
    type: str  # "DYN"
    interpreter: bool  # it names a program interpreter: a program
    exports: frozenset[str]  # the defined dynamic symbols


def _readelf(path: str) -> str:
    tool = shutil.which(READELF)
    if tool is None:
        raise LibraryError(f"{READELF} not found: the hunt reads libraries with binutils' "
                           "readelf (tools/install-deps.sh run installs it)")
    r = subprocess.run([tool, "-W", "--file-header", "--program-headers", "--syms",
                        "--use-dynamic", path], capture_output=True, text=True,
                       errors="replace", env={**os.environ, "LC_ALL": "C"})
    errors = [l for l in r.stderr.splitlines() if "Error:" in l]
    if r.returncode != 0 or errors:
        why = (errors or r.stderr.splitlines() or [f"status {r.returncode}"])[0]
        raise LibraryError(f"{path}: malformed ELF file ({why.strip()})")
    return r.stdout


_HEADER = re.compile(r"^\s+(Class|Data|Type|Machine):\s+(.*?)\s*$")
# "    12: 0000000000006010   104 OBJECT  GLOBAL DEFAULT   24 PmOrdinalTable"
_SYMBOL = re.compile(r"^\s*\d+:\s+[0-9a-f]+\s+\S+\s+\S+\s+\S+\s+\S+\s+(\S+)\s+(\S+)")


def read_elf(path: str) -> Elf:
    header: dict[str, str] = {}
    interpreter = False
    exports = set()
    for line in _readelf(path).splitlines():
        m = _HEADER.match(line)
        if m and m.group(1) not in header:
            header[m.group(1)] = m.group(2)
            continue
        if line.split()[:1] == ["INTERP"]:
            interpreter = True
            continue
        m = _SYMBOL.match(line)
        if m and m.group(1) != "UND":
            exports.add(m.group(2).split("@")[0])
    if not all(k in header for k in ("Class", "Data", "Type", "Machine")):
        raise LibraryError(f"{path}: malformed ELF header")
    return Elf(header["Class"], header["Data"], header["Machine"], header["Type"].split()[0],
               interpreter, frozenset(exports))


_native: Optional[Elf] = None


def _native_elf() -> Elf:
    """The running interpreter's ELF header: this machine's kind."""
    global _native
    if _native is None:
        _native = read_elf(os.path.realpath(sys.executable))
    return _native


def check_library(path: str) -> None:
    """Raises LibraryError unless path is a loadable library of our kind."""
    try:  # a FIFO or a device is never opened: reading one could wait for ever
        mode = os.stat(path).st_mode
    except OSError:
        mode = 0
    if mode and not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        raise LibraryError(f"{path}: is {'a FIFO' if stat.S_ISFIFO(mode) else 'a device or socket'}, "
                           "not a library")
    try:
        with open(path, "rb") as f:
            head = f.read(64)
    except IsADirectoryError:
        raise LibraryError(f"{path}: is a directory, not a library")
    except FileNotFoundError:
        raise LibraryError(f"{path}: no such file")
    except OSError as e:
        raise LibraryError(f"{path}: cannot be read: {e.strerror}")
    if head[:4] != b"\x7fELF":
        raise LibraryError(f"{path}: not an ELF file (not a shared library)")
    if len(head) < 52:  # the 32-bit header's size; readelf checks the rest
        raise LibraryError(f"{path}: truncated ELF header")
    elf, native = read_elf(path), _native_elf()
    if (elf.elf_class, elf.data, elf.machine) != (native.elf_class, native.data, native.machine):
        raise LibraryError(f"{path}: built for another machine ({elf.machine}, {elf.elf_class}; "
                           f"this machine runs {native.machine}, {native.elf_class})")
    if elf.type != "DYN":
        raise LibraryError(f"{path}: not a shared library (ELF type {elf.type})")
    if EXPORT not in elf.exports and elf.interpreter:
        raise LibraryError(f"{path}: a program, not an overlay library (it does not export "
                           f"{EXPORT})")
    if EXPORT not in elf.exports:
        raise LibraryError(f"{path}: a shared library, but not an overlay library: it does not "
                           f"export {EXPORT}")


_NEEDED = re.compile(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]")


def needed(path: str) -> list[str]:
    """The shared libraries an ELF file names for the loader (its
    DT_NEEDED entries), in order; none for a file that is not ELF (a
    script)."""
    try:
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                return []
    except OSError as e:
        raise LibraryError(f"{path}: cannot be read: {e.strerror}")
    tool = shutil.which(READELF)
    if tool is None:
        raise LibraryError(f"{READELF} not found: the hunt reads libraries with binutils' "
                           "readelf (tools/install-deps.sh run installs it)")
    r = subprocess.run([tool, "-W", "--dynamic", path], capture_output=True, text=True,
                       errors="replace", env={**os.environ, "LC_ALL": "C"})
    if r.returncode != 0:
        raise LibraryError(f"{path}: malformed ELF file ({r.stderr.strip()[:200]})")
    return _NEEDED.findall(r.stdout)


def sha256(path: str) -> str:
    """The file's SHA-256 in hex: tells the hunts of one library from
    another's."""
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
