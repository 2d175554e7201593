#!/usr/bin/env bash
# Installs the Debian packages that building and testing Tarnwick need, only those still missing,
# and the pinned npm packages the tests run against. Safe to run again and again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

packages=(
  # build
  cmake ninja-build g++ pkg-config ccache
  nlohmann-json3-dev libexpected-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libcmark-gfm-dev libcmark-gfm-extensions-dev libplist-dev libnanopb-dev nanopb
  qt6-base-dev qt6-declarative-dev libjs-highlight.js qt6-svg-dev
  libxcb1-dev libxcb-xinput-dev libxcb-shape0-dev libxcb-xfixes0-dev libxcb-randr0-dev libxkbcommon-dev libxkbcommon-x11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # programs the application starts and the tests run for real
  nodejs npm aria2 unzip zip curl vim python3 coreutils
  # access control lists set and read by the tests of what a save keeps
  acl
  # the fuzz targets (clang with libFuzzer and the sanitizers' run-time)
  clang libclang-rt-14-dev
  # the format check (the version is pinned: scripts/check-format.sh)
  clang-format-14
  # tests of the desktop edge (scripts/sanitize.sh runs them on a session bus of their own)
  xvfb xauth dbus-daemon xdotool faketime x11-xkb-utils libsm-dev libice-dev
  # the desktop edge with a window manager, a compositor, a late tray host and another application
  openbox xcompmgr trayer x11-utils x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy
  # a second window manager whose order of events differs (workspaces, focus)
  metacity
  # the desktop's own programs the application hands mail and addresses to
  xdg-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# nodejs from other sources ships npm inside it
if [[ " ${missing[*]} " == *" npm "* ]] && command -v npm >/dev/null 2>&1; then
  missing=("${missing[@]/npm}")
fi
missing=($(printf '%s\n' "${missing[@]}" | sed '/^$/d'))

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Real language servers for the tests, pinned by the lock file beside the manifest.
if [ -f "$top/tests/peers/package.json" ]; then
  if [ ! -d "$top/tests/peers/node_modules" ] || [ "$top/tests/peers/package-lock.json" -nt "$top/tests/peers/node_modules" ]; then
    # `npm ci` refuses a lock file that lacks the other platforms' optional packages, which a registry
    # that does not serve them leaves out; `npm install --no-save` then installs the same pinned set.
    (cd "$top/tests/peers" &&
      { npm ci --omit=optional --no-audit --no-fund --loglevel=error 2>/dev/null ||
        npm install --omit=optional --no-save --no-audit --no-fund --loglevel=error; } &&
      touch node_modules)
  fi
fi
