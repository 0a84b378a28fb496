#!/usr/bin/env bash
# Whole-program timing: lumire-extract against ffmpeg decoding the same file
# to BGRA into nothing, on a 1920x1080 H.264 clip of 1200 frames with burnt-in
# subtitles. Runs alternate (A B A B ...) so that both see the same machine
# state; the medians and their ratio are printed.
#
#   bench/cli_vs_ffmpeg.sh [BUILD_DIR [RUNS]]     (defaults: build/default, 5)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-5}
extract=$build/cli/lumire-extract
[ -x "$extract" ] || { echo "cli_vs_ffmpeg: $extract is not built" >&2; exit 1; }

work=$build/bench-data
mkdir -p "$work"
clip=$work/clip-1080p.mkv
if [ ! -f "$clip" ]; then
  echo "cli_vs_ffmpeg: making $clip (1920x1080, 25 fps, 48 s = 1200 frames)" >&2
  "$root/samples/make-sample" --size 1920x1080 --duration 48 --output "$clip" >&2
fi
frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
codec=$(ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 "$clip")
out=$work/out

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }' 
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

a_times=()
b_times=()
for ((i = 1; i <= runs; i++)); do
  a_times+=("$(seconds "$extract" -q --level 700 --noise 5 -o "$out" "$clip")")
  b_times+=("$(seconds ffmpeg -v error -i "$clip" -pix_fmt bgra -f null -)")
done

a=$(printf '%s\n' "${a_times[@]}" | median)
b=$(printf '%s\n' "${b_times[@]}" | median)
printf 'clip: %s (%s), %s frames, %s runs each, alternating\n' "$clip" "$codec" "$frames" "$runs"
printf '  lumire-extract                   median %7.3f s  %7.1f fps   runs: %s\n' "$a" "$(awk -v f="$frames" -v t="$a" 'BEGIN { print f / t }')" "${a_times[*]}"
printf '  ffmpeg -pix_fmt bgra -f null -   median %7.3f s  %7.1f fps   runs: %s\n' "$b" "$(awk -v f="$frames" -v t="$b" 'BEGIN { print f / t }')" "${b_times[*]}"
printf 'ratio lumire-extract / ffmpeg: %.2f\n' "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')"
