#!/usr/bin/env bash
# The libFuzzer flags that bound each input of the open_cost fuzz target by what libFuzzer
# measures itself, not by the open's own meters (which cannot see what they miss). SIZE is the
# largest input: the -max_len of a run, or the largest saved input of a replay. With the budget
# B = 16 x SIZE + 64 MiB:
#   -malloc_limit_mb  1.2 x B + 64 MiB: no one allocation may be larger than the whole peak an
#                     open of such a file may hold;
#   -rss_limit_mb     that peak plus what the fuzz process holds whatever the input: 37 MiB of
#                     its own (a 6-byte input) and the 256 MiB of freed memory the address
#                     sanitizer keeps in quarantine;
#   -timeout          0.5 s + 2 x what a real log costs for B bytes in the fuzz build: the 100 MB
#                     bench log took 11.3 s there, 110 ns a byte (0.4 s in a release build).
# Prints the three flags on one line.
#
# Usage: scripts/fuzz_cost_limits.sh SIZE
set -euo pipefail
size=${1:?usage: scripts/fuzz_cost_limits.sh SIZE}
mib=$((1024 * 1024))
budget=$((16 * size + 64 * mib))
peak=$((budget + budget / 5 + 64 * mib))
peak_mb=$(((peak + mib - 1) / mib))
echo "-malloc_limit_mb=$peak_mb -rss_limit_mb=$((peak_mb + 37 + 256))" \
  "-timeout=$(awk -v b="$budget" 'BEGIN { t = 0.5 + 2 * 110e-9 * b; printf "%d", (t == int(t)) ? t : int(t) + 1 }')"
