#!/usr/bin/env bash
# Formats the C++ sources; with --check, only reports those that are not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
[[ ${1:-} == --check ]] && mode=(--dry-run --Werror)
find . -path ./build -prune -o \( -name '*.h' -o -name '*.cpp' \) -print0 |
  xargs -0 -n 32 -P "$(nproc)" clang-format "${mode[@]}"
