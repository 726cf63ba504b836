#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: bugprone-* and performance-*) over the
# door's, comm's, platform's and base's sources as the build compiles them;
# any finding fails. Usage: scripts/tidy.sh BUILD_DIR (configured with
# CMAKE_EXPORT_COMPILE_COMMANDS): the files that build compiles, so the
# Win32 sources of the cross build are not read here.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 1; }
cd "$here"
# The sources of those layers that this build compiles.
mapfile -t files < <(python3 -c '
import json, os, sys
root = sys.argv[1]
seen = set()
for entry in json.load(open(sys.argv[2])):
    path = os.path.relpath(entry["file"], root)
    if path.split(os.sep)[0] in ("door", "comm", "platform", "base") and path not in seen:
        seen.add(path)
        print(path)
' "$here" "$build/compile_commands.json" | sort)
printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy -p "$build" --quiet 2>/dev/null
echo "tidy: ${#files[@]} files, no findings"
