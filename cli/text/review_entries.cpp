/*
 * Turns recognised subtitle entries into rows for the proofreading page. reviewEntries walks the
 * entries once, copies their times, frames, text and engine, and has stackedPages join the line
 * pages of an entry into one picture. When the frame's size is known, the cue code also decides
 * whether the text belongs at the top.
 */
#include "text/review_entries.h"

#include <algorithm>
#include <cstring>

GreyPicture stackedPages(const std::vector<LinePicture>& pages, int32_t gap) {
  GreyPicture out;
  for (const LinePicture& line : pages) {
    if (line.page.width <= 0 || line.page.height <= 0) continue;
    out.width = std::max(out.width, line.page.width);
    // Heights 40 and 38 with a gap of 6 give 40 + 6 + 38 = 84 rows. The copying loop below must
    // skip the same pages as this one, or its rows would run past the buffer.
    out.height += (out.height > 0 ? gap : 0) + line.page.height;
  }
  if (out.width == 0 || out.height == 0) return GreyPicture();
  // White fill covers the gaps and the space right of narrower lines.
  out.pixels.assign(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height), 255);
  int32_t top = 0;
  for (const LinePicture& line : pages) {
    const GreyPicture& page = line.page;
    if (page.width <= 0 || page.height <= 0) continue;
    for (int32_t y = 0; y < page.height; ++y)
      std::memcpy(&out.pixels[static_cast<std::size_t>(top + y) * out.width],
                  &page.pixels[static_cast<std::size_t>(y) * page.width], static_cast<std::size_t>(page.width));
    top += page.height + gap;
  }
  return out;
}

std::vector<ReviewEntry> reviewEntries(const std::vector<TextEntry>& entries, int32_t minConfidence,
                                       int32_t frameWidth, int32_t frameHeight) {
  std::vector<ReviewEntry> rows;
  rows.reserve(entries.size());
  for (const TextEntry& entry : entries) {
    ReviewEntry row;
    row.index = static_cast<int32_t>(rows.size()) + 1;
    row.startMs = entry.startTimeMs;
    row.endMs = entry.endTimeMs;
    row.startFrame = entry.startFrame;
    row.endFrame = entry.endFrame;
    for (const RecognisedLine& line : entry.result.lines) {
      row.lines.push_back(line.text);
      row.italic.push_back(line.italic);
      row.lowConfidence = row.lowConfidence || line.confidence < minConfidence;
    }
    row.confidence = entry.empty() ? -1 : entry.result.confidence;
    row.engine = entry.engine;
    row.picture = stackedPages(entry.pages);
    // Without a frame size or without text, top stays false.
    if (frameWidth > 0 && frameHeight > 0 && !entry.empty()) {
      const DecidedSubtitle times{nullptr,          frameWidth,     frameHeight,       CropBox{0, 0, 0, 0},
                                  entry.startFrame, entry.endFrame, entry.startTimeMs, entry.endTimeMs,
                                  true,             0,              0};
      row.top = isTopCue(cueOf(times, entry.result));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}
