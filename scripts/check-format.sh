#!/usr/bin/env bash
# Checks that every C++ source in the repository follows the house's .clang-format. The version is
# pinned (clang-format 14, Debian 12's): another version formats some constructs differently.
# With --fix, formats them in place instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tool=clang-format-14
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check-format: $tool is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cd "$top"
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [[ "${1:-}" == --fix ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" -i
  exit 0
fi
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" --dry-run --Werror 2>"$report"; then
  grep -E '^[^ ]+: (error|warning):' "$report" | cut -d: -f1 | sort -u | sed 's/^/  not formatted: /' >&2
  echo "check-format: run scripts/check-format.sh --fix" >&2
  exit 1
fi
echo "check-format: every C++ file follows .clang-format"
