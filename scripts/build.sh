#!/usr/bin/env bash
# Builds the page and the program. Usage: build.sh <build dir> [cmake options…]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache.sh
dir=$1
shift
bash scripts/page.sh
# Configures only a new build folder or one given other options; otherwise the
# build itself runs CMake again when a CMakeLists.txt changed.
options="$*"
if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$dir/.zv-options" 2>/dev/null)" != "$options" ]; then
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  echo "$options" >"$dir/.zv-options"
fi
cmake --build "$dir"
