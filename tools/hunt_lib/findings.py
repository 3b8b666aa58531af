"""The program's findings file (PM_FINDINGS): one line per finding,
`<ms since start> KIND <detail>`, each followed by zero or more evidence
lines that start with two spaces."""
from __future__ import annotations

import re
from dataclasses import dataclass, field

KINDS = ("hang", "stall", "crash", "frozen", "misplaced", "torn", "key", "leak", "memory",
         "content")

_LINE = re.compile(r"^(\d+) ([a-z]+)(?: (.*))?$")


@dataclass
class Finding:
    ms: int
    kind: str
    detail: str
    evidence: list[str] = field(default_factory=list)
    # Which fault this is: the kind, then what makes it this fault; the same
    # on any run, seed or machine (the record's "signature").
    signature: str = ""

    def __post_init__(self) -> None:
        if not self.signature:
            self.signature = self.kind

    def lines(self) -> list[str]:
        """The finding as the program wrote it."""
        head = f"{self.ms} {self.kind}" + (f" {self.detail}" if self.detail else "")
        return [head] + self.evidence


def parse(text: str, complete: bool = True) -> list[Finding]:
    """Findings in text. With complete=False (the file may still grow) a last
    line without its newline is left for later."""
    if not complete and not text.endswith("\n"):
        text = text[:text.rfind("\n") + 1]
    found: list[Finding] = []
    for line in text.splitlines():
        if line.startswith("  "):
            if found:
                found[-1].evidence.append(line)
            continue
        m = _LINE.match(line)
        if m and m.group(2) in KINDS:
            found.append(Finding(int(m.group(1)), m.group(2), m.group(3) or ""))
    return found


def read(path: str, complete: bool = True) -> list[Finding]:
    try:
        with open(path, errors="replace") as f:
            return parse(f.read(), complete)
    except FileNotFoundError:
        return []
