#!/usr/bin/env bash
# Checks that ARCHITECTURE.md's table of threads names every thread this program names, and nothing
# that no thread is named any more: a new kind of thread is entered in the table with its owner and
# who joins it, and the table does not outlive a thread that went.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# Thread names are literals of the form "tw-<kind>" (base/ThreadName.h does not compile others).
mapfile -t named < <(git grep -ohE '"tw-[a-z0-9-]+"' -- src | sort -u)
table=$(awk '/^\| thread \(name\) \| owner \| joined \|$/ { on = 1 } on && !/^\|/ { exit } on' ARCHITECTURE.md)
if [[ -z "$table" ]]; then
  echo "check-thread-names: no table of threads in ARCHITECTURE.md" >&2
  exit 1
fi
mapfile -t listed < <(grep -oE '"tw-[a-z0-9-]+"' <<<"$table" | sort -u)
status=0
for name in $(comm -23 <(printf '%s\n' "${named[@]}") <(printf '%s\n' "${listed[@]}")); do
  echo "check-thread-names: thread $name is not in ARCHITECTURE.md's table of threads" >&2
  status=1
done
for name in $(comm -13 <(printf '%s\n' "${named[@]}") <(printf '%s\n' "${listed[@]}")); do
  echo "check-thread-names: ARCHITECTURE.md's table names $name, which no thread is named" >&2
  status=1
done
if ((status == 0)); then echo "check-thread-names: the table names all ${#named[@]} kinds of thread"; fi
exit "$status"
