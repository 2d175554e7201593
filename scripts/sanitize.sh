#!/usr/bin/env bash
# Builds the whole tree (core libraries, Qt layers, the application and every test, the X-server
# tests included) with a sanitizer in a folder of its own and runs the tests there; fails on the first
# report. Not part of scripts/test.sh: it takes far longer.
#   scripts/sanitize.sh thread   ThreadSanitizer, in build-tsan/
#   scripts/sanitize.sh address  AddressSanitizer with UndefinedBehaviorSanitizer, in build-asan/
# Extra arguments go to ctest (for example: -R base_tests, -L unit). Environment:
#   TW_SANITIZE_BUILD_DIR  the build folder
#   TW_SANITIZE_JOBS       how many compilers and tests run at once (default: the number of cores)
#   CC, CXX                the compilers (default: the system's g++)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
mode="${1:-}"
case "$mode" in
  thread) default_build="$top/build-tsan" ;;
  address) default_build="$top/build-asan" ;;
  *) echo "usage: $0 thread|address [ctest arguments]" >&2; exit 2 ;;
esac
shift
build="${TW_SANITIZE_BUILD_DIR:-$default_build}"
jobs="${TW_SANITIZE_JOBS:-$(nproc)}"
# What the tests need (the Debian packages and the npm peers), as scripts/test.sh installs it.
"$top/scripts/install-deps.sh"

launcher=()
if command -v ccache >/dev/null 2>&1; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache); fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DTW_SANITIZE="$mode" -DTW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs"

# Every report fails the program that made it; the suppressions name only what lies outside this
# tree (uninstrumented system libraries), each with its reason.
supp="$top/scripts/sanitize-$mode.supp"
if [[ "$mode" == thread ]]; then
  # No second of sleep at exit (atexit_sleep_ms): the tests time how soon the application ends once
  # asked, and that second would be the sanitizer's, not the program's.
  export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1 second_deadlock_stack=1 history_size=4 atexit_sleep_ms=0 suppressions=$supp}"
else
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1 detect_stack_use_after_return=0 strict_init_order=1}"
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1 halt_on_error=1}"
  # LeakSanitizer stops the process's threads to look for leaks, which some containers forbid.
  probe=$("$build/tests/base/base_tests" --gtest_filter=-* 2>&1 || true)
  if [[ "$probe" == *"LeakSanitizer has encountered a fatal error"* ]]; then
    echo "LeakSanitizer cannot run here: leaks are not looked for"
    export ASAN_OPTIONS="${ASAN_OPTIONS/detect_leaks=1/detect_leaks=0}"
  fi
fi
# The tests run on a session bus of their own, as on a user's desktop, where Qt connects to the bus
# (the accessibility bridge, the theme): the same run on every machine, and the user's bus untouched.
# Without dbus-run-session they run on whatever bus the environment gives.
bus=()
if command -v dbus-run-session >/dev/null 2>&1; then bus=(dbus-run-session --); fi
(cd "$build" && "${bus[@]}" ctest --output-on-failure -j"$jobs" "$@")
