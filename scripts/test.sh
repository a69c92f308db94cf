#!/usr/bin/env bash
# Sets up the machine, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test: the back end's, the fuzz
# targets for a bounded time, the page's in a real browser, and then the back
# end's again as Windows programs under Wine. What the build made runs in a
# network namespace that holds only loopback (scripts/offline.sh); set-up, the
# downloads the tests need and the builds stay on the machine's network. Each
# phase's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/offline.sh

source scripts/phases.sh
planned_phases "set-up" "build (sanitizers)" "tests" "fuzz targets (build and run)" "page tests" \
  "Windows build and Wine tests"
sandbox=
trap 'print_phase_times; [ -z "$sandbox" ] || rm -rf "$sandbox"' EXIT

# Everything the tests download comes first, on the machine's network.
set_up() {
  bash scripts/setup.sh
  bash tests/page/old_node_test.sh --fetch build/test/old-node
}
phase "set-up" set_up
source scripts/ccache.sh

# Tests write only below a temporary home: the keyring, WebKit and the browser too.
sandbox=$(mktemp -d /tmp/zv-tests.XXXXXX)
export HOME=$sandbox/home XDG_CONFIG_HOME=$sandbox/home/.config XDG_DATA_HOME=$sandbox/home/.local/share \
  XDG_CACHE_HOME=$sandbox/home/.cache XDG_RUNTIME_DIR=$sandbox/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export ZV_ARTIFACTS=${ZV_ARTIFACTS:-$root/build/artifacts}
mkdir -p "$ZV_ARTIFACTS"

phase "build (sanitizers)" bash scripts/build.sh build/test -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# The keyring runs in a session bus of its own; windows open on a virtual display.
phase "tests" offline dbus-run-session -- bash -c '
  echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  xvfb-run -a ctest --test-dir build/test --output-on-failure -j "$(nproc)"
'

phase "fuzz targets (build and run)" bash scripts/fuzz.sh

page_tests() {
  source scripts/node.sh
  use_page_node
  (cd frontend && offline npm test --silent)
}
if [ -f frontend/package.json ]; then phase "page tests" page_tests; fi

phase "Windows build and Wine tests" bash scripts/windows-test.sh
