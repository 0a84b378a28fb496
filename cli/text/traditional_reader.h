// Traditional Chinese as lumire-extract reads it with PP-OCR: the model's
// reading written in Traditional forms (text/chinese_forms.h) and, when
// Tesseract's chi_tra reads beside it, the two readings of each line made one
// (text/two_readings.h): the model lacks many Traditional forms and leaves
// them out or reads another character for them, Tesseract's chi_tra knows
// them.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "text/chinese_forms.h"
#include "text/page.h"
#include "text/ppocr_engine.h"
#include "text/recognise.h"

// The pages PP-OCR reads Traditional Chinese from: its own pages
// (ppocrPageSettings) with the marks that Traditional fonts set in the
// middle of their cell moved to the foot of the line.
const PageSettings& ppocrTraditionalPageSettings();

// The pages Tesseract's chi_tra reads beside PP-OCR: `pages` (Tesseract's
// own pages: their paper, margin and scaler) with each line's lettering
// scaled to the height chi_tra reads best (measured, see
// traditional_reader.cpp).
PageSettings traditionalSecondPageSettings(const PageSettings& pages);

class TraditionalChineseReader : public LineReader {
 public:
  // `second` (may be null: PP-OCR alone) reads the pages made with
  // `secondPages`; it must outlive the reader.
  TraditionalChineseReader(std::shared_ptr<const PpOcrModel> model, LineReader* second,
                           const PageSettings& secondPages);

  // Whether the conversion table loaded (else the text stays as read).
  const TraditionalForms& forms() const { return forms_; }

  const PageSettings* secondPage() const override { return second_ != nullptr ? &secondPages_ : nullptr; }
  OcrLine read(const GreyPicture& page) override;
  OcrLine read(const GreyPicture& page, const GreyPicture& second) override;

 private:
  std::shared_ptr<const PpOcrModel> model_;
  LineReader* second_;
  PageSettings secondPages_;
  TraditionalForms forms_;
  std::unordered_set<std::string> alphabet_;  // the model's symbols
};
