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
