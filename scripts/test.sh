#!/usr/bin/env bash
# Sets up, builds and runs every test: the unit and end-to-end tests, then the
# unit tests again under AddressSanitizer with UndefinedBehaviorSanitizer, the
# threaded channel tests under ThreadSanitizer, and last slangor.exe and its
# unit tests cross-built with mingw-w64 and run under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=$(nproc)

echo "== build"
# Tests and benchmarks are asked for by name: the run command may have
# configured the same build without them.
bash "$here/scripts/build.sh" "$here/build" -DSLANGOR_TESTS=ON -DSLANGOR_BENCH=ON
echo "== unit and end-to-end tests"
(cd "$here/build" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600)

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$here/scripts/build.sh" "$here/build-asan" -DSLANGOR_SANITIZE=ON -DSLANGOR_TESTS=ON -DSLANGOR_BENCH=OFF
(cd "$here/build-asan" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600 -LE e2e)

echo "== ThreadSanitizer"
bash "$here/scripts/build.sh" "$here/build-tsan" -DSLANGOR_TSAN=ON -DSLANGOR_TESTS=ON -DSLANGOR_BENCH=OFF
(cd "$here/build-tsan" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600 -LE e2e -R 'Channel|Telnet|Queued|Worker|Serial')

echo "== Win32 (mingw-w64, under Wine)"
bash "$here/scripts/build.sh" "$here/build-win32" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-i686.cmake" \
  -DSLANGOR_TESTS=ON
(cd "$here/build-win32" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 900)
