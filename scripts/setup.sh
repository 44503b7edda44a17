#!/usr/bin/env bash
# Brings a Debian 12 machine to a built program: system packages, the page's
# libraries, app/vendor/ and the CMake build. Each step is skipped when its
# result is already there, so a second run costs a few seconds.
#
#   scripts/setup.sh [--for-tests]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

for_tests=0
[ "${1:-}" = "--for-tests" ] && for_tests=1

say() { printf '[setup] %s\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Build and run. --no-install-recommends everywhere: the recommended desktop
# portal hangs for seconds at every start under a virtual display.
# GTK's own dialogs speak the user's language: its translations come with
# libgtk-4-common, and `locales` lets a Chinese locale (zh_CN.UTF-8) exist.
# Printed PDFs get their fonts tidied with qpdf, HarfBuzz's subsetter and
# fontconfig.
packages=(
  build-essential cmake pkg-config
  libwebkitgtk-6.0-dev libgtk-4-dev nlohmann-json3-dev libgtk-4-common locales
  libqpdf-dev libharfbuzz-dev libfontconfig-dev
  fonts-noto-cjk fonts-noto-color-emoji xvfb xauth
)
# The tests read what the window shows back from the screen with xwd.
if [ "$for_tests" -eq 1 ]; then
  packages+=(googletest libgtest-dev chromium webkit2gtk-driver poppler-utils dbus-daemon xdotool xclip
    x11-apps desktop-file-utils appstream dpkg-dev)
fi
command -v node >/dev/null 2>&1 || packages+=(nodejs)
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
  say "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's libraries, exactly as the lock file pins them.
lock_hash=$(sha256sum package-lock.json | cut -d' ' -f1)
stamp=node_modules/.zorvane-lock
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_hash" ]; then
  say "npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_hash" > "$stamp"
fi
node tools/vendor.mjs

if [ ! -f build/CMakeCache.txt ]; then
  say "configuring the build"
  cmake -S shell -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j"$(nproc)" | grep -vE '^\[ *[0-9]+%\] (Built|Building|Linking)|^ninja|Consolidate|Scanning|Embedding' || true
test -x build/zorvane || { echo "[setup] the build did not produce build/zorvane" >&2; exit 1; }
