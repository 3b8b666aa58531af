#!/usr/bin/env python3
"""Stands in for drixovtest in the hunt's tests: plays its PM_SCRIPT at
speed and shows a finding when the script holds the trigger lines.

Each setting may be given as PM_FAKE_... too, which the hunt passes on to its
runs and writes into replay.sh like any program setting.

FAKE_TRIGGER  comma-separated script lines that must all be played, in
              this order, for the fault to show (unset: never shows, unless
              FAKE_NEEDS_MS is set)
FAKE_NEEDS_MS the fault shows only when the script's waits add up to this
              many ms (a fault driven by time)
FAKE_KIND     the finding's kind (default hang)
FAKE_SIGNATURE its signature (default KIND:fake)
FAKE_FAULTS   several faults, each shown on its own trigger:
              `KIND[:WHAT]=LINE,LINE...` separated by `|`, each's signature
              KIND:WHAT (instead of FAKE_TRIGGER, FAKE_KIND and FAKE_SIGNATURE)
FAKE_LIB_SIZE shows the fault only when the libdrixov.so beside it has this
              size (another file stands for a fixed library)
FAKE_CHANCE   the chance that one playing of the trigger shows it (default 1;
              a script that repeats it gets a chance each time)
FAKE_RUN_CHANCE the share of runs that can show it at all, repeats or not
              (default 1)
FAKE_END      after the finding: "exit" (status 3, default), "hang" (hangs;
              like the program, a script's second close ends it with status 3),
              "forever" (hangs, closes or not), "signal" (dies of SIGSEGV, writing no finding),
              "status3" (ended by the second close with status 3, writing no finding)
FAKE_REJECT   a message: refuses to run, as the stand-in does a bad setting
              (with status FAKE_STATUS, default 2)
FAKE_BOX      seconds: like the program at an error box no one answers, waits
              this long, says "Error: Error creating messege queue" and ends
              with status 255, never reaching its session
FAKE_PIDS     a file each run appends its process id to
FAKE_PLAY_S   seconds the session takes to play (default: at speed)
FAKE_AFFINITY a file each run appends a line to: its CPUs (comma list), and
              when it started and ended (time.time())
FAKE_NO_RECORDS writes the text findings only, as a program older than the
              records does
FAKE_STEERED  a fault KIND:WHAT that every run played with a PM_STEER setting
              shows, and no other (a fault a steer's pace brings out)
FAKE_START    how the library's start goes: "fails" (says "error initing",
              status 1), "exit0" (its constructor ends the process with
              status 0), "crash" (dies of SIGSEGV in Init), "oom" (dies of
              SIGKILL, as the OOM killer ends it), "threads" (the platform
              cannot start a thread: status 5); unset: it opens, and the
              run's timed trace (PM_TRACE_EVENTS) gets the platform's mark
FAKE_FORK     seconds: the run leaves a child process behind that lives this long
FAKE_LATE_S   seconds between the first fault shown and the others (as a
              fault that needs more of the session comes after one that
              shows at once)
FAKE_MIN_CPUS shows no fault when it may run on fewer CPUs than this (a
              fault that needs threads truly at once)

Like the program, it writes each finding twice: a text line (with an
evidence line) to PM_FINDINGS, and a record to PM_FINDINGS.jsonl.
"""
import json
import os
import random
import signal
import sys
import time



def setting(name, default=None):
    return os.environ.get("PM_" + name, os.environ.get(name, default))


if setting("FAKE_PIDS"):
    with open(setting("FAKE_PIDS"), "a") as f:
        f.write(f"{os.getpid()}\n")
started = time.time()
if setting("FAKE_AFFINITY"):
    import atexit

    def note_affinity():
        with open(setting("FAKE_AFFINITY"), "a") as f:
            cpus = ",".join(map(str, sorted(os.sched_getaffinity(0))))
            f.write(f"{cpus} {started} {time.time()}\n")

    atexit.register(note_affinity)
if setting("FAKE_BOX"):
    time.sleep(float(setting("FAKE_BOX")))
    sys.stderr.write("Error: Error creating messege queue\n")
    sys.exit(255)
if setting("FAKE_REJECT"):
    sys.stderr.write(setting("FAKE_REJECT") + "\n")
    sys.exit(int(setting("FAKE_STATUS", "2")))
start = setting("FAKE_START")
if start == "fails":
    print("error initing")
    sys.exit(1)
if start == "exit0":
    sys.exit(0)
if start == "crash":
    os.kill(os.getpid(), signal.SIGSEGV)
if start == "oom":
    os.kill(os.getpid(), signal.SIGKILL)
if start == "threads":
    sys.stderr.write("pmdisplay: cannot start the band pool's threads: "
                     "Resource temporarily unavailable (status 5)\n")
    sys.exit(5)
if os.environ.get("PM_TRACE_EVENTS"):
    with open(os.environ["PM_TRACE_EVENTS"], "a") as f:
        f.write('{"traceEvents":[\n{"ph":"i","name":"library opened","ts":1,"pid":1,"tid":1,"s":"t"}')
if setting("FAKE_FORK"):
    if os.fork() == 0:
        if setting("FAKE_PIDS"):
            with open(setting("FAKE_PIDS") + ".children", "a") as f:
                f.write(f"{os.getpid()}\n")
        time.sleep(float(setting("FAKE_FORK")))
        os._exit(0)
# Like the program, the findings file is made at the session's start.
open(os.environ["PM_FINDINGS"], "a").close()
script = open(os.environ["PM_SCRIPT"]).read().splitlines()
lines = [l.split("#")[0].strip() for l in script]
lines = [l for l in lines if l]
needs_ms = int(setting("FAKE_NEEDS_MS", "0"))
chance = float(setting("FAKE_CHANCE", "1"))
run_chance = float(setting("FAKE_RUN_CHANCE", "1"))
end = setting("FAKE_END", "exit")
if len(os.sched_getaffinity(0)) < int(setting("FAKE_MIN_CPUS", "0")):
    run_chance = 0.0


def faults():
    """(kind, signature, trigger lines) of each fault."""
    listed = setting("FAKE_FAULTS")
    if not listed:
        kind = setting("FAKE_KIND", "hang")
        return [(kind, setting("FAKE_SIGNATURE", f"{kind}:fake"),
                 [t.strip() for t in setting("FAKE_TRIGGER", "").split(",") if t.strip()])]
    out = []
    for part in listed.split("|"):
        head, _, lines_ = part.partition("=")
        kind, _, what = head.partition(":")
        out.append((kind.strip(), f"{kind.strip()}:{what.strip() or 'fake'}",
                    [t.strip() for t in lines_.split(",") if t.strip()]))
    return out


rng = random.Random(f"{os.environ.get('PM_SHAKE')}-{os.getpid()}-{time.time()}")


def expand(lines):
    """The lines as played: `repeat N` ... `end` blocks N times over."""
    stack = [[]]
    for l in lines:
        if l.startswith("repeat "):
            stack.append([int(l.split()[1])])
        elif l == "end" and len(stack) > 1:
            block = stack.pop()
            stack[-1].extend(block[1:] * block[0])
        else:
            stack[-1].append(l)
    return stack[0]


lines = expand(lines)
waits = sum(int(l.split()[1]) for l in lines if l.startswith("wait "))
time.sleep(float(setting("FAKE_PLAY_S", min(0.05, waits / 200000))))



def passes_of(trigger):
    """How often the trigger is played whole, in order."""
    pos, passes = 0, 0
    for l in lines:
        if pos < len(trigger) and l == trigger[pos]:
            pos += 1
            if pos == len(trigger):
                passes, pos = passes + 1, 0
    return passes if trigger else 1


lib_ok = True
lib_size = setting("FAKE_LIB_SIZE")
if lib_size is not None:
    lib = os.path.join(os.path.dirname(os.path.abspath(sys.argv[0])), "libdrixov.so")
    lib_ok = os.path.getsize(lib) == int(lib_size)
shown = []
for kind, signature, trigger in faults():
    faulty = (bool(trigger) or needs_ms > 0) and lib_ok
    passes = passes_of(trigger)
    if faulty and passes and waits >= needs_ms and rng.random() < run_chance and \
            any(rng.random() < chance for _ in range(passes)):
        shown.append((kind, signature, trigger))
steered = setting("FAKE_STEERED")
if steered and os.environ.get("PM_STEER") and lib_ok:
    shown.append((steered.partition(":")[0], steered, []))
if end == "forever" and not shown:
    time.sleep(3600)
if shown:
    if end == "signal":
        os.kill(os.getpid(), signal.SIGSEGV)
    if end == "status3":
        sys.exit(3)
    for n, (kind, signature, trigger) in enumerate(shown):
        if n == 1:
            time.sleep(float(setting("FAKE_LATE_S", "0")))
        detail = ("the lines " + " / ".join(trigger) + " were played" if trigger
                  else "it was steered" if signature == steered
                  else f"{needs_ms} ms had passed")
        text = [f"1234 {kind} {detail}", f"  evidence: {len(lines)} lines in the script"]
        with open(os.environ["PM_FINDINGS"], "a") as f:
            f.write("\n".join(text) + "\n")
        if setting("FAKE_NO_RECORDS"):
            continue
        with open(os.environ["PM_FINDINGS"] + ".jsonl", "a") as f:
            f.write(json.dumps({"schema": 1, "kind": kind, "signature": signature, "ms": 1234,
                                "refresh": 70, "summary": detail, "text": text,
                                "in_flight": [{"thread": 1, "call": "DRIXVOutClose",
                                               "args": ["0x1"], "for_ms": 2100},
                                              {"thread": 2, "call": "DRIXVOutSetup",
                                               "args": ["0x1", "0x2"], "for_ms": 2000}]
                                if kind in ("hang", "stall") else []}) + "\n")
        sys.stderr.write(f"pmchecks: finding: {kind}: {detail}\n")
    if end == "forever":
        time.sleep(3600)
    if end == "hang":
        time.sleep(1.6 if lines.count("close") >= 2 else 3600)
    sys.exit(3)
sys.exit(0)
