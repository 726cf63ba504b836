#!/usr/bin/env bash
# Fails when a built program holds code of a channel kind its profile does
# not name: each program links only its own kinds (profiles/*_profile.cpp).
# Usage: check-channel-kinds.sh NM PROGRAM FORBIDDEN OWN, both extended
# regular expressions of class names: FORBIDDEN must not occur, OWN (a kind
# the program does name) must, so that a renamed class or a program without
# symbols cannot pass unseen.
set -euo pipefail
nm_tool=$1 program=$2 forbidden=$3 own=$4
name=$(basename "$program")
[ -f "$program" ] || { echo "channel kinds: no program $program" >&2; exit 1; }
symbols=$("$nm_tool" -C "$program")
if ! grep -qE "$own" <<<"$symbols"; then
  echo "channel kinds: $name holds none of its own kinds (/$own/)" >&2
  exit 1
fi
if found=$(grep -E "$forbidden" <<<"$symbols"); then
  echo "channel kinds: $name holds code it must not (/$forbidden/):" >&2
  head -n 20 <<<"$found" >&2
  exit 1
fi
echo "channel kinds: $name holds /$own/ and no /$forbidden/"
