"""tools/hunt --junit FILE: the hunts as JUnit XML for CI systems. One test
case per hunt folder; a hunt that found a fault is a failed case whose
message is the finding's line and whose text names the report; a hunt
stopped before its end with no finding is an error (no verdict), never a
pass."""
from __future__ import annotations

import os
import xml.etree.ElementTree as ET
from typing import Sequence

from . import report_html

SUITE = "tools/hunt"


def interrupted(facts: dict[str, str], lines: Sequence[str]) -> bool:
    """Whether a hunt with no finding was stopped before its end (its
    `interrupted` fact, or its summary's `(interrupted: SIGNAL)`)."""
    return "interrupted" in facts or any(l.startswith("no finding") and "(interrupted" in l
                                         for l in lines)


def _seconds(facts: dict[str, str]) -> str:
    try:
        return f"{float(facts.get('elapsed', '0').split()[0]):.1f}"
    except ValueError:
        return "0"


def document(folders: Sequence[str]) -> ET.ElementTree:
    suite = ET.Element("testsuite", name=SUITE)
    failures, errors, total = 0, 0, 0.0
    for d in folders:
        r = report_html.read(d)
        path = os.path.abspath(os.path.join(d, "report.txt"))
        seconds = _seconds(r.facts)
        case = ET.SubElement(suite, "testcase", classname="hunt",
                             name=os.path.basename(os.path.abspath(d)), time=seconds)
        total += float(seconds)
        library = r.facts.get("library", "?")
        if r.kind == "none" and interrupted(r.facts, r.other):
            # Stopped before its budget ran out: no verdict, never a pass.
            errors += 1
            err = ET.SubElement(case, "error", type="interrupted",
                                message=f"interrupted: {r.facts.get('interrupted', 'yes')}")
            err.text = f"library: {library}\nreport: {path}\n"
            continue
        if r.kind == "none":
            out = ET.SubElement(case, "system-out")
            summary = next((l for l in r.other if l.startswith("no finding")), "no finding")
            out.text = f"{summary}\nlibrary: {library}\nreport: {path}\n"
            continue
        failures += 1
        fail = ET.SubElement(case, "failure", type=r.kind,
                             message=f"{r.kind}: {r.detail or r.finding}")
        page = os.path.join(os.path.dirname(path), report_html.PAGE)
        fail.text = "\n".join([f"finding: {r.kind}", r.finding, *("  " + l for l in r.evidence),
                               *report_html.rate_lines(r), f"library: {library}",
                               f"report: {path}",
                               *([f"page: {page}"] if os.path.isfile(page) else [])]) + "\n"
    suite.set("tests", str(len(folders)))
    suite.set("failures", str(failures))
    suite.set("errors", str(errors))
    suite.set("time", f"{total:.1f}")
    suites = ET.Element("testsuites", name=SUITE, tests=str(len(folders)),
                        failures=str(failures), errors=str(errors), time=f"{total:.1f}")
    suites.append(suite)
    ET.indent(suites)
    return ET.ElementTree(suites)


def write(path: str, folders: Sequence[str]) -> None:
    """Writes the JUnit XML of the hunts in folders to path."""
    tmp = path + ".tmp"
    document(folders).write(tmp, encoding="utf-8", xml_declaration=True)
    os.replace(tmp, path)
