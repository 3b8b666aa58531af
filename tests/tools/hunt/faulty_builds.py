"""The deliberately faulty builds the hunt must find (build/faulty/NAME), read
from their one list, plugins/drixov/faulty_builds.json, for test_faulty.py,
the long form (hunt_long.py, which runs without the package on its path) and
tests/e2e/test_findings.py."""
import json
import os
from typing import NamedTuple

LIST = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                    "../../../plugins/drixov/faulty_builds.json")


class Build(NamedTuple):
    kinds: tuple  # the finding each of its bugs gives
    seconds: int  # the hunt's search budget
    settings: dict
    seed: object  # a fixed seed for its hunt, or None
    longest_s: object  # the longest case it may hand back, or None
    find_s: int  # the bound for the program alone on the sizing session


def _read():
    with open(LIST) as f:
        builds = json.load(f)["builds"]
    return {b["name"]: Build(tuple(b["kinds"]), b["hunt_s"], b.get("settings", {}),
                             b.get("hunt_seed"), b.get("case_s"), b["find_s"]) for b in builds}


# The leak build's lost blocks show at any close: its hunt is played from a
# fixed seed, and its case is a few seconds of input.
BUILDS = _read()
