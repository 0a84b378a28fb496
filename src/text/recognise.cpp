#include "text/recognise.h"

#include <algorithm>

#include "text/clean_text.h"
#include "text/slant.h"

OcrResult recognise(LineReader& reader, const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                    const PageSettings& settings) {
  OcrResult result;
  for (const LinePicture& line : prepareLines(picture, width, height, box, settings)) {
    const OcrLine read = reader.read(line.page);
    RecognisedLine recognised;
    recognised.text = cleanText(read.text);
    if (recognised.text.empty()) continue;
    recognised.confidence = std::clamp<int32_t>(read.confidence, 0, 100);
    recognised.box = line.box;
    recognised.slant = estimateSlant(picture, width, height, line.box);
    recognised.italic = isItalicSlant(recognised.slant);
    result.lines.push_back(std::move(recognised));
  }
  if (result.lines.empty()) return result;
  result.box = result.lines.front().box;
  result.confidence = 100;
  for (const RecognisedLine& line : result.lines) {
    result.box.left = std::min(result.box.left, line.box.left);
    result.box.top = std::min(result.box.top, line.box.top);
    result.box.right = std::max(result.box.right, line.box.right);
    result.box.bottom = std::max(result.box.bottom, line.box.bottom);
    result.letteringHeight = std::max(result.letteringHeight, line.box.height());
    result.confidence = std::min(result.confidence, line.confidence);
  }
  result.top = static_cast<int64_t>(result.box.top) + result.box.bottom < height;
  return result;
}

Cue cueOf(const DecidedSubtitle& subtitle, const OcrResult& result) {
  Cue cue;
  cue.startMs = subtitle.startTimeMs;
  cue.endMs = subtitle.endTimeMs;
  cue.startFrame = subtitle.startFrame;
  cue.endFrame = subtitle.endFrame;
  for (const RecognisedLine& line : result.lines) cue.lines.push_back({line.text, line.italic});
  cue.confidence = result.confidence;
  cue.box = result.box;
  cue.letteringHeight = result.letteringHeight;
  cue.frameWidth = subtitle.width;
  cue.frameHeight = subtitle.height;
  return cue;
}
