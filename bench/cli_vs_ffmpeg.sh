#!/usr/bin/env bash
# Whole-program timing: lumire-extract against ffmpeg decoding the same file
# to BGRA into nothing, on a 1920x1080 H.264 clip of 2000 frames with burnt-in
# subtitles, once with 2 threads and once with a thread per core:
#
#   lumire-extract -q --threads N -o OUT CLIP            (MODE default: scan and stroke tracker)
#   lumire-extract -q --threads N --detector filter --level 700 --noise 5 -o OUT CLIP   (MODE filter)
#   ffmpeg -v error -threads N -i CLIP -pix_fmt bgra -f null -
#
# Runs alternate (A B A B ...) so that both see the same machine state; the
# medians of the wall times and of the peak resident sizes and the ratios are
# printed. A run of `ffmpeg -threads N -i CLIP -f null -` (decoding only, no
# BGRA picture) gives the decoder's own peak resident size for comparison.
#
#   bench/cli_vs_ffmpeg.sh [BUILD_DIR [RUNS [MODE]]]     (defaults: build/default, 5, default)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
runs=${2:-5}
mode=${3:-default}
case $mode in
  default) settings=() ;;
  filter) settings=(--detector filter --level 700 --noise 5) ;;
  *) echo "cli_vs_ffmpeg: MODE is default or filter" >&2; exit 2 ;;
esac
extract=$build/cli/lumire-extract
[ -x "$extract" ] || { echo "cli_vs_ffmpeg: $extract is not built" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "cli_vs_ffmpeg: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

work=$build/bench-data
mkdir -p "$work"
clip=$work/clip-1080p-2000.mkv
if [ ! -f "$clip" ]; then
  # The sample's subtitles twice over, the second time 40 s later, so that
  # subtitles come and go over the whole clip.
  awk 'BEGIN { RS = ""; FS = "\n" }
       function later(t, ms,  a) {
         split(t, a, /[:,]/); ms += ((a[1] * 60 + a[2]) * 60 + a[3]) * 1000 + a[4]
         return sprintf("%02d:%02d:%02d,%03d", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000)
       }
       { cue[NR] = $0 }
       END {
         n = 0
         for (round = 0; round < 2; round++)
           for (i = 1; i <= NR; i++) {
             lines = split(cue[i], line, "\n"); split(line[2], span, " --> ")
             printf "%d\n%s --> %s\n", ++n, later(span[1], round * 40000), later(span[2], round * 40000)
             for (j = 3; j <= lines; j++) print line[j]
             print ""
           }
       }' "$root/samples/sample.srt" >"$work/clip-1080p-2000.srt"
  echo "cli_vs_ffmpeg: making $clip (1920x1080, 25 fps, 80 s = 2000 frames)" >&2
  "$root/samples/make-sample" --srt "$work/clip-1080p-2000.srt" --size 1920x1080 --duration 80 --output "$clip" >&2
fi
frames=$(ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_read_packets -of csv=p=0 "$clip")
codec=$(ffprobe -v error -select_streams v -show_entries stream=codec_name,width,height -of csv=p=0 "$clip")
out=$work/out

# Prints "SECONDS KILOBYTES" of one run: wall time and peak resident size.
measure() {
  local report=$work/time.txt
  /usr/bin/time -o "$report" -f '%e %M' "$@" >/dev/null 2>&1 || { echo "cli_vs_ffmpeg: failed: $*" >&2; exit 1; }
  cat "$report"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column() { awk -v c="$1" '{ print $c }'; }

cores=$(nproc)
printf 'clip: %s (%s), %s frames, %s runs each, alternating; %s cores\n' "$clip" "$codec" "$frames" "$runs" "$cores"
for threads in 2 "$cores"; do
  a_runs=()
  b_runs=()
  for ((i = 1; i <= runs; i++)); do
    a_runs+=("$(measure "$extract" -q --threads "$threads" "${settings[@]}" -o "$out" "$clip")")
    b_runs+=("$(measure ffmpeg -v error -threads "$threads" -i "$clip" -pix_fmt bgra -f null -)")
  done
  decoding=$(measure ffmpeg -v error -threads "$threads" -i "$clip" -f null -)

  a=$(printf '%s\n' "${a_runs[@]}" | column 1 | median)
  b=$(printf '%s\n' "${b_runs[@]}" | column 1 | median)
  a_kb=$(printf '%s\n' "${a_runs[@]}" | column 2 | median)
  b_kb=$(printf '%s\n' "${b_runs[@]}" | column 2 | median)
  d_kb=$(echo "$decoding" | column 2)
  printf '\nthreads %s\n' "$threads"
  printf '  lumire-extract --threads %-3s             median %7.2f s %7.1f fps  max RSS %7.1f MB  times: %s\n' \
    "$threads" "$a" "$(awk -v f="$frames" -v t="$a" 'BEGIN { print f / t }')" "$(awk -v k="$a_kb" 'BEGIN { print k * 1024 / 1e6 }')" \
    "$(printf '%s\n' "${a_runs[@]}" | column 1 | tr '\n' ' ')"
  printf '  ffmpeg -threads %-3s -pix_fmt bgra        median %7.2f s %7.1f fps  max RSS %7.1f MB  times: %s\n' \
    "$threads" "$b" "$(awk -v f="$frames" -v t="$b" 'BEGIN { print f / t }')" "$(awk -v k="$b_kb" 'BEGIN { print k * 1024 / 1e6 }')" \
    "$(printf '%s\n' "${b_runs[@]}" | column 1 | tr '\n' ' ')"
  printf '  ffmpeg -threads %-3s (decoding only)                              max RSS %7.1f MB\n' \
    "$threads" "$(awk -v k="$d_kb" 'BEGIN { print k * 1024 / 1e6 }')"
  printf '  ratio lumire-extract / ffmpeg, threads %s: %.2f   (resident size above decoding only: %.1f MB = %.2f frames of %.1f MB)\n' \
    "$threads" "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')" \
    "$(awk -v a="$a_kb" -v d="$d_kb" 'BEGIN { print (a - d) * 1024 / 1e6 }')" \
    "$(awk -v a="$a_kb" -v d="$d_kb" -v f="$codec" 'BEGIN { split(f, s, ","); print (a - d) * 1024 / (s[2] * s[3] * 4) }')" \
    "$(awk -v f="$codec" 'BEGIN { split(f, s, ","); print s[2] * s[3] * 4 / 1e6 }')"
done
