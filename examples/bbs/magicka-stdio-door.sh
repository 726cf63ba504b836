#!/bin/sh
# SLANGOR as a MagickaBBS stdio door. In doors.ini:
#
#   [SLANGOR]
#   command = /opt/slangor/magicka-stdio-door.sh
#   stdio = true
#
# Magicka runs a stdio door's command as it is, with no room for options of
# its own: this starts magicka-door.sh for a stdio door.
exec "$(dirname -- "$0")/magicka-door.sh" --stdio "$@"
