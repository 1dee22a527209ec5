#!/usr/bin/env bash
# The parallel save (level 9 on every core, encrypted) and the restore
# pipeline, side by side with zip -9, 7z (one thread), pigz -9 and unzip, on
# one generated folder-like file of 256 MiB (mail text, some base64
# attachments, 512-byte blocks). Warm cache, best of BENCH_REPEAT runs (3).
# Prints wall time, peak memory, archive size and the ratios.
#   bash bench/bench-parallel.sh BUILD_DIR
# BENCH_2G=1 also saves a 2 GiB file, for the peak memory of a large save;
# BENCH_7Z=0 leaves 7z out.
set -euo pipefail
build="${1:?usage: bench-parallel.sh BUILD_DIR}"
cd "$(dirname "$0")/.."
bench="$build/bench/deflate_bench"
repeat="${BENCH_REPEAT:-3}"
cores="$(nproc)"
data="build/bench-data"
input="$data/parallel-mail-256M.dbx"
password="Bench-pw 2001"
mkdir -p "$data"
[ -f "$input" ] || "$bench" gen "$input" 256

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# best LABEL COMMAND...: runs COMMAND (through sh -c) $repeat times; keeps
# the fastest wall time and its peak RSS in $t (s) and $m (KiB), the
# command's last stdout in $out, the 1-minute load average before it in $l,
# its processor seconds (user + system) in $c.
best() {
  local label="$1" la; shift
  t=""; m=""; out=""; l=""; c=""
  for _ in $(seq "$repeat"); do
    la="$(cut -d' ' -f1 /proc/loadavg)"
    if ! /usr/bin/time -f "%e %M %U %S" -o "$work/time" sh -c "$*" >"$work/out" 2>"$work/err"; then
      echo "parallel: $label failed:" >&2; cat "$work/err" >&2; exit 1
    fi
    read -r rt rm ru rs <"$work/time"
    if [ -z "$t" ] || awk "BEGIN{exit !($rt < $t)}"; then
      t="$rt"; m="$rm"; out="$(cat "$work/out")"; l="$la"; c="$(awk "BEGIN{print $ru + $rs}")"
    fi
  done
}
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p" <<<"$2"; }
size() { stat -c %s "$1"; }
ratio() { awk "BEGIN{printf \"%.3f\", $1 / $2}"; }

cat "$input" >/dev/null # into the page cache
in_bytes="$(size "$input")"

best "ours save" "exec '$bench' save '$input' '$work/ours.SCX' '$password'"
ours_t="$t"; ours_m="$m"; ours_idle="$(field idle_rss_kib "$out")"; ours_peak="$(field peak_rss_kib "$out")"
ours_workers="$(sed -n 's/.*workers=\([0-9]*\).*/\1/p' <<<"$out")"; ours_s="$(size "$work/ours.SCX")"; ours_l="$l"; ours_c="$c"

# On the first two processors this shell may use; the pool sizes itself.
two="$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0))[:2])))')"
best "ours save, 2 cores" "exec taskset -c $two '$bench' save '$input' '$work/ours2.SCX' '$password'"
two_t="$t"; two_l="$l"; two_c="$c"; two_workers="$(sed -n 's/.*workers=\([0-9]*\).*/\1/p' <<<"$out")"
best "pigz, 2 cores" "exec taskset -c $two pigz -9 -p 2 -c '$input' >'$work/pigz2.gz'"
pigz2_t="$t"; pigz2_l="$l"; pigz2_c="$c"

best "zip -9" "cd '$work' && rm -f zip.zip && exec zip -q -9 -P '$password' zip.zip '$(realpath "$input")'"
zip_t="$t"; zip_m="$m"; zip_s="$(size "$work/zip.zip")"; zip_l="$l"; zip_c="$c"

# 7z's -mx9 makes many passes: one run is enough to see where it stands.
repeat_all="$repeat"; repeat=1
if [ "${BENCH_7Z:-1}" = 1 ]; then
  best "7z" "cd '$work' && rm -f 7z.zip && exec 7z a -tzip -mx9 -mmt=1 '-p$password' 7z.zip '$(realpath "$input")'"
  sz_t="$t"; sz_m="$m"; sz_s="$(size "$work/7z.zip")"
else
  sz_t=1; sz_m=-; sz_s=1 # left out (BENCH_7Z=0): its ratios mean nothing
fi
repeat="$repeat_all"

best "pigz" "exec pigz -9 -p '$cores' -c '$input' >'$work/pigz.gz'"
pigz_t="$t"; pigz_m="$m"; pigz_s="$(size "$work/pigz.gz")"; pigz_l="$l"; pigz_c="$c"

best "ours restore" "exec '$bench' restore '$work/ours.SCX' '$work/restored' '$password'"
res_t="$t"; res_m="$m"; res_idle="$(field idle_rss_kib "$out")"; res_peak="$(field peak_rss_kib "$out")"
cmp -s "$input" "$work/restored" || { echo "parallel: our restore differs from the input" >&2; exit 1; }

best "unzip" "exec unzip -P '$password' -p '$work/ours.SCX' >'$work/unzipped'"
unz_t="$t"; unz_m="$m"
cmp -s "$input" "$work/unzipped" || { echo "parallel: unzip's output differs from the input" >&2; exit 1; }

mib() { case "$1" in -) echo - ;; *) awk "BEGIN{printf \"%.1f\", $1 / 1024}" ;; esac; }
echo "parallel: $in_bytes bytes ($input), $cores cores, $ours_workers workers ($two_workers on 2 cores: $two), best of $repeat (7z: one run), warm cache"
printf 'parallel: %-40s %8s %9s %14s %6s\n' "" "wall s" "peak MiB" "archive bytes" "load"
row() { printf 'parallel: %-40s %8s %9s %14s %6s\n' "$1" "$2" "$(mib "$3")" "$4" "${5:--}"; }
row "ours save (encrypted, checked)" "$ours_t" "$ours_m" "$ours_s" "$ours_l"
row "ours save on 2 cores" "$two_t" "-" "-" "$two_l"
row "zip -q -9 -P" "$zip_t" "$zip_m" "$zip_s" "$zip_l"
row "7z a -tzip -mx9 -mmt=1 -p" "$sz_t" "$sz_m" "$sz_s"
row "pigz -9 -p $cores (gzip, no encryption)" "$pigz_t" "$pigz_m" "$pigz_s" "$pigz_l"
row "pigz -9 -p 2 on 2 cores" "$pigz2_t" "-" "-" "$pigz2_l"
row "ours restore (to a file)" "$res_t" "$res_m" "-"
row "unzip -P -p (to a file)" "$unz_t" "$unz_m" "-"
echo "parallel: save time    ours/pigz = $(ratio "$ours_t" "$pigz_t")  (target at most 0.7 on the same cores); processor seconds $ours_c / $pigz_c = $(ratio "$ours_c" "$pigz_c")"
echo "parallel: save time    ours/zip  = $(ratio "$ours_t" "$zip_t")"
echo "parallel: save time 2 cores/zip  = $(ratio "$two_t" "$zip_t")  (target at most 0.35); 2 cores/pigz 2 cores = $(ratio "$two_t" "$pigz2_t"); processor seconds / 2 over zip's = $(awk "BEGIN{printf \"%.3f\", $two_c / 2 / $zip_c}")"
echo "parallel: save time    ours/7z   = $(ratio "$ours_t" "$sz_t")"
echo "parallel: archive size ours/zip  = $(ratio "$ours_s" "$zip_s")  (target at most 0.99); ours/7z = $(ratio "$ours_s" "$sz_s")"
echo "parallel: restore time ours/unzip = $(ratio "$res_t" "$unz_t")  (target at most 0.8)"
echo "parallel: peak memory above idle: save $(mib $((ours_peak - ours_idle))) MiB, restore $(mib $((res_peak - res_idle))) MiB (target at most 64)"

if [ "${BENCH_2G:-0}" = 1 ]; then
  big="$data/parallel-mail-2G.dbx"
  [ -f "$big" ] || "$bench" gen "$big" 2048
  out="$("$bench" save "$big" "$work/big.SCX" "$password")"
  big_idle="$(field idle_rss_kib "$out")"; big_peak="$(field peak_rss_kib "$out")"
  echo "parallel: 2 GiB save: $(field seconds "$out") s, peak memory above idle $(mib $((big_peak - big_idle))) MiB"
fi
