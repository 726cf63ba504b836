#!/usr/bin/env bash
# Sets up, builds and runs the door in local mode, for the sysop alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build" -DSLANGOR_TESTS=OFF -DSLANGOR_BENCH=OFF
cd "$here/build"
exec ./slangor -L
