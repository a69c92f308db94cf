#!/usr/bin/env bash
# The page's tools run on the project's Node in build/node whatever Node comes
# first on PATH: Debian's Node 18, unpacked from its package into a temporary
# folder (not installed), with which the page builds; and then a Node recent
# enough for the page's engines, which must not be chosen either.
# Usage: old_node_test.sh [--fetch] <folder that keeps the downloaded packages>
# With --fetch it only downloads what the test needs (Debian's Node 18 and the
# pinned Node in build/node), so the test itself runs with no network, as the
# test command runs it.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fetch=false
if [ "${1:-}" = "--fetch" ]; then fetch=true; shift; fi
cache=$1
mkdir -p "$cache"
source "$root/scripts/node.sh"

if $fetch; then
  if ! compgen -G "$cache/nodejs_18.*.deb" >/dev/null; then
    # Debian's own build, by version: a newer Node from elsewhere may be the candidate.
    version=$(apt-cache madison nodejs | awk -F'|' '$3 ~ /debian/ { gsub(/ /, "", $2); if ($2 ~ /^18\./) { print $2; exit } }')
    [ -n "$version" ] || { echo "Debian's nodejs 18 is not in the package lists" >&2; exit 1; }
    # As root, apt notes that its own user cannot write to the folder; it downloads all the same.
    (cd "$cache" && apt-get download -qq "nodejs=$version" "libnode108=$version") 2>&1 | grep -v '^W: Download is performed unsandboxed' >&2 || true
    compgen -G "$cache/nodejs_18.*.deb" >/dev/null || { echo "cannot download Debian's nodejs $version" >&2; exit 1; }
  fi
  if [ "$("$page_node_dir/bin/node" --version 2>/dev/null)" != "v$page_node_version" ]; then install_page_node; fi
  exit 0
fi

compgen -G "$cache/nodejs_18.*.deb" >/dev/null && [ -x "$page_node_dir/bin/node" ] || {
  echo "Debian's Node 18 or build/node is missing: run old_node_test.sh --fetch $cache first (scripts/test.sh does)" >&2
  exit 1
}

old=$(mktemp -d)
trap 'rm -rf "$old"' EXIT
for deb in "$cache"/nodejs_18.*.deb "$cache"/libnode108_18.*.deb; do dpkg-deb -x "$deb" "$old"; done
export PATH=$old/usr/bin:$PATH LD_LIBRARY_PATH=$old/usr/lib/x86_64-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
first=$(node --version)
[[ $first == v18.* ]] || { echo "the Node first on PATH is $first, not Debian's 18" >&2; exit 1; }

use_installed_page_node
[ "$(command -v node)" = "$page_node_dir/bin/node" ] || {
  echo "the page's tools run on $(command -v node), not on build/node" >&2
  exit 1
}
cd "$root/frontend"
npm run --silent --offline build -- --outDir "$old/dist" --emptyOutDir --logLevel warn
[ -f "$old/dist/index.html" ] || { echo "the page's build wrote no index.html" >&2; exit 1; }
echo "The page built with Node $(node --version) while Node $first came first on PATH."

# A machine Node that meets the engines (here the same binary under another
# folder) still does not decide which Node runs the page's tools.
mkdir "$old/recent"
ln -s "$page_node_dir/bin/node" "$old/recent/node"
export PATH=$old/recent:$PATH
use_installed_page_node
[ "$(command -v node)" = "$page_node_dir/bin/node" ] || {
  echo "the page's tools run on $(command -v node), a Node first on PATH that meets the engines, not on build/node" >&2
  exit 1
}
echo "The page's tools run on build/node while another Node that meets the engines comes first on PATH."
