# Small checks for the package tests: each failed check is counted and
# reported, and finish exits non-zero when any failed.
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [ "$2" == "$3" ] || fail "$1: expected [$2], got [$3]"
}

# expect_grep WHAT PATTERN TEXT: TEXT has a line matching the extended regex.
expect_grep() {
  grep -qE -- "$2" <<<"$3" || fail "$1: no line matches /$2/ in:"$'\n'"$3"
}

# expect_fixed WHAT STRING TEXT: TEXT contains STRING literally.
expect_fixed() {
  grep -qF -- "$2" <<<"$3" || fail "$1: [$2] not found in:"$'\n'"$3"
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}

# help_options HELP: every option name that an option line of HELP offers
# (a line of two or more spaces and a dash; the names come before the first
# gap of two spaces), one a line.
help_options() {
  grep -E '^ {2,}-' <<<"$1" | sed -E 's/^ +//; s/ {2,}.*$//' |
    grep -oE -- '(^|[ ,])--?[A-Za-z0-9][-A-Za-z0-9]*' | sed -E 's/^[ ,]//'
}

# section NAME TEXT: the lines of a rendered manual page from heading NAME to
# the next heading.
section() {
  awk -v name="$1" '/^[^ ]/ { inside = ($0 == name); next } inside' <<<"$2"
}

# render PAGE: the page as man shows it, wide enough that no line of ours wraps.
render() {
  LC_ALL=C.UTF-8 MANWIDTH=250 MAN_KEEP_FORMATTING= man -l "$1"
}

# squeeze TEXT: all white space as single spaces, to compare reflowed text.
squeeze() {
  tr -s ' \n\t' '   ' <<<"$1"
}
