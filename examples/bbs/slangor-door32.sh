#!/bin/sh
# Starts the SLANGOR door on a DOOR32.SYS whose lines a BBS package writes
# other than the door reads them.
#
#   slangor-door32.sh [LINE=VALUE | LINE/DIVISOR]... DROPFILE
#
# LINE=VALUE puts VALUE on that line; LINE/DIVISOR divides the whole number
# on that line by DIVISOR (WWIV writes the time left in seconds on line 9:
# 9/60 makes it minutes). With changes the door reads a copy beside the drop
# file, slangor-door32.sys, in which every line keeps its own line end (CR LF
# or LF, or none on a last line that had none) and the lines not named are
# as the BBS wrote them; without, it reads the drop file itself. The door is
# /usr/bin/slangor, or the program SLANGOR_DOOR names.
#
# The BBS's own drop file is left as it is: the package may read it again,
# or write the next one, after the door.
set -uf

door=${SLANGOR_DOOR:-/usr/bin/slangor}

usage() {
  echo "usage: $0 [LINE=VALUE | LINE/DIVISOR]... DROPFILE" >&2
  exit 2
}

[ $# -ge 1 ] || usage
cr=$(printf '\r')
nl='
'

# Every argument but the last is a change. All are checked before the drop
# file is read, so a mistyped recipe starts no door at all.
changes=
while [ $# -gt 1 ]; do
  case $1 in
    *"$nl"* | *"$cr"*) usage ;;
    [1-9]=* | [1-9][0-9]=*) ;;
    [1-9]/[1-9]* | [1-9][0-9]/[1-9]*)
      case ${1#*/} in *[!0-9]*) usage ;; esac ;;
    *) usage ;;
  esac
  changes="$changes$1$nl"
  shift
done
drop=$1

[ -n "$changes" ] || exec "$door" "$drop"

[ -r "$drop" ] || { echo "$0: cannot read $drop" >&2; exit 1; }
case $drop in
  */*) copy="${drop%/*}/slangor-door32.sys" ;;
  *) copy=slangor-door32.sys ;;
esac

# The text line $1 gets in the copy, from its text $2 in the drop file.
changed() {
  result=$2
  saved_ifs=$IFS
  IFS=$nl
  for change in $changes; do
    case $change in
      "$1="*) result=${change#*=} ;;
      "$1/"*)
        case $result in
          '' | *[!0-9]*) ;;
          *)
            # A leading 0 would make the shell read the number as octal.
            digits=${result#"${result%%[!0]*}"}
            result=$((${digits:-0} / ${change#*/})) ;;
        esac ;;
    esac
  done
  IFS=$saved_ifs
}

# read takes a line without its LF and fails on a last line that has none;
# a CR before the LF is taken off the text and put back after the new text.
number=0
while :; do
  if IFS= read -r line; then
    lf=$nl
  elif [ -n "$line" ]; then
    lf=
  else
    break
  fi
  number=$((number + 1))
  end=
  case $line in *"$cr") end=$cr; line=${line%"$cr"} ;; esac
  changed "$number" "$line"
  printf '%s%s%s' "$result" "$end" "$lf"
  [ -n "$lf" ] || break
done < "$drop" > "$copy" || exit 1

exec "$door" "$copy"
