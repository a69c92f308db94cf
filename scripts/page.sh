#!/usr/bin/env bash
# Builds the page into frontend/dist, unless its sources, lock file and build
# settings are those of the last build (a stamp in node_modules) and dist is there.
set -euo pipefail
cd "$(dirname "$0")/../frontend"
[ -f package.json ] || exit 0

inputs=()
for input in src public index.html package.json package-lock.json vite.config.js; do
  [ -e "$input" ] && inputs+=("$input")
done
digest=$(find "${inputs[@]}" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum | sha256sum)
stamp=node_modules/.zv-page
if [ -f dist/index.html ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$digest" ]; then
  exit 0
fi

source ../scripts/node.sh
use_page_node
npm run --silent build -- --logLevel warn
echo "$digest" >"$stamp"
