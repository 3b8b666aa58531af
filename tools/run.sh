#!/usr/bin/env bash
# Starts the program. With a display it can open it shows the host window;
# without one (none named, or the named one cannot be opened) it runs headless
# with the demo script, writes snapshots to build/demo/ and lists them.
# Usage: tools/run.sh [BUILD]   (default: build; the demo's snapshots always go
# to build/demo/, as tools/demo.script names them)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

# Whether the host display the environment names can be opened: X11 through
# the libX11 SDL itself uses, Wayland by its socket.
display_opens() {
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local sock=$WAYLAND_DISPLAY
    [ "${sock#/}" != "$sock" ] || sock="${XDG_RUNTIME_DIR:-/nonexistent}/$sock"
    [ -S "$sock" ] && return 0
  fi
  [ -n "${DISPLAY:-}" ] || return 1
  python3 - <<'PY' 2>/dev/null
import ctypes, sys
x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x11.XOpenDisplay(None)
if not d:
    sys.exit(1)
x11.XCloseDisplay(d)
PY
}

demo=0
if [ -z "${PM_DISPLAY:-}" ] && ! display_opens; then
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    why="The display ${DISPLAY:+DISPLAY=$DISPLAY}${WAYLAND_DISPLAY:+ WAYLAND_DISPLAY=$WAYLAND_DISPLAY} cannot be opened"
  else
    why="No display set"
  fi
  echo "$why: running headless with ${PM_SCRIPT:-tools/demo.script} (snapshots in build/demo/)"
  export PM_DISPLAY=headless
  if [ -z "${PM_SCRIPT:-}" ]; then
    demo=1
    mkdir -p build/demo
    rm -f build/demo/*.png
    export PM_SCRIPT=tools/demo.script
  fi
fi
set +e
"$build/bin/drixovtest"
status=$?
set -e
echo "drixovtest exited with status $status"
if [ "$demo" -eq 1 ]; then
  shots=(build/demo/*.png)
  if [ -e "${shots[0]}" ]; then
    echo "Snapshots the demo wrote:"
    printf '  %s\n' "${shots[@]}"
  fi
fi
exit $status
