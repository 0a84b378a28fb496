#!/usr/bin/env bash
# Whole-program timing of the text outputs: lumire-extract -f srt,vobsub
# (OCR workers beside the decoding) against -f vobsub alone, on the 1080p
# bench clip of bench/cli_vs_ffmpeg.sh (made there if missing), at every
# core. Runs alternate (A B A B ...) so that both see the same machine
# state; prints each run's wall time and peak resident size (/usr/bin/time),
# the medians and the median ratio of the wall times.
#
#   bench/text_vs_vobsub.sh [BUILD_DIR [RUNS]]     (defaults: build/default, 3)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-3}
extract=$build/cli/lumire-extract
[ -x "$extract" ] || { echo "text_vs_vobsub: $extract is not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "text_vs_vobsub: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
clip=$build/bench-data/clip-1080p-2000.mkv
if [ ! -f "$clip" ]; then
  # cli_vs_ffmpeg.sh makes the clip; one run of it is enough for that.
  "$root/bench/cli_vs_ffmpeg.sh" "$build" 1 >/dev/null
fi
out=$build/bench-data/text
settings=(--level 700 --noise 5)

# Prints "SECONDS KILOBYTES" of one run: wall time and peak resident size.
measure() {
  local report=$build/bench-data/text-time.txt
  /usr/bin/time -o "$report" -f '%e %M' "$@" >/dev/null 2>&1 || { echo "text_vs_vobsub: failed: $*" >&2; exit 1; }
  cat "$report"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

a_runs=()
b_runs=()
ratios=()
for ((i = 1; i <= runs; i++)); do
  a=$(measure "$extract" -q "${settings[@]}" -f srt,vobsub -o "$out-a" "$clip")
  b=$(measure "$extract" -q "${settings[@]}" -f vobsub -o "$out-b" "$clip")
  a_runs+=("$a")
  b_runs+=("$b")
  ratios+=("$(awk -v a="${a%% *}" -v b="${b%% *}" 'BEGIN { print a / b }')")
  printf 'run %d: srt,vobsub %s s %s KB   vobsub %s s %s KB\n' "$i" "${a%% *}" "${a##* }" "${b%% *}" "${b##* }"
done
printf 'median wall: srt,vobsub %s s, vobsub %s s; median ratio %s\n' \
  "$(printf '%s\n' "${a_runs[@]}" | awk '{ print $1 }' | median)" \
  "$(printf '%s\n' "${b_runs[@]}" | awk '{ print $1 }' | median)" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
