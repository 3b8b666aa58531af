"""Findings as records: every finding of every faulty build is also one JSON
line in `<PM_FINDINGS>.jsonl` that validates against
platform/checks/schema/finding.schema.json and holds the text file's lines
exactly; its signature names the fault, the same on another seed and run,
different for every other faulty build. Hostile strings come out as valid
JSON."""
import concurrent.futures
import json
import os
import shutil
import subprocess
import unittest

import jsonschema

import harness
import sessions
import test_findings

REPO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SCHEMA_DIR = os.path.join(REPO, "platform", "checks", "schema")


def load(name):
    with open(os.path.join(SCHEMA_DIR, name)) as f:
        return json.load(f)


VALIDATOR = jsonschema.Draft202012Validator(load("finding.schema.json"))


def records(path):
    """The records of a records file, each line parsed as it stands."""
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f]


def invalid(record):
    return [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
            for e in VALIDATOR.iter_errors(record)]


# What each kind's record holds beyond the members every record has.
MEMBERS = {
    "hang": ["in_flight", "stacks", "wait_for"],
    "stall": ["in_flight", "stacks"],
    "crash": ["in_flight", "stacks", "crash", "last_calls"],
    "frozen": ["rects", "pictures"],
    "misplaced": ["rects", "pictures"],
    # A tear replaced before any refresh showed it has no picture.
    "torn": ["rects", "torn"],
    "key": ["rects", "pictures"],
    "leak": ["leak"],
    "content": ["rects", "content", "pictures"],
}


def run_build(home, kind, bound, seed):
    """One run of the sizing session in home, a private copy of the program
    with a faulty build, PM_SHAKE=seed: (text file, records, stderr). Removes
    home."""
    try:
        settle = 10 if kind == "crash" else 0.5
        _, stderr, _ = test_findings.run_until_finding(
            home, sessions.sizing_session(), "1024x768", {"PM_SHAKE": str(seed)}, bound, settle)
        path = os.path.join(home, "findings.txt")
        text = ""
        if os.path.exists(path):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        return text, records(path + ".jsonl"), stderr
    finally:
        shutil.rmtree(home, ignore_errors=True)


class Schema(unittest.TestCase):
    def test_the_schema_is_valid_and_its_kinds_are_the_tables(self):
        schema = load("finding.schema.json")
        jsonschema.Draft202012Validator.check_schema(schema)
        names = [k["name"] for k in load("kinds.json")["kinds"]]
        self.assertEqual(schema["properties"]["kind"]["enum"], names)

    def test_the_hunts_copies_are_the_sources(self):
        for name in ("kinds.json", "finding.schema.json"):
            with self.subTest(name), open(os.path.join(REPO, "tools", "hunt_lib", name)) as a, \
                    open(os.path.join(SCHEMA_DIR, name)) as b:
                self.assertEqual(a.read(), b.read())


def report_one(settings):
    """checks_probe reports one finding (with hostile strings) under these
    settings: the finished process."""
    probe = os.path.join(harness.BIN, "checks_probe")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PM_", "DRIXOV_"))}
    env.update(settings)
    return subprocess.run([probe, os.path.join(harness.BIN, "libchecks_probe_lib.so"), "report"],
                          env=env, capture_output=True, text=True, errors="replace",
                          timeout=60)


@unittest.skipUnless(os.path.exists(os.path.join(harness.BIN, "checks_probe")), "no checks_probe")
class RecordsFile(unittest.TestCase):
    def setUp(self):
        self.dir = harness.tempdir("drixrec_")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_pm_findings_json_moves_the_records_with_or_without_the_text(self):
        for settings in ({"PM_FINDINGS_JSON": self.path("r.jsonl")},
                         {"PM_FINDINGS_JSON": self.path("r.jsonl"),
                          "PM_FINDINGS": self.path("f.txt")}):
            with self.subTest(settings):
                r = report_one(settings)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(len(records(self.path("r.jsonl"))), 1)
                self.assertFalse(os.path.exists(self.path("f.txt.jsonl")))
                os.unlink(self.path("r.jsonl"))

    def test_no_default_records_beside_a_device(self):
        r = report_one({"PM_FINDINGS": "/dev/null"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists("/dev/null.jsonl"))

    def test_a_records_file_that_cannot_be_opened_is_refused_at_load(self):
        os.mkdir(self.path("f.txt.jsonl"))
        r = report_one({"PM_FINDINGS": self.path("f.txt")})
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(f"PM_FINDINGS={self.path('f.txt')}: its records file "
                      f"{self.path('f.txt.jsonl')} (PM_FINDINGS_JSON moves it): ", r.stderr)
        r = report_one({"PM_FINDINGS_JSON": self.path("f.txt.jsonl")})
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn(f"PM_FINDINGS_JSON={self.path('f.txt.jsonl')}: ", r.stderr)
        self.assertNotIn("reported", r.stdout)


class HostileStrings(unittest.TestCase):
    def test_control_bytes_quotes_and_invalid_utf8_make_valid_json(self):
        home = harness.tempdir("drixrec_")
        try:
            path = os.path.join(home, "findings.txt")
            if not os.path.exists(os.path.join(harness.BIN, "checks_probe")):
                self.skipTest("no checks_probe")
            r = report_one({"PM_FINDINGS": path})
            self.assertEqual(r.returncode, 0, r.stderr)
            found = records(path + ".jsonl")
            self.assertEqual(len(found), 1)
            self.assertEqual(invalid(found[0]), [])
            hostile = (b"q\" b\\ c\x01\x1b[2J d\x7f e\xff f\xc3 g\xc3\xa9 h\xc0\xaf "
                       b"i\xed\xa0\x80 j\xf0\x9f\x98\x80 k\tl").decode("utf-8", "replace")
            self.assertEqual(found[0]["summary"], hostile)
            self.assertEqual(found[0]["signature"], "memory:x:" + hostile)
            self.assertEqual(found[0]["pictures"], [hostile])
            self.assertEqual(found[0]["text"][-1], "  second " + hostile)
        finally:
            shutil.rmtree(home, ignore_errors=True)


class FaultyBuildsRecords(unittest.TestCase):
    def test_records_validate_and_signatures_name_each_fault(self):
        present = [f for f in test_findings.FAULTY
                   if os.path.exists(os.path.join(test_findings.BUILD, f[0], "libdrixov.so"))]
        self.assertTrue(present, "no faulty builds")
        # Two rounds, each with its own seed of the shaken timing; the builds
        # of a round run at once, one per CPU.
        first = {}
        for seed in (1, 2):
            # Every copy is made before any run starts: a program file still
            # open for writing in one thread while another forks fails to
            # start ("Text file busy").
            homes = {f[0]: test_findings.private_copy(
                os.path.join(test_findings.BUILD, f[0], "libdrixov.so")) for f in present}
            with concurrent.futures.ThreadPoolExecutor(test_findings.at_once(len(present))) \
                    as pool:
                runs = {f[0]: pool.submit(run_build, homes[f[0]], f[1], f[2], seed)
                        for f in present}
            for build, kind, _, _, _ in present:
                with self.subTest(build=build, seed=seed):
                    text, found, stderr = runs[build].result()
                    self.assertTrue(found, f"{build}: no record\n{stderr[-3000:]}")
                    for record in found:
                        self.assertEqual(invalid(record), [], record)
                        self.assertIn(f"  signature: {record['signature']}", record["text"])
                    # The records hold the text file's lines, exactly.
                    self.assertEqual("".join(line + "\n" for r in found for line in r["text"]),
                                     text)
                    ours = [r for r in found if r["kind"] == kind]
                    self.assertTrue(ours, f"{build}: {[r['kind'] for r in found]}")
                    for member in MEMBERS[kind]:
                        self.assertIn(member, ours[0], f"{build}: {ours[0]}")
                    # Every fault here comes while the window is sized: after
                    # the scanout's first refresh (a crash's too, from the
                    # helper, a process of its own).
                    self.assertGreater(ours[0]["refresh"], 0, ours[0])
                    signature = ours[0]["signature"]
                    self.assertTrue(signature.startswith(kind + ":"), signature)
                    if seed == 1:
                        first[build] = signature
                    else:
                        self.assertEqual(signature, first.get(build, signature),
                                         f"{build}: another seed, another signature")
                    print(f"{build} seed {seed}: {signature}")
        self.assertEqual(len(set(first.values())), len(first),
                         f"two faulty builds share a signature: {first}")


if __name__ == "__main__":
    unittest.main()
