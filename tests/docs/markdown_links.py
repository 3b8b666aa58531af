"""Every relative link and anchor in the project's Markdown resolves.

A link is `[text](target)`, `![alt](target)` or a reference definition
`[name]: target`, outside code blocks and code spans. A target with a scheme
(https:, mailto:) is not checked; any other names a file or folder relative to
the Markdown file, and its `#anchor`, when the file is Markdown, one of that
file's headings under GitHub's rule: lower-case, punctuation dropped, each
space a hyphen, and a heading seen before gets -1, -2, ... appended.
"""
import os
import re
import subprocess
import sys
from typing import Dict, Iterator, List, Set, Tuple

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s+(\S+)")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def prose_lines(text: str) -> Iterator[Tuple[int, str]]:
    """(number, line) of the lines outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        m = FENCE.match(line)
        if m:
            if fence is None:
                fence = m.group(1)
            elif m.group(1) == fence:
                fence = None
            continue
        if fence is None:
            yield number, line


def anchor_of(heading: str) -> str:
    """GitHub's anchor for a heading's text (before the duplicate suffix)."""
    text = CODE_SPAN.sub(lambda m: m.group(2), heading)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link keeps its text
    text = re.sub(r"<[^>]+>", "", text)  # inline HTML
    text = text.lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text: str) -> Set[str]:
    seen: Dict[str, int] = {}
    out = set()
    for _, line in prose_lines(text):
        m = HEADING.match(line)
        if not m:
            continue
        base = anchor_of(m.group(2))
        n = seen.get(base, 0)
        seen[base] = n + 1
        out.add(base if n == 0 else f"{base}-{n}")
    return out


def links(text: str) -> Iterator[Tuple[int, str]]:
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub("", line)
        for m in INLINE.finditer(line):
            yield number, m.group(1).strip("<>")
        ref = REFERENCE.match(line)
        if ref:
            yield number, ref.group(1).strip("<>")


def read(path: str) -> str:
    with open(path, encoding="utf-8") as f:
        return f.read()


def problems_in(path: str, root: str, cache: Dict[str, Set[str]]) -> List[str]:
    text = read(path)
    where = os.path.relpath(path, root)
    out = []
    for number, target in links(text):
        if SCHEME.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
        if not os.path.exists(dest):
            out.append(f"{where}:{number}: {target}: no file {os.path.relpath(dest, root)}")
            continue
        if not anchor or not dest.endswith(".md"):
            continue
        if dest not in cache:
            cache[dest] = anchors(read(dest))
        if anchor not in cache[dest]:
            out.append(f"{where}:{number}: {target}: no heading #{anchor} in "
                       f"{os.path.relpath(dest, root)}")
    return out


def markdown_files(root: str) -> List[str]:
    """The Markdown files git tracks (or, outside a checkout, every one but
    those in build folders)."""
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-co", "--exclude-standard", "*.md"],
                             capture_output=True, text=True, check=True).stdout
        return sorted(os.path.join(root, p) for p in out.split("\n") if p)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for dirpath, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.join(dirpath, n) for n in names if n.endswith(".md")]
        return sorted(found)


def check(root: str) -> List[str]:
    cache: Dict[str, Set[str]] = {}
    out = []
    for path in markdown_files(root):
        if os.path.exists(path):
            out += problems_in(path, root, cache)
    return out


if __name__ == "__main__":
    top = sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
    found = check(os.path.abspath(top))
    for p in found:
        print(p)
    sys.exit(1 if found else 0)
