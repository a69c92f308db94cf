#!/usr/bin/env bash
# Sets up the machine, builds the launcher and starts it. Without a display
# (no DISPLAY or WAYLAND_DISPLAY) the window opens on a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: starting the launcher on a virtual display (xvfb-run -a)." >&2
  exec xvfb-run -a ./build/release/src/ZornivelLauncher "$@"
fi
exec ./build/release/src/ZornivelLauncher "$@"
