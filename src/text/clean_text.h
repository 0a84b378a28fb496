// Certain corrections of one line of OCR text: no dictionary, no guessing.
#pragma once

#include <string>

// Returns `line` (UTF-8) with these fixes, and no others:
// - tabs, line breaks and runs of spaces become one space; the ends are trimmed;
// - in a line where most neighbouring characters of CJK writing (Han
//   characters, kana, the ideographic and full-width punctuation) stand
//   apart by a space, those spaces are dropped: Chinese and Japanese put no
//   spaces between words, and an engine that reads one between most of them
//   has split a line of evenly spaced characters. A space between a few of
//   them stays: Chinese subtitles set one for a pause. Hangul is not among
//   them: Korean puts spaces between words;
// - an ASCII , ; : ? ! right after a Han character or kana (or a space
//   after one) is its full-width form (，；：？！), without the spaces around it:
//   Chinese and Japanese set only those, and an engine that reads the ASCII
//   mark has misread the full-width one;
// - a vertical bar read for a capital I becomes I: a bar standing as a word
//   ("|", "|," ...) or beginning a word before a lowercase letter or an
//   apostrophe ("|t's", "|'m");
// - a lone '.', ',', '\'', '`' at either end, and a lone '-' at the end,
//   separated from the text by a space, is dropped as a speck read as a mark.
//   A lone '-' at the start stays: it is the dash that opens a line of dialogue.
// Characters outside ASCII are never changed (full-width punctuation stays
// full-width).
std::string cleanText(const std::string& line);
