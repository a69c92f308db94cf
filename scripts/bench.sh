#!/usr/bin/env bash
# Builds the benchmarks optimised into build/bench and runs them, each printing
# its figures: all of them, or the ones named (bench.sh manifest vdf).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/page.sh
if [ $# -eq 0 ]; then
  set -- $(basename -s .cc bench/*.cc)
fi
targets=("${@/#/bench_}")
if [ ! -f build/bench/build.ninja ]; then
  cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BENCH=ON >/dev/null
fi
cmake --build build/bench --target "${targets[@]}"

# The memory benchmark opens the launcher's window.
display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then display=(xvfb-run -a); fi
for target in "${targets[@]}"; do
  echo "== $target"
  "${display[@]}" "build/bench/bench/$target"
done
