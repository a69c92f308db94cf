#!/usr/bin/env bash
# Cross-builds the core, the Windows forms of the platform layer and the unit
# tests as 64-bit Windows programs (mingw-w64) and runs the tests under Wine.
# The tests are split into shards run side by side, each under UTF-8 with one
# of two ANSI code pages (below) and in a Wine prefix of its own that is made
# for the run and removed after it (most tests wait on loopback servers and
# time-outs rather than the processor).
# Usage: windows-test.sh [GoogleTest arguments…]
# ZV_WINE_SHARDS (default twice the cores, at most 8) sets the number of
# shards; ZV_WINE_TIME_LIMIT (seconds, default 1200) bounds each: a shard still
# going then is ended, and the test it was in is named.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache.sh
source scripts/offline.sh

bash scripts/setup.sh --windows
dir=build/windows
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$dir" --target zornivel_tests zornivel_headless_host

export WINEDEBUG=-all
run_dir=$(mktemp -d /tmp/zv-wine.XXXXXX)
# Another volume, which no hard link from the prefix reaches.
other_volume=
[ -d /dev/shm ] && other_volume=$(mktemp -d /dev/shm/zv-wine.XXXXXX)
cleanup() {
  for prefix in "$run_dir"/prefix-*; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
  done
  rm -rf "$run_dir" ${other_volume:+"$other_volume"}
}
trap cleanup EXIT INT TERM

# Makes a prefix ready for the tests. The first start of a prefix sets it up;
# wineserver -w waits until every program of that set-up has ended, so none of
# them is still starting up beside the tests.
make_prefix() {
  local prefix=$1
  mkdir -p "$prefix"
  WINEPREFIX=$prefix wineboot --init && WINEPREFIX=$prefix wineserver -w || return 1
  # Wine reports a POSIX symbolic link as a reparse point but cannot make a
  # link itself (CreateSymbolicLinkW does nothing): the link tests get a tree
  # with one.
  local fixture=$prefix/drive_c/link-fixture
  mkdir -p "$fixture/tree/sub" "$fixture/outside"
  echo x >"$fixture/tree/plain.txt"
  echo y >"$fixture/tree/sub/deep.txt"
  printf keep >"$fixture/outside/keep.txt"
  ln -s "$fixture/outside" "$fixture/tree/link"
  # A folder whose `mods` lies on the other volume.
  if [ -n "$other_volume" ]; then
    mkdir -p "$fixture/split" "$other_volume/${prefix##*/}"
    ln -s "$other_volume/${prefix##*/}" "$fixture/split/mods"
  fi
}
export ZV_LINK_FIXTURE='C:\link-fixture'

# Wine names the files of its drives in the character set of its Unix locale:
# without a UTF-8 one it cannot make a name outside ASCII at all, which no
# Windows does. So every shard runs under UTF-8 whatever the caller's locale,
# and the shards take turns with the two ANSI code pages a player's Windows
# has: Western (1252, of en-US, which C.UTF-8 gives) and Cyrillic (1251, of
# uk-UA, from a locale made once into the build tree from Debian's sources).
# The test folder's name holds letters outside the first and a character
# outside both, so a name that goes through either fails its test.
# A full path: a child process of the tests reads it from its own folder.
locales=$PWD/$dir/locales
if [ ! -f "$locales/uk_UA.UTF-8/LC_CTYPE" ]; then
  mkdir -p "$locales"
  localedef -i uk_UA -f UTF-8 "$locales/uk_UA.UTF-8" || { echo "cannot make the uk_UA.UTF-8 locale" >&2; exit 1; }
fi
code_page() { (($1 % 2 == 0)) && echo 1252 || echo 1251; }
# In the shard's own process.
use_shard_locale() {
  unset LANGUAGE
  export ZV_WINE_CODE_PAGE
  ZV_WINE_CODE_PAGE=$(code_page "$1")
  if [ "$ZV_WINE_CODE_PAGE" = 1252 ]; then
    export LC_ALL=C.UTF-8
  else
    # Only Wine reads the locale from LOCPATH: bash's own setlocale would warn.
    export LOCPATH=$locales
    { export LC_ALL=uk_UA.UTF-8; } 2>/dev/null
  fi
}

# The tests mostly wait (on loopback servers, time-outs and Wine itself), so
# twice as many shards as cores keep the machine busy; at most eight.
cores=$(nproc)
shards=${ZV_WINE_SHARDS:-$((2 * cores < 8 ? 2 * cores : 8))}
limit=${ZV_WINE_TIME_LIMIT:-1200}
run_shard() {
  local index=$1 prefix=$run_dir/prefix-$1 log=$run_dir/shard-$1.log
  use_shard_locale "$index"
  if ! make_prefix "$prefix" >"$log" 2>&1; then
    echo "the Wine prefix of shard $index could not be made" >>"$log"
    return 1
  fi
  WINEPREFIX=$prefix GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$index \
    timeout --kill-after=10 "$limit" wine "$dir/zornivel_tests.exe" "${@:2}" >"$log" 2>&1
}

# Each shard runs in a network namespace of its own that holds only loopback.
export -f make_prefix run_shard use_shard_locale code_page
export run_dir dir shards limit other_volume locales
pids=()
for ((i = 0; i < shards; i++)); do
  offline run_shard "$i" "$@" &
  pids+=($!)
done
failed=0
for ((i = 0; i < shards; i++)); do
  status=0
  wait "${pids[$i]}" || status=$?
  log=$run_dir/shard-$i.log
  if [ "$status" -eq 0 ]; then
    grep -E '^\[  (PASSED  \]|SKIPPED \] .*\(.*ms\))' "$log" | sed "s/^/shard $i (code page $(code_page "$i")): /" || true
    continue
  fi
  failed=1
  echo "shard $i of $shards (code page $(code_page "$i")) failed ($status):"
  # Everything but the lines of tests that passed.
  awk '/^\[ RUN      \]/ { held = $0; next }
       /^\[       OK \]/ { held = ""; next }
       { if (held != "") { print held; held = "" } print }
       END { if (held != "") print held }' "$log"
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "Shard $i did not end within $limit s; the test running then: $(grep -E '^\[ RUN      \]' "$log" | tail -n 1 | cut -c14-)" >&2
  fi
done
exit "$failed"
