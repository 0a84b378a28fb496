#include "track/strokes.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

const char* trackStatusMessage(TrackStatus status) {
  switch (status) {
    case TrackStatus::Ok:
      return "ok";
    case TrackStatus::NoPicture:
      return "frame without a picture (null data, no lines, or lines shorter than the width)";
    case TrackStatus::SizeChanged:
      return "frame size changed in the middle of the video";
    case TrackStatus::RegionOutside:
      return "subtitle region lies outside the frame";
    case TrackStatus::NoRegion:
      return "no subtitle region to track";
    case TrackStatus::Finished:
      return "frame given after the end of the input";
  }
  return "unknown status";
}

TrackStatus checkFrame(const FrameView& frame) {
  if (frame.top == nullptr || frame.width <= 0 || frame.height <= 0) return TrackStatus::NoPicture;
  const int64_t lineBytes = static_cast<int64_t>(frame.width) * 4;
  const int64_t pitch = frame.linesize < 0 ? -static_cast<int64_t>(frame.linesize) : frame.linesize;
  if (frame.height > 1 && pitch < lineBytes) return TrackStatus::NoPicture;
  return TrackStatus::Ok;
}

Rect clipRect(const Rect& rect, int32_t width, int32_t height) {
  const int64_t x0 = rect.x < 0 ? 0 : rect.x;
  const int64_t y0 = rect.y < 0 ? 0 : rect.y;
  int64_t x1 = static_cast<int64_t>(rect.x) + rect.width;
  int64_t y1 = static_cast<int64_t>(rect.y) + rect.height;
  if (x1 > width) x1 = width;
  if (y1 > height) y1 = height;
  Rect out{static_cast<int32_t>(x0), static_cast<int32_t>(y0), 0, 0};
  if (x1 > x0 && y1 > y0) {
    out.width = static_cast<int32_t>(x1 - x0);
    out.height = static_cast<int32_t>(y1 - y0);
  }
  return out;
}

namespace {

inline const uint8_t* lineOf(const FrameView& frame, int32_t y) {
  return frame.top + static_cast<std::ptrdiff_t>(y) * frame.linesize;
}

}  // namespace

int64_t classifyByKey(const FrameView& frame, const Rect& area, Rgb key, int32_t level, int32_t darkLuma,
                      uint8_t* kinds) {
  int64_t keyed = 0;
  const int32_t kr = key.r, kg = key.g, kb = key.b;
  // Locals: a store of a kind byte could otherwise alias the rectangle.
  const int32_t width = area.width, height = area.height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = lineOf(frame, area.y + y) + static_cast<std::ptrdiff_t>(area.x) * 4;
    uint8_t* out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    int32_t lineKeyed = 0;
    // Whole words and branch-free arithmetic in 32-bit lanes, so that the
    // compiler vectorises the line.
    for (int32_t x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, p + 4 * x, 4);
      const int32_t b = static_cast<int32_t>(word & 0xFF), g = static_cast<int32_t>((word >> 8) & 0xFF),
                    r = static_cast<int32_t>((word >> 16) & 0xFF);
      const int32_t dr = r - kr, dg = g - kg, db = b - kb;
      const int32_t distance = (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
      const int32_t isKey = distance <= level ? 1 : 0;
      const int32_t isDark = ((77 * r + 150 * g + 29 * b) >> 8) <= darkLuma ? 2 : 0;
      out[x] = static_cast<uint8_t>(isKey | (isDark & ~(isKey << 1)));
      lineKeyed += isKey;
    }
    keyed += lineKeyed;
  }
  return keyed;
}

int64_t classifyByLuma(const FrameView& frame, const Rect& area, int32_t brightLuma, int32_t darkLuma,
                       uint8_t* kinds) {
  int64_t keyed = 0;
  const int32_t width = area.width, height = area.height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = lineOf(frame, area.y + y) + static_cast<std::ptrdiff_t>(area.x) * 4;
    uint8_t* out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    int32_t lineKeyed = 0;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t luma = lumaOf(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
      const int32_t isKey = luma >= brightLuma;
      out[x] = static_cast<uint8_t>(isKey ? kKeyPixel : (luma <= darkLuma ? kDarkPixel : kOtherPixel));
      lineKeyed += isKey;
    }
    keyed += lineKeyed;
  }
  return keyed;
}

namespace {

// Walks from `start` in steps of `step` over at most gap + 1 pixels (not past
// `count` pixels in that direction) and tells whether the first pixel that is
// not a soft one is dark.
inline bool closedByDark(const uint8_t* start, std::ptrdiff_t step, int32_t count, int32_t gap) {
  const int32_t limit = count < gap + 1 ? count : gap + 1;
  for (int32_t i = 0; i < limit; ++i) {
    const uint8_t kind = start[i * step];
    if (kind == kDarkPixel) return true;
    if (kind != kOtherPixel) return false;
  }
  return false;
}

// Where strokes meet (the stem and the arch of an h, the bowl and the stem
// of a d) the runs across and down are both longer than a stroke, so the
// junction stays out of the mask and the letter falls apart. A key pixel
// with at least three marked pixels among its eight neighbours joins the
// mask; `passes` rounds close junctions up to twice that many pixels. New
// pixels are counted only from the next round on, so a round grows the mask
// by one pixel at most, and a key area beside a stroke gains no more than
// `passes` pixels.
void fillJunctions(const uint8_t* kinds, int32_t width, int32_t height, int32_t passes, uint8_t* stroke) {
  if (width < 3 || height < 3) return;
  for (int32_t pass = 0; pass < passes; ++pass) {
    bool grew = false;
    for (int32_t y = 1; y + 1 < height; ++y) {
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
      for (int32_t x = 1; x + 1 < width; ++x) {
        const std::ptrdiff_t i = row + x;
        if (kinds[i] != kKeyPixel || stroke[i] != 0) continue;
        const uint8_t* up = stroke + i - width;
        const uint8_t* down = stroke + i + width;
        const uint8_t* here = stroke + i;
        const int marked = (up[-1] == 1) + (up[0] == 1) + (up[1] == 1) + (here[-1] == 1) + (here[1] == 1) +
                           (down[-1] == 1) + (down[0] == 1) + (down[1] == 1);
        if (marked >= 3) {
          stroke[i] = 2;
          grew = true;
        }
      }
    }
    if (!grew) break;
    const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < total; ++i) stroke[i] = stroke[i] != 0 ? 1 : 0;
  }
}

// A gap between two outlined letters over a bright box, or the box showing
// through a letter's counter, is a key run closed by dark pixels like a
// stroke, and so is marked. Such pixels belong to a key area that reaches out
// past the lettering: the box above and below the line. A stroke's key area
// is the stroke itself, closed all round by its outline, and is marked nearly
// whole. So each 4-connected key area that holds a mark is flooded once and
// its marks are dropped when most of its key pixels are unmarked. The flood
// keeps its visited pixels in `queue` (2 a mark, 3 an unmarked key pixel in
// `stroke` meanwhile) and leaves `stroke` 0 and 1 again.
void dropOpenAreas(const uint8_t* kinds, int32_t width, int32_t height, uint8_t* stroke,
                   std::vector<int32_t>& queue) {
  const int32_t total = width * height;
  for (int32_t seed = 0; seed < total; ++seed) {
    if (stroke[seed] != 1) continue;
    queue.clear();
    queue.push_back(seed);
    stroke[seed] = 2;
    int64_t marked = 0, unmarked = 0;
    for (std::size_t head = 0; head < queue.size(); ++head) {
      const int32_t i = queue[head];
      if (stroke[i] == 2) ++marked; else ++unmarked;
      const int32_t x = i % width;
      const int32_t next[4] = {x > 0 ? i - 1 : -1, x + 1 < width ? i + 1 : -1, i >= width ? i - width : -1,
                               i + width < total ? i + width : -1};
      for (const int32_t j : next) {
        if (j < 0 || kinds[j] != kKeyPixel || stroke[j] >= 2) continue;
        stroke[j] = stroke[j] == 1 ? 2 : 3;
        queue.push_back(j);
      }
    }
    const bool open = unmarked > marked;
    for (const int32_t i : queue) stroke[i] = (!open && stroke[i] == 2) ? 4 : 0;
  }
  // 4: a kept mark already flooded; back to 1.
  for (int32_t i = 0; i < total; ++i) stroke[i] = stroke[i] == 4 ? 1 : 0;
}

}  // namespace

int64_t markStrokes(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                    uint8_t* stroke, std::vector<int32_t>& queue) {
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (total == 0) return 0;
  std::memset(stroke, 0, total);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* line = kinds + static_cast<std::ptrdiff_t>(y) * width;
    uint8_t* marks = stroke + static_cast<std::ptrdiff_t>(y) * width;
    const uint8_t* above = y > 0 ? line - width : nullptr;
    int32_t x = 0;
    while (x < width) {
      const void* hit = std::memchr(line + x, kKeyPixel, static_cast<std::size_t>(width - x));
      if (hit == nullptr) break;
      x = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - line);
      int32_t end = x;
      while (end < width && line[end] == kKeyPixel) ++end;
      // Across: the run [x, end) on this line.
      if (end - x <= maxStroke && x > 0 && end < width && closedByDark(line + x - 1, -1, x, gap) &&
          closedByDark(line + end, 1, width - end, gap)) {
        std::memset(marks + x, 1, static_cast<std::size_t>(end - x));
      }
      // Down: every column of the run where a vertical run starts on this line.
      for (int32_t c = x; c < end; ++c) {
        if (above != nullptr && above[c] == kKeyPixel) continue;
        const uint8_t* column = line + c;
        int32_t length = 1;
        while (y + length < height && length <= maxStroke && column[static_cast<std::ptrdiff_t>(length) * width] == kKeyPixel)
          ++length;
        if (length > maxStroke || y == 0 || y + length >= height) continue;
        if (!closedByDark(column - width, -width, y, gap)) continue;
        if (!closedByDark(column + static_cast<std::ptrdiff_t>(length) * width, width, height - y - length, gap))
          continue;
        for (int32_t i = 0; i < length; ++i) marks[c + static_cast<std::ptrdiff_t>(i) * width] = 1;
      }
      x = end;
    }
  }
  fillJunctions(kinds, width, height, std::min(3, std::max(1, maxStroke / 2)), stroke);
  dropOpenAreas(kinds, width, height, stroke, queue);
  int64_t count = 0;
  for (std::size_t i = 0; i < total; ++i) count += stroke[i];
  return count;
}

int32_t defaultMaxStroke(int32_t frameHeight) {
  const int32_t scaled = frameHeight / 40;
  return scaled > 6 ? scaled : 6;
}

int32_t defaultStrokeGap(int32_t frameHeight) {
  const int32_t scaled = frameHeight / 270;
  return scaled > 2 ? scaled : 2;
}

int32_t defaultDarkLuma(Rgb key) {
  const int32_t luma = lumaOf(key.r, key.g, key.b);
  return luma * 45 / 100;
}
