#!/usr/bin/env python3
"""A hunt case's rate under each condition a case must survive: as found,
with every CPU busy (a busy loop on each), and on two CPUs; each from RUNS
replays of its replay.sh from a fresh environment.

Usage: bench/case_rates.py FOLDER [RUNS]   (PYTHONPATH=tools)"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from hunt_lib import rate  # noqa: E402


def main():
    folder = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else rate.BAR_RUNS
    for r in rate.under_conditions(folder, runs):
        print(f"{folder}: {r.text()}", flush=True)


if __name__ == "__main__":
    main()
