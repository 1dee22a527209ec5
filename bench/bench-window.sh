#!/usr/bin/env bash
# Save and restore of one 256 MiB folder file through the real main window,
# side by side in one run with the engine alone (archive_bench), Info-ZIP
# zip -9 -P / unzip -P -p and pigz -9 on the same cores. The window runs
# under Xvfb with a window manager (openbox) on the xcb platform, where
# painting costs what it costs on a desktop. Three rounds, best of each; the
# load average before and after tells whether the machine was quiet.
#   bash bench/bench-window.sh BUILD_DIR
# NK_BENCH_MIB (default 256) sets the folder file's size, NK_BENCH_ROUNDS
# (default 3) the rounds; under `taskset -c 0,1` every contender gets the same
# two cores (pigz -p follows nproc).
set -euo pipefail
build="${1:?usage: bench-window.sh BUILD_DIR}"
cd "$(dirname "$0")/.."

if [ ! -x "$build/bench/window_bench" ]; then
  echo "window: $build/bench/window_bench is not built (it needs the tests: -DNK_BUILD_TESTS=ON)"
  exit 1
fi
if [ "${2:-}" != "--inside" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$build" --inside
fi

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done
export QT_QPA_PLATFORM=xcb

engine="$build/bench/archive_bench"
window="$build/bench/window_bench"
data="build/bench-data/window"
password="Sesame-42"
threads="$(nproc)"
mib="${NK_BENCH_MIB:-256}"
rounds="${NK_BENCH_ROUNDS:-3}"
source_file="build/bench-data/archive/Inbox.dbx"
[ "$mib" = 256 ] || source_file="build/bench-data/archive/Inbox-$mib.dbx"
mkdir -p "$data/search/Outlook Express" "$data/out" "$(dirname "$source_file")"
if [ "$mib" = 256 ] && [ ! -f "$(dirname "$source_file")/.complete" ]; then
  "$engine" generate "$source_file" 256 >/dev/null
  touch "$(dirname "$source_file")/.complete"
elif [ "$mib" != 256 ] && [ ! -f "$source_file" ]; then
  "$engine" generate "$source_file" "$mib" >/dev/null
fi
store_file="$data/search/Outlook Express/Inbox.dbx"
cp "$source_file" "$store_file"
: >"$data/empty.dbx"
cat "$source_file" >/dev/null

declare -A best peak idle
keep() { # NAME SECONDS [PEAK_KIB IDLE_KIB]
  if [ -z "${best[$1]:-}" ] || awk "BEGIN{exit !($2 < ${best[$1]})}"; then
    best[$1]="$2"; peak[$1]="${3:-}"; idle[$1]="${4:-}"
  fi
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
now() { date +%s.%N; }
tool() { # NAME COMMAND...: wall time from outside
  local name="$1" t0 t1; shift
  t0="$(now)"; "$@" >/dev/null 2>&1; t1="$(now)"
  keep "$name" "$(awk "BEGIN{printf \"%.3f\", $t1 - $t0}")"
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
line="$("$engine" save "$data/empty.SCX" "$data/empty.dbx" "$password")"
engine_idle="$(field peak_rss_kib "$line")"
for _ in $(seq "$rounds"); do
  line="$("$engine" save "$data/engine.SCX" "$source_file" "$password")"
  keep engine-save "$(field seconds "$line")" "$(field peak_rss_kib "$line")" "$engine_idle"
  line="$("$window" save "$data/search" "$data/window.SCX" "$password" 2>/dev/null)"
  keep window-save "$(field seconds "$line")" "$(field peak_rss_kib "$line")" "$(field idle_rss_kib "$line")"
  tool zip sh -c 'rm -f "$3"; zip -q -9 -j -P "$1" "$3" "$2"' sh "$password" "$source_file" "$data/zip.zip"
  tool pigz sh -c 'pigz -9 -p "$1" -c "$2" > "$3"' sh "$threads" "$source_file" "$data/pigz.gz"
  rm -f "$data/out/Inbox.dbx"
  line="$("$engine" restore "$data/engine.SCX" "$data/out" "$password")"
  keep engine-restore "$(field seconds "$line")" "$(field peak_rss_kib "$line")" "$engine_idle"
  line="$("$window" restore "$data/search" "$data/window.SCX" "$password" 2>/dev/null)"
  keep window-restore "$(field seconds "$line")" "$(field peak_rss_kib "$line")" "$(field idle_rss_kib "$line")"
  tool unzip sh -c 'unzip -P "$1" -p "$2" > "$3"' sh "$password" "$data/window.SCX" "$data/unzip.out"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

cmp -s "$source_file" "$store_file" || echo "window: RESTORED FOLDER FILE DIFFERS"
cmp -s "$source_file" "$data/unzip.out" || echo "window: UNZIP OUTPUT DIFFERS"
unzip -P "$password" -tq "$data/window.SCX" >/dev/null || echo "window: unzip -t FAILS ON THE WINDOW'S ARCHIVE"

r() { awk "BEGIN{printf \"%.2f\", $1 / $2}"; }
above() { awk "BEGIN{printf \"%.1f\", ($1 - $2) / 1024}"; }
echo "window: $(stat -c %s "$source_file") bytes, $threads cores, xcb under Xvfb with openbox, best of $rounds"
echo "window: load average $load_before before, $load_after after"
printf 'window: %-22s %7s %16s\n' "" "wall s" "MiB above idle"
for n in window-save engine-save window-restore engine-restore; do
  printf 'window: %-22s %7s %16s\n' "$n" "${best[$n]}" "$(above "${peak[$n]}" "${idle[$n]}")"
done
for n in zip pigz unzip; do printf 'window: %-22s %7s\n' "$n" "${best[$n]}"; done
echo "window: save through the window     $(r "${best[window-save]}" "${best[zip]}") x zip -9 -P (target at most 0.07), $(r "${best[window-save]}" "${best[pigz]}") x pigz -9 (target at most 1.2), $(r "${best[window-save]}" "${best[engine-save]}") x the engine (target at most 1.05)"
echo "window: restore through the window  $(r "${best[window-restore]}" "${best[unzip]}") x unzip -P -p (target at most 0.35), $(r "${best[window-restore]}" "${best[engine-restore]}") x the engine (target at most 1.05)"
echo "window: memory above idle           save $(above "${peak[window-save]}" "${idle[window-save]}") MiB, restore $(above "${peak[window-restore]}" "${idle[window-restore]}") MiB (target at most 40); the window's own share: save $(awk "BEGIN{printf \"%.1f\", ((${peak[window-save]} - ${idle[window-save]}) - (${peak[engine-save]} - $engine_idle)) / 1024}") MiB, restore $(awk "BEGIN{printf \"%.1f\", ((${peak[window-restore]} - ${idle[window-restore]}) - (${peak[engine-restore]} - $engine_idle)) / 1024}") MiB (target at most 8)"
