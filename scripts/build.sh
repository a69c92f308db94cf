#!/usr/bin/env bash
# Builds the page and the program. Usage: build.sh <build dir> [cmake options…]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
if [ -f frontend/package.json ]; then
  (cd frontend && npm run --silent build)
fi
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
