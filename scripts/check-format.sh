#!/usr/bin/env bash
# Every C++ file of the project is formatted as .clang-format says, with the
# clang-format of Debian 12 (14): a file that differs fails the test command.
# Fix with: git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i
set -euo pipefail
cd "$(dirname "$0")/.."

fmt=clang-format-14
command -v "$fmt" >/dev/null || { echo "check-format: $fmt is missing (Debian package clang-format-14)" >&2; exit 1; }

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z '*.cpp' '*.h')
else
  mapfile -d '' files < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0)
fi
"$fmt" --dry-run --Werror "${files[@]}"
echo "check-format: ${#files[@]} files as .clang-format says"
