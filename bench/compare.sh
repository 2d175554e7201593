#!/usr/bin/env bash
# Measures two commits against each other on the user's paths, interleaved in one run, and prints
# the ratios, so that a change to these paths shows it made nothing slower:
#   bench/compare.sh [--head-build DIR] [--rounds N] [--only NAMES] BASE HEAD
# Each commit is checked out in a worktree of its own (/work/cmp-<commit>, or under $CMP_ROOT) and
# built there (RelWithDebInfo, ccache); --head-build uses an existing build of HEAD instead, as it
# is: nothing is built in it, and the run stops at once when a program it needs is missing. Then:
# - typing in 5 MB, 50 MB and a line of 2,000,000 characters against QPlainTextEdit, and the idle
#   application (bench_text_view_app), and ":%s/a/x/g" on 5 MB and 50 MB against vim
#   (bench_cmdline_app): HEAD's bench program runs both commits' applications key by key and round
#   by round in the same run (TW_BENCH_APPS), each on an X server of its own;
# - the chat on the real application (bench_chat_app: 1 MB at 30 KB/s, as fast as served and in
#   1-byte events, 3.1 MB of raw HTML, 50 MB up to the text cap): HEAD's bench program runs both
#   commits' applications answer by answer, alternating, N rounds (--rounds), each on an X server
#   of its own with a window manager;
# - a megabyte on one line pasted into the chat's question and into the stand-in editor, then 20
#   keys (bench_long_line_app): HEAD's bench program runs both commits' applications step by step,
#   each on an X server of its own with a window manager;
# - the first suggestion panel (bench_caret_panel) and the chat's 1 MB answers (bench_chat_view):
#   each commit's own program, base then head, N rounds (--rounds, default 2), medians compared;
# - only when asked (slowdisk): the GUI thread's longest stall while a save of 5 MB and 50 MB and a
#   new profile's start wait for a slow disk (bench_slow_disk_app): HEAD's bench program runs both
#   commits' applications run by run, N rounds.
# NAMES (comma-separated) limits the runs to some of: typing, idle, substitute, panel, chat (both
# chat benches), chatapp (the real application's only), longline, slowdisk.
# The load (/proc/loadavg) is printed before and after each run; JSON results stay in the output
# folder ($CMP_OUT, default /work/cmp-out-<base>-<head>).
set -euo pipefail

head_build=""
rounds=2
only="typing,idle,substitute,panel,chat,longline"
while [[ $# -gt 2 ]]; do
    case "$1" in
    --head-build) head_build=$(realpath "$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
    esac
done
if [[ $# -ne 2 ]]; then
    echo "usage: bench/compare.sh [--head-build DIR] [--rounds N] [--only NAMES] BASE HEAD" >&2
    exit 2
fi
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
base=$(git -C "$repo" rev-parse --short "$1")
head=$(git -C "$repo" rev-parse --short "$2")
root=${CMP_ROOT:-/work}
out=${CMP_OUT:-$root/cmp-out-$base-$head}
mkdir -p "$out"
wants() { [[ ",$only," == *",$1,"* ]]; }

# Checks `commit` out in its worktree and builds `targets` there; prints the build folder.
build() {
    local commit=$1
    shift
    local tree=$root/cmp-$commit
    if [[ ! -d $tree ]]; then
        git -C "$repo" worktree add --detach "$tree" "$commit" >&2
        # The peers' packages are the repository's, not the commit's.
        if [[ -e $repo/tests/peers/node_modules && ! -e $tree/tests/peers/node_modules ]]; then
            ln -s "$(realpath "$repo/tests/peers/node_modules")" "$tree/tests/peers/node_modules"
        fi
    fi
    if [[ ! -f $tree/build/build.ninja ]]; then
        cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >&2
    fi
    cmake --build "$tree/build" -j"${JOBS:-6}" --target "$@" >&2
    echo "$tree/build"
}

run_targets=(tarnwick plain_text_edit_host)
wants panel && run_targets+=(bench_caret_panel)
wants chat && run_targets+=(bench_chat_view)
head_targets=(bench_text_view_app bench_cmdline_app bench_chat_app bench_long_line_app)
wants slowdisk && head_targets+=(bench_slow_disk_app)
if [[ -n $head_build ]]; then
    # Only checked: a build handed over is the caller's, and building in it could change what it holds.
    missing=0
    for target in "${run_targets[@]}" "${head_targets[@]}"; do
        program=$head_build/bench/$target
        [[ $target == tarnwick ]] && program=$head_build/src/app/tarnwick
        if [[ ! -x $program ]]; then
            echo "--head-build $head_build: $program is missing (build the target $target there)" >&2
            missing=1
        fi
    done
    ((missing == 0)) || exit 1
else
    head_build=$(build "$head" "${run_targets[@]}" "${head_targets[@]}")
fi
base_build=$(build "$base" "${run_targets[@]}")
apps="base=$base_build/src/app/tarnwick,head=$head_build/src/app/tarnwick"

load() { echo "load $(cut -d' ' -f1-3 /proc/loadavg) ($1)"; }

# One run of a bench program into $out/<name>.json, its log beside it.
bench() {
    local name=$1 program=$2
    shift 2
    load "before $name"
    "$program" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" \
        2> >(tee "$out/$name.log" >&2) >/dev/null || echo "$name failed (see $out/$name.log)" >&2
    load "after $name"
}

if wants typing; then
    TW_BENCH_APPS=$apps bench typing "$head_build/bench/bench_text_view_app" \
        --benchmark_filter='BM_KeyToPixels'
fi
if wants idle; then
    TW_BENCH_APPS=$apps bench idle "$head_build/bench/bench_text_view_app" --benchmark_filter='BM_Idle'
fi
if wants substitute; then
    TW_BENCH_APPS=$apps bench substitute "$head_build/bench/bench_cmdline_app" \
        --benchmark_filter='BM_CommandLineAppVsVim'
fi
if wants chat || wants chatapp; then
    TW_BENCH_APPS=$apps TW_BENCH_ROUNDS=$rounds bench chatapp "$head_build/bench/bench_chat_app" \
        --benchmark_filter='BM_ChatApp'
fi
if wants longline; then
    TW_BENCH_APPS=$apps TW_BENCH_ROUNDS=$rounds bench longline "$head_build/bench/bench_long_line_app" \
        --benchmark_filter='BM_LongLine'
fi
if wants slowdisk; then
    TW_BENCH_APPS=$apps TW_BENCH_ROUNDS=$rounds bench slowdisk "$head_build/bench/bench_slow_disk_app"
fi
for ((r = 0; r < rounds; ++r)); do
    for which in base head; do
        folder=$base_build
        [[ $which == head ]] && folder=$head_build
        if wants panel; then
            bench "panel-$which-$r" "$folder/bench/bench_caret_panel" --benchmark_filter='BM_CaretPanel'
        fi
        if wants chat; then
            QT_QPA_PLATFORM=offscreen bench "chat-$which-$r" "$folder/bench/bench_chat_view" \
                --benchmark_filter='BM_(Mixed|Line|Code)1MB_Fast'
        fi
    done
done

python3 - "$out" "$rounds" <<'EOF'
import json, os, statistics, sys

out, rounds = sys.argv[1], int(sys.argv[2])

def counters(name):
    path = os.path.join(out, name + ".json")
    if not os.path.exists(path):
        return {}
    found = {}
    try:
        results = json.load(open(path))
    except ValueError:
        print(f"{name}: no complete results (the run was cut short?)")
        return {}
    for b in results.get("benchmarks", []):
        for key, value in b.items():
            if isinstance(value, (int, float)) and key not in (
                "iterations", "repetitions", "repetition_index", "threads", "family_index",
                "per_family_instance_index", "real_time", "cpu_time"):
                found[(b["name"].split("/")[0] + "/" + "/".join(b["name"].split("/")[1:]), key)] = value
    return found

def show(title, rows):
    if not rows:
        return
    print("\n" + title)
    for row in rows:
        print("  " + row)

# The runs of both applications in one program: head's figure over base's, and each over its
# reference (Qt, vim).
for name, reference in (("typing", "over_qt"), ("idle", None), ("substitute", "over_vim"), ("chatapp", None),
                        ("longline", None), ("slowdisk", None)):
    c = counters(name)
    rows = []
    for (bench, key), value in sorted(c.items()):
        if "_head_" in "_" + key or key.startswith("head_") or "_head_" in key:
            other = key.replace("head", "base", 1) if key.startswith("head") else key.replace("_head_", "_base_")
            if (bench, other) in c and c[(bench, other)]:
                ratio = value / c[(bench, other)]
                rows.append(f"{bench:40} {key:36} head {value:10.2f}  base {c[(bench, other)]:10.2f}  head/base {ratio:5.2f}")
    show(f"{name} (one run, both applications interleaved):", rows)

# The programs run apart: medians of the rounds, head over base.
for name in ("panel", "chat"):
    per = {"base": [], "head": []}
    for which in per:
        for r in range(rounds):
            per[which].append(counters(f"{name}-{which}-{r}"))
    keys = set().union(*[set(c) for c in per["base"] + per["head"]])
    rows = []
    for key in sorted(keys):
        b = [c[key] for c in per["base"] if key in c]
        h = [c[key] for c in per["head"] if key in c]
        if b and h and statistics.median(b):
            mb, mh = statistics.median(b), statistics.median(h)
            rows.append(f"{key[0]:40} {key[1]:28} head {mh:10.3f}  base {mb:10.3f}  head/base {mh / mb:5.2f}")
    show(f"{name} (alternating runs, medians of {rounds}):", rows)
EOF
