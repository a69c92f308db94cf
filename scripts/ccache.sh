# Sourced by the scripts that compile. Keeps ccache's store in the user's own
# cache folder (not the tests' temporary home) and hashes paths relative to the
# checkout, so a fresh clone elsewhere reuses what an earlier build compiled.
zv_checkout=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_DIR=${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$zv_checkout}
export CCACHE_NOHASHDIR=true
