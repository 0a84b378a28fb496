// UTF-8 as text from outside arrives: file names, OCR results, a user's
// words. The one check of well-formed sequences, for every writer that must
// emit valid UTF-8 (the JSON report, the proofreading page, the web page).
#pragma once

#include <cstddef>
#include <string>

// U+FFFD, which takes the place of each byte that starts no well-formed
// sequence.
constexpr const char* kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at text[at], or 0 where none
// starts (a stray continuation byte, an overlong form, a surrogate, a code
// point beyond U+10FFFF, a sequence cut short by the end).
std::size_t utf8SequenceLength(const std::string& text, std::size_t at);

// Whether the whole text is well-formed UTF-8.
bool isUtf8(const std::string& text);

// The text with U+FFFD for each byte that starts no well-formed sequence.
std::string validUtf8(const std::string& text);
