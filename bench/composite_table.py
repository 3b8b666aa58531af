#!/usr/bin/env python3
"""Figure 1's tables in Markdown from drixbench's JSON output: one table per
cache state, one row per size and key mix, every ratio taken round by round
against an anchor measured in turn with it (bench/composite.cpp).

Usage: bench/composite_table.py BENCH.json
"""
import json
import re
import sys


def main():
    with open(sys.argv[1]) as f:
        data = json.load(f)
    runs = [b for b in data.get("benchmarks", []) if b["name"].startswith("BM_ComposeAnchors/")]
    if not runs:
        print("figure 1: not measured")
        return
    first = runs[0]
    print(f"Kernel and threads: {first.get('label', '').split(';')[0].rsplit(',', 1)[0]} "
          f"(of {int(first['usable_cpus'])} usable CPUs)")
    dram = next((b for b in data["benchmarks"] if b["name"].startswith("BM_DramWriteBandwidth")), None)
    if dram:
        print(f"DRAM write bandwidth (streaming stores, 256 MiB): {dram['gb_per_s']:.1f} GB/s on "
              f"{int(dram['threads'])} threads, {dram['gb_per_s_1t']:.1f} on one, "
              f"{dram['gb_per_s_all']:.1f} on all {int(dram['usable_cpus'])}")

    def r(b, key):
        pm = b.get(key + "_pm")
        return f"{b[key]:.2f}" + (f" ±{pm:.0f}%" if pm is not None else "") if key in b else "-"

    for cold in ("0", "1"):
        print(f"\n{'Cold (every buffer flushed from the caches before each run)' if cold == '1' else 'Warm (the variant ran just before)'}:\n")
        print("| size | key | compose us | / stream | one thread / stream 1t | compute alone 1t / stream 1t "
              "| / memcpy | libyuv / compose | pixman / compose | streaming / cached stores | stream us | stream 1t us |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for b in runs:
            m = re.search(r"w:(\d+)/h:(\d+)/key%:(\d+)/cold:(\d)", b["name"])
            if not m or m.group(4) != cold:
                continue
            print(f"| {m.group(1)} x {m.group(2)} | {m.group(3)} % | {b['compose_us']:.0f} ±{b['compose_pm']:.0f}% "
                  f"| {r(b, 'x_stream')} | {r(b, 'x_stream_1t')} | {r(b, 'compute_x_stream_1t') if m.group(3) == '100' else '-'} | {r(b, 'x_memcpy')} "
                  f"| {r(b, 'libyuv_x')} | {r(b, 'pixman_x')} | {r(b, 'streaming_x_cached')} "
                  f"| {b['stream_us']:.0f} | {b['stream_1t_us']:.0f} |")
    print("\n(compute alone: the row functions one frame needs with the key everywhere, so key 100 % only.)")
    forms = sorted({part.strip() for b in runs for part in b.get("label", "").split(";")[1:]})
    print("\nFastest anchor forms seen: " + ", ".join(forms))


if __name__ == "__main__":
    main()
