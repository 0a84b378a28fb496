// Simplified Chinese characters written in their Traditional forms, through
// OpenCC (Debian's libopencc, a general conversion library of Chinese text)
// with its Taiwan-standard tables (its phrase and character tables and the
// variants Taiwan writes). PP-OCR's model holds mostly Simplified forms: a
// line of Traditional lettering that it reads partly in Simplified forms is
// written as the video wrote it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "text/recognise.h"

class TraditionalForms {
 public:
  TraditionalForms();
  ~TraditionalForms();
  TraditionalForms(const TraditionalForms&) = delete;
  TraditionalForms& operator=(const TraditionalForms&) = delete;

  // Whether the conversion table loaded; when not, `error()` says why and
  // text is left as it is.
  bool ready() const;
  const std::string& error() const;

  // `text` (UTF-8) in Traditional forms: the line is turned into Simplified
  // forms and back as a whole (the phrase tables see its words whatever
  // forms it mixes: 萬里長征 stays, 长风 becomes 長風), and each character
  // takes the form it has there, but for the Traditional forms the text
  // holds already, which stay as they are (鐘 is not made 鍾). Without the
  // tables the text is left as it is.
  std::string convert(const std::string& text) const;

  // A reading in Traditional forms: each symbol converted so, in the
  // context of the whole line, and the text made of them.
  OcrLine convert(const OcrLine& line) const;

 private:
  std::vector<std::string> convertCharacters(const std::vector<std::string>& characters) const;
  struct Table;
  std::unique_ptr<Table> table_;
};
