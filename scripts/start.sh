#!/usr/bin/env bash
# Builds what is missing, then starts Zorvane. Without a display it runs on
# a virtual one (Xvfb) and says so.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/zorvane" "$@"
fi

display=99
while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
  display=$((display + 1))
done
Xvfb ":${display}" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display}" ] && break
  sleep 0.1
done
echo "No display found: Zorvane runs on the virtual display :${display} (Xvfb, 1600x1000)."
echo "Look at it with: DISPLAY=:${display} import -window root zorvane.png   (Ctrl+C quits)"
DISPLAY=":${display}" "$root/build/zorvane" "$@"
