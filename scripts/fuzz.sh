#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# over its corpus in fuzz/corpus/<target>. Usage: fuzz.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/ccache.sh
source scripts/offline.sh
seconds=${1:-${ZV_FUZZ_SECONDS:-20}}
ls fuzz/*_fuzz.cc >/dev/null 2>&1 || exit 0
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DZV_FUZZ=ON -DZV_TESTS=OFF -DZV_BENCH=OFF >/dev/null
targets=$(for source in fuzz/*_fuzz.cc; do basename "$source" .cc; done)
cmake --build build/fuzz --target $targets
for source in fuzz/*_fuzz.cc; do
  name=$(basename "$source" .cc)
  work=$(mktemp -d)
  corpus=fuzz/corpus/$name
  echo "fuzzing $name for ${seconds}s"
  offline ./build/fuzz/fuzz/"$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$work" $( [ -d "$corpus" ] && echo "$corpus" ) 2>"$work.log" \
    || { tail -50 "$work.log"; exit 1; }
  rm -rf "$work" "$work.log"
done
