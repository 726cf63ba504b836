#!/usr/bin/env bash
# Sets up, builds and runs every test: the format check and clang-tidy, the
# unit and end-to-end tests (the builds take every warning as an error), then the
# unit tests again under AddressSanitizer with UndefinedBehaviorSanitizer, the
# threaded tests (label threads) under ThreadSanitizer, each fuzz target for ten
# seconds under AddressSanitizer and UndefinedBehaviorSanitizer, and last
# slangor.exe and its unit tests cross-built with mingw-w64 and run under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=$(nproc)

echo "== build"
# Tests and benchmarks are asked for by name: the run command may have
# configured the same build without them.
bash "$here/scripts/build.sh" "$here/build" -DSLANGOR_TESTS=ON -DSLANGOR_BENCH=ON -DSLANGOR_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
echo "== format and clang-tidy"
bash "$here/scripts/check-format.sh"
bash "$here/scripts/tidy.sh" "$here/build"
echo "== unit and end-to-end tests"
(cd "$here/build" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600)

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$here/scripts/build.sh" "$here/build-asan" -DSLANGOR_WERROR=ON -DSLANGOR_SANITIZE=ON -DSLANGOR_TESTS=ON -DSLANGOR_BENCH=OFF
(cd "$here/build-asan" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600 -LE e2e)

echo "== ThreadSanitizer"
bash "$here/scripts/build.sh" "$here/build-tsan" -DSLANGOR_WERROR=ON -DSLANGOR_TSAN=ON -DSLANGOR_TESTS=ON -DSLANGOR_BENCH=OFF
(cd "$here/build-tsan" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 600 -LE e2e -L threads)

echo "== fuzz targets, ${fuzz_seconds:=10} s each"
CXX=clang++ bash "$here/scripts/build.sh" "$here/build-fuzz" -DSLANGOR_WERROR=ON -DSLANGOR_FUZZ=ON -DSLANGOR_SANITIZE=ON \
  -DSLANGOR_TESTS=OFF -DSLANGOR_BENCH=OFF
for corpus in "$here"/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  found=$(mktemp -d)
  # New inputs go to a scratch folder; the kept corpus is only read. A
  # finding is written to the scratch folder too and fails the run.
  (cd "$found" && "$here/build-fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" \
    -print_final_stats=1 -artifact_prefix="$found/" "$found" "$corpus" 2>&1 | tail -n 12) || {
    echo "fuzz_$name found a fault; its input is in $found" >&2
    exit 1
  }
  rm -rf "$found"
done

echo "== Win32 (mingw-w64, under Wine)"
bash "$here/scripts/build.sh" "$here/build-win32" -DSLANGOR_WERROR=ON -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-i686.cmake" \
  -DSLANGOR_TESTS=ON
(cd "$here/build-win32" && ctest --no-tests=error --output-on-failure -j"$jobs" --timeout 900)
