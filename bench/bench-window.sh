#!/usr/bin/env bash
# Save and restore of one 256 MiB folder file through the real main window,
# side by side in one run with the same program steps without a window
# (archive_bench steps-save / steps-restore: journal, set-aside, the
# engine's checks, flush, read-back, rename, on the same files), the engine
# alone (archive_bench save / restore: no journal, no set-aside, no flush),
# Info-ZIP zip -9 -P / unzip -P -p and pigz -9 on the same cores. "What the
# window adds" is the window against the program steps. The window runs
# under Xvfb with a window manager (openbox) on the xcb platform, where
# painting costs what it costs on a desktop. Three rounds, best of each, with
# every round's wall time listed, their median, and the processor seconds
# (user + system) of the best; the load average before and after tells
# whether the machine was quiet.
#   bash bench/bench-window.sh BUILD_DIR
# NK_BENCH_MIB (default 256) sets the folder file's size, NK_BENCH_ROUNDS
# (default 5) the rounds, NK_BENCH_FILE a folder file of one's own (e.g. one
# kind of mail from bench/gen-mail-kinds.py), NK_BENCH_NO_ZIP=1 leaves zip -9
# out (it takes minutes at 2 GiB); under `taskset -c 0,1` every contender gets the same
# two cores (pigz -p follows nproc). The window's memory is read twice: by the
# program itself (VmHWM after resetting it, minus VmRSS at the clock's start)
# and from outside (bench/outside_memory.py: the same counters of its process
# read through /proc by another process, and the largest of the resident
# sizes it sampled every 10 ms); each round's figure from outside is listed.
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
rounds="${NK_BENCH_ROUNDS:-5}"
source_file="build/bench-data/archive/Inbox.dbx"
[ "$mib" = 256 ] || source_file="build/bench-data/archive/Inbox-$mib.dbx"
[ -z "${NK_BENCH_FILE:-}" ] || source_file="$NK_BENCH_FILE"
mkdir -p "$data/search/Outlook Express" "$data/out" "$(dirname "$source_file")"
if [ -n "${NK_BENCH_FILE:-}" ]; then
  [ -f "$source_file" ] || { echo "window: no such file: $source_file"; exit 1; }
elif [ "$mib" = 256 ] && [ ! -f "$(dirname "$source_file")/.complete" ]; then
  "$engine" generate "$source_file" 256 >/dev/null
  touch "$(dirname "$source_file")/.complete"
elif [ "$mib" != 256 ] && [ ! -f "$source_file" ]; then
  "$engine" generate "$source_file" "$mib" >/dev/null
fi
store_file="$data/search/Outlook Express/Inbox.dbx"
cp "$source_file" "$store_file"
# On the disk before the first round: the copy's write-back would otherwise
# run into the first saves' flushes.
sync "$store_file"
: >"$data/empty.dbx"
cat "$source_file" >/dev/null

declare -A best cpu peak idle walls settle outside sampled
keep() { # NAME SECONDS CPU_SECONDS [PEAK_KIB IDLE_KIB SETTLE_SECONDS]
  walls[$1]="${walls[$1]:-}${walls[$1]:+ }$2"
  if [ -z "${best[$1]:-}" ] || awk "BEGIN{exit !($2 < ${best[$1]})}"; then
    best[$1]="$2"; cpu[$1]="$3"; peak[$1]="${4:-}"; idle[$1]="${5:-}"; settle[$1]="${6:-}"
  fi
}
above() { awk "BEGIN{printf \"%.1f\", ($1 - $2) / 1024}"; }
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2"; }
ours() { # NAME IDLE_KIB LINE: one of our programs' report lines
  local wall; wall="$(field seconds "$3")"
  [ -n "$wall" ] || { echo "window: $1 FAILED"; return; }
  local o_idle o_peak o_sampled; o_idle="$(field outside_idle_kib "$3")"
  if [ -n "$o_idle" ]; then
    o_peak="$(field outside_peak_kib "$3")"; o_sampled="$(field outside_sampled_kib "$3")"
    outside[$1]="${outside[$1]:-}${outside[$1]:+ }$(above "$o_peak" "$o_idle")"
    sampled[$1]="${sampled[$1]:-}${sampled[$1]:+ }$(above "$o_sampled" "$o_idle")"
  fi
  keep "$1" "$wall" "$(field cpu_seconds "$3")" "$(field peak_rss_kib "$3")" "${2:-$(field idle_rss_kib "$3")}" \
    "$(field settle_seconds "$3")"
}
tool() { # NAME COMMAND...: wall and processor seconds from outside
  local name="$1" times wall user sys; shift
  times="$( { TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 )"
  read -r wall user sys <<<"$(tail -n 1 <<<"$times")"
  keep "$name" "$wall" "$(awk "BEGIN{printf \"%.3f\", $user + $sys}")"
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
line="$("$engine" save "$data/empty.SCX" "$data/empty.dbx" "$password")"
engine_idle="$(field peak_rss_kib "$line")"
for _ in $(seq "$rounds"); do
  ours window-save "" "$(python3 bench/outside_memory.py "$window" save "$data/search" "$data/window.SCX" "$password" 2>/dev/null)"
  rm -f "$data/steps.SCX"
  ours steps-save "$engine_idle" "$("$engine" steps-save "$store_file" "$data/steps.SCX" "$password")"
  ours engine-save "$engine_idle" "$("$engine" save "$data/engine.SCX" "$source_file" "$password")"
  [ -n "${NK_BENCH_NO_ZIP:-}" ] || tool zip sh -c 'rm -f "$3"; zip -q -9 -j -P "$1" "$3" "$2"' sh "$password" "$source_file" "$data/zip.zip"
  tool pigz sh -c 'pigz -9 -p "$1" -c "$2" > "$3"' sh "$threads" "$source_file" "$data/pigz.gz"
  ours window-restore "" "$(python3 bench/outside_memory.py "$window" restore "$data/search" "$data/window.SCX" "$password" 2>/dev/null)"
  ours steps-restore "$engine_idle" "$("$engine" steps-restore "$data/window.SCX" "$store_file" "$password")"
  rm -f "$data/out/Inbox.dbx"
  ours engine-restore "$engine_idle" "$("$engine" restore "$data/window.SCX" "$data/out" "$password")"
  tool unzip sh -c 'unzip -P "$1" -p "$2" > "$3"' sh "$password" "$data/window.SCX" "$data/unzip.out"
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

cmp -s "$source_file" "$store_file" || echo "window: RESTORED FOLDER FILE DIFFERS"
cmp -s "$source_file" "$data/out/Inbox.dbx" || echo "window: THE ENGINE'S RESTORED FILE DIFFERS"
cmp -s "$source_file" "$data/unzip.out" || echo "window: UNZIP OUTPUT DIFFERS"
for a in window steps; do
  unzip -P "$password" -tq "$data/$a.SCX" >/dev/null || echo "window: unzip -t FAILS ON THE $a ARCHIVE"
done
ls -A "$data/search/Outlook Express" | { grep -v '^Inbox.dbx$' || true; } | sed 's/^/window: LEFT IN THE STORE: /'

r() { awk "BEGIN{if ($2 == 0) printf \"-\"; else printf \"%.2f\", $1 / $2}"; }
median() { tr ' ' '\n' <<<"$1" | sort -g | awk '{v[NR]=$1} END{if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'; }
echo "window: $(stat -c %s "$source_file") bytes of $source_file, $threads cores, xcb under Xvfb with openbox, $rounds interleaved rounds"
echo "window: load average $load_before before, $load_after after"
printf 'window: %-16s %7s %7s %7s %15s   %s\n' "" "best s" "median" "cpu s" "MiB above idle" "every round's wall s"
zip_row=zip; [ -z "${NK_BENCH_NO_ZIP:-}" ] || { zip_row=""; best[zip]=0; }
for n in window-save steps-save engine-save $zip_row pigz window-restore steps-restore engine-restore unzip; do
  mem=""; [ -n "${peak[$n]:-}" ] && mem="$(above "${peak[$n]}" "${idle[$n]}")"
  printf 'window: %-16s %7s %7s %7s %15s   %s\n' "$n" "${best[$n]}" "$(median "${walls[$n]}")" "${cpu[$n]}" "$mem" "${walls[$n]}"
done
echo "window: medians: save through the window $(r "$(median "${walls[window-save]}")" "$(median "${walls[pigz]}")") x pigz -9, restore through the window $(r "$(median "${walls[window-restore]}")" "$(median "${walls[unzip]}")") x unzip -P -p, $(r "$(median "${walls[window-restore]}")" "$(median "${walls[engine-restore]}")") x the engine"
echo "window: save through the window     $(r "${best[window-save]}" "${best[zip]}") x zip -9 -P (target at most 0.07), $(r "${best[window-save]}" "${best[pigz]}") x pigz -9 (target at most 1.2), $(r "${best[window-save]}" "${best[steps-save]}") x the same steps without a window (target at most 1.05), $(r "${best[window-save]}" "${best[engine-save]}") x the engine alone"
echo "window: restore through the window  $(r "${best[window-restore]}" "${best[unzip]}") x unzip -P -p (target at most 0.35), $(r "${best[window-restore]}" "${best[steps-restore]}") x the same steps without a window (target at most 1.05), $(r "${best[window-restore]}" "${best[engine-restore]}") x the engine alone; the steps $(r "${best[steps-restore]}" "${best[engine-restore]}") x the engine alone"
echo "window: memory from outside       save $(median "${outside[window-save]}") MiB above idle (median; rounds: ${outside[window-save]}; largest 10 ms sample: ${sampled[window-save]}), restore $(median "${outside[window-restore]}") MiB (rounds: ${outside[window-restore]}; samples: ${sampled[window-restore]}) (target at most 40)"
echo "window: the window against the engine, medians: save $(r "$(median "${walls[window-save]}")" "$(median "${walls[engine-save]}")") x, restore $(r "$(median "${walls[window-restore]}")" "$(median "${walls[engine-restore]}")") x (target at most 1.05); against the steps without a window: save $(r "$(median "${walls[window-save]}")" "$(median "${walls[steps-save]}")") x, restore $(r "$(median "${walls[window-restore]}")" "$(median "${walls[steps-restore]}")") x"
echo "window: behind the report          the restore's removal of the replaced folder file and its journal's end: ${settle[steps-restore]} s (the saves make a new archive: nothing to remove)"
echo "window: memory above idle           save $(above "${peak[window-save]}" "${idle[window-save]}") MiB, restore $(above "${peak[window-restore]}" "${idle[window-restore]}") MiB (target at most 40); the window's own share: save $(awk "BEGIN{printf \"%.1f\", ((${peak[window-save]} - ${idle[window-save]}) - (${peak[steps-save]} - $engine_idle)) / 1024}") MiB, restore $(awk "BEGIN{printf \"%.1f\", ((${peak[window-restore]} - ${idle[window-restore]}) - (${peak[steps-restore]} - $engine_idle)) / 1024}") MiB (target at most 8)"
