// Certain corrections of one line of OCR text: no dictionary, no guessing.
#pragma once

#include <string>

// Returns `line` (UTF-8) with these fixes, and no others:
// - tabs, line breaks and runs of spaces become one space; the ends are trimmed;
// - a vertical bar read for a capital I becomes I: a bar standing as a word
//   ("|", "|," ...) or beginning a word before a lowercase letter or an
//   apostrophe ("|t's", "|'m");
// - a lone '.', ',', '\'', '`' at either end, and a lone '-' at the end,
//   separated from the text by a space, is dropped as a speck read as a mark.
//   A lone '-' at the start stays: it is the dash that opens a line of dialogue.
// Bytes outside ASCII are never changed.
std::string cleanText(const std::string& line);
