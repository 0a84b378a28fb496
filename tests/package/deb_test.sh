#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from the build tree
# into a scratch folder, then read with dpkg-deb, checked by lintian, its
# program run and its manual page rendered by man.
#   deb_test.sh BUILD_DIR VERSION [PPOCR]
# PPOCR ON: the build carries the PP-OCR engine's runtime and model.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
build_dir=$1
version=$2
ppocr=${3:-OFF}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumire-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
fi
debs=("$work"/lumire-extract_"$version"-1_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  ls -l "$work" >&2
  echo "FAIL: expected one lumire-extract_${version}-1_ARCH.deb" >&2
  exit 1
fi
deb=${debs[0]}

# Contents: the program, its page and the two files Debian wants in the
# package's doc folder, and the PP-OCR engine's runtime, model and symbols
# with their licences in the program's own library folder (with lintian's
# word on the runtime's libraries); nothing else (no tests, no benchmarks).
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)
if [ "$ppocr" = ON ]; then
  expect_eq "files in the package" "./usr/bin/lumire-extract
./usr/lib/lumire-extract/ch_PP-OCRv4_rec_infer.onnx
./usr/lib/lumire-extract/libonnxruntime.so.1
./usr/lib/lumire-extract/onnxruntime-LICENSE
./usr/lib/lumire-extract/ppocr-models-LICENSE
./usr/lib/lumire-extract/ppocr_keys_v1.txt
./usr/share/doc/lumire-extract/changelog.Debian.gz
./usr/share/doc/lumire-extract/copyright
./usr/share/lintian/overrides/lumire-extract
./usr/share/man/man1/lumire-extract.1.gz" "$files"
else
  expect_eq "files in the package" "./usr/bin/lumire-extract
./usr/share/doc/lumire-extract/changelog.Debian.gz
./usr/share/doc/lumire-extract/copyright
./usr/share/man/man1/lumire-extract.1.gz" "$files"
fi

# Control fields.
info=$(dpkg-deb -I "$deb")
expect_grep "package name" '^ Package: lumire-extract$' "$info"
expect_grep "version" "^ Version: ${version//./\\.}-1$" "$info"
expect_grep "section" '^ Section: video$' "$info"
expect_grep "maintainer" '^ Maintainer: Lumire Extractor maintainers <[^ >]+@[^ >]+>$' "$info"
# The project's own name and address, never those of whoever made the build.
author=$(git -C "$(dirname "$0")" log -1 --format=%ae 2>/dev/null || true)
if [ -n "$author" ] && grep -qF "$author" <<<"$info$(gzip -dc <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/lumire-extract/changelog.Debian.gz))"; then
  fail "the package names the git author $author"
fi
expect_grep "long description" '^  lumire-extract finds the subtitles' "$info"
depends=$(grep '^ Depends:' <<<"$info")
for dependency in 'libavformat[0-9]+' 'libavcodec[0-9]+' 'libavutil[0-9]+' 'libswscale[0-9]+' \
                  'libtesseract5' 'tesseract-ocr-eng' 'libc6'; do
  expect_grep "Depends names $dependency" "[:,] $dependency( \(|,|$)" "$depends"
done

# lintian: warnings are allowed, errors are not.
lintian_output=$(lintian "$deb" 2>&1)
echo "lintian: ${lintian_output:-(nothing)}"
if grep -q '^E:' <<<"$lintian_output"; then
  fail "lintian reports errors"
fi

# The program as installed: stripped, and it runs.
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/lumire-extract
sections=$(readelf -S -W "$program")
for unwanted in .symtab .debug_info .comment; do
  if grep -qF " $unwanted " <<<"$sections"; then
    fail "the packaged program still has its $unwanted section"
  fi
done
version_output=$("$program" --version 2>&1) || fail "lumire-extract --version exited with $?"
expect_grep "--version" "^lumire-extract ${version//./\\.}( |$)" "$version_output"

# The PP-OCR engine's files as the build had them, and the copyright file
# names what they are.
if [ "$ppocr" = ON ]; then
  for file in libonnxruntime.so.1 ch_PP-OCRv4_rec_infer.onnx ppocr_keys_v1.txt; do
    cmp -s "$work/root/usr/lib/lumire-extract/$file" "$build_dir/lib/lumire-extract/$file" ||
      fail "usr/lib/lumire-extract/$file is not the build's"
  done
  copyright=$(cat "$work/root/usr/share/doc/lumire-extract/copyright")
  for name in 'ONNX Runtime' 'MIT License' 'PP-OCRv4' 'Apache License 2.0'; do
    expect_fixed "copyright names $name" "$name" "$copyright"
  done
fi

# The manual page: renders without a warning, and offers every option that
# --help lists, each with the help's own text.
page=$work/root/usr/share/man/man1/lumire-extract.1.gz
help=$("$program" --help) || fail "lumire-extract --help exited with $?"
rendered=$(render "$page" 2>"$work/man.err")
[ -s "$work/man.err" ] && fail "man reports problems: $(cat "$work/man.err")"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS EXAMPLES 'SEE ALSO'; do
  expect_grep "page heading" "^$heading$" "$rendered"
done
if grep -qi '^exit status' <<<"$help"; then
  expect_grep "page heading" '^EXIT STATUS$' "$rendered"
fi
options_section=$(section OPTIONS "$rendered")
options=$(help_options "$help")
[ "$(wc -l <<<"$options")" -ge 10 ] || fail "too few options read from --help: $options"
while read -r option; do
  expect_grep "OPTIONS lists $option" "(^|[^-[:alnum:]])$option([^-[:alnum:]]|$)" "$options_section"
done <<<"$options"
squeezed=$(squeeze "$options_section")
while IFS= read -r line; do
  text=$(sed -E 's/^ +-[^ ]*( [^ ]+)*  +//' <<<"$line")
  [ "$text" != "$line" ] && expect_fixed "OPTIONS has the help's text" "$(squeeze "$text")" "$squeezed"
done < <(grep -E '^ {2,}-' <<<"$help")
expect_grep "SEE ALSO" 'ffmpeg\(1\), mkvmerge\(1\)' "$(section 'SEE ALSO' "$rendered")"
expect_grep "EXAMPLES" '^ +lumire-extract .+' "$(section EXAMPLES "$rendered")"

finish
