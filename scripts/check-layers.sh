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
[ "$bad" -eq 0 ] && echo "layer check: every include points down"
exit "$bad"
