#!/bin/sh
# SLANGOR as a MagickaBBS door. In doors.ini:
#
#   [SLANGOR]
#   command = /opt/slangor/magicka-door.sh
#   stdio = false
#
# Magicka starts the command with the node number and the caller's socket as
# its two arguments, not a drop file, and writes the node's DOOR32.SYS
# (comm type 2, that socket) as node<N>/door32.sys in its BBS path: the
# "bbs path" of bbs.ini, given here by MAGICKA_BBS_PATH or the line below.
# The door speaks telnet on the socket, which it inherits.
#
# A stdio door (stdio = true) runs magicka-stdio-door.sh instead, which
# starts this with --stdio.
set -uf

bbs_path=${MAGICKA_BBS_PATH:-/home/magicka}

here=$(dirname -- "$0")
stdio=
if [ "${1-}" = --stdio ]; then
  stdio=1
  shift
fi
case ${1-} in
  '' | *[!0-9]*)
    echo "usage: $0 [--stdio] NODE SOCKET" >&2
    exit 2 ;;
esac
drop="$bbs_path/node$1/door32.sys"

# For a stdio door Magicka relays a pty of its own on standard input and
# output and reads the socket itself, but still writes the socket into the
# drop file: with -1 on line 2 the door takes the pty for the caller's line
# and leaves the socket alone, so the two never read it both.
if [ -n "$stdio" ]; then
  exec "$here/slangor-door32.sh" 2=-1 "$drop"
fi
exec "$here/slangor-door32.sh" "$drop"
