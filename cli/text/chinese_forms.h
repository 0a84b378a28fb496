// Simplified Chinese characters written in their Traditional forms, through
// OpenCC (Debian's libopencc, a general conversion library of Chinese text)
// with its Taiwan-standard table (s2tw: its phrase and character tables,
// then the variants Taiwan writes). PP-OCR's model holds mostly Simplified
// forms: a line of Traditional lettering that it reads partly in Simplified
// forms is written as the video wrote it.
#pragma once

#include <memory>
#include <string>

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

  // `text` (UTF-8) in Traditional forms. Characters that are not Simplified
  // forms are left as they are.
  std::string convert(const std::string& text) const;

  // A reading in Traditional forms: its text converted as a whole (the
  // phrase tables see the words), and each symbol given its converted form
  // when the conversion keeps one character for each; else symbol by symbol.
  OcrLine convert(const OcrLine& line) const;

 private:
  struct Table;
  std::unique_ptr<Table> table_;
};
