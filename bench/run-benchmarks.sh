#!/usr/bin/env bash
# Builds a Release tree and runs every benchmark side by side with the tools
# it is compared with, printing times, peak memory and ratios.
#   bash bench/run-benchmarks.sh [walk|archive|parallel|password|window|all]
# The tests are built too (not run): the window benchmark drives the window
# with their helpers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNK_BUILD_TESTS=ON >/dev/null
cmake --build build/bench >/dev/null
what="${1:-all}"
for part in bench/bench-*.sh; do
  name="$(basename "$part" .sh)"; name="${name#bench-}"
  if [ "$what" = all ] || [ "$what" = "$name" ]; then
    bash "$part" build/bench
  fi
done
