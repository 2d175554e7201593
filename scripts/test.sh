#!/usr/bin/env bash
# Installs what is missing, checks the format of every C++ file (scripts/check-format.sh), builds
# everything, runs every test and, with clang, a short run of every fuzz target (scripts/fuzz.sh).
# Extra arguments go to ctest (for example: -L unit, -R Shell).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/check-format.sh"
build="${TW_BUILD_DIR:-$top/build}"
launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "The build takes $(du -sh "$build" | cut -f1); $(df -h --output=avail "$build" | tail -1 | tr -d ' ') of disk is free."
# Views run offscreen; the global-shortcut tests start their own X server.
log="$build/ctest-last.log"
status=0
(cd "$build" && ctest --output-on-failure -j"$(nproc)" "$@") 2>&1 | tee "$log" || status=$?
# Each test program's time, slowest first, so that a slow one is seen; then ctest's verdict again.
echo
echo "Time of each test program, slowest first:"
sed -nE 's/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/p' "$log" | sort -rn |
  awk '{ printf "  %8.2f s  %s\n", $1, $2 }'
grep -E '^[0-9]+% tests passed' "$log" || true
if ((status != 0)); then exit "$status"; fi
# A short run of every fuzz target, in a clang build of its own, when clang is there (and no test
# selection was asked for).
if (($# == 0)) && command -v clang++ >/dev/null 2>&1; then
  "$top/scripts/fuzz.sh"
fi
