#!/usr/bin/env bash
# Runs quillmoor-open on every real log in the build's samples folder (QUILLMOOR_SAMPLES_DIR in its
# cache, ../shared/evtx-samples unless set otherwise) and scores the replies
# against the expected values with ../shared/tools/check_replies.py.
# Usage: scripts/score_samples.sh [build-dir] [reply-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
reply_dir=${2:-/tmp/quillmoor-replies}
samples=$(sed -n 's/^QUILLMOOR_SAMPLES_DIR:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
samples=${samples:-../shared/evtx-samples}
[ -d "$samples" ] || { echo "no $samples"; exit 0; }
rm -rf "$reply_dir"
mkdir -p "$reply_dir"
(cd "$samples" && find . -name '*.evtx' -print0) | while IFS= read -r -d '' rel; do
  rel=${rel#./}
  mkdir -p "$reply_dir/$(dirname "$rel")"
  "$build_dir/quillmoor-open" "$samples/$rel" > "$reply_dir/$rel.json" 2>>"$reply_dir/stderr.log" || true
done
python3 ../shared/tools/check_replies.py "$samples/expected.tsv" EVTX-ATTACK-SAMPLES "$reply_dir"
