#!/usr/bin/env bash
# make hang-demo: the deadlock build of the library
# (BUILD/faulty/deadlock/libdrixov.so) with its own copy of the program and of
# the stand-in's libraries in a folder of their own, BUILD/hang-demo/, run
# headless with tools/hang-demo.script.
# Usage: tools/hang_demo.sh [BUILD]   (default: build). Ends with status 0 when
# the program ended as a hung program should: status 3 after the second close.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(cd "${1:-build}" && pwd)
dir=$build/hang-demo
rm -rf "$dir"
mkdir -p "$dir"
cp "$build"/bin/drixovtest "$build"/bin/*.so "$dir/"
cp "$build"/faulty/deadlock/libdrixov.so "$dir/"
echo "Running ${dir#$root/}/drixovtest with the deadlock build of the library, headless (tools/hang-demo.script)"
set +e
(cd "$build" && env -u PM_SCRIPT -u DRIXOV_FAULTS PM_DISPLAY=headless \
   PM_SCRIPT="$root/tools/hang-demo.script" "$dir/drixovtest")
status=$?
set -e
echo "drixovtest exited with status $status (3: ended after the second close request)"
echo "Snapshots: ${dir#$root/}/01-before.png ${dir#$root/}/02-hung.png"
[ "$status" -eq 3 ]
