#!/usr/bin/env bash
# Fails when the door's library holds mutable data other than the door's
# state record and the few buffers and notes named below: a record of the
# call kept anywhere else would escape the reset of the door's state, which
# is one assignment of a fresh DoorState (door/door_state.h).
# Usage: check-door-state.sh NM LIBRARY
set -euo pipefail
nm_tool=$1 library=$2
[ -f "$library" ] || { echo "door state: no library $library" >&2; exit 1; }
# Door: the state. gatherBytes: the output gather's bytes, counted in the
# state. active: the program's profile, chosen once by main. pollSink: the
# DOS delay loop's write that the compiler must keep.
allowed='^slangor::(Door|\(anonymous namespace\)::(gatherBytes|active|pollSink))$'
# A sanitizer's own records beside each global (__odr_asan.*, ___asan_*)
# are no data of the door's.
data=$("$nm_tool" -C "$library" | awk '$2 ~ /^[BbDdGgSs]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
  grep -vE '^_{2,3}(odr_)?(asan|tsan|ubsan|sancov)' | sort -u)
grep -qx 'slangor::Door' <<<"$data" || { echo "door state: $library holds no slangor::Door" >&2; exit 1; }
if others=$(grep -vE "$allowed" <<<"$data"); then
  echo "door state: mutable data outside the door's state record:" >&2
  echo "$others" >&2
  exit 1
fi
echo "door state: the door's mutable data is its state record and $(($(wc -l <<<"$data") - 1)) named buffers and notes"
