#!/usr/bin/env bash
# Fails when a file includes a project header from a folder above its own.
# The folders stand in one order: game -> door -> comm -> platform -> base;
# a file may include its own folder and those to its right only.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
order=(game door comm platform base)
rank() { local i; for i in "${!order[@]}"; do [ "${order[$i]}" = "$1" ] && { echo "$i"; return; }; done; echo -1; }
bad=0
for folder in "${order[@]}"; do
  [ -d "$here/$folder" ] || continue
  own=$(rank "$folder")
  while IFS= read -r -d '' file; do
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%/*}
      r=$(rank "$target")
      if [ "$r" -ge 0 ] && [ "$r" -lt "$own" ]; then
        echo "layer check: ${file#$here/} includes ${line#*#include } from $target/, above $folder/" >&2
        bad=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  done < <(find "$here/$folder" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done
# Inside door/ the rooms (a .cpp with its .h) stand in ranks too: a room
# includes only rooms of a lower rank, so that each can be read without those
# above it. What a lower room must reach above it goes through a hook slot
# (DoorHooks). A new room takes its place in this table.
door_ranks=(
  "door_state profile"                                  # the records, what differs by program
  "ansi call_clock caller_charset dropfiles multitasker" # leaves over the records
  "output status_line"                                   # what the door shows
  "sysop_keys waits"                                     # the local keyboard, the wait primitive
  "call_checks charset_probe"                            # the checks of the call, the probe
  "input"                                                # the key fetch and the prompts
  "chat startup"                                         # chat and shell, the start of a call
  "program_end"                                          # the end of the call and of the program
  "call_ends"                                            # the door's handlers in the hook slots
  "door_kit"                                             # the hook slots filled, the reset
)
room_rank() {
  local i room
  for i in "${!door_ranks[@]}"; do
    for room in ${door_ranks[$i]}; do [ "$room" = "$1" ] && { echo "$i"; return; }; done
  done
  echo -1
}
if [ -d "$here/door" ]; then
  while IFS= read -r -d '' file; do
    name=$(basename "$file"); name=${name%.*}
    own=$(room_rank "$name")
    if [ "$own" -lt 0 ]; then
      echo "layer check: door/$(basename "$file") belongs to no rank of door/ (scripts/check-layers.sh)" >&2
      bad=1
      continue
    fi
    while IFS= read -r target; do
      [ "$target" = "$name" ] && continue
      r=$(room_rank "$target")
      if [ "$r" -lt 0 ] || [ "$r" -ge "$own" ]; then
        echo "layer check: door/$(basename "$file") includes door/$target.h, not below its rank" >&2
        bad=1
      fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"door\/([a-z0-9_]+)\.h".*/\1/p' "$file")
  done < <(find "$here/door" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
fi
# Only platform/ may include an operating-system header.
for folder in game door comm base; do
  [ -d "$here/$folder" ] || continue
  if grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|termios|poll|pthread|windows|winsock|curses|ncurses|signal|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|dos|os2)\.h>' "$here/$folder" >&2; then
    echo "layer check: an operating-system header outside platform/ (above)" >&2
    bad=1
  fi
done
# The test BBS is the door's independent peer: it includes nothing of the door's.
if [ -d "$here/tools" ] &&
   grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*/)?(game|door|comm|platform|base)/' \
     "$here/tools" >&2; then
  echo "layer check: the test BBS includes a header of the door's (above)" >&2
  bad=1
fi
[ "$bad" -eq 0 ] && echo "layer check: every include points down, between the folders and the rooms of door/"
exit "$bad"
