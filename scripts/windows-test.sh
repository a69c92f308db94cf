#!/usr/bin/env bash
# Cross-builds the core, the Windows forms of the platform layer and the unit
# tests as 64-bit Windows programs (mingw-w64) and runs the tests under Wine,
# in a prefix of their own that is made for the run and removed after it.
# Usage: windows-test.sh [GoogleTest arguments…]
# ZV_WINE_TIME_LIMIT (seconds, default 900) bounds the run: a run still going
# then is ended, and the test it was in is named.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --windows
dir=build/windows
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$dir" --target zornivel_tests zornivel_headless_host

export WINEPREFIX WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/zv-wine.XXXXXX)
log=$WINEPREFIX.log
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX" "$log"' EXIT INT TERM
# The first start of a prefix sets it up; wineserver -w waits until every
# program of that set-up has ended, so none of them is still starting up
# beside the tests.
if ! { wineboot --init && wineserver -w; } >"$log" 2>&1; then
  cat "$log"
  exit 1
fi

# Wine reports a POSIX symbolic link as a reparse point but cannot make a link
# itself (CreateSymbolicLinkW does nothing): the link tests get a tree with one.
fixture=$WINEPREFIX/drive_c/link-fixture
mkdir -p "$fixture/tree/sub" "$fixture/outside"
echo x >"$fixture/tree/plain.txt"
echo y >"$fixture/tree/sub/deep.txt"
printf keep >"$fixture/outside/keep.txt"
ln -s "$fixture/outside" "$fixture/tree/link"
export ZV_LINK_FIXTURE='C:\link-fixture'

# Tests left out under Wine by name (a filter given as an argument replaces
# this one):
left_out=(
  # it lays out Linux's form of the one instance lock: a POSIX link
  HeadlessLauncher.AStartThatCannotTakeTheOneInstanceLockEnds
  # Asio's io_context on Windows takes handlers queued before stop() from its
  # completion port and runs them before it meets the stop: the queued task
  # runs instead of being dropped (the pool's own check for it is not built)
  Dispatcher.AnswersATaskDroppedBeforeItRan
  # the start-up's background work lists processes through the system's
  # tasklist, and under Wine a tasklist sometimes never gets past its start
  # (seen in winedbg) and is not ended at the tool's time limit: cause not found
  Relay.SetupStartsTheThreadWhichEndsWithTheHandle
)
filter=$(IFS=:; echo "-${left_out[*]}")

limit=${ZV_WINE_TIME_LIMIT:-900}
status=0
timeout --kill-after=10 "$limit" wine "$dir/zornivel_tests.exe" "--gtest_filter=$filter" "$@" >"$log" 2>&1 || status=$?
if [ "$status" -eq 0 ]; then
  grep -E '^\[  (PASSED|SKIPPED) ' "$log" || true
  exit 0
fi
# Everything but the lines of tests that passed.
awk '/^\[ RUN      \]/ { held = $0; next }
     /^\[       OK \]/ { held = ""; next }
     { if (held != "") { print held; held = "" } print }
     END { if (held != "") print held }' "$log"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "The Windows tests did not end within $limit s; the test running then: $(grep -E '^\[ RUN      \]' "$log" | tail -n 1 | cut -c14-)" >&2
fi
exit "$status"
