#!/usr/bin/env bash
# Runs a command on a desktop of its own: a virtual X display (Xvfb, on a
# display number it picks itself) with a real window manager (openbox), so
# that windows get frames, placement and focus as on a user's desktop.
# DISPLAY is exported to the command; both servers are stopped when the
# command ends, however it ends.
#
#   bash scripts/desktop.sh ctest --test-dir build/dev -L xcb
set -euo pipefail

work=$(mktemp -d)
xvfb_pid=
wm_pid=
stop_desktop() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_desktop EXIT
trap 'exit 130' INT TERM

# Xvfb writes the display number it took to the descriptor it is given.
exec 3<>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY

# openbox with its stock configuration, kept apart from any user's own.
export XDG_CONFIG_HOME="$work/wm-config"
mkdir -p "$XDG_CONFIG_HOME"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }
unset XDG_CONFIG_HOME

echo "desktop on DISPLAY=$DISPLAY (Xvfb + openbox)" >&2
status=0
"$@" || status=$?
exit "$status"
