#!/usr/bin/env bash
# Installs what building and testing SLANGOR needs, with the distribution's
# package manager, when something is missing. Safe to run again.
set -euo pipefail

# clang and its runtime (libFuzzer, the sanitizers) build the fuzz targets.
packages=(g++ cmake make pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
          tmux telnet python3 procps clang libclang-rt-dev
          # The code's habits: its format and the bugprone and performance checks.
          clang-format clang-tidy
          # Steps of the wall clock under one door process, in the clock tests.
          faketime
          # The connector of the BBS recipes whose package wants the door to
          # connect to a socket it opens.
          socat
          # The manual page check and the Debian package.
          man-db groff-base dpkg-dev file
          # slangor.exe: the mingw-w64 cross compilers, GoogleTest's sources to
          # build with them, and Wine to run the 32-bit program.
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix googletest wine wine32:i386
          # A real terminal emulator (xterm.js, from npm) renders the caller's
          # screen in the end-to-end tests, and is the test BBS's web page's
          # terminal.
          nodejs npm
          # The test BBS's web door: Boost.Beast and Asio, header-only.
          libboost-dev
          # The web door's tests call it from a real browser, headless,
          # driven through the DevTools protocol by puppeteer-core (from
          # npm), which never downloads a browser of its own.
          chromium)

here=$(cd "$(dirname "$0")/.." && pwd)

# The npm packages from their committed lock files, where missing or older
# than the lock: xterm.js in Node for the end-to-end tests (tests/e2e/xterm),
# puppeteer-core to drive the browser in them (tests/e2e/browser), and
# xterm.js for the browser, which the build puts beside the test BBS as part
# of its web page (tools/bbs/web).
install_npm_packages() {
  local dir
  for dir in "$here/tests/e2e/xterm" "$here/tests/e2e/browser" "$here/tools/bbs/web"; do
    if [ ! -d "$dir/node_modules" ] || [ "$dir/package-lock.json" -nt "$dir/node_modules" ]; then
      echo "Installing the npm packages of ${dir#"$here"/}"
      (cd "$dir" && npm ci --no-audit --no-fund)
      touch "$dir/node_modules"
    fi
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
  # A nodejs package of another origin that carries npm itself conflicts
  # with Debian's npm: its npm will do.
  [ "$p" = npm ] && command -v npm >/dev/null && continue
  missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# The 32-bit Wine comes from the i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get -o DPkg::Lock::Timeout=600 update -q
$sudo apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
install_npm_packages
