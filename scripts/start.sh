#!/usr/bin/env bash
# Sets up the machine, builds the launcher and starts it. Without a display
# (no DISPLAY or WAYLAND_DISPLAY) the window opens on a virtual one, with a
# private session bus for the tray and the credential store when none runs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release -DZV_TESTS=OFF -DZV_BENCH=OFF
launcher=(./build/release/src/ZornivelLauncher "$@")
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "${launcher[@]}"
fi
echo "No display found: starting the launcher on a virtual display (xvfb-run -a)." >&2
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/bus" ]; then
  exec xvfb-run -a "${launcher[@]}"
fi
# The bus and the services it starts talk about themselves on its output; the
# launcher keeps the output it was started with (on descriptors 3 and 4).
exec 3>&1 4>&2
exec dbus-run-session -- sh -c 'exec "$@" >&3 2>&4 3>&- 4>&-' sh xvfb-run -a "${launcher[@]}" >/dev/null 2>&1
