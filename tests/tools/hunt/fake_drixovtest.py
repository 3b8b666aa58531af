#!/usr/bin/env python3
"""Stands in for drixovtest in the hunt's tests: plays its PM_SCRIPT at
speed and shows a finding when the script holds the trigger lines.

FAKE_TRIGGER  comma-separated script lines that must all be played, in
              this order, for the fault to show (unset: never shows)
FAKE_KIND     the finding's kind (default hang)
FAKE_CHANCE   the share of runs with the trigger that show it (default 1)
FAKE_END      after the finding: "exit" (status 3, default), "hang" (hangs;
              like the program, a script's second close ends it with status 3),
              "forever" (hangs, closes or not), "signal" (dies of SIGSEGV, writing no finding)
FAKE_REJECT   a message: refuses to run, as the stand-in does a bad setting
              (with status FAKE_STATUS, default 2)
FAKE_BOX      seconds: like the program at an error box no one answers, waits
              this long, says "Error: Error creating messege queue" and ends
              with status 255, never reaching its session
FAKE_PIDS     a file each run appends its process id to
"""
import os
import random
import signal
import sys
import time

if os.environ.get("FAKE_PIDS"):
    with open(os.environ["FAKE_PIDS"], "a") as f:
        f.write(f"{os.getpid()}\n")
if os.environ.get("FAKE_BOX"):
    time.sleep(float(os.environ["FAKE_BOX"]))
    sys.stderr.write("Error: Error creating messege queue\n")
    sys.exit(255)
if os.environ.get("FAKE_REJECT"):
    sys.stderr.write(os.environ["FAKE_REJECT"] + "\n")
    sys.exit(int(os.environ.get("FAKE_STATUS", "2")))
script = open(os.environ["PM_SCRIPT"]).read().splitlines()
lines = [l.split("#")[0].strip() for l in script]
lines = [l for l in lines if l]
trigger = [t.strip() for t in os.environ.get("FAKE_TRIGGER", "").split(",") if t.strip()]
kind = os.environ.get("FAKE_KIND", "hang")
chance = float(os.environ.get("FAKE_CHANCE", "1"))
end = os.environ.get("FAKE_END", "exit")
rng = random.Random(f"{os.environ.get('PM_SHAKE')}-{os.getpid()}-{time.time()}")

waits = sum(int(l.split()[1]) for l in lines if l.startswith("wait "))
time.sleep(min(0.05, waits / 200000))

pos = 0
for l in lines:
    if pos < len(trigger) and l == trigger[pos]:
        pos += 1
if end == "forever" and not trigger:
    time.sleep(3600)
if trigger and pos == len(trigger) and rng.random() < chance:
    if end == "signal":
        os.kill(os.getpid(), signal.SIGSEGV)
    detail = "the lines " + " / ".join(trigger) + " were played"
    with open(os.environ["PM_FINDINGS"], "a") as f:
        f.write(f"1234 {kind} {detail}\n  evidence: {len(lines)} lines in the script\n")
    sys.stderr.write(f"pmdisplay: finding: {kind}: {detail}\n")
    if end == "forever":
        time.sleep(3600)
    if end == "hang":
        time.sleep(1.6 if lines.count("close") >= 2 else 3600)
    sys.exit(3)
sys.exit(0)
