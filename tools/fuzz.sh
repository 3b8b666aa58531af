#!/usr/bin/env bash
# Builds the libFuzzer targets (CMake preset `fuzz`: clang, ASan + UBSan,
# build-fuzz/) and runs each for N seconds (default 60) from its seed corpus
# in tests/fuzz/corpus/<target>/. Fails on the first crash; the input that
# crashed is kept in build-fuzz/artifacts/.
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
for t in "${targets[@]}"; do
  # New inputs go to a scratch copy: the seed corpus in the tree stays as it is.
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  cp -r "tests/fuzz/corpus/$t/." "$work/"
  echo "fuzz.sh: $t for ${seconds} s"
  PM_DISPLAY=headless ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    "build-fuzz/bin/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/artifacts/$t-" "$work"
  rm -rf "$work"
  trap - EXIT
done
echo "fuzz.sh: ${#targets[@]} targets ran ${seconds} s each with no crash"
