#!/usr/bin/env bash
# Saving and restoring one 256 MiB folder-like file: our engine against
# Info-ZIP zip/unzip, 7-Zip (one thread) and pigz, all on the same file in one
# run, and the engine against zip on 2 cores (taskset). Prints wall time, peak
# memory, archive size, the load average at each measurement, and the ratios
# beside the targets. Best of BENCH_REPEAT runs (3; 7z: one run); the engine
# and pigz on all cores run by turns, best of BENCH_PAIRS turns each (5).
#   bash bench/bench-archive.sh BUILD_DIR [FOLDER_FILE]
# BENCH_2G=1 also saves a 2 GiB file beside pigz; BENCH_7Z=0 leaves 7z out.
set -euo pipefail
build="${1:?usage: bench-archive.sh BUILD_DIR [FOLDER_FILE]}"
cd "$(dirname "$0")/.."
bench="$build/bench/archive_bench"
data="build/bench-data/archive"
password="Sesame-42"
threads="$(nproc)"
repeat="${BENCH_REPEAT:-3}"
pairs="${BENCH_PAIRS:-5}"
# The first two processors this shell may use.
two="$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')"
mkdir -p "$data"

source_file="${2:-$data/Inbox.dbx}"
if [ -z "${2:-}" ] && [ ! -f "$data/.complete" ]; then
  "$bench" generate "$source_file" 256 >/dev/null
  touch "$data/.complete"
fi
cat "$source_file" >/dev/null # warm cache for every contender alike

# measure NAME OUTPUT COMMAND...: the best wall time of $repeat runs, its peak
# RSS and processor seconds (user + system, GNU time) and the 1-minute load
# average just before it. On a busy machine the processor seconds tell more
# than the wall time: the ratio of those is what a quiet machine would show
# with every contender using its cores as fully.
declare -A wall peak size load cpu
measure() {
  local name="$1" output="$2"; shift 2
  local log="$data/time-$name.log" runs="${MEASURE_RUNS:-$repeat}" w l
  [ "$name" = 7z ] && runs=1
  for _ in $(seq "$runs"); do
    rm -f "$output"
    l="$(cut -d' ' -f1 /proc/loadavg)"
    /usr/bin/time -v -o "$log" "$@" >/dev/null
    w="$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; printf "%.2f", s}' "$log")"
    if [ -z "${wall[$name]:-}" ] || awk "BEGIN{exit !($w < ${wall[$name]})}"; then
      wall[$name]="$w"; load[$name]="$l"
      peak[$name]="$(awk -F': ' '/Maximum resident set size/{printf "%.1f", $2/1024}' "$log")"
      size[$name]="$( [ -f "$output" ] && stat -c %s "$output" || echo -)"
      cpu[$name]="$(awk -F': ' '/User time|System time/{s+=$2} END{printf "%.2f", s}' "$log")"
    fi
  done
}

measure zip    "$data/zip.zip"   zip -q -9 -j -P "$password" "$data/zip.zip" "$source_file"
if [ "${BENCH_7Z:-1}" = 1 ]; then # three minutes on one thread
  measure 7z   "$data/7z.zip"    7z a -tzip -mx9 -mmt=1 -bd -p"$password" "$data/7z.zip" "$source_file"
else
  wall[7z]=-; peak[7z]=-; size[7z]=-; load[7z]=-; cpu[7z]=-
fi
# The engine and pigz by turns, so that both meet the same machine: on a
# shared one the load changes within the minute zip takes.
for _ in $(seq "$pairs"); do
  MEASURE_RUNS=1 measure ours "$data/ours.SCX" "$bench" save "$data/ours.SCX" "$source_file" "$password"
  MEASURE_RUNS=1 measure pigz "$data/pigz.gz" sh -c 'pigz -9 -p "$1" -c "$2" > "$3"' sh "$threads" "$source_file" "$data/pigz.gz"
done
measure ours2  "$data/ours2.SCX" taskset -c "$two" "$bench" save "$data/ours2.SCX" "$source_file" "$password"
measure zip2   "$data/zip2.zip"  taskset -c "$two" zip -q -9 -j -P "$password" "$data/zip2.zip" "$source_file"
measure pigz2  "$data/pigz2.gz"  taskset -c "$two" sh -c 'pigz -9 -p 2 -c "$1" > "$2"' sh "$source_file" "$data/pigz2.gz"
rm -rf "$data/out"; mkdir -p "$data/out"
entry="$(basename "$source_file")"
measure restore "$data/out/$entry" "$bench" restore "$data/ours.SCX" "$data/out" "$password"
measure unzip  "$data/unzip.out" sh -c 'unzip -P "$1" -p "$2" > "$3"' sh "$password" "$data/ours.SCX" "$data/unzip.out"

cmp -s "$source_file" "$data/out/$entry" || echo "archive: RESTORED FILE DIFFERS"
cmp -s "$source_file" "$data/unzip.out" || echo "archive: UNZIP OUTPUT DIFFERS"
unzip -P "$password" -tq "$data/ours.SCX" >/dev/null || echo "archive: unzip -t FAILS ON OUR ARCHIVE"

ratio() {
  if [ "$1" = - ] || [ "$2" = - ]; then echo -; return; fi
  awk "BEGIN{ if ($2 > 0) printf \"%.${3:-2}f\", $1 / $2; else print \"-\" }"
}
echo "archive: $(stat -c %s "$source_file") bytes in $source_file, $threads cores, 2 cores: $two, best of $repeat (the engine and pigz on all cores: of $pairs turns each)"
printf 'archive: %-20s %7s %7s %9s %12s %8s %8s %8s %6s\n' "" "wall s" "cpu s" "peak MiB" "bytes" "time/zip" "t/pigz" "size/zip" "load"
row() {
  local name="$1" label="$2" base_t="$3" pigz_t="$4" base_s="$5"
  local sr="-"
  [ "${size[$name]}" != "-" ] && [ "$base_s" != "-" ] && sr="$(ratio "${size[$name]}" "$base_s" 3)"
  printf 'archive: %-20s %7s %7s %9s %12s %8s %8s %8s %6s\n' "$label" "${wall[$name]}" "${cpu[$name]}" "${peak[$name]}" "${size[$name]}" \
    "$(ratio "${wall[$name]}" "$base_t")" "$(ratio "${wall[$name]}" "$pigz_t")" "$sr" "${load[$name]}"
}
row ours    "save (ours)"         "${wall[zip]}"  "${wall[pigz]}"  "${size[zip]}"
row zip     "zip -9 -P"           "${wall[zip]}"  "${wall[pigz]}"  "${size[zip]}"
row 7z      "7z -mx9 -mmt=1"      "${wall[zip]}"  "${wall[pigz]}"  "${size[zip]}"
row pigz    "pigz -9 -p $threads" "${wall[zip]}"  "${wall[pigz]}"  "${size[zip]}"
row ours2   "save (ours), 2 cores" "${wall[zip2]}" "${wall[pigz2]}" "${size[zip]}"
row zip2    "zip -9 -P, 2 cores"  "${wall[zip2]}" "${wall[pigz2]}" "${size[zip]}"
row pigz2   "pigz -9 -p 2"        "${wall[zip2]}" "${wall[pigz2]}" "${size[zip]}"
row restore "restore (ours)"      "${wall[unzip]}" "-" "-"
row unzip   "unzip -p"            "${wall[unzip]}" "-" "-"
echo "archive: save $(ratio "${wall[ours]}" "${wall[pigz]}") x pigz -9 -p $threads (target at most 0.7)," \
  "$(ratio "${wall[ours]}" "${wall[zip]}") x zip -9 -P; processor seconds $(ratio "${cpu[ours]}" "${cpu[pigz]}") x pigz"
echo "archive: save on 2 cores $(ratio "${wall[ours2]}" "${wall[zip2]}") x zip -9 -P (target at most 0.35)," \
  "$(ratio "${wall[ours2]}" "${wall[pigz2]}") x pigz -9 -p 2; processor seconds / 2 over zip's:" \
  "$(awk "BEGIN{printf \"%.2f\", ${cpu[ours2]} / 2 / ${cpu[zip2]}}")"
echo "archive: size $(ratio "${size[ours]}" "${size[zip]}" 3) x zip -9 -P (target at most 0.99)"
echo "archive: restore $(ratio "${wall[restore]}" "${wall[unzip]}") x unzip -P -p"

if [ "${BENCH_2G:-0}" = 1 ]; then
  big="build/bench-data/archive-2G/Inbox.dbx"
  mkdir -p "$(dirname "$big")"
  [ -f "$big" ] || "$bench" generate "$big" 2048 >/dev/null
  cat "$big" >/dev/null
  for _ in $(seq "$pairs"); do
    MEASURE_RUNS=1 measure ours2g "$data/big.SCX" "$bench" save "$data/big.SCX" "$big" "$password"
    MEASURE_RUNS=1 measure pigz2g "$data/big.gz" sh -c 'pigz -9 -p "$1" -c "$2" > "$3"' sh "$threads" "$big" "$data/big.gz"
  done
  unzip -P "$password" -tq "$data/big.SCX" >/dev/null || echo "archive: unzip -t FAILS ON THE 2 GiB ARCHIVE"
  echo "archive: 2 GiB save ${wall[ours2g]} s (peak ${peak[ours2g]} MiB, load ${load[ours2g]}), pigz ${wall[pigz2g]} s" \
    "(load ${load[pigz2g]}): $(ratio "${wall[ours2g]}" "${wall[pigz2g]}") x pigz (target at most 0.7);" \
    "archive ${size[ours2g]} bytes, pigz ${size[pigz2g]}"
  rm -f "$data/big.SCX" "$data/big.gz"
fi
