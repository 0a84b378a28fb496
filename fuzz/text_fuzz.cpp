// Picture preparation for OCR, line slant, the character cells of a line and
// two readings of it made one, text cleaning and the subtitle writers on
// random pictures, crop boxes, readings and text. The first bytes choose
// the frame size, the crop box and the page settings; the rest fill the
// picture's pixel classes (as runs, so that lettering-like strokes occur)
// and then serve as OCR text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/clean_text.h"
#include "text/page.h"
#include "text/slant.h"
#include "text/subtitle_writers.h"
#include "text/two_readings.h"

namespace {

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t byte() { return at < size ? data[at++] : 0; }
  int32_t int16() {
    const int32_t low = byte();
    return static_cast<int16_t>(low | byte() << 8);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const int32_t width = in.byte() % 2 ? 1 + in.byte() * 33 % 8192 : 1 + in.byte() % 160;
  const int32_t height = 1 + in.byte() % 96;
  const CropBox box{in.int16(), in.int16(), in.int16(), in.int16()};
  PageSettings settings;
  settings.lineHeight = in.byte();
  settings.margin = in.byte() % 40;
  settings.antialiasShade = in.byte();
  settings.splitLines = in.byte() % 2 == 0;
  settings.lowerCentredMarks = in.byte() % 2 == 0;

  const Pixel32 classes[] = {Background, Emphasis, Font, Antialias};
  std::vector<Pixel32> picture(static_cast<size_t>(width) * height, Background);
  size_t filled = 0;
  while (filled < picture.size() && in.at < in.size) {
    const uint8_t run = in.byte();
    const size_t length = 1 + (run >> 2);
    for (size_t i = 0; i < length && filled < picture.size(); ++i) picture[filled++] = classes[run & 3];
  }

  std::vector<Cue> cues;
  for (const LinePicture& line : prepareLines(picture.data(), width, height, box, settings)) {
    if (line.page.pixels.size() != static_cast<size_t>(line.page.width) * line.page.height) __builtin_trap();
    if (line.box.empty() || line.box.left < 0 || line.box.right >= width || line.box.top < 0 ||
        line.box.bottom >= height) {
      __builtin_trap();
    }
    // Two readings of the page: symbols at columns the input gives, some
    // Han characters, a full-width mark, an ASCII comma and letter, a space.
    static const char* const kSymbols[] = {"\xE5\xB1\xB1", "\xE6\xB2\xB3", "\xE7\x9B\xA1", "\xEF\xBC\x8C",
                                           ",", "A", " ", "\xE3\x80\x82"};
    OcrLine readings[2];
    for (OcrLine& reading : readings) {
      const int32_t count = in.byte() % 24;
      for (int32_t k = 0; k < count; ++k) {
        OcrSymbol symbol;
        symbol.text = kSymbols[in.byte() % 8];
        symbol.confidence = in.byte() % 101;
        symbol.left = in.int16();
        symbol.right = symbol.left + in.byte() % 64;
        reading.text += symbol.text;
        reading.symbols.push_back(symbol);
      }
    }
    const CellGrid grid = cellGridOf(readings[0].symbols, inkExtentOf(line.page));
    if (grid.found && (grid.cellOf.size() != readings[0].symbols.size() ||
                       grid.emptyBefore.size() != readings[0].symbols.size() + 1 || grid.pitch <= 0)) {
      __builtin_trap();
    }
    const OcrLine merged = mergeReadings(readings[0], line.page, readings[1], line.page,
                                         [](const std::string& c) { return c != kSymbols[2]; });
    std::string joined;
    for (const OcrSymbol& symbol : merged.symbols) joined += symbol.text;
    if (!readings[0].symbols.empty() && joined != merged.text) __builtin_trap();
    if (merged.confidence < 0 || merged.confidence > 100) __builtin_trap();
    const double slant = estimateSlant(picture.data(), width, height, line.box);
    Cue cue;
    cue.startMs = in.int16() * 1000;
    cue.endMs = cue.startMs + in.byte();
    cue.lines.push_back({std::string(), isItalicSlant(slant)});
    cue.box = line.box;
    cue.letteringHeight = line.inkHeight;
    cue.frameWidth = width;
    cue.frameHeight = height;
    cues.push_back(cue);
  }

  const std::string text(reinterpret_cast<const char*>(data + in.at), size - in.at);
  const std::string clean = cleanText(text);
  if (cleanText(clean) != clean) __builtin_trap();  // the fixes are settled in one pass
  if (cues.empty()) {
    cues.emplace_back();
    cues.back().lines.emplace_back();
  }
  for (Cue& cue : cues) cue.lines.front().text = clean;
  std::string out;
  writeSrt(cues, out);
  writeWebVtt(cues, out);
  writeAss(cues, width, height, out);
  return 0;
}
