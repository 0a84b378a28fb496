#!/usr/bin/env bash
# The Slurm array-job script, run as one array task on this machine with a
# stand-in lumire-extract on PATH that records its arguments.
#   sbatch_test.sh SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/lib.sh"
script=$1/dist/slurm/lumire-extract.sbatch

work=$(mktemp -d "${TMPDIR:-/tmp}/lumire-sbatch.XXXXXX")
trap 'rm -rf "$work"' EXIT

bash -n "$script" || fail "bash -n finds a syntax error"

# sbatch reads #SBATCH lines only up to the first command of the script.
directives=$(awk '/^#SBATCH/ { print; next } /^#/ || /^$/ { next } { exit }' "$script")
for option in --array= --cpus-per-task= --output=; do
  expect_grep "#SBATCH $option before the first command" "^#SBATCH $option" "$directives"
done

mkdir "$work/bin"
cat >"$work/bin/lumire-extract" <<'STUB'
#!/bin/sh
printf '%s\n' "$@" >"$STUB_ARGS"
exit "${STUB_STATUS:-0}"
STUB
chmod +x "$work/bin/lumire-extract"
printf '%s\n' /videos/one.mkv '/videos/two with spaces.mkv' '' >"$work/list.txt"
printf '/videos/last-without-line-end.mkv' >>"$work/list.txt"

# run_task TASK_ID [ARG...]: the script as array task TASK_ID; its exit status.
run_task() {
  local task=$1
  shift
  rm -f "$work/args"
  (cd "$work" && env PATH="$work/bin:$PATH" STUB_ARGS="$work/args" SLURM_ARRAY_TASK_ID="$task" \
     SLURM_CPUS_PER_TASK=3 bash "$script" "$@") 2>"$work/stderr"
}

# Each case: task id | list and output folder as arguments (args) or in the
# environment (env) | the arguments lumire-extract must get, joined by '|'.
while IFS=';' read -r task how expected; do
  if [ "$how" = env ]; then
    LUMIRE_LIST=$work/list.txt LUMIRE_OUTDIR=$work/out run_task "$task"
  else
    run_task "$task" "$work/list.txt" "$work/out/" --level 700
  fi
  status=$?
  expect_eq "task $task ($how): exit status" 0 "$status"
  expected=${expected//OUT/$work/out}
  expect_eq "task $task ($how): arguments" "$expected" "$(paste -sd'|' "$work/args" 2>/dev/null)"
  [ -d "$work/out" ] || fail "task $task ($how): the output folder was not made"
  rm -rf "$work/out"
done <<'CASES'
1;args;--threads|3|--level|700|-o|OUT/|/videos/one.mkv
2;args;--threads|3|--level|700|-o|OUT/|/videos/two with spaces.mkv
4;env;--threads|3|-o|OUT/|/videos/last-without-line-end.mkv
CASES

# Tasks that must fail without running lumire-extract.
while IFS=';' read -r task message; do
  run_task "$task" "$work/list.txt" "$work/out"
  status=$?
  [ "$status" -ne 0 ] || fail "task '$task': exit status 0"
  [ -e "$work/args" ] && fail "task '$task': lumire-extract was run"
  expect_fixed "task '$task': message" "$message" "$(cat "$work/stderr")"
done <<'CASES'
3;line 3 of
5;has only 4 lines
0;not a line number
x1;not a line number
CASES
run_task 1 "$work/missing.txt" "$work/out"
[ $? -ne 0 ] || fail "a missing list: exit status 0"
expect_fixed "a missing list: message" "file list not found" "$(cat "$work/stderr")"
run_task 1
[ $? -ne 0 ] || fail "no list: exit status 0"
expect_fixed "no list: message" "no file list given" "$(cat "$work/stderr")"

# The task fails when lumire-extract fails.
STUB_STATUS=1 run_task 1 "$work/list.txt" "$work/out"
expect_eq "lumire-extract's failure is the task's" 1 "$?"

finish
