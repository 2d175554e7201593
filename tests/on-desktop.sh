#!/usr/bin/env bash
# Runs a test program on a private X server with a window manager (openbox) and a compositor
# (xcompmgr), as the views run on a user's desktop: focus, stacking, hover and scrolling then go
# through a real window manager instead of the offscreen platform.
#   tests/on-desktop.sh <program> [arguments...]
set -euo pipefail
for tool in Xvfb openbox xcompmgr xprop; do
  command -v "$tool" >/dev/null || { echo "on-desktop: $tool is missing" >&2; exit 1; }
done

fdfile=$(mktemp)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -f "$fdfile"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts connections.
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fdfile" 2>/dev/null &
pids+=($!)
for _ in $(seq 1 200); do
  [[ -s "$fdfile" ]] && break
  sleep 0.05
done
[[ -s "$fdfile" ]] || { echo "on-desktop: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fdfile")"

openbox >/dev/null 2>&1 &
pids+=($!)
xcompmgr >/dev/null 2>&1 &
pids+=($!)
# The window manager is ready once it names itself on the root window.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

export QT_QPA_PLATFORM=xcb
"$@"
