#!/usr/bin/env bash
# The store walk against find over a generated tree of more than 100,000
# directories. Warm cache (one untimed run of each first), best of three.
#   bash bench/bench-walk.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: bench-walk.sh BUILD_DIR}"
cd "$(dirname "$0")/.."
bench="$build/bench/walk_bench"
data="build/bench-data/walk-tree"

if [ ! -f "$data/.complete" ]; then
  rm -rf "$data"
  "$bench" --make-tree "$data"
  touch "$data/.complete"
fi

now() { date +%s.%N; }

best_ours=""; best_inner=""; best_find=""; peak=""; idle=""
"$bench" "$data" >/dev/null
find "$data" -iname 'outlook express' -prune >/dev/null
for _ in 1 2 3; do
  # Both timed from outside, process start included, so they compare alike.
  t0="$(now)"
  line="$("$bench" "$data")"
  t1="$(now)"
  s="$(awk "BEGIN{printf \"%.4f\", $t1 - $t0}")"
  inner="$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$line")"
  p="$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")"
  i="$(sed -n 's/.*idle_rss_kib=\([0-9]*\).*/\1/p' <<<"$line")"
  if [ -z "$best_ours" ] || awk "BEGIN{exit !($s < $best_ours)}"; then best_ours="$s"; best_inner="$inner"; fi
  peak="$p"; idle="$i"

  t0="$(now)"
  find "$data" -iname 'outlook express' -prune >/dev/null
  t1="$(now)"
  f="$(awk "BEGIN{printf \"%.4f\", $t1 - $t0}")"
  if [ -z "$best_find" ] || awk "BEGIN{exit !($f < $best_find)}"; then best_find="$f"; fi
done

dirs="$(find "$data" -type d | wc -l)"
echo "walk: $dirs directories below $data"
echo "walk: ours  ${best_ours} s (${best_inner} s in the walk itself; peak RSS ${peak} KiB, ${idle} KiB before the walk)"
echo "walk: find  ${best_find} s"
awk "BEGIN{printf \"walk: ratio ours/find = %.2f (target at most 1.2)\n\", $best_ours / $best_find}"
