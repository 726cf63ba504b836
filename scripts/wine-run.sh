#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, without a
# display: scripts/wine-run.sh PREFIX PROGRAM [ARGS...]. The prefix is made
# on first use (under a lock, as tests may start side by side).
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$prefix"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
) 9>"$prefix.lock"
exec wine "$@"
