#include "track/strokes.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "track/runs.h"
#include "track/tunables.h"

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

namespace {

// The lines of classifyByKey; with kLuma the luma of each pixel goes to
// `luma` as well, so that a caller keeping the picture's brightness reads the
// frame once.
template <bool kLuma>
int64_t classifyLinesByKey(const FrameView& frame, const Rect& area, const LetteringKey& key, int32_t darkLuma,
                           uint8_t* kinds, uint8_t* luma) {
  int64_t keyed = 0;
  const int32_t kr = key.colour.r, kg = key.colour.g, kb = key.colour.b, tolerance = key.tolerance;
  // Dark lettering is measured on the turned luma (255 - luma = luma ^ 255),
  // in the same lanes.
  const int32_t turn = key.polarity == Polarity::DarkOnLight ? 255 : 0;
  // Locals: a store of a kind byte could otherwise alias the rectangle.
  const int32_t width = area.width, height = area.height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = lineOf(frame, area.y + y) + static_cast<std::ptrdiff_t>(area.x) * 4;
    uint8_t* __restrict out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    uint8_t* __restrict bright = kLuma ? luma + static_cast<std::ptrdiff_t>(y) * width : nullptr;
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
      const int32_t isKey = distance <= tolerance ? 1 : 0;
      const int32_t y8 = lumaOf(r, g, b);
      const int32_t isDark = (y8 ^ turn) <= darkLuma ? 2 : 0;
      out[x] = static_cast<uint8_t>(isKey | (isDark & ~(isKey << 1)));
      if (kLuma) bright[x] = static_cast<uint8_t>(y8);
      lineKeyed += isKey;
    }
    keyed += lineKeyed;
  }
  return keyed;
}

}  // namespace

int64_t classifyByKey(const FrameView& frame, const Rect& area, const LetteringKey& key, int32_t darkLuma,
                      uint8_t* kinds, uint8_t* luma) {
  return luma != nullptr ? classifyLinesByKey<true>(frame, area, key, darkLuma, kinds, luma)
                         : classifyLinesByKey<false>(frame, area, key, darkLuma, kinds, nullptr);
}

int64_t classifyByLuma(const FrameView& frame, const Rect& area, int32_t brightLuma, int32_t darkLuma,
                       uint8_t* kinds, Polarity polarity) {
  int64_t keyed = 0;
  const int32_t width = area.width, height = area.height;
  const bool dark = polarity == Polarity::DarkOnLight;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = lineOf(frame, area.y + y) + static_cast<std::ptrdiff_t>(area.x) * 4;
    uint8_t* out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    int32_t lineKeyed = 0;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t luma = lumaOf(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
      const bool bright = luma >= brightLuma, low = luma <= darkLuma;
      const bool isKey = dark ? low : bright;
      const bool isEdge = dark ? bright : low;
      out[x] = static_cast<uint8_t>(isKey ? kKeyPixel : (isEdge ? kDarkPixel : kOtherPixel));
      lineKeyed += isKey;
    }
    keyed += lineKeyed;
  }
  return keyed;
}

void classifyQuarterByKey(const FrameView& frame, const Rect& area, const LetteringKey& key, int32_t edgeLuma,
                          uint8_t* kinds) {
  const int32_t kr = key.colour.r, kg = key.colour.g, kb = key.colour.b, tolerance = key.tolerance;
  const int32_t turn = key.polarity == Polarity::DarkOnLight ? 255 : 0;
  const int32_t width = (area.width + 1) / 2, height = (area.height + 1) / 2;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = lineOf(frame, area.y + 2 * y) + static_cast<std::ptrdiff_t>(area.x) * 4;
    uint8_t* __restrict out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, p + 8 * x, 4);
      const int32_t b = static_cast<int32_t>(word & 0xFF), g = static_cast<int32_t>((word >> 8) & 0xFF),
                    r = static_cast<int32_t>((word >> 16) & 0xFF);
      const int32_t dr = r - kr, dg = g - kg, db = b - kb;
      const int32_t distance = (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
      const int32_t isKey = distance <= tolerance ? 1 : 0;
      const int32_t isDark = (lumaOf(r, g, b) ^ turn) <= edgeLuma ? 2 : 0;
      out[x] = static_cast<uint8_t>(isKey | (isDark & ~(isKey << 1)));
    }
  }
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
void fillJunctions(const uint8_t* kinds, int32_t width, int32_t height, int32_t passes, uint8_t* stroke,
                   std::vector<uint8_t>& line) {
  if (width < 3 || height < 3) return;
  line.resize(static_cast<std::size_t>(width));
  for (int32_t pass = 0; pass < passes; ++pass) {
    uint8_t grew = 0;  // a byte, so that the line stays in byte lanes
    for (int32_t y = 1; y + 1 < height; ++y) {
      const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
      const uint8_t* __restrict up = stroke + row - width;
      const uint8_t* __restrict here = stroke + row;
      const uint8_t* __restrict down = stroke + row + width;
      const uint8_t* __restrict key = kinds + row;
      uint8_t* __restrict out = line.data();
      // Branch-free over the whole line, so that the compiler vectorises it;
      // the line's new marks (2) go to `out` first and count from the next
      // round on, like the marks of the lines already done.
      for (int32_t x = 1; x + 1 < width; ++x) {
        // Byte lanes: the count is at most 8.
        const uint8_t marked = static_cast<uint8_t>(
            static_cast<uint8_t>(static_cast<uint8_t>(up[x - 1] == 1) + static_cast<uint8_t>(up[x] == 1) +
                                 static_cast<uint8_t>(up[x + 1] == 1) + static_cast<uint8_t>(here[x - 1] == 1)) +
            static_cast<uint8_t>(static_cast<uint8_t>(here[x + 1] == 1) + static_cast<uint8_t>(down[x - 1] == 1) +
                                 static_cast<uint8_t>(down[x] == 1) + static_cast<uint8_t>(down[x + 1] == 1)));
        const uint8_t joins = (key[x] == kKeyPixel) & (here[x] == 0) & (marked >= tune::kJunctionNeighbours);
        out[x] = joins ? 2 : here[x];
        grew = static_cast<uint8_t>(grew | joins);
      }
      std::memcpy(stroke + row + 1, out + 1, static_cast<std::size_t>(width - 2));
    }
    if (grew == 0) break;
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
// its marks are dropped when most of its key pixels are unmarked. While it
// works `stroke` holds 2 for a flooded mark, 3 for a flooded unmarked key
// pixel and 4 for a mark kept; kept marks are 4 at the end (markStrokes makes
// them 1 as it counts them). `queue` holds pixel and column of each flooded
// pixel, so that the flood needs no division.
void dropOpenAreas(const uint8_t* kinds, int32_t width, int32_t height, uint8_t* stroke,
                   std::vector<int32_t>& queue) {
  const int32_t total = width * height;
  int32_t seed = 0;
  while (seed < total) {
    const void* hit = std::memchr(stroke + seed, 1, static_cast<std::size_t>(total - seed));
    if (hit == nullptr) break;
    seed = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - stroke);
    int64_t marked = 0, unmarked = 0;
    floodArea(
        seed, width, total, queue,
        [&](int32_t j) {
          if (kinds[j] != kKeyPixel || stroke[j] >= 2) return false;
          stroke[j] = stroke[j] == 1 ? 2 : 3;
          return true;
        },
        [&](int32_t i) {
          if (stroke[i] == 2) ++marked; else ++unmarked;
        });
    const uint8_t keep = unmarked > marked ? 0 : 4;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      uint8_t& m = stroke[queue[k]];
      m = m == 2 ? keep : 0;
    }
    ++seed;
  }
}

}  // namespace

int64_t markStrokes(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                    uint8_t* stroke, StrokeScratch& scratch) {
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (total == 0) return 0;
  std::memset(stroke, 0, total);
  // Key runs no longer than a stroke that meet a dark pixel at both ends
  // after at most `gap` soft ones.
  markThinRuns(kinds, width, height, kKeyPixel, maxStroke, stroke,
               [&](const uint8_t* first, int32_t length, std::ptrdiff_t step, int32_t before, int32_t after) {
                 return before > 0 && after > 0 && closedByDark(first - step, -step, before, gap) &&
                        closedByDark(first + length * step, step, after, gap);
               });
  fillJunctions(kinds, width, height, std::min(tune::kJunctionRounds, std::max(1, maxStroke / 2)), stroke,
                scratch.line);
  dropOpenAreas(kinds, width, height, stroke, scratch.flood);
  // A 32-bit count keeps the loop in narrow lanes: a band has fewer than
  // 2^32 pixels.
  uint32_t count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    const uint8_t kept = stroke[i] == 4 ? 1 : 0;
    stroke[i] = kept;
    count += kept;
  }
  return count;
}

int64_t markStrokesPlain(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                         uint8_t* stroke, StrokeScratch&) {
  const int32_t w = width, h = height;
  const std::size_t total = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  if (total == 0) return 0;
  const auto kind = [&](int32_t x, int32_t y) { return kinds[static_cast<std::size_t>(y) * w + x]; };
  const auto inside = [&](int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < w && y < h; };
  // From (x, y) outward in direction (dx, dy): the first pixel within gap + 1
  // that is not a soft one is dark.
  const auto closedFrom = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
    for (int32_t k = 0; k <= gap; ++k, x += dx, y += dy) {
      if (!inside(x, y)) return false;
      if (kind(x, y) == kDarkPixel) return true;
      if (kind(x, y) != kOtherPixel) return false;
    }
    return false;
  };
  std::vector<uint8_t> mark(total, 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      if (kind(x, y) != kKeyPixel) continue;
      int32_t left = x, right = x, top = y, bottom = y;
      while (left > 0 && kind(left - 1, y) == kKeyPixel) --left;
      while (right + 1 < w && kind(right + 1, y) == kKeyPixel) ++right;
      while (top > 0 && kind(x, top - 1) == kKeyPixel) --top;
      while (bottom + 1 < h && kind(x, bottom + 1) == kKeyPixel) ++bottom;
      const bool across = right - left + 1 <= maxStroke && closedFrom(left - 1, y, -1, 0) && closedFrom(right + 1, y, 1, 0);
      const bool down = bottom - top + 1 <= maxStroke && closedFrom(x, top - 1, 0, -1) && closedFrom(x, bottom + 1, 0, 1);
      if (across || down) mark[static_cast<std::size_t>(y) * w + x] = 1;
    }
  }
  // Junctions: a key pixel with enough marked neighbours joins, counted on
  // the mask as the round began.
  if (w >= 3 && h >= 3) {
    const int32_t rounds = std::min(tune::kJunctionRounds, std::max(1, maxStroke / 2));
    for (int32_t round = 0; round < rounds; ++round) {
      const std::vector<uint8_t> before = mark;
      bool grew = false;
      for (int32_t y = 1; y + 1 < h; ++y) {
        for (int32_t x = 1; x + 1 < w; ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * w + x;
          if (kind(x, y) != kKeyPixel || before[i] != 0) continue;
          int32_t marked = 0;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
              marked += (dx != 0 || dy != 0) && before[static_cast<std::size_t>(y + dy) * w + x + dx] != 0;
          if (marked >= tune::kJunctionNeighbours) {
            mark[i] = 1;
            grew = true;
          }
        }
      }
      if (!grew) break;
    }
  }
  // Each key area that holds a mark keeps its marks only when they are at
  // least as many as its unmarked key pixels.
  std::vector<uint8_t> seen(total, 0);
  std::vector<int32_t> area;
  for (std::size_t start = 0; start < total; ++start) {
    if (mark[start] == 0 || seen[start] != 0) continue;
    area.assign(1, static_cast<int32_t>(start));
    seen[start] = 1;
    int64_t marked = 0;
    for (std::size_t k = 0; k < area.size(); ++k) {
      const int32_t i = area[k], x = i % w, y = i / w;
      marked += mark[static_cast<std::size_t>(i)];
      const int32_t neighbours[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : neighbours) {
        if (!inside(n[0], n[1]) || kind(n[0], n[1]) != kKeyPixel) continue;
        const std::size_t j = static_cast<std::size_t>(n[1]) * w + n[0];
        if (seen[j] != 0) continue;
        seen[j] = 1;
        area.push_back(static_cast<int32_t>(j));
      }
    }
    if (static_cast<int64_t>(area.size()) - marked > marked)
      for (const int32_t i : area) mark[static_cast<std::size_t>(i)] = 0;
  }
  int64_t count = 0;
  for (std::size_t i = 0; i < total; ++i) {
    stroke[i] = mark[i];
    count += mark[i];
  }
  return count;
}

namespace {

const MarkStrokesVersion kMarkStrokesVersions[] = {
    {"plain", markStrokesPlain},
    {"runs", markStrokes},
};

}  // namespace

int32_t markStrokesVersions(const MarkStrokesVersion** versions) {
  *versions = kMarkStrokesVersions;
  return static_cast<int32_t>(sizeof kMarkStrokesVersions / sizeof kMarkStrokesVersions[0]);
}

int32_t defaultMaxStroke(int32_t frameHeight) {
  const int32_t scaled = frameHeight / tune::kFrameHeightPerStroke;
  return scaled > tune::kMaxStrokeFloor ? scaled : tune::kMaxStrokeFloor;
}

int32_t defaultStrokeGap(int32_t frameHeight) {
  const int32_t scaled = frameHeight / tune::kFrameHeightPerGapPixel;
  return scaled > tune::kStrokeGapFloor ? scaled : tune::kStrokeGapFloor;
}

int32_t defaultDarkLuma(Rgb colour) {
  const int32_t luma = lumaOf(colour.r, colour.g, colour.b);
  return luma * tune::kDarkEdgePercent / 100;
}

int32_t defaultEdgeLuma(const LetteringKey& key) {
  const int32_t luma = contrastLuma(lumaOf(key.colour.r, key.colour.g, key.colour.b), key.polarity);
  return luma * tune::kDarkEdgePercent / 100;
}
