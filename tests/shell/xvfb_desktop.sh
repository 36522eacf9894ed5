#!/bin/sh
# Runs a command that drives real windows outside ctest: under a virtual display (xvfb.sh), with
# settings kept in memory and the desktop libraries' own leaks left out of LeakSanitizer's report.
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/xvfb.sh" env GSETTINGS_BACKEND=memory \
  "LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0" "$@"
