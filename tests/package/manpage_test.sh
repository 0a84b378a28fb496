#!/usr/bin/env bash
# The manual page generator on help texts of the shapes it must read: option
# lines at two and at six spaces, text wrapped onto continuation lines (one
# of them starting with a dash), an option with its text on the next line,
# groups under headings, roff's special characters, an exit status table;
# and the ways it must refuse a help text.
#   manpage_test.sh SOURCE_DIR
set -uo pipefail
. "$(dirname "$0")/lib.sh"
source_dir=$1
generator=$source_dir/scripts/make-manpage
fixtures=$source_dir/tests/package

work=$(mktemp -d "${TMPDIR:-/tmp}/lumire-man.XXXXXX")
trap 'rm -rf "$work"' EXIT

# fake_program NAME HELP_FILE [STATUS]: a stand-in for lumire-extract that
# prints HELP_FILE for --help and a version line, and exits with STATUS.
fake_program() {
  cat >"$work/$1" <<SCRIPT
#!/bin/sh
case "\$1" in
  --help) cat '$2' ;;
  --version) echo 'lumire-extract 9.8.7 (test)' ;;
esac
exit ${3:-0}
SCRIPT
  chmod +x "$work/$1"
}

cat >"$work/README.md" <<'MD'
# Project

## lumire-extract

    lumire-extract [options] INPUT

Run it on a film. Typical use:

    lumire-extract -o out/film film.mkv

writes `out/film.idx`.

## Other

    lumire-extract --not-an-example
MD

# --- a help text of every shape ----------------------------------------------
fake_program wrapped "$fixtures/wrapped-help.txt"
"$generator" --output "$work/wrapped.1" --summary "test page" --date 2000-01-02 \
  --readme "$work/README.md" -- "$work/wrapped" || fail "generator exited with $?"
roff=$(cat "$work/wrapped.1")
rendered=$(render "$work/wrapped.1" 2>"$work/man.err")
[ -s "$work/man.err" ] && fail "man reports problems: $(cat "$work/man.err")"

expect_grep "title line" '^\.TH LUMIRE\\-EXTRACT 1 "2000-01-02" "lumire\\-extract 9\.8\.7"' "$roff"
expect_grep "NAME" '^ +lumire-extract - test page$' "$(section NAME "$rendered")"
synopsis=$(section SYNOPSIS "$rendered")
expect_grep "SYNOPSIS, first form" '^ +lumire-extract \[options\] INPUT\.\.\.$' "$synopsis"
expect_grep "SYNOPSIS, second form" '^ +lumire-extract --print-config \[options\]$' "$synopsis"
expect_grep "DESCRIPTION" 'Finds the subtitles burnt into the pictures of a video\.' "$(section DESCRIPTION "$rendered")"

options=$(section OPTIONS "$rendered")
# Each case: what the rendered OPTIONS section must hold, as a line.
while IFS='|' read -r what pattern; do
  expect_grep "$what" "$pattern" "$options"
done <<'CASES'
group heading|^   Output$
second group heading|^   Detection$
short and long name|^ +-o, --output BASE$
continuation joined to its option|^ +base path of the output files, wrapped onto a second line as a long text is$
text only on the next line|^ +--a-very-long-option-name-with-a-value=VALUE$
its text|^ +text that starts on the next line only$
continuation starting with a dash|^ +at most N subtitles; -1 means no limit$
backslash and quotes kept|^ +uses a \\ backslash and 'quotes'$
note after the options, leading dot kept|^ +\.idx and \.sub files are written side by side\.$
CASES
option_items=$(awk '/^\.SH/ { inside = ($0 == ".SH OPTIONS") } inside && /^\.TP$/' <<<"$roff" | wc -l)
expect_eq "options in the page (.TP items)" 5 "$option_items"
status=$(section 'EXIT STATUS' "$rendered")
expect_grep "exit status 0" '^ +0 +done$' "$status"
expect_grep "exit status 130" '^ +130 +stopped by SIGINT$' "$status"
examples=$(section EXAMPLES "$rendered")
expect_grep "example's introduction" '^ +Typical use:$' "$examples"
expect_grep "example command" '^ +lumire-extract -o out/film film\.mkv$' "$examples"
expect_grep "example's last words" '^ +writes out/film\.idx\.$' "$examples"
if grep -q 'not-an-example\|\[options\] INPUT$' <<<"$examples"; then
  fail "EXAMPLES takes a block from outside the section or the synopsis: $examples"
fi
# Every hyphen in the text is roff's \- (a minus that man prints as '-' and
# that never breaks a line); a bare '-' would be a hyphen.
bare=$(grep -v '^\.' <<<"$roff" | grep -E '(^|[^\\])-' || true)
[ -z "$bare" ] || fail "unescaped hyphens in: $bare"

# --- help texts it must refuse ------------------------------------------------
printf 'lumire-extract: a tool\n\nOptions:\n  -h, --help  help\n' >"$work/no-usage.txt"
printf 'Usage: lumire-extract INPUT\nFinds subtitles.\n' >"$work/no-options.txt"
printf 'Usage: lumire-extract INPUT\n\nOptions:\n  -h, --help  help\nstray line\n' >"$work/stray.txt"
fake_program no-usage "$work/no-usage.txt"
fake_program no-options "$work/no-options.txt"
fake_program stray "$work/stray.txt"
fake_program failing "$fixtures/wrapped-help.txt" 3
while IFS='|' read -r program message; do
  echo "an earlier page" >"$work/kept.1"
  if "$generator" --output "$work/kept.1" -- "$work/$program" 2>"$work/error.txt"; then
    fail "$program: the generator accepted it"
  fi
  expect_fixed "$program: message" "$message" "$(cat "$work/error.txt")"
  expect_eq "$program: the earlier page is kept" "an earlier page" "$(cat "$work/kept.1")"
done <<'CASES'
no-usage|does not begin with a 'Usage:' line
no-options|lists no options
stray|cannot read this line of the option list: 'stray line'
failing|exited with status 3
CASES
if "$generator" --output "$work/x.1" -- "$work/missing-program" 2>"$work/error.txt"; then
  fail "the generator ran a program that does not exist"
fi
expect_fixed "missing program: message" "cannot run" "$(cat "$work/error.txt")"

finish
