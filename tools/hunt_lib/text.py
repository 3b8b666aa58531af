"""Text from outside (paths, a library's standard error, settings' values)
made safe to echo in a message or on a page: control bytes shown as
escapes, so that a name holding ESC[2J or a newline cannot clear a terminal,
forge a line of a report or split one."""
from __future__ import annotations

import re

# C0 controls but tab, DEL, and the C1 controls a terminal may obey.
_CONTROL = re.compile("[\x00-\x08\x0a-\x1f\x7f-\x9f]")
_NAMES = {"\n": "\\n", "\r": "\\r", "\x1b": "\\e"}


def escaped(text: str, keep_newlines: bool = False) -> str:
    """text with every control byte as \\n, \\r, \\e or \\xNN (a backslash as
    it is). keep_newlines: a text of several lines keeps its line breaks
    (each line is still made safe)."""
    def one(m: "re.Match[str]") -> str:
        c = m.group(0)
        if keep_newlines and c == "\n":
            return c
        return _NAMES.get(c, f"\\x{ord(c):02x}")
    return _CONTROL.sub(one, text)
