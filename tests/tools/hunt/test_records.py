"""The findings as the hunt reads them: records only, typed, every kind from
the one table the checks are built from, and a kind it does not know is an
error that names it."""
import json
import os
import shutil
import subprocess
import sys
import unittest

try:
    import jsonschema
except ImportError:
    jsonschema = None

import hunt_util
from hunt_lib import findings
from hunt_lib.rect import Rect

SCHEMA_DIR = os.path.join(hunt_util.REPO, "platform", "checks", "schema")

HANG = {"schema": 1, "kind": "hang", "signature": "hang:DRIXVOutClose<join worker",
        "ms": 5120, "refresh": 301, "summary": "DRIXVOutClose has not returned",
        "text": ["5120 hang DRIXVOutClose has not returned", "  in flight: ..."],
        "in_flight": [{"thread": 1, "call": "DRIXVOutClose", "args": ["0x1"], "for_ms": 2100},
                      {"thread": 2, "call": None, "last_call": "DRIXVOutSetup"}],
        "stacks": [{"thread": 1, "name": "main", "frames": [
            {"function": "DRIXVOutClose", "file": "out.cpp", "line": 12,
             "module": "libdrixov.so", "offset": "0x1a2c"}]}],
        "wait_for": ["thread 1 waits for thread 2"]}
TORN = {"schema": 1, "kind": "torn", "signature": "torn:position-newer,size-older", "ms": 900,
        "refresh": 54, "summary": "the plane was given (130, 178) 608 x 420",
        "text": ["900 torn the plane was given (130, 178) 608 x 420",
                 "  signature: torn:position-newer,size-older"],
        "rects": {"requested": [[130, 178, 596, 416], [130, 174, 608, 420]],
                  "programmed": [130, 178, 608, 420], "client": [130, 178, 596, 416]},
        "torn": {"position_from": [130, 178, 596, 416], "size_from": [130, 174, 608, 420],
                 "shown_refreshes": 0},
        "pictures": ["findings.txt.1-torn.png"]}


class Records(unittest.TestCase):
    def setUp(self):
        self.dir = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, self.dir, True)

    def write(self, *records, tail=""):
        path = os.path.join(self.dir, "findings.txt")
        with open(path + ".jsonl", "w") as f:
            f.write("".join(json.dumps(r) + "\n" for r in records) + tail)
        return path

    def test_a_record_reads_into_its_types(self):
        hang, torn = findings.read(self.write(HANG, TORN))
        self.assertEqual((hang.kind, hang.signature, hang.ms, hang.refresh),
                         ("hang", "hang:DRIXVOutClose<join worker", 5120, 301))
        self.assertEqual(hang.detail, "DRIXVOutClose has not returned")
        self.assertEqual(hang.lines(), HANG["text"])
        self.assertEqual(hang.in_flight[0], findings.InFlight(1, "DRIXVOutClose", ("0x1",), 2100))
        self.assertEqual(hang.in_flight[1].last_call, "DRIXVOutSetup")
        self.assertEqual(hang.stacks[0].frames[0].function, "DRIXVOutClose")
        self.assertEqual(torn.rects.requested[0], Rect(130, 178, 596, 416))
        self.assertEqual(torn.rects.programmed, Rect(130, 178, 608, 420))
        self.assertEqual(torn.torn.size_from, Rect(130, 174, 608, 420))
        self.assertEqual(torn.pictures, ("findings.txt.1-torn.png",))
        self.assertEqual(torn.to_record(), TORN)

    def test_a_kind_the_hunt_does_not_know_is_an_error_that_names_it(self):
        path = self.write(HANG, dict(HANG, kind="wobble"))
        with self.assertRaises(findings.RecordError) as e:
            findings.read(path)
        self.assertIn("'wobble'", str(e.exception))
        self.assertIn("line 2", str(e.exception))

    def test_a_line_still_being_written_waits_and_a_broken_one_is_an_error(self):
        path = self.write(HANG, tail='{"schema": 1, "kind": "ha')
        self.assertEqual(len(findings.read(path, complete=False)), 1)
        with self.assertRaises(findings.RecordError):
            findings.read(path)

    def test_no_records_file_is_no_finding(self):
        self.assertEqual(findings.read(os.path.join(self.dir, "none.txt")), [])

    def test_the_kinds_are_the_checks_own_table(self):
        with open(os.path.join(SCHEMA_DIR, "kinds.json")) as f:
            table = json.load(f)
        self.assertEqual(findings.KINDS, tuple(k["name"] for k in table["kinds"]))
        with open(findings.KINDS_FILE) as a, open(os.path.join(SCHEMA_DIR, "kinds.json")) as b:
            self.assertEqual(a.read(), b.read())  # the package's copy is the same


@unittest.skipIf(jsonschema is None, "no jsonschema module")
class Schema(unittest.TestCase):
    """The records the tests read, and the fake program's, are the checks'
    own form."""

    def test_fixtures_and_the_fake_programs_records_validate(self):
        with open(os.path.join(SCHEMA_DIR, "finding.schema.json")) as f:
            schema = json.load(f)
        d = hunt_util.tempdir()
        self.addCleanup(shutil.rmtree, d, True)
        with open(os.path.join(d, "s.script"), "w") as f:
            f.write("down 1\nkey esc\nkey enter\nclose\n")
        env = hunt_util.clean_env(PM_SCRIPT=os.path.join(d, "s.script"),
                                  PM_FINDINGS=os.path.join(d, "findings.txt"),
                                  FAKE_FAULTS="hang:close=down 1,key esc|content=key enter")
        subprocess.run([sys.executable, os.path.join(hunt_util.HERE, "fake_drixovtest.py")],
                       env=env, capture_output=True, timeout=60)
        with open(os.path.join(d, "findings.txt.jsonl")) as f:
            fake = [json.loads(l) for l in f]
        self.assertEqual([r["signature"] for r in fake], ["hang:close", "content:fake"])
        for rec in [HANG, TORN, *fake]:
            jsonschema.validate(rec, schema)


if __name__ == "__main__":
    unittest.main()
