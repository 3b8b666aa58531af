#!/bin/sh
# Figure 6 broken down: CPU seconds per second of each thread of the program
# (1920x1080, window still, worker rendering; headless, or in the host window
# under an Xvfb of its own with `window`), from utime + stime
# of /proc/<pid>/task/<tid>/stat over a 10 s window that starts 2 s after
# launch. Threads are listed in creation order (the lowest tid is the main
# thread) with their names; the scanout is pmscanout, the worker the busiest
# thread with the program's name.
# Usage: bench/idle_threads.sh [build dir [headless|window]]   (default: build headless)
set -eu
build=${1:-build}
presenter=${2:-headless}
program="$build/bin/drixovtest"
[ -x "$program" ] || { echo "idle_threads: $program not built" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf 'wait 14000\nclose\n' > "$tmp/still.script"
ticks=$(getconf CLK_TCK)

snapshot() { # pid -> lines "tid ticks name"
    for stat in /proc/"$1"/task/*/stat; do
        # The name field may hold spaces: count fields after the last ')'.
        task=$(dirname "$stat")
        sed 's/.*) //' "$stat" |
            awk -v t="$(basename "$task")" -v n="$(tr ' ' _ <"$task/comm")" '{print t, $12 + $13, n}'
    done 2>/dev/null | sort -n
}

display=
if [ "$presenter" = window ]; then
    command -v Xvfb >/dev/null 2>&1 || { echo "idle_threads: window needs Xvfb" >&2; exit 1; }
    display=:$((90 + $$ % 500))
    Xvfb "$display" -screen 0 2000x1200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill "$xvfb" 2>/dev/null; rm -rf "$tmp"' EXIT
    sleep 1
fi
DISPLAY=$display PM_DISPLAY=$presenter PM_SCREEN=1920x1080 PM_SCRIPT="$tmp/still.script" \
    "$program" >/dev/null 2>"$tmp/err" &
pid=$!
sleep 2
snapshot "$pid" > "$tmp/t0"
sleep 10
snapshot "$pid" > "$tmp/t1"
wait "$pid" || true
# Joined lines: tid ticks0 name ticks1 name. The worker is the busiest thread
# that carries the program's name (the main thread waits in its queue and the
# compose pool is idle while the window is still); the stand-in is the rest.
join "$tmp/t0" "$tmp/t1" | awk -v hz="$ticks" -v pid="$pid" -v prog="$(basename "$program")" '
    { d = ($4 - $2) / hz / 10; total += d
      printf "thread %d (%s%s): %.3f CPU s per s\n", ++n, $5, ($1 == pid ? ", main" : ""), d
      if ($5 == prog && $1 != pid && d > worker) worker = d }
    END { printf "total: %.3f CPU s per s\n", total
          printf "stand-in (all but the worker): %.3f CPU s per s\n", total - worker }'
