#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test and, with clang, a short run of
# every fuzz target (scripts/fuzz.sh).
# Extra arguments go to ctest (for example: -L unit, -R Shell).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
build="${TW_BUILD_DIR:-$top/build}"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
# Views run offscreen; the global-shortcut tests start their own X server.
(cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@")
# A short run of every fuzz target, in a clang build of its own, when clang is there (and no test
# selection was asked for).
if (($# == 0)) && command -v clang++ >/dev/null 2>&1; then
  "$top/scripts/fuzz.sh"
fi
