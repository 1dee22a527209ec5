#!/usr/bin/env bash
# Installs what is missing, checks that every C++ file is formatted as
# .clang-format says, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test: headless (offscreen), and
# the window tests that depend on frames, placement, focus or fonts once more
# on a virtual desktop with a window manager (scripts/desktop.sh starts and
# stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
bash scripts/check-format.sh
bash scripts/check-layers.sh
export QT_QPA_PLATFORM=offscreen
build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DNK_SANITIZE=ON -DNK_BUILD_BENCH=ON >/dev/null
cmake --build "$build"
bash scripts/check-windows.sh
bash scripts/desktop.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
