#!/usr/bin/env bash
# Whole-program timing of the text outputs: lumire-extract -f srt,vobsub
# (OCR workers beside the decoding) against -f vobsub alone, on the 1080p
# bench clip of bench/cli_vs_ffmpeg.sh (made there if missing), at every
# core, runs alternating A B A B through farm-bench; prints its report and
# the median ratio of the wall times.
#
#   bench/text_vs_vobsub.sh [BUILD_DIR [RUNS]]     (defaults: build/default, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-3}
extract=$build/cli/lumire-extract
[ -x "$extract" ] || { echo "text_vs_vobsub: $extract is not built" >&2; exit 1; }
command -v farm-bench >/dev/null || { echo "text_vs_vobsub: farm-bench is not on PATH" >&2; exit 1; }
clip=$build/bench-data/clip-1080p-2000.mkv
if [ ! -f "$clip" ]; then
  # cli_vs_ffmpeg.sh makes the clip; one run of it is enough for that.
  "$root/bench/cli_vs_ffmpeg.sh" "$build" 1 >/dev/null
fi
out=$build/bench-data/text
settings=(--level 700 --noise 5)
farm-bench -n "$runs" --timeout 600 \
  --vs "$extract -q ${settings[*]} -f vobsub -o $out-b $clip" \
  -- "$extract" -q "${settings[@]}" -f srt,vobsub -o "$out-a" "$clip"
