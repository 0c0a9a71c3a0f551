#!/usr/bin/env bash
# Runs one test command against a private Xvfb display with Mesa's software GL. Xvfb picks a free
# display number itself (-displayfd), so parallel test runs cannot collide.
set -euo pipefail
workdir=$(mktemp -d)
trap 'kill "${xvfb_pid:-}" 2>/dev/null || true; wait "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$workdir"' EXIT
mkfifo "$workdir/display"
Xvfb -displayfd 3 -screen 0 2560x1440x24 -nolisten tcp -noreset 3>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb_pid=$!
display=""
if ! read -r -t 60 display <"$workdir/display" || [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$workdir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$display"
export QT_QPA_PLATFORM=xcb
export LIBGL_ALWAYS_SOFTWARE=1
export XDG_RUNTIME_DIR="$workdir"
# No session bus runs beside the private display. Left unset, libdbus starts one for each library
# that asks (a receiver under test asks twice, from two threads) by forking dbus-launch and waiting
# for it, from a process that already runs many threads; a child that deadlocks before its exec
# then holds the caller forever. "disabled:" makes every such request fail at once.
export DBUS_SESSION_BUS_ADDRESS="disabled:"
# Under LeakSanitizer, ignore what the display and GL libraries keep until exit.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan_suppressions.txt${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$@"
