#!/usr/bin/env bash
# Cross-builds the core, the Windows forms of the platform layer and the unit
# tests as 64-bit Windows programs (mingw-w64) and runs the tests under Wine,
# in a prefix of their own that is made for the run and removed after it.
# Usage: windows-test.sh [GoogleTest arguments…]
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh --windows
dir=build/windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" --target zornivel_tests

export WINEPREFIX WINEDEBUG=-all
WINEPREFIX=$(mktemp -d /tmp/zv-wine.XXXXXX)
trap 'wineserver -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT INT TERM
# The first start of a prefix sets it up; its notes go to a log of their own.
wineboot --init >"$WINEPREFIX.log" 2>&1 || { cat "$WINEPREFIX.log"; exit 1; }
rm -f "$WINEPREFIX.log"
timeout 600 wine "$dir/zornivel_tests.exe" --gtest_brief=1 "$@"
