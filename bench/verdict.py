#!/usr/bin/env python3
"""The verdict table that ends `make bench`: every figure with a target, the
figure, its target, the anchor it is measured against in the same run, and
met / not met.

Reads Google Benchmark's JSON output of drixbench, the text output of
bench/idle_cost.sh and bench/drag_alignment.py, and (optional) drixbench's
JSON output of bench/refresh_cost.cpp on a 1920x1080 desktop and the output of
bench/idle_threads.sh headless and in the host window.

Usage: bench/verdict.py BENCH.json IDLE_COST.txt DRAG_ALIGNMENT.txt
                        [REFRESH_COST.json [IDLE_THREADS.txt [IDLE_THREADS_WINDOW.txt
                        [HUNT_SPEED.txt [CHECK_SPEED.txt [SHARED_MACHINE.txt]]]]]]
"""
import json
import re
import sys


def runs(path):
    with open(path) as f:
        data = json.load(f)
    return [b for b in data.get("benchmarks", []) if b.get("run_type", "iteration") == "iteration"]


def find(benchmarks, prefix, **args):
    """The first benchmark whose name starts with prefix and has the named arguments."""
    for b in benchmarks:
        name = b["name"]
        if not name.startswith(prefix + "/") and name != prefix:
            continue
        if all(f"/{k}:{v}/" in name + "/" for k, v in args.items()):
            return b
    return None


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def main():
    bench, idle_text, drag_text = runs(sys.argv[1]), read(sys.argv[2]), read(sys.argv[3])
    refresh = runs(sys.argv[4]) if len(sys.argv) > 4 and read(sys.argv[4]) else []
    threads = [read(a) for a in sys.argv[5:7]]
    rows = []  # figure, value, target, anchor, met (True / False / None: not measured)

    def row(figure, value, target, anchor, met):
        rows.append((figure, value, target, anchor, met))

    # Figure 1: every ratio is taken round by round against an anchor measured in
    # turn with it, on the same threads and in the same cache state.
    def pm(b, key):
        return f" +-{b[key + '_pm']:.0f} %" if key + "_pm" in b else ""

    c = find(bench, "BM_ComposeAnchors", w=1920, h=1080, **{"key%": 100}, cold=1)
    if c:
        t = int(c["threads"])
        row(f"1. compose 1920x1080 cold, {t} threads", f"{c['compose_us']:.0f} us = {c['x_stream']:.2f} x{pm(c, 'x_stream')}",
            "<= 1.3 x", f"streaming copy, {t} threads: {c['stream_us']:.0f} us", c["x_stream"] <= 1.3)
        row("1. compose 1920x1080 cold, one thread",
            f"{c['compose_1t_us']:.0f} us = {c['x_stream_1t']:.2f} x{pm(c, 'x_stream_1t')}", "<= 1.6 x",
            f"streaming copy, one thread: {c['stream_1t_us']:.0f} us (compute alone "
            f"{c['compute_x_stream_1t']:.2f} x)", c["x_stream_1t"] <= 1.6)
    all_c = [b for b in bench if b["name"].startswith("BM_ComposeAnchors/")]
    for lib in ("libyuv", "pixman"):
        have = [b for b in all_c if f"{lib}_x" in b]
        if not have:
            row(f"1. compose against {lib}, every size, key and cache", "not measured", "> 1.0 x at each", "-", None)
            continue
        worst = min(have, key=lambda b: b[f"{lib}_x"])
        size = re.search(r"w:(\d+)/h:(\d+)/key%:(\d+)/cold:(\d)", worst["name"])
        where = f"{size.group(1)}x{size.group(2)} key {size.group(3)} % {'cold' if size.group(4) == '1' else 'warm'}"
        row(f"1. compose against {lib}, every size, key and cache",
            f"slowest {worst[f'{lib}_x']:.2f} x faster ({where})", "> 1.0 x at each",
            f"{lib}'s fastest form on the same threads, in turn", worst[f"{lib}_x"] > 1.0)
    per_px = [find(bench, "BM_ComposeAnchors", w=w, h=h, **{"key%": 100}, cold=0)
              for w, h in ((1024, 768), (1920, 1080), (3840, 2160))]
    if all(per_px):
        v = [b["ns_per_px"] for b in per_px]
        spread = (max(v) - min(v)) / 2 / (sum(v) / len(v)) * 100
        row("1. compose cost per pixel, 1024x768 .. 3840x2160 warm",
            " / ".join(f"{x:.3f}" for x in v) + f" ns: +-{spread:.0f} %", "within +-20 %",
            "the same compose at the other sizes", spread <= 20)

    s = find(bench, "BM_SetupLatencyWhileFramesFlow")
    if s:
        row("2. setup latency while frames flow",
            f"p99 {s['p99_ns']:.0f} ns = {s['p99_x_anchor']:.2f} x, max {s['max_ns'] / 1e3:.0f} us",
            "p99 <= 2 x, max < 1 ms", f"uncontended p50: {s['anchor_p50_ns']:.0f} ns",
            s["p99_x_anchor"] <= 2.0 and s["max_ns"] < 1e6)
    for p in (b for b in bench if b["name"].startswith("BM_PublishToScreen")):
        size = re.search(r"/(\d+)/(\d+)", p["name"])
        where = f", {size.group(1)}x{size.group(2)}" if size else ""
        row(f"3. publish to screen{where}", f"p99 {p['p99_us'] / 1e3:.2f} ms = {p['p99_x_anchor']:.3f} x",
            "<= 1.0 x", f"period + composite: {(p['period_us'] + p['composite_us']) / 1e3:.2f} ms",
            p["p99_x_anchor"] <= 1.0)
    w = find(bench, "BM_WorkerCadence")
    if w:
        row("4. worker cadence", f"{w['frames_per_s']:.1f} frames/s = {w['x_anchor']:.3f} x", ">= 0.95 x",
            f"1 / (fill {w['fill_ms']:.2f} ms + 10 ms): {w['anchor_per_s']:.1f}/s", w["x_anchor"] >= 0.95)

    m = re.search(r"aligned: (\d+) of (\d+) = ([0-9.]+) %", drag_text)
    if m:
        row("5. drag alignment", f"{m.group(1)} of {m.group(2)} frames = {m.group(3)} %", ">= 99 %",
            "the client's key-coloured area in the same frame", float(m.group(3)) >= 99.0)
    else:
        row("5. drag alignment", "not measured", ">= 99 %", "-", None)
    m = re.search(r"^headless: ([0-9.]+) CPU s per s", idle_text, re.M)
    if m:
        row("6. idle cost, headless, 1920x1080", f"{m.group(1)} CPU s per s", "<= 0.25",
            "none (CPU time is absolute)", float(m.group(1)) <= 0.25)
    else:
        row("6. idle cost, headless, 1920x1080", "not measured", "<= 0.25", "-", None)

    for text, where, target in zip(threads, ("headless", "host window under Xvfb"), (0.03, 0.10)):
        m = re.search(r"^stand-in \(all but the worker\): ([0-9.]+) CPU s per s", text, re.M)
        if m:
            row(f"6. idle cost of the stand-in, {where}", f"{m.group(1)} CPU s per s",
                f"<= {target:.2f}", "none (CPU time is absolute)", float(m.group(1)) <= target)
    for arg, what in ((0, "nothing changed"), (1, "pointer only")):
        f = find(refresh, "BM_RefreshFixedCost", nothing0_pointer1_tiny_overlay2=arg)
        if f:
            row(f"8. refresh fixed cost, {what}", f"p50 {f['total_p50_us']:.1f} us "
                f"(p10-p90 {f['total_p10_us']:.1f}-{f['total_p90_us']:.1f})", "<= 30 us",
                "none (the scanout's own clock)", f["total_p50_us"] <= 30)
    c = find(refresh, "BM_InPlaceCompose")
    if c:
        row("9. compose in place, 956x516", f"p50 {c['in_place_p50_us']:.0f} us = "
            f"{c['in_place_per_warm_p50']:.2f} x", "<= 1.2 x",
            f"the same call back to back: {c['warm_p50_us']:.0f} us; after 16.7 ms: "
            f"{c['paced_p50_us']:.0f} us", c["in_place_per_warm_p50"] <= 1.2)

    # Figure 10: the hunt's own speed (bench/hunt_speed.py).
    hunt = read(sys.argv[7]) if len(sys.argv) > 7 else ""
    h = dict(re.findall(r"^(hunt_\w+): (\S+)$", hunt, re.M))
    if "hunt_find_worst_median_s" in h:
        find_s = float(h["hunt_find_worst_median_s"])
        row("10. hunt: time to find, each faulty build", f"slowest median {find_s:.1f} s",
            "median <= 5 s for each", "none (from the hunt's start)", find_s <= 5)
    if "hunt_case_median_s" in h:
        case_s = float(h["hunt_case_median_s"])
        row("10. hunt: time to a case shown 9 of 10", f"median {case_s:.0f} s", "<= 120 s",
            "none (from the hunt's start)", case_s <= 120)
    if "hunt_last_fault_median_s" in h:
        last_s = float(h["hunt_last_fault_median_s"])
        row("10. hunt: time to the last distinct fault, several faults",
            f"median {last_s:.1f} s", "every fault found within the budget",
            "none (from the hunt's start; the fault seen last limits it)",
            last_s != float("inf"))
    if "hunt_runs_ratio" in h:
        ratio, found = float(h["hunt_runs_ratio"]), int(h["hunt_runs_findings"])
        row("10. hunt: runs per second, correct library", f"{h['hunt_runs_new']}/s = {ratio:.2f} x"
            + (f", {found} finding(s)" if found else ", no finding"), ">= 1.8 x, no finding",
            f"--jobs CPUs-1, in turn: {h['hunt_runs_old']}/s", ratio >= 1.8 and found == 0)

    # Figure 11: the time to a --check verdict (bench/check_speed.py).
    checks = read(sys.argv[8]) if len(sys.argv) > 8 else ""
    c = dict(re.findall(r"^(hunt_check_\w+): (\S+)$", checks, re.M))
    if "hunt_check_short_worst_s" in c:
        short, long_, wrong = (float(c["hunt_check_short_worst_s"]),
                               float(c["hunt_check_long_worst_s"]), int(c["hunt_check_wrong"]))
        row("11. --check verdict, case <= 20 s", f"worst {short:.0f} s"
            + (f", {wrong} wrong verdict(s)" if wrong else ""), "<= 60 s, every verdict right",
            "none (from the command's start)", short <= 60 and wrong == 0)
        row("11. --check verdict, longer case", f"worst {long_:.0f} s", "<= 180 s",
            "none (from the command's start)", long_ <= 180)

    # Figure 12: the hunt on a shared machine (bench/shared_machine.py).
    shared = read(sys.argv[9]) if len(sys.argv) > 9 else ""
    m = dict(re.findall(r"^(hunt_shared_\w+): (\S+)$", shared, re.M))
    if "hunt_shared_find_ratio" in m:
        ratio = float(m["hunt_shared_find_ratio"])
        row("12. shared machine: time to find", f"median {m['hunt_shared_find_default_s']} s "
            f"= {ratio:.2f} x", "<= 1.5 x",
            f"greedy --jobs 4 x CPUs, in turn: {m['hunt_shared_find_greedy_s']} s", ratio <= 1.5)
        d, g = float(m["hunt_shared_bar_default"]), float(m["hunt_shared_bar_greedy"])
        row("12. shared machine: cases at the bar, 3 hunts at once",
            f"{d:.0%} (CPU pressure {m['hunt_shared_pressure_default']} %)", ">= greedy",
            f"greedy: {g:.0%} (pressure {m['hunt_shared_pressure_greedy']} %)", d >= g)

    head = ("figure", "result", "target", "anchor (same run)", "verdict")
    table = [head] + [(f, v, t, a, "met" if ok else "not met" if ok is False else "-")
                      for f, v, t, a, ok in rows]
    widths = [max(len(r[i]) for r in table) for i in range(len(head))]
    line = lambda r: "  ".join(c.ljust(widths[i]) for i, c in enumerate(r)).rstrip()
    print(line(table[0]))
    print("  ".join("-" * w for w in widths))
    for r in table[1:]:
        print(line(r))
    met = sum(1 for r in rows if r[4])
    print(f"\n{met} of {len(rows)} targets met.")


if __name__ == "__main__":
    main()
