#!/usr/bin/env bash
# Builds what is missing, then starts Zorvane. Without a display it runs on
# a virtual one (Xvfb) and says so.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$root/build/zorvane" "$@"
fi
echo "No display found: starting Zorvane on a virtual display (Xvfb, 1600x1000)."
echo "Screenshots: DISPLAY=\$(the display printed by xvfb-run) or stop it with Ctrl+C."
exec xvfb-run -a -s "-screen 0 1600x1000x24" "$root/build/zorvane" "$@"
