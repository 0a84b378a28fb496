#include "text/recognise.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "text/clean_text.h"
#include "text/letter_case.h"
#include "text/slant.h"

namespace {

// Below this confidence a line much lower than the others of its subtitle
// is taken for scenery (recognise).
constexpr int32_t kSceneryLineConfidence = 60;

// Whether `text` (UTF-8) holds an ASCII letter or digit or any character
// beyond ASCII.
bool holdsWords(const std::string& text) {
  for (const unsigned char c : text)
    if (c >= 0x80 || std::isalnum(c)) return true;
  return false;
}

// Whether a line's page is a solid patch of ink rather than lettering: its
// ink covers more than three fifths of the box around it, a box one to two
// times as wide as tall. Strokes leave room between them even
// in the densest CJK character; a dark patch of scenery the picture took in
// does not, and the engine reads it as marks at any confidence. A dash or
// 一, solid too, is a bar many times as wide as tall.
bool solidPatch(const GreyPicture& page) {
  int32_t left = page.width, right = -1, top = page.height, bottom = -1;
  int64_t ink = 0;
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < page.width; ++x) {
      if (page.at(x, y) >= 128) continue;
      ++ink;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (ink == 0) return false;
  const int64_t w = right - left + 1, h = bottom - top + 1;
  return w >= h && w <= 2 * h && 5 * ink > 3 * w * h;
}

}  // namespace

OcrResult recognise(LineReader& reader, const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                    const PageSettings& settings, std::vector<LinePicture>* pages, const GreyLettering* grey) {
  OcrResult result;
  std::vector<LinePicture> lines = prepareLines(picture, width, height, box, settings, grey);
  // The second pages of the same lines: the same bands of lettering, found
  // alike when the settings class the soft edge alike.
  std::vector<LinePicture> seconds;
  if (const PageSettings* second = reader.secondPage()) {
    seconds = prepareLines(picture, width, height, box, *second, grey);
    bool same = seconds.size() == lines.size();
    for (std::size_t i = 0; same && i < lines.size(); ++i) same = seconds[i].box == lines[i].box;
    if (!same) seconds.clear();
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LinePicture& line = lines[i];
    if (solidPatch(line.page)) continue;
    OcrLine read = seconds.empty() ? reader.read(line.page) : reader.read(line.page, seconds[i].page);
    fixLetterCase(read, line.page);
    RecognisedLine recognised;
    recognised.text = cleanText(read.text);
    if (recognised.text.empty()) continue;
    recognised.confidence = std::clamp<int32_t>(read.confidence, 0, 100);
    recognised.box = line.box;
    recognised.slant = estimateSlant(picture, width, height, line.box);
    recognised.italic = isItalicSlant(recognised.slant);
    result.lines.push_back(std::move(recognised));
  }
  if (pages != nullptr) *pages = std::move(lines);
  // Lines of one subtitle share one size of lettering. A line far lower
  // than the tallest (under two thirds of its height) that the engine reads
  // with little confidence is scenery the picture took in (a railing, the
  // feet of passers-by above the text), not a line of it. So is a line of
  // ASCII marks alone ("}" read from a tripod's leg) beside a line with
  // words: a subtitle's line of its own holds a letter, a digit, or a
  // character beyond ASCII (a CJK character, a note).
  int32_t tallest = 0;
  bool words = false;
  for (const RecognisedLine& line : result.lines) {
    tallest = std::max(tallest, line.box.height());
    words = words || holdsWords(line.text);
  }
  result.lines.erase(std::remove_if(result.lines.begin(), result.lines.end(),
                                    [&](const RecognisedLine& line) {
                                      return (line.confidence < kSceneryLineConfidence &&
                                              3 * line.box.height() < 2 * tallest) ||
                                             (words && !holdsWords(line.text));
                                    }),
                     result.lines.end());
  if (result.lines.empty()) return result;
  result.box = result.lines.front().box;
  result.confidence = 100;
  for (const RecognisedLine& line : result.lines) {
    result.box.left = std::min(result.box.left, line.box.left);
    result.box.top = std::min(result.box.top, line.box.top);
    result.box.right = std::max(result.box.right, line.box.right);
    result.box.bottom = std::max(result.box.bottom, line.box.bottom);
    result.letteringHeight = std::max(result.letteringHeight, lineExtent(line.text, line.box.height()));
    result.confidence = std::min(result.confidence, line.confidence);
  }
  result.top = static_cast<int64_t>(result.box.top) + result.box.bottom < height;
  result.lastLineDescends = textDescends(result.lines.back().text);
  return result;
}

namespace {

// Capital height over capital top to descender bottom: 0.77 for Liberation
// Sans / Arial (0.716 em over 0.716 + 0.21), 0.76 for DejaVu Sans.
constexpr double kCapitalShare = 0.77;

}  // namespace

bool textDescends(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return true;
    if (c != 0 && std::strchr("gjpqy,;()[]{}|@", c) != nullptr) return true;
  }
  return false;
}

int32_t lineExtent(const std::string& text, int32_t inkHeight) {
  if (textDescends(text)) return inkHeight;
  bool tall = false;
  for (unsigned char c : text) tall = tall || std::isupper(c) || std::isdigit(c) ||
                          (c != 0 && std::strchr("bdfhklt", c) != nullptr);
  if (!tall) return inkHeight;
  return static_cast<int32_t>(std::lround(inkHeight / kCapitalShare));
}

SubtitleCrop cropOf(const DecidedSubtitle& subtitle) {
  SubtitleCrop crop;
  crop.frameWidth = subtitle.width;
  crop.frameHeight = subtitle.height;
  if (subtitle.picture == nullptr) return crop;
  const FrameRect area = frameRectOf(subtitle.box, subtitle.width, subtitle.height);
  if (area.empty()) return crop;
  crop.width = area.width();
  crop.height = area.height();
  crop.left = area.left;
  crop.top = area.top;
  crop.words.resize(static_cast<std::size_t>(crop.width) * static_cast<std::size_t>(crop.height));
  // The crop's bottom row is the frame's packed row of the area's bottom
  // line; a row the picture does not hold is Background.
  const int32_t lowRow = subtitle.height - 1 - area.bottom;
  for (int32_t row = 0; row < crop.height; ++row) {
    const auto to = crop.words.begin() + static_cast<std::ptrdiff_t>(row) * crop.width;
    const int32_t held = lowRow + row - subtitle.heldFromRow;
    if (held < 0 || held >= subtitle.heldRows) {
      std::fill(to, to + crop.width, Background);
      continue;
    }
    const Pixel32* from =
        subtitle.picture + static_cast<std::size_t>(held) * static_cast<std::size_t>(subtitle.width) + area.left;
    std::copy(from, from + crop.width, to);
  }
  // The grey lettering over the crop, paper where the subtitle's grey does
  // not reach.
  if (subtitle.grey != nullptr && subtitle.greyWidth > 0 && subtitle.greyHeight > 0) {
    crop.grey.assign(crop.words.size(), 255);
    for (int32_t y = 0; y < crop.height; ++y) {
      const int32_t gy = crop.top + y - subtitle.greyTop;
      if (gy < 0 || gy >= subtitle.greyHeight) continue;
      for (int32_t x = 0; x < crop.width; ++x) {
        const int32_t gx = crop.left + x - subtitle.greyLeft;
        if (gx < 0 || gx >= subtitle.greyWidth) continue;
        crop.grey[static_cast<std::size_t>(y) * crop.width + x] =
            subtitle.grey[static_cast<std::size_t>(gy) * subtitle.greyWidth + gx];
      }
    }
  }
  return crop;
}

namespace {

void shift(FrameRect& rect, int32_t dx, int32_t dy) {
  if (rect.empty()) return;
  rect.left += dx;
  rect.right += dx;
  rect.top += dy;
  rect.bottom += dy;
}

}  // namespace

OcrResult recognise(LineReader& reader, const SubtitleCrop& crop, const PageSettings& settings,
                    std::vector<LinePicture>* pages) {
  if (crop.words.empty() || crop.width <= 0 || crop.height <= 0) {
    if (pages != nullptr) pages->clear();
    return OcrResult();
  }
  GreyLettering grey;
  if (!crop.grey.empty()) {
    grey.pixels = crop.grey.data();
    grey.rect = FrameRect{0, 0, crop.width - 1, crop.height - 1};
  }
  OcrResult result = recognise(reader, crop.words.data(), crop.width, crop.height,
                               CropBox{0, 0, crop.width - 1, crop.height - 1}, settings, pages,
                               crop.grey.empty() ? nullptr : &grey);
  for (RecognisedLine& line : result.lines) shift(line.box, crop.left, crop.top);
  if (pages != nullptr)
    for (LinePicture& page : *pages) shift(page.box, crop.left, crop.top);
  if (result.lines.empty()) return result;
  shift(result.box, crop.left, crop.top);
  result.top = static_cast<int64_t>(result.box.top) + result.box.bottom < crop.frameHeight;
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
  cue.lastLineDescends = result.lastLineDescends;
  cue.frameWidth = subtitle.width;
  cue.frameHeight = subtitle.height;
  cue.colour = subtitle.colour;
  cue.darkLettering = subtitle.darkLettering;
  return cue;
}
