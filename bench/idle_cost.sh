#!/bin/sh
# Figure 6: CPU seconds per second of the whole program at 60 Hz on a
# 1920x1080 desktop, window still, worker rendering: headless, and in the
# host window under Xvfb when Xvfb is installed. Reads utime + stime of
# /proc/<pid>/stat over a 10 s window that starts 2 s after launch.
# Usage: bench/idle_cost.sh [build dir]   (default: build)
set -eu
build=${1:-build}
program="$build/bin/drixovtest"
[ -x "$program" ] || { echo "idle_cost: $program not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'wait 14000\nclose\n' > "$tmp/still.script"
ticks=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

measure() { # name, then the environment to run with
    name=$1
    shift
    env "$@" PM_SCREEN=1920x1080 PM_SCRIPT="$tmp/still.script" "$program" >/dev/null 2>"$tmp/err" &
    pid=$!
    sleep 2
    t0=$(cpu_ticks "$pid")
    sleep 10
    t1=$(cpu_ticks "$pid")
    wait "$pid" || true
    awk -v a="$t0" -v b="$t1" -v hz="$ticks" -v n="$name" \
        'BEGIN { printf "%s: %.3f CPU s per s (target <= 0.25 headless)\n", n, (b - a) / hz / 10 }'
}

measure headless PM_DISPLAY=headless
if command -v Xvfb >/dev/null 2>&1; then
    display=:$((90 + $$ % 500))
    Xvfb "$display" -screen 0 2000x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    measure "window (Xvfb)" PM_DISPLAY=window DISPLAY="$display"
    kill "$xvfb"
    wait "$xvfb" 2>/dev/null || true
else
    echo "window (Xvfb): skipped, Xvfb not installed"
fi
