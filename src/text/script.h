// Which writing system a video's subtitles are in, from the text an OCR
// engine read from the first of them: Han characters against Latin letters,
// and among the Han characters the forms only Simplified or only
// Traditional Chinese writes.
#pragma once

#include <cstdint>
#include <string>

struct ScriptCount {
  int32_t han = 0;          // CJK ideographs
  int32_t simplified = 0;   // of them, forms Traditional Chinese writes otherwise (们, 这, 说 ...)
  int32_t traditional = 0;  // of them, forms Simplified Chinese writes otherwise (們, 這, 說 ...)
  int32_t kana = 0;         // hiragana and katakana
  int32_t hangul = 0;       // Korean syllables and letters
  int32_t latin = 0;        // Latin letters, ASCII and accented
};

// Adds the characters of `text` (UTF-8) to `count`; bytes that are not
// UTF-8 count as nothing.
void countScript(const std::string& text, ScriptCount& count);

// Enough read to decide: a few words' worth of letters or characters, and
// for Chinese text a few of the forms only one of its writings uses (or a
// long stretch of Han characters without them).
bool scriptDecided(const ScriptCount& count);

// The language code (Tesseract's) for text counted so: "chi_tra" when Han
// characters make up the text (one counts as much as a short word of
// letters) and Traditional forms are among them, at least half as many as
// the Simplified ones (the reader of the text reads Traditional lettering
// partly in Simplified forms, never Simplified lettering in Traditional ones),
// "chi_sim" for other Han text, "jpn" or "kor" when kana or hangul make up a
// good part of it, "eng" for Latin letters and for text with nothing to go by.
std::string languageOfScript(const ScriptCount& count);
