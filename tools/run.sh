#!/usr/bin/env bash
# Starts the program. With a reachable display it opens the host window; without
# one it runs headless with the demo script and writes snapshots to build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${PM_DISPLAY:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  mkdir -p build/demo
  echo "No display reachable: running headless with tools/demo.script (snapshots in build/demo/)"
  export PM_DISPLAY=headless
  export PM_SCRIPT="${PM_SCRIPT:-tools/demo.script}"
fi
set +e
build/bin/drixovtest
status=$?
echo "drixovtest exited with status $status"
exit $status
