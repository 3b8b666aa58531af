#!/bin/sh
# Figure 6 broken down: CPU seconds per second of each thread of the program
# (headless, 1920x1080, window still, worker rendering), from utime + stime
# of /proc/<pid>/task/<tid>/stat over a 10 s window that starts 2 s after
# launch. Threads are listed in creation order (the lowest tid is the main
# thread); the scanout is the adapter's thread, the worker is the program's.
# Usage: bench/idle_threads.sh [build dir]   (default: build)
set -eu
build=${1:-build}
program="$build/bin/drixovtest"
[ -x "$program" ] || { echo "idle_threads: $program not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'wait 14000\nclose\n' > "$tmp/still.script"
ticks=$(getconf CLK_TCK)

snapshot() { # pid -> lines "tid ticks"
    for stat in /proc/"$1"/task/*/stat; do
        # The name field may hold spaces: count fields after the last ')'.
        sed 's/.*) //' "$stat" | awk -v t="$(basename "$(dirname "$stat")")" '{print t, $12 + $13}'
    done 2>/dev/null | sort -n
}

PM_DISPLAY=headless PM_SCREEN=1920x1080 PM_SCRIPT="$tmp/still.script" "$program" \
    >/dev/null 2>"$tmp/err" &
pid=$!
sleep 2
snapshot "$pid" > "$tmp/t0"
sleep 10
snapshot "$pid" > "$tmp/t1"
wait "$pid" || true
join "$tmp/t0" "$tmp/t1" | awk -v hz="$ticks" -v pid="$pid" '
    { d = ($3 - $2) / hz / 10; total += d
      printf "thread %d%s: %.3f CPU s per s\n", ++n, ($1 == pid ? " (main)" : ""), d }
    END { printf "total: %.3f CPU s per s\n", total }'
