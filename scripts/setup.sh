#!/usr/bin/env bash
# Installs what building and testing SLANGOR needs, with the distribution's
# package manager, when something is missing. Safe to run again.
set -euo pipefail

# clang and its runtime (libFuzzer, the sanitizers) build the fuzz targets.
packages=(g++ cmake make pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev
          tmux telnet python3 procps clang libclang-rt-dev
          # Steps of the wall clock under one door process, in the clock tests.
          faketime
          # The manual page check and the Debian package.
          man-db groff-base dpkg-dev file
          # slangor.exe: the mingw-w64 cross compilers, GoogleTest's sources to
          # build with them, and Wine to run the 32-bit program.
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix googletest wine wine32:i386)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
