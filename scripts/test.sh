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

# `phase NAME COMMAND…` runs the command and keeps its time for the summary.
phase_times=()
phase() {
  local name=$1 began=$SECONDS
  shift
  "$@"
  phase_times+=("$(printf '%-34s %4d s' "$name" $((SECONDS - began)))")
}
print_phase_times() {
  local status=$?
  echo
  echo "== time of each phase ($(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
  printf '%s\n' "${phase_times[@]}"
  printf '%-34s %4d s%s\n' "in all" "$SECONDS" "$([ "$status" -eq 0 ] || echo ", stopped by a failure")"
}

# Everything the tests download comes first, on the machine's network.
set_up() {
  bash scripts/setup.sh
  bash tests/page/old_node_test.sh --fetch build/test/old-node
}
phase "set-up" set_up
source scripts/ccache.sh

# Tests write only below a temporary home: the keyring, WebKit and the browser too.
sandbox=$(mktemp -d /tmp/zv-tests.XXXXXX)
trap 'print_phase_times; rm -rf "$sandbox"' EXIT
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
