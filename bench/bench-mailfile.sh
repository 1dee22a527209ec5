#!/usr/bin/env bash
# The export of a folder file to a mailbox file against undbx extracting the
# same file, in one run: a generated folder file of 256 MiB (and one of
# 64 MiB, to show that memory does not grow with the file), warm cache, best
# of three rounds each; then the export from an encrypted archive of it
# (and of the 64 MiB one, for memory) against what the user would otherwise
# run: the restore command's steps into the store plus the export from disk;
# and, stricter, against the engine's bare extraction plus the export.
#   bash bench/bench-mailfile.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: bench-mailfile.sh BUILD_DIR}"
cd "$(dirname "$0")/.."
bench="$build/bench/mailfile_bench"
data="build/bench-data/mailfile"
mkdir -p "$data"
command -v undbx >/dev/null || { echo "mailfile: undbx is missing" >&2; exit 1; }

for mib in 64 256; do
  [ -f "$data/Inbox$mib.dbx" ] || "$bench" --make "$data/Inbox$mib.dbx" "$mib" >/dev/null
done
for mib in 64 256; do
  [ -f "$data/Inbox$mib.SCX" ] || "$bench" --make-archive "$data/Inbox$mib.dbx" "$data/Inbox$mib.SCX" bench-pw
done
# The journals of the exports and restores go to a data folder of the run's own.
export XDG_DATA_HOME="$data/xdg"
mkdir -p "$XDG_DATA_HOME"

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
declare -A best rss
# timed NAME COMMAND...: wall time and peak memory from outside.
timed() {
  local name="$1"; shift
  /usr/bin/time -f '%e %M' -o "$data/time.out" "$@" >/dev/null 2>&1
  read -r secs kib <"$data/time.out"
  if [ -z "${best[$name]:-}" ] || awk "BEGIN{exit !($secs < ${best[$name]})}"; then best[$name]="$secs"; fi
  rss[$name]="$kib"
}
fresh() { rm -rf "$1"; mkdir -p "$1"; }

load_before="$(loadavg)"
cat "$data"/Inbox*.dbx "$data"/Inbox*.SCX >/dev/null
for _ in 1 2 3; do
  for mib in 64 256; do
    rm -f "$data/out.mbox"
    timed "ours$mib" "$bench" export "$data/Inbox$mib.dbx" "$data/out.mbox"
    fresh "$data/undbx"
    timed "undbx$mib" undbx -v 0 "$data/Inbox$mib.dbx" "$data/undbx"
  done
  for mib in 64 256; do
    rm -f "$data/out.mbox"
    timed "archive$mib" "$bench" archive "$data/Inbox$mib.SCX" "$data/out.mbox" bench-pw
  done
  fresh "$data/restore"
  timed restore "$bench" restore "$data/Inbox256.SCX" "$data/restore" bench-pw
  fresh "$data/store"
  timed folderrestore "$bench" folder-restore "$data/Inbox256.SCX" "$data/store/Inbox.dbx" bench-pw
done
load_after="$(loadavg)"

messages="$(find "$data/undbx" -name '*.eml' | wc -l)"
echo "mailfile: $(nproc) cores, load average $load_before before, $load_after after; $messages messages in the 256 MiB file"
for mib in 64 256; do
  echo "mailfile: $mib MiB  ours ${best[ours$mib]} s (peak RSS ${rss[ours$mib]} KiB)   undbx ${best[undbx$mib]} s (peak RSS ${rss[undbx$mib]} KiB)"
  awk "BEGIN{printf \"mailfile: $mib MiB  ours/undbx = %.2f (target at most 0.50)\n\", ${best[ours$mib]} / ${best[undbx$mib]}}"
done
echo "mailfile: from the archive, 256 MiB ${best[archive256]} s (peak RSS ${rss[archive256]} KiB); 64 MiB ${best[archive64]} s (peak RSS ${rss[archive64]} KiB)"
echo "mailfile: restore command's steps ${best[folderrestore]} s (peak RSS ${rss[folderrestore]} KiB); bare extraction ${best[restore]} s; export from disk ${best[ours256]} s"
awk "BEGIN{printf \"mailfile: archive/(restore + export) = %.2f (target at most 1.00)\n\", ${best[archive256]} / (${best[folderrestore]} + ${best[ours256]})}"
awk "BEGIN{printf \"mailfile: archive/(bare extraction + export) = %.2f (stricter than the target)\n\", ${best[archive256]} / (${best[restore]} + ${best[ours256]})}"
rm -rf "$data/undbx" "$data/restore" "$data/store" "$data/xdg" "$data/out.mbox" "$data/time.out"
