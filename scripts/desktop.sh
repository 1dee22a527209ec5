#!/usr/bin/env bash
# Runs a command on a desktop of its own: a virtual X display (Xvfb, on a
# display number it picks itself) with a real window manager (openbox), so
# that windows get frames, placement and focus as on a user's desktop, and a
# session message bus of its own. Without that bus, the first program that
# asks for one on this display has one started by dbus-launch, which notes
# its address under ~/.dbus in that program's home: a test's own home.
# DISPLAY and DBUS_SESSION_BUS_ADDRESS are exported to the command; the
# servers and the bus are stopped when the command ends, however it ends.
# They run with a home and a runtime folder of their own in this script's
# folder, so that nothing they write lands in the caller's home or a test's.
#
#   bash scripts/desktop.sh ctest --test-dir build/dev -L xcb
set -euo pipefail

work=$(mktemp -d)
xvfb_pid=
wm_pid=
bus_pid=
stop_desktop() {
  [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null && wait "$bus_pid" 2>/dev/null || true
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_desktop EXIT
trap 'exit 130' INT TERM

# The desktop's own folders, given to each of its servers.
mkdir -p "$work/home" "$work/runtime" "$work/bus"
chmod 700 "$work/runtime" "$work/bus"
own_folders=(env HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/home/.config"
  XDG_CACHE_HOME="$work/home/.cache" XDG_DATA_HOME="$work/home/.local/share")

# Xvfb writes the display number it took to the descriptor it is given.
exec 3<>"$work/display"
"${own_folders[@]}" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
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
"${own_folders[@]}" openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; exit 1; }
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }

# The session bus: the stock session configuration without its service
# folders, so that it starts no program on anyone's request.
cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus/socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# The bus writes its address to the descriptor it is given once it listens.
exec 4<>"$work/bus-address"
"${own_folders[@]}" dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile --print-address=4 \
  >"$work/bus.log" 2>&1 &
bus_pid=$!
exec 4>&-
for _ in $(seq 100); do
  [ -s "$work/bus-address" ] && break
  kill -0 "$bus_pid" 2>/dev/null || { cat "$work/bus.log" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/bus-address" ] || { echo "dbus-daemon did not start" >&2; cat "$work/bus.log" >&2; exit 1; }
DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus-address")
export DBUS_SESSION_BUS_ADDRESS

echo "desktop on DISPLAY=$DISPLAY (Xvfb + openbox), its own session bus" >&2
status=0
"$@" || status=$?
exit "$status"
