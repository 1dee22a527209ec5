#!/usr/bin/env bash
# Setting and checking the password: median seconds of each, and peak memory.
# The user waits for these at the password windows; about 0.1 s is the aim.
#   bash bench/bench-password.sh BUILD_DIR
set -euo pipefail
build="${1:?usage: bench-password.sh BUILD_DIR}"
cd "$(dirname "$0")/.."
line="$("$build/bench/password_bench" 9)"
echo "$line"
awk -v line="$line" 'BEGIN {
  n = split(line, f, " ");
  for (i = 1; i <= n; i++) { split(f[i], kv, "="); v[kv[1]] = kv[2]; }
  printf "password: set %.3f s, accept %.3f s, refuse %.3f s (median of %d), peak %.0f MiB\n",
         v["set_seconds"], v["accept_seconds"], v["refuse_seconds"], v["rounds"], v["peak_rss_kib"] / 1024;
}'
