#!/usr/bin/env bash
# Builds the fuzz targets under fuzz/ with clang (libFuzzer, address and undefined-behaviour
# sanitizers) in a folder of their own and runs each for a short while from its seeds; fails when a
# target crashes, leaks, trips a sanitizer or times out on an input, which it keeps under
# <build>/artifacts/. Environment:
#   TW_FUZZ_SECONDS    how long each target runs (default 30)
#   TW_FUZZ_JOBS       how many targets run at once (default 2)
#   TW_FUZZ_BUILD_DIR  the build folder (default build-fuzz)
# Extra arguments name the targets to run (default: all), for example: scripts/fuzz.sh fuzz_lsp
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="${TW_FUZZ_BUILD_DIR:-$top/build-fuzz}"
seconds="${TW_FUZZ_SECONDS:-30}"
jobs="${TW_FUZZ_JOBS:-2}"

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ "${launcher[@]}" \
  -DTW_FUZZ=ON -DTW_BUILD_QT=OFF -DTW_BUILD_TESTS=OFF -DTW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzz_targets -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

# Seeds: the test fixtures of each parser, and a few small inputs of fuzz/seeds/.
declare -A seeds=(
  [fuzz_lsp]="fuzz/seeds/lsp"
  [fuzz_chat_stream]="fuzz/seeds/chat_stream"
  [fuzz_chat_markdown]="fuzz/seeds/chat_markdown"
  [fuzz_release_feed]="tests/fixtures/xcodereleases"
  [fuzz_aria2_output]="fuzz/seeds/aria2_output"
  [fuzz_simctl]="tests/fixtures/xcrun"
  [fuzz_device_plist]="tests/fixtures/cleanfordeveloper fuzz/seeds/device_plist"
  [fuzz_error_code_page]="tests/fixtures/queryerrorcode"
  [fuzz_settings]="fuzz/seeds/settings"
  [fuzz_vim_command]="fuzz/seeds/vim_command"
  [fuzz_instance_request]="fuzz/seeds/instance_request"
)
# Options of single targets. The session's writing thread outlives each input a moment, which would
# make libFuzzer look for leaks after every input (leaks are still looked for at the end).
declare -A options=(
  [fuzz_lsp]="-detect_leaks=0"
)
targets=("$@")
if ((${#targets[@]} == 0)); then targets=($(printf '%s\n' "${!seeds[@]}" | sort)); fi

# The runs keep their logs and settings inside the build folder.
export XDG_CACHE_HOME="$build/xdg/cache" XDG_CONFIG_HOME="$build/xdg/config" XDG_DATA_HOME="$build/xdg/data"
if [[ -z "${ASAN_OPTIONS:-}" ]]; then
  export ASAN_OPTIONS=detect_leaks=1
  # LeakSanitizer stops the process's threads to look for leaks, which some containers forbid.
  probe=$("$build/fuzz/fuzz_chat_markdown" -runs=1 2>&1 </dev/null || true)
  if [[ "$probe" == *"LeakSanitizer has encountered a fatal error"* ]]; then
    echo "LeakSanitizer cannot run here: leaks are not looked for"
    export ASAN_OPTIONS=detect_leaks=0
  fi
fi
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p "$build/artifacts" "$build/logs"

run() {
  local name=$1
  local corpus="$build/corpus/$name"
  local dirs=()
  mkdir -p "$corpus"
  for d in ${seeds[$name]}; do dirs+=("$top/$d"); done
  if "$build/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      ${options[$name]:-} -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" \
      "$corpus" "${dirs[@]}" >"$build/logs/$name.log" 2>&1; then
    echo "$name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$name.log" | grep -o '[0-9]*$') runs, clean"
  else
    echo "$name: FAILED (log: $build/logs/$name.log)"
    tail -n 60 "$build/logs/$name.log"
    return 1
  fi
}

failed=0
running=0
for name in "${targets[@]}"; do
  if [[ -z "${seeds[$name]+x}" ]]; then echo "unknown fuzz target: $name" >&2; exit 2; fi
  run "$name" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
