"""tools/hunt --junit FILE: the hunts as JUnit XML for CI systems. One test
case per distinct fault a hunt found (named by the hunt folder and the
fault), failed with the finding's summary as its message and naming its
case; a hunt that found none is one passing case, and one
stopped before its end with no finding an error (no verdict), never a pass."""
from __future__ import annotations

import os
import xml.etree.ElementTree as ET
from typing import Optional, Sequence

from . import findings as findings_mod
from . import rate, report_html

SUITE = "tools/hunt"


def interrupted(facts: dict[str, str], lines: Sequence[str]) -> bool:
    """Whether a hunt with no finding was stopped before its end (its
    `interrupted` fact, or its summary's `(interrupted: SIGNAL)`)."""
    return "interrupted" in facts or any(l.startswith("no finding") and "(interrupted" in l
                                         for l in lines)


def _seconds(facts: dict[str, str]) -> float:
    """The whole hunt's time (its search's, for a folder older than `took`)."""
    try:
        return float(facts.get("took", facts.get("elapsed", "0")).split()[0])
    except (ValueError, IndexError):
        return 0.0


def _finding(folder: str) -> Optional[findings_mod.Finding]:
    try:
        return report_html.read(folder).finding
    except (OSError, ValueError):
        return None


def document(folders: Sequence[str]) -> ET.ElementTree:
    suite = ET.Element("testsuite", name=SUITE)
    failures, errors, tests, total = 0, 0, 0, 0.0
    for d in folders:
        r = report_html.read(d)
        name = os.path.basename(os.path.abspath(d))
        path = os.path.abspath(os.path.join(d, "report.txt"))
        seconds = _seconds(r.facts)
        total += seconds
        library = r.facts.get("library", "?")
        if r.kind == "none" and interrupted(r.facts, [r.data.summary or ""]):
            # Stopped before its budget ran out: no verdict, never a pass.
            tests += 1
            errors += 1
            case = ET.SubElement(suite, "testcase", classname="hunt", name=name,
                                 time=f"{seconds:.1f}")
            err = ET.SubElement(case, "error", type="interrupted",
                                message=f"interrupted: {r.facts.get('interrupted', 'yes')}")
            err.text = f"library: {library}\nreport: {path}\n"
            continue
        if r.kind == "none":
            tests += 1
            case = ET.SubElement(suite, "testcase", classname="hunt", name=name,
                                 time=f"{seconds:.1f}")
            out = ET.SubElement(case, "system-out")
            out.text = f"{r.data.summary or 'no finding'}\nlibrary: {library}\nreport: {path}\n"
            continue
        groups = r.data.groups
        share = seconds / max(1, len(groups))
        for g in groups:
            tests += 1
            failures += 1
            sub = os.path.join(d, g.folder) if g.folder else d
            f = r.finding if g.number == 1 else _finding(sub)
            case = ET.SubElement(suite, "testcase", classname=f"hunt.{name}",
                                 name=f"{g.number}-{g.kind}: {g.signature}",
                                 time=f"{share:.1f}")
            fail = ET.SubElement(case, "failure", type=g.kind,
                                 message=f"{g.kind}: {f.detail if f else g.signature}")
            rate_line = (f"case {g.folder}: {rate.rate_text(*g.rate)}" if g.reliable and g.rate
                         else "no reliable case" + (
                             f" (best {rate.rate_text(*(g.best_rate or g.rate or (0, 0)))})"
                             if g.best_rate or g.rate else ""))
            page = os.path.join(sub, report_html.PAGE)
            fail.text = "\n".join(
                [f"finding: {g.kind}", f"signature: {g.signature}",
                 *(f.lines() if f else ()),
                 f"instances: {g.instances}, first seen {g.first_seen}", rate_line,
                 f"library: {library}", f"report: {path}",
                 *([f"page: {os.path.abspath(page)}"] if os.path.isfile(page) else [])]) + "\n"
    suite.set("tests", str(tests))
    suite.set("failures", str(failures))
    suite.set("errors", str(errors))
    suite.set("time", f"{total:.1f}")
    suites = ET.Element("testsuites", name=SUITE, tests=str(tests),
                        failures=str(failures), errors=str(errors), time=f"{total:.1f}")
    suites.append(suite)
    ET.indent(suites)
    return ET.ElementTree(suites)


def write(path: str, folders: Sequence[str]) -> None:
    """Writes the JUnit XML of the hunts in folders to path."""
    tmp = path + ".tmp"
    document(folders).write(tmp, encoding="utf-8", xml_declaration=True)
    os.replace(tmp, path)
