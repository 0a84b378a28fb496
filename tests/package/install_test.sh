#!/usr/bin/env bash
# cmake --install into a scratch prefix: the program and its gzipped manual
# page, nothing else of the tree, and the program runs from there.
#   install_test.sh BUILD_DIR VERSION [PPOCR]
# PPOCR ON: the build carries the PP-OCR engine's files, installed in
# lib/lumire-extract/ beside bin/.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
build_dir=$1
version=$2
ppocr=${3:-OFF}

work=$(mktemp -d "${TMPDIR:-/tmp}/lumire-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if ! cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install failed" >&2
  exit 1
fi
installed=$(cd "$prefix" && find . ! -type d | sort)
if [ "$ppocr" = ON ]; then
  expect_eq "installed files" "./bin/lumire-extract
./lib/lumire-extract/ch_PP-OCRv4_rec_infer.onnx
./lib/lumire-extract/libonnxruntime.so.1
./lib/lumire-extract/onnxruntime-LICENSE
./lib/lumire-extract/ppocr-models-LICENSE
./lib/lumire-extract/ppocr_keys_v1.txt
./share/man/man1/lumire-extract.1.gz" "$installed"
else
  expect_eq "installed files" "./bin/lumire-extract
./share/man/man1/lumire-extract.1.gz" "$installed"
fi

[ -x "$prefix/bin/lumire-extract" ] || fail "bin/lumire-extract is not executable"
version_output=$("$prefix/bin/lumire-extract" --version 2>&1) || fail "--version exited with $?"
expect_grep "--version" "^lumire-extract ${version//./\\.}( |$)" "$version_output"

# Compressed as Debian wants it (gzip -n): no file name and no time stamp in
# the header, so the same page always gives the same bytes.
page=$prefix/share/man/man1/lumire-extract.1.gz
gzip -t "$page" || fail "the page is not a valid gzip file"
read -r -a header < <(od -An -tu1 -N8 "$page")
expect_eq "gzip magic" "31 139" "${header[0]} ${header[1]}"
(( header[3] & 8 )) && fail "the gzip header keeps the file name"
expect_eq "gzip time stamp" "0 0 0 0" "${header[4]} ${header[5]} ${header[6]} ${header[7]}"
expect_grep "page title" '^\.TH LUMIRE\\-EXTRACT 1 ' "$(gzip -dc "$page")"

finish
