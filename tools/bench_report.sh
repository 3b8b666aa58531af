#!/usr/bin/env bash
# make bench: runs every benchmark and figure script, keeps their full
# output in BUILD/bench/, and ends with the verdict table (bench/verdict.py).
# Usage: tools/bench_report.sh [BUILD]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=$build/bench
mkdir -p "$out"
echo "Running the benchmarks (about 50 minutes, 40 of them the hunt's own figures); full output in $out/"
# The machine and how loaded it is: figures on a shared machine move with it.
machine() {
  echo "machine: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc --all) CPUs," \
    "$(nproc) usable; load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
machine | tee "$out/machine.txt"
# Google Benchmark's tables go to drixbench.txt. Its "Library was built as
# DEBUG" warning is about Debian's libbenchmark package itself (built without
# NDEBUG): it adds checks to the framework's bookkeeping around the timed
# code, not to our code, which is a Release build; every figure below is read
# against an anchor measured in the same run, so it does not move them.
PM_DISPLAY=headless "$build/bin/drixbench" --benchmark_filter='-RefreshFixedCost|InPlaceCompose' \
  --benchmark_out="$out/drixbench.json" --benchmark_out_format=json >"$out/drixbench.txt" 2>&1
# The refresh's own costs on the desktop size the still window's figures use.
PM_DISPLAY=headless PM_SCREEN=1920x1080 "$build/bin/drixbench" \
  --benchmark_filter='RefreshFixedCost|InPlaceCompose' --benchmark_out="$out/refresh_cost.json" \
  --benchmark_out_format=json >"$out/refresh_cost.txt" 2>&1 || true
bench/idle_cost.sh "$build" >"$out/idle_cost.txt" 2>&1 || true
bench/idle_threads.sh "$build" headless >"$out/idle_threads.txt" 2>&1 || true
bench/idle_threads.sh "$build" window >"$out/idle_threads_window.txt" 2>&1 || true
python3 bench/drag_alignment.py "$build" >"$out/drag_alignment.txt" 2>&1 || true
python3 bench/replay_pace.py "$build" >"$out/replay_pace.txt" 2>&1 || true
python3 bench/checks_cost.py "$build" >"$out/checks_cost.txt" 2>&1 || true
# The hunt's own speed: time to find each faulty build, to a checked case,
# runs per second at the old fixed jobs and the new default (about 25 minutes).
HUNT_CASES="$out/cases" python3 bench/hunt_speed.py "$build" >"$out/hunt_speed.txt" 2>&1 || true
# The time to a --check verdict on those hunts' cases, still at fault and
# fixed (about 5 minutes); the hunt's default sizing against a greedy one on
# a shared machine (about 10 minutes).
python3 bench/check_speed.py "$out/cases" "$build" >"$out/check_speed.txt" 2>&1 || true
python3 bench/shared_machine.py "$build" >"$out/shared_machine.txt" 2>&1 || true
machine | sed 's/^machine/after the benchmarks/' | tee -a "$out/machine.txt"
python3 bench/composite_table.py "$out/drixbench.json" >"$out/composite_tables.md" 2>&1 || true
echo
python3 bench/verdict.py "$out/drixbench.json" "$out/idle_cost.txt" "$out/drag_alignment.txt" \
  "$out/refresh_cost.json" "$out/idle_threads.txt" "$out/idle_threads_window.txt" \
  "$out/hunt_speed.txt" "$out/check_speed.txt" "$out/shared_machine.txt"
echo "(Figures, methods and earlier runs: bench/RESULTS.md. Figure 1's tables of ratios:"
echo " $out/composite_tables.md. Google Benchmark's tables: $out/drixbench.txt; its"
echo " \"Library was built as DEBUG\" warning concerns Debian's libbenchmark package, not"
echo " this build, and does not move figures read against anchors.)"
