#!/usr/bin/env bash
# Restoring WinZip AES-256 archives of one 256 MiB folder-like file: our
# engine (decryption, inflate, CRC and write each on a thread of their own)
# against `7z x`, on the same archives in one run: deflated and stored, both
# made by 7-Zip. Also our restore of a traditional (ZipCrypto) archive of the
# same file, for the cost of AES itself. Warm cache, best of BENCH_REPEAT
# runs (3). Prints wall time, peak memory and the ratios to 7z.
#   bash bench/bench-aes.sh BUILD_DIR [FOLDER_FILE]
set -euo pipefail
build="${1:?usage: bench-aes.sh BUILD_DIR [FOLDER_FILE]}"
cd "$(dirname "$0")/.."
bench="$build/bench/archive_bench"
repeat="${BENCH_REPEAT:-3}"
data="build/bench-data/aes"
password="Sesame-42"
mkdir -p "$data"

source_file="${2:-$data/Inbox.dbx}"
if [ -z "${2:-}" ] && [ ! -f "$data/.complete" ]; then
  "$bench" generate "$source_file" 256 >/dev/null
  touch "$data/.complete"
fi
entry="$(basename "$source_file")"
archives="$(cd "$data" && pwd)"

make_archive() { # NAME 7Z-OPTIONS...
  local name="$1"; shift
  [ -f "$data/$name.zip" ] && return
  # From the file's own folder, so that the entry holds no folder names.
  (cd "$(dirname "$source_file")" && 7z a -tzip -bd -y "$@" -p"$password" "$archives/$name.zip" "$entry" >/dev/null)
}
make_archive aes256-deflated -mem=AES256 -mx5
make_archive aes256-stored -mem=AES256 -mx0
make_archive zipcrypto-deflated -mem=ZipCrypto -mx5
cat "$source_file" "$data"/*.zip >/dev/null # warm cache for every contender alike

# best NAME COMMAND...: the fastest wall time (s) and its peak RSS (MiB) of
# $repeat runs, in wall[NAME] and peak[NAME].
declare -A wall peak
best() {
  local name="$1"; shift
  local log="$data/time-$name.log"
  wall[$name]=""
  for _ in $(seq "$repeat"); do
    rm -rf "$data/out"; mkdir -p "$data/out"
    /usr/bin/time -v -o "$log" "$@" >/dev/null
    local t m
    t="$(awk -F': ' '/Elapsed \(wall clock\)/{n=split($2,t,":"); s=0; for(i=1;i<=n;i++) s=s*60+t[i]; printf "%.2f", s}' "$log")"
    m="$(awk -F': ' '/Maximum resident set size/{printf "%.1f", $2/1024}' "$log")"
    if [ -z "${wall[$name]}" ] || awk "BEGIN{exit !($t < ${wall[$name]})}"; then
      wall[$name]="$t"; peak[$name]="$m"
    fi
    cmp -s "$source_file" "$data/out/$entry" || echo "aes: $name: RESTORED FILE DIFFERS"
  done
}

for kind in aes256-deflated aes256-stored zipcrypto-deflated; do
  best "ours-$kind" "$bench" restore "$data/$kind.zip" "$data/out" "$password"
  best "7z-$kind" 7z x -bd -y -p"$password" -o"$data/out" "$data/$kind.zip"
done

ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
echo "aes: $(stat -c %s "$source_file") bytes in $source_file; best of $repeat; $(nproc) cores"
printf 'aes: %-34s %9s %10s %8s\n' "" "wall s" "peak MiB" "time/7z"
for kind in aes256-deflated aes256-stored zipcrypto-deflated; do
  printf 'aes: %-34s %9s %10s %8s\n' "restore (ours), $kind" "${wall[ours-$kind]}" "${peak[ours-$kind]}" \
    "$(ratio "${wall[ours-$kind]}" "${wall[7z-$kind]}")"
  printf 'aes: %-34s %9s %10s %8s\n' "7z x, $kind" "${wall[7z-$kind]}" "${peak[7z-$kind]}" "1.00"
done
echo "aes: AES-256 deflated against ZipCrypto deflated (ours): $(ratio "${wall[ours-aes256-deflated]}" "${wall[ours-zipcrypto-deflated]}")"
