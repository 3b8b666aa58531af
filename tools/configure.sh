#!/usr/bin/env bash
# Configures build/ with the release preset so that a failed or interrupted
# configure leaves nothing behind that breaks the next make run or make test:
# a cache without a generated Makefile (an earlier configure that did not
# finish) is removed first, and a configure that fails or is interrupted
# removes what it wrote. Runs every time: CMake then finds packages installed
# since the last configure (make test after make run configures the tests).
set -uo pipefail
cd "$(dirname "$0")/.."

forget() { rm -rf build/CMakeCache.txt build/CMakeFiles; }

if [ -e build/CMakeCache.txt ] && [ ! -e build/Makefile ]; then
  echo "build/: an earlier configure did not finish; configuring again from scratch"
  forget
fi
trap 'forget; exit 130' INT TERM
if ! cmake --preset release; then
  forget
  echo "configure failed; build/ is left clean for the next try" >&2
  exit 1
fi
