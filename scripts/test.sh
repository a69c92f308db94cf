#!/usr/bin/env bash
# Sets up the machine, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test: the back end's, the fuzz
# targets for a bounded time, the page's in a real browser, and then the back
# end's again as Windows programs under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
source scripts/ccache.sh

# Tests write only below a temporary home: the keyring, WebKit and the browser too.
sandbox=$(mktemp -d /tmp/zv-tests.XXXXXX)
trap 'rm -rf "$sandbox"' EXIT
export HOME=$sandbox/home XDG_CONFIG_HOME=$sandbox/home/.config XDG_DATA_HOME=$sandbox/home/.local/share \
  XDG_CACHE_HOME=$sandbox/home/.cache XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ZV_ARTIFACTS=${ZV_ARTIFACTS:-$root/build/artifacts}
mkdir -p "$ZV_ARTIFACTS"

bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The keyring runs in a session bus of its own; windows open on a virtual display.
dbus-run-session -- bash -c '
  echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  xvfb-run -a ctest --test-dir build/test --output-on-failure -j "$(nproc)"
'

bash scripts/fuzz.sh

if [ -f frontend/package.json ]; then
  source scripts/node.sh
  use_page_node
  (cd frontend && npm test --silent)
fi

bash scripts/windows-test.sh
