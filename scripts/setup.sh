#!/usr/bin/env bash
# Installs everything the launcher needs to build, run and be tested on a
# Debian 12 machine. Idempotent: packages already present are not fetched again.
# With --windows also the cross toolchain and Wine of the Windows build, and the
# Debian sources of the libraries that build compiles itself.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  cmake ninja-build g++ pkg-config git ca-certificates ccache
  # libraries of the core
  nlohmann-json3-dev libcurl4-openssl-dev libssl-dev libbrotli-dev libsqlite3-dev
  libsodium-dev libasio-dev libcpp-httplib-dev libicu-dev
  # the Linux desktop host
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  # tests: GoogleTest, fuzzing, signing keys, a shortcut reader, a keyring, a display and a
  # window manager for it, a browser
  libgtest-dev libgmock-dev clang libclang-rt-14-dev minisign brotli curl
  liblnk-utils
  gnome-keyring dbus dbus-bin xvfb xauth libxtst-dev libxfixes-dev chromium openbox
  # the sources of the Ukrainian locale the tests compile (a desktop's decimal comma)
  locales
  # the modules Debian's Node 18 loads from /usr/share/nodejs, for the test that
  # builds the page with that Node unpacked first on PATH
  node-acorn node-cjs-module-lexer node-undici
  # benchmarks: the system tools they are measured against
  openssl rsync
  # tests and benchmarks run in a network namespace holding only loopback
  iproute2 util-linux
)
if [ "${1:-}" = "--windows" ]; then
  # lld links the Windows programs (cmake/mingw-lld.sh); tcl and dpkg-dev:
  # SQLite's one-file form is made by its own Tcl script,
  # and Debian's sources are unpacked with their patches by dpkg-source;
  # locales: the Ukrainian locale the Wine run of the tests makes from it.
  packages+=(g++-mingw-w64-x86-64-posix lld wine wine64 tcl dpkg-dev locales)
fi
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

installed=$(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "${packages[@]}" 2>/dev/null | sed -n 's/^ii *//p' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if ! command -v npm >/dev/null 2>&1; then missing+=(nodejs npm); fi

if [ ${#missing[@]} -gt 0 ]; then
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian ships no Windows form of these libraries: the Windows build compiles
# them from Debian's own sources (cmake/WindowsLibraries.cmake), fetched once.
if [ "${1:-}" = "--windows" ]; then
  sources=build/debian-sources
  mkdir -p "$sources"
  for name in sqlite3 libsodium brotli cpp-httplib; do
    [ -f "$sources/$name.unpacked" ] && continue
    list=/etc/apt/sources.list.d/zornivel-debian-sources.sources
    if [ ! -f "$list" ]; then
      printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' |
        "${sudo_cmd[@]}" tee "$list" >/dev/null
      "${sudo_cmd[@]}" apt-get update -qq
    fi
    (cd "$sources" && apt-get source -qq "$name" >/dev/null 2>&1) || { echo "cannot fetch Debian's source of $name" >&2; exit 1; }
    touch "$sources/$name.unpacked"
  done
fi

if [ -f frontend/package-lock.json ]; then
  stamp=frontend/node_modules/.zv-lock
  if [ ! -f "$stamp" ] || ! cmp -s frontend/package-lock.json "$stamp"; then
    # The page's tools may need a newer Node than the machine's: see scripts/node.sh.
    source scripts/node.sh
    use_page_node
    (cd frontend && npm ci --no-audit --no-fund --no-update-notifier)
    cp frontend/package-lock.json "$stamp"
  fi
fi
