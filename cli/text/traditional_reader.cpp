#include "text/traditional_reader.h"

#include "text/two_readings.h"

const PageSettings& ppocrTraditionalPageSettings() {
  static const PageSettings settings = [] {
    PageSettings s = ppocrPageSettings();
    s.lowerCentredMarks = true;
    return s;
  }();
  return settings;
}

PageSettings traditionalSecondPageSettings(const PageSettings& pages) {
  PageSettings s = pages;
  // Measured on the seven Traditional Chinese accuracy videos (Noto Sans,
  // Serif and AR PL UKai, 480p to 1080p, CRF 18-28) with no options:
  // character error rate over the seven with the line's lettering scaled to
  // 32 / 36 / 38 / 40 / 42 / 44 / 48 / 56 / 72 rows: 2.8 / 2.8 / 2.9 / 3.0 /
  // 2.6 / 2.9 / 3.3 / 3.7 / 3.6 %. At 56 rows (the Latin scripts' pages)
  // chi_tra misreads the first character of many lines; at 42 no video
  // reads worse than at 56 and five read better. Margins of 8 and 18 read
  // worse than 12 at 42 rows.
  s.lineHeight = 42;
  return s;
}

TraditionalChineseReader::TraditionalChineseReader(std::shared_ptr<const PpOcrModel> model, LineReader* second,
                                                   const PageSettings& secondPages)
    : model_(std::move(model)), second_(second), secondPages_(secondPages) {
  if (model_) alphabet_.insert(model_->symbols().begin(), model_->symbols().end());
}

OcrLine TraditionalChineseReader::read(const GreyPicture& page) {
  if (!model_) return OcrLine();
  return forms_.convert(model_->read(page));
}

OcrLine TraditionalChineseReader::read(const GreyPicture& page, const GreyPicture& second) {
  const OcrLine first = read(page);
  if (second_ == nullptr) return first;
  const OcrLine other = second_->read(second);
  return mergeReadings(first, page, other, second,
                       [&](const std::string& character) { return alphabet_.count(character) != 0; });
}
