#!/bin/sh
# Runs a command under a virtual X display (xvfb-run). The search for a free display starts at a
# number taken from this process's id, so that tests started at the same moment, here or in
# another build, do not race for one display.
exec xvfb-run -a -n $(( $$ % 900 + 100 )) -s "-screen 0 1600x1000x24 -nolisten tcp" "$@"
