#!/usr/bin/env bash
# Sets up, builds and runs the test BBS with its web door on a local port,
# to try the door from a browser:
#
#   bash scripts/run-web.sh [PORT]     (default 8023, or SLANGOR_WEB_PORT)
#
# Each browser tab at the page is one caller. The door runs on this
# terminal as the sysop's console; Ctrl-C (with no caller on) stops the BBS.
# Telnet callers are answered too, on a free port the BBS names.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
port=${1:-${SLANGOR_WEB_PORT:-8023}}
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ "$port" -gt 65535 ]; then
  echo "run-web.sh: the port must be a number from 0 to 65535, not '$port'" >&2
  exit 2
fi
port=$((10#$port))

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build" -DSLANGOR_TESTS=OFF -DSLANGOR_BENCH=OFF

# The BBS and its door give the terminal back as they found it; should
# either be killed, the modes saved here still come back.
saved=""
if [ -t 0 ]; then
  saved=$(stty -g)
fi
restore() {
  if [ -n "$saved" ]; then
    stty "$saved" 2>/dev/null || true
  fi
  if [ -t 1 ]; then
    printf '\033[0m\033[?25h'
  fi
}
trap restore EXIT

if [ "$port" -ne 0 ]; then
  echo "Open http://127.0.0.1:$port/ in a browser. Ctrl-C here stops the BBS."
else
  echo "Open the address the BBS names after \"web page at\" in a browser. Ctrl-C here stops the BBS."
fi
status=0
"$here/build/slangor-bbs" --door "$here/build/slangor" --web "$port" --port 0 \
  --node-dir "$here/build/web-nodes" || status=$?
restore
trap - EXIT
exit "$status"
