# Sourced by the scripts that run what the build made (tests, fuzz targets, the
# page's tests, benchmarks). `offline COMMAND…` runs the command, or a function
# exported with `export -f`, in a network namespace of its own that holds only
# loopback, so an address outside this machine that a test or a benchmark was
# given fails inside the run instead of leaving the machine. Root makes it with
# `unshare -n`, a user with `unshare -rn` (a user namespace of its own); where
# the system allows neither (a container without the right), the command runs
# on the machine's network and a line says so.

offline_flags() {
  if [ "$(id -u)" -eq 0 ]; then printf %s -n; else printf %s -rn; fi
}

offline() {
  local flags
  flags=$(offline_flags)
  if unshare "$flags" ip link set lo up 2>/dev/null; then
    unshare "$flags" -- bash -c 'ip link set lo up || exit 1; "$@"' offline "$@"
  else
    echo "offline: this system makes no network namespace here; $1 runs on the machine's network" >&2
    "$@"
  fi
}
