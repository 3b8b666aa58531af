#!/usr/bin/env bash
# make hang-demo: the hang build of the library (build/hang/libdrixov.so) with
# its own copy of the program and of the stand-in's libraries in a folder of
# their own, build/hang-demo/, run headless with tools/hang-demo.script.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/hang-demo
rm -rf "$dir"
mkdir -p "$dir"
cp build/bin/drixovtest build/bin/libdoscalls.so build/bin/libpmdisplay.so \
   build/bin/libpmgpi.so build/bin/libpmwin.so "$dir/"
cp build/hang/libdrixov.so "$dir/"
echo "Running $dir/drixovtest with the hang build of the library, headless (tools/hang-demo.script)"
set +e
PM_DISPLAY=headless PM_SCRIPT=tools/hang-demo.script "$dir/drixovtest"
status=$?
set -e
echo "drixovtest exited with status $status (3: ended after the second close request)"
echo "Snapshots: $dir/01-before.png $dir/02-hung.png"
[ "$status" -eq 3 ]
