#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for a chosen time, all at once, each as one
# libFuzzer process under nice -n 19. Builds build-fuzz (clang-14 with libFuzzer, ASan and
# UBSan) first. Each target starts from fuzz/corpus/<name> and, when make_fuzz_seeds has
# written them, from the seeds in WORK-DIR/seeds/<name>; new inputs go to WORK-DIR/<name>/corpus,
# findings (crashes, leaks, timeouts, out-of-memory) to WORK-DIR/<name>/findings, the log to
# WORK-DIR/<name>.log. A target that finds something is started again for the time left.
# At the end the new inputs of up to 16 KiB that add coverage are merged into
# fuzz/corpus/<name> (larger ones stay in the work folder, to keep the saved corpus small),
# and a summary (executions, coverage, findings) is printed.
#
# Usage: scripts/run_fuzz.sh SECONDS [WORK-DIR] [TARGET...]   (targets: chunk, open_evtx, ...)
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/run_fuzz.sh SECONDS [WORK-DIR] [TARGET...]}
work=${2:-/tmp/quillmoor-fuzz}
shift $(( $# >= 2 ? 2 : 1 ))
root=$PWD

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/fuzz_*.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name#fuzz_}")
  done
fi

build=build-fuzz
if [ ! -f "$build/build.ninja" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMOOR_FUZZ=ON -DQUILLMOOR_TESTS=OFF >/dev/null || exit 1
fi
nice cmake --build "$build" -j 4 --target "${targets[@]/#/fuzz_}" >/dev/null || exit 1

# Largest input of each target: a chunk (after a mode byte and an offset), a file of three
# chunks (with a call's arguments before it for the command), a document of one chunk's worth of text.
max_len() {
  case "$1" in
    open_evtx|open_cost) echo $((4096 + 3 * 65536)) ;;
    command) echo $((8192 + 3 * 65536)) ;;
    page_call_gtk) echo 4096 ;;
    *) echo $((65536 + 3)) ;;
  esac
}

# libFuzzer's own limits for a target: the open's cost is bounded from outside for the budget
# of the largest input, with room for the corpus the fuzzer holds in memory (twice the saved
# corpus and the work folder's, and 64 MiB for what it finds).
limits() {
  if [ "$1" = open_cost ]; then
    local held flags
    held=$(du -smc "fuzz/corpus/$1" "$work/$1/corpus" 2>/dev/null | tail -1 | cut -f1)
    read -ra flags <<<"$(scripts/fuzz_cost_limits.sh "$(max_len "$1")")"
    for flag in "${flags[@]}"; do
      if [[ "$flag" == -rss_limit_mb=* ]]; then
        echo "-rss_limit_mb=$(( ${flag#-rss_limit_mb=} + 2 * ${held:-0} + 64 ))"
      else
        echo "$flag"
      fi
    done
  else
    echo -timeout=60
    echo -rss_limit_mb=4096
  fi
}

run_target() {
  local name=$1 dir="$work/$1" log="$work/$1.log"
  mkdir -p "$dir/corpus" "$dir/findings"
  local limit_flags
  mapfile -t limit_flags < <(limits "$name")
  local seeds=()
  [ -d "$work/seeds/$name" ] && seeds=("$work/seeds/$name")
  # A *_gtk target drives real windows: it runs under a virtual display, the desktop libraries'
  # own leaks left out.
  local display=()
  [[ "$name" == *_gtk ]] && display=("$root/tests/shell/xvfb_desktop.sh")
  local end=$(( $(date +%s) + seconds ))
  : >"$log"
  while [ "$(date +%s)" -lt "$end" ]; do
    local left=$(( end - $(date +%s) ))
    # Standard error of the open target carries the failed-records line; libFuzzer keeps
    # its own reports and the sanitizers' on a copy of it.
    nice -n 19 "${display[@]}" "$root/$build/fuzz_$name" -max_total_time="$left" -max_len="$(max_len "$name")" \
      "${limit_flags[@]}" -close_fd_mask=2 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/" "$dir/corpus" "$root/fuzz/corpus/$name" "${seeds[@]}" >>"$log" 2>&1
    local status=$?
    [ $status -eq 0 ] && break
    echo "== fuzz_$name stopped with status $status; starting again" >>"$log"
  done
}

for name in "${targets[@]}"; do
  run_target "$name" &
done
wait

echo "target executions coverage(edges) features corpus findings"
for name in "${targets[@]}"; do
  log="$work/$name.log"
  execs=$(grep -h 'stat::number_of_executed_units' "$log" | awk '{s += $2} END {print s + 0}')
  cov=$(grep -ho 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  ft=$(grep -ho 'ft: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  corpus=$(ls "$work/$name/corpus" | wc -l)
  findings=$(ls "$work/$name/findings" | wc -l)
  echo "$name $execs ${cov:-?} ${ft:-?} $corpus $findings"
  mkdir -p "fuzz/corpus/$name" "$work/$name/small"
  find "$work/$name/corpus" -type f -size -16385c -exec cp -t "$work/$name/small" {} +
  # Only new edges count (not hit counts), which keeps the saved corpus a few hundred files.
  display=()
  [[ "$name" == *_gtk ]] && display=(tests/shell/xvfb_desktop.sh)
  mapfile -t limit_flags < <(limits "$name")
  nice -n 19 "${display[@]}" "$build/fuzz_$name" -merge=1 -use_counters=0 -max_len="$(max_len "$name")" \
    "${limit_flags[@]}" -close_fd_mask=2 "fuzz/corpus/$name" "$work/$name/small" >>"$work/$name.merge.log" 2>&1
done
