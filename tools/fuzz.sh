#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake preset `fuzz`: clang, ASan + UBSan,
# build-fuzz/) and runs each for N seconds (default 60) from its seed corpus
# in tests/fuzz/corpus/<target>/, as many at once as this process has CPUs
# (each fuzzer is one process on one CPU, so each gets its whole N seconds of
# a CPU). Fails when any target crashes; the input that crashed is kept in
# build-fuzz/artifacts/, and that target's output is printed whole.
#   tools/fuzz.sh [seconds]
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz.sh: seconds must be a whole number >= 1, not '$seconds'" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
targets=(script icon drixov_calls)

cmake --preset fuzz >/dev/null
cmake --build build-fuzz -j"${FUZZ_JOBS:-6}" --target "${targets[@]/#/fuzz_}"

mkdir -p build-fuzz/artifacts
# New inputs go to scratch copies: the seed corpus in the tree stays as it is.
scratch="$(mktemp -d)"
pids=()
# On the way out (a failure, a signal) no fuzzer is left running.
stop_all() {
  if [ ${#pids[@]} -gt 0 ]; then kill "${pids[@]}" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap stop_all EXIT
at_once=$(nproc)

fuzz_one() {
  local t=$1
  mkdir "$scratch/$t"
  cp -r "tests/fuzz/corpus/$t/." "$scratch/$t/"
  PM_DISPLAY=headless ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" "$scratch/$t" \
    >"$scratch/$t.log" 2>&1
}

# Waits for the oldest fuzzer still running and says how it ended.
failed=0
wait_oldest() {
  local t=${running[0]} pid=${pids[0]}
  running=("${running[@]:1}") pids=("${pids[@]:1}")
  if wait "$pid"; then
    echo "fuzz.sh: $t ran ${seconds} s with no crash ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$scratch/$t.log" | grep -o '[0-9]*$' || echo '?') inputs)"
  else
    echo "fuzz.sh: $t failed; its output:" >&2
    cat "$scratch/$t.log" >&2
    failed=1
  fi
}

running=()
for t in "${targets[@]}"; do
  while [ ${#running[@]} -ge "$at_once" ]; do wait_oldest; done
  echo "fuzz.sh: $t for ${seconds} s"
  fuzz_one "$t" &
  pids+=($!) running+=("$t")
done
while [ ${#running[@]} -gt 0 ]; do wait_oldest; done
[ "$failed" = 0 ] || exit 1
echo "fuzz.sh: ${#targets[@]} targets ran ${seconds} s each with no crash"
