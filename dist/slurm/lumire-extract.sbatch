#!/bin/bash
#SBATCH --job-name=lumire-extract
#SBATCH --array=1-1
#SBATCH --cpus-per-task=4
#SBATCH --output=logs/%x-%A_%a.log
#
# One video per array task: task N runs lumire-extract on line N of a list of
# input files and writes its subtitles into OUTDIR/.
#
#   mkdir -p logs
#   sbatch --array=1-$(wc -l < videos.txt) lumire-extract.sbatch videos.txt subs/ [OPTION...]
#
# The list and the output folder may come from the environment instead
# (LUMIRE_LIST, LUMIRE_OUTDIR; sbatch --export=ALL,LUMIRE_LIST=...). Options
# after OUTDIR are passed to lumire-extract before the input, for example
# --level 700 --key 255,255,255. Each task gives lumire-extract the CPUs Slurm
# granted it (--cpus-per-task) as --threads. Blank lines in the list count, so
# line N is always task N; a line beyond the end of the list or an empty line
# fails that task alone.
set -euo pipefail

die() {
  echo "lumire-extract.sbatch: $*" >&2
  exit 2
}

list=${1:-${LUMIRE_LIST:-}}
outdir=${2:-${LUMIRE_OUTDIR:-}}
[ $# -gt 2 ] && shift 2 || shift $#

[ -n "$list" ] || die "no file list given (first argument or LUMIRE_LIST)"
[ -n "$outdir" ] || die "no output folder given (second argument or LUMIRE_OUTDIR)"
[ -r "$list" ] || die "$list: file list not found or not readable"
task=${SLURM_ARRAY_TASK_ID:-}
[[ "$task" =~ ^[1-9][0-9]*$ ]] || die "SLURM_ARRAY_TASK_ID is '${task}', not a line number from 1 (submit with sbatch --array=1-N)"

lines=$(wc -l <"$list")
# A last line without a line end is a line too.
[ -n "$(tail -c 1 "$list")" ] && lines=$((lines + 1))
[ "$task" -le "$lines" ] || die "task $task: $list has only $lines lines"
input=$(sed -n "${task}{p;q}" "$list")
input=${input%$'\r'}
[ -n "$input" ] || die "task $task: line $task of $list is empty"

mkdir -p -- "$outdir"
echo "lumire-extract.sbatch: task $task: $input -> ${outdir%/}/" >&2
exec lumire-extract --threads "${SLURM_CPUS_PER_TASK:-0}" "$@" -o "${outdir%/}/" "$input"
