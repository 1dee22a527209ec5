#!/usr/bin/env bash
# Saving and restoring one 256 MiB folder-like file: our engine against
# Info-ZIP zip/unzip, 7-Zip (one thread) and pigz, all on the same file in one
# run. Prints wall time, peak memory and archive size, and the ratios to zip -9.
#   bash bench/bench-archive.sh BUILD_DIR [FOLDER_FILE]
set -euo pipefail
build="${1:?usage: bench-archive.sh BUILD_DIR [FOLDER_FILE]}"
cd "$(dirname "$0")/.."
bench="$build/bench/archive_bench"
data="build/bench-data/archive"
password="Sesame-42"
threads="$(nproc)"
mkdir -p "$data"

source_file="${2:-$data/Inbox.dbx}"
if [ -z "${2:-}" ] && [ ! -f "$data/.complete" ]; then
  "$bench" generate "$source_file" 256 >/dev/null
  touch "$data/.complete"
fi
cat "$source_file" >/dev/null # warm cache for every contender alike

# measure NAME OUTPUT COMMAND...: wall seconds and peak RSS from GNU time.
declare -A wall peak size
measure() {
  local name="$1" output="$2"; shift 2
  local log="$data/time-$name.log"
  rm -f "$output"
  /usr/bin/time -v -o "$log" "$@" >/dev/null
  wall[$name]="$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; printf "%.2f", s}' "$log")"
  peak[$name]="$(awk -F': ' '/Maximum resident set size/{printf "%.1f", $2/1024}' "$log")"
  size[$name]="$( [ -f "$output" ] && stat -c %s "$output" || echo -)"
}

measure ours   "$data/ours.SCX"  "$bench" save "$data/ours.SCX" "$source_file" "$password"
measure zip    "$data/zip.zip"   zip -q -9 -j -P "$password" "$data/zip.zip" "$source_file"
measure 7z     "$data/7z.zip"    7z a -tzip -mx9 -mmt=1 -bd -p"$password" "$data/7z.zip" "$source_file"
measure pigz   "$data/pigz.gz"   sh -c 'pigz -9 -p "$1" -c "$2" > "$3"' sh "$threads" "$source_file" "$data/pigz.gz"
rm -rf "$data/out"; mkdir -p "$data/out"
entry="$(basename "$source_file")"
measure restore "$data/out/$entry" "$bench" restore "$data/ours.SCX" "$data/out" "$password"
measure unzip  "$data/unzip.out" sh -c 'unzip -P "$1" -p "$2" > "$3"' sh "$password" "$data/ours.SCX" "$data/unzip.out"

cmp -s "$source_file" "$data/out/$entry" || echo "archive: RESTORED FILE DIFFERS"
cmp -s "$source_file" "$data/unzip.out" || echo "archive: UNZIP OUTPUT DIFFERS"

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.${3:-2}f\", $1 / $2; else print \"-\" }"; }
echo "archive: $(stat -c %s "$source_file") bytes in $source_file"
printf 'archive: %-16s %9s %10s %12s %8s %8s\n' "" "wall s" "peak MiB" "bytes" "time/zip" "size/zip"
row() {
  local name="$1" label="$2" base_t="$3" base_s="$4"
  local sr="-"
  [ "${size[$name]}" != "-" ] && [ "$base_s" != "-" ] && sr="$(ratio "${size[$name]}" "$base_s" 3)"
  printf 'archive: %-16s %9s %10s %12s %8s %8s\n' "$label" "${wall[$name]}" "${peak[$name]}" "${size[$name]}" \
    "$(ratio "${wall[$name]}" "$base_t")" "$sr"
}
row ours    "save (ours)"      "${wall[zip]}" "${size[zip]}"
row zip     "zip -9 -P"        "${wall[zip]}" "${size[zip]}"
row 7z      "7z -mx9 -mmt=1"   "${wall[zip]}" "${size[zip]}"
row pigz    "pigz -9 -p $threads" "${wall[zip]}" "${size[zip]}"
row restore "restore (ours)"   "${wall[unzip]}" "-"
row unzip   "unzip -p"         "${wall[unzip]}" "-"
echo "archive: targets: save at most 1.3x zip's time, at most 1.01x its size, peak under 64 MiB"
