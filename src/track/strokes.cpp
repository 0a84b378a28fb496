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
  if (frame.width <= 0 || frame.height <= 0) return TrackStatus::NoPicture;
  if (frame.rows.read != nullptr) return TrackStatus::Ok;
  if (frame.top == nullptr) return TrackStatus::NoPicture;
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

// One row of room a thread, grown to the widest row read.
uint32_t* rowRoom(std::size_t words) {
  thread_local std::vector<uint32_t> room;
  if (room.size() < words) room.resize(words);
  return room.data();
}

}  // namespace

const uint8_t* framePixels(const FrameView& frame, int32_t y, int32_t x, int32_t count) {
  if (frame.rows.read == nullptr)
    return frame.top + static_cast<std::ptrdiff_t>(y) * frame.linesize + static_cast<std::ptrdiff_t>(x) * 4;
  uint32_t* room = rowRoom(static_cast<std::size_t>(count));
  frame.rows.read(frame.rows.context, y, x, count, room);
  return reinterpret_cast<const uint8_t*>(room);
}

const uint8_t* framePixelsEveryOther(const FrameView& frame, int32_t y, int32_t x, int32_t count) {
  if (count <= 0) return reinterpret_cast<const uint8_t*>(rowRoom(1));
  if (frame.rows.everyOther != nullptr) {
    uint32_t* room = rowRoom(static_cast<std::size_t>(count));
    frame.rows.everyOther(frame.rows.context, y, x, count, room);
    return reinterpret_cast<const uint8_t*>(room);
  }
  // The columns between read too, then left out.
  const int32_t span = 2 * count - 1;
  const uint8_t* row = framePixels(frame, y, x, span);
  uint32_t* room = rowRoom(static_cast<std::size_t>(span));
  for (int32_t i = 0; i < count; ++i) std::memmove(room + i, row + 8 * static_cast<std::ptrdiff_t>(i), 4);
  return reinterpret_cast<const uint8_t*>(room);
}

namespace {

// The kind of one BGRA word by a key: key colour within its tolerance, else
// an edge where the contrast luma (turned for dark lettering: 255 - luma =
// luma ^ 255, in the same lanes) is at most edgeLuma, else other. Written
// as branch-free arithmetic in 32-bit lanes, so that the compiler
// vectorises the lines that call it.
struct KeyKinds {
  int32_t kr, kg, kb, tolerance, turn, edgeLuma;
  KeyKinds(const LetteringKey& key, int32_t edge)
      : kr(key.colour.r),
        kg(key.colour.g),
        kb(key.colour.b),
        tolerance(key.tolerance),
        turn(key.polarity == Polarity::DarkOnLight ? 255 : 0),
        edgeLuma(edge) {}
  // The kind byte of `word`; its luma (not turned) in `y8`.
  uint8_t of(uint32_t word, int32_t& y8) const {
    const int32_t b = static_cast<int32_t>(word & 0xFF), g = static_cast<int32_t>((word >> 8) & 0xFF),
                  r = static_cast<int32_t>((word >> 16) & 0xFF);
    const int32_t dr = r - kr, dg = g - kg, db = b - kb;
    const int32_t distance = (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
    const int32_t isKey = distance <= tolerance ? 1 : 0;
    y8 = lumaOf(r, g, b);
    const int32_t isDark = (y8 ^ turn) <= edgeLuma ? 2 : 0;
    return static_cast<uint8_t>(isKey | (isDark & ~(isKey << 1)));
  }
};

// The lines of classifyByKey; with kLuma the luma of each pixel goes to
// `luma` as well, so that a caller keeping the picture's brightness reads the
// frame once.
template <bool kLuma>
int64_t classifyLinesByKey(const FrameView& frame, const Rect& area, const LetteringKey& key, int32_t darkLuma,
                           uint8_t* kinds, uint8_t* luma) {
  int64_t keyed = 0;
  const KeyKinds kindOf(key, darkLuma);
  // Locals: a store of a kind byte could otherwise alias the rectangle.
  const int32_t width = area.width, height = area.height;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = framePixels(frame, area.y + y, area.x, width);
    uint8_t* __restrict out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    uint8_t* __restrict bright = kLuma ? luma + static_cast<std::ptrdiff_t>(y) * width : nullptr;
    int32_t lineKeyed = 0;
    for (int32_t x = 0; x < width; ++x) {
      uint32_t word;
      std::memcpy(&word, p + 4 * x, 4);
      int32_t y8;
      const uint8_t kind = kindOf.of(word, y8);
      out[x] = kind;
      if (kLuma) bright[x] = static_cast<uint8_t>(y8);
      lineKeyed += kind & 1;
    }
    keyed += lineKeyed;
  }
  return keyed;
}

}  // namespace

// The per-pixel loops of a frame in the widest vectors the processor has:
// the compiler makes an AVX2 copy of the function beside the plain one and
// the loader picks one; both compute the same integers. Clang's clones
// were not found by callers in other files at link time (the fuzz targets'
// build), so clang builds keep the plain function.
#if defined(__x86_64__) && !defined(__clang__)
#define LUMIRE_VECTOR_CLONES __attribute__((target_clones("avx2", "default"), flatten))
#else
#define LUMIRE_VECTOR_CLONES
#endif

LUMIRE_VECTOR_CLONES int64_t classifyByKey(const FrameView& frame, const Rect& area, const LetteringKey& key,
                                           int32_t darkLuma, uint8_t* kinds, uint8_t* luma) {
  return luma != nullptr ? classifyLinesByKey<true>(frame, area, key, darkLuma, kinds, luma)
                         : classifyLinesByKey<false>(frame, area, key, darkLuma, kinds, nullptr);
}

LUMIRE_VECTOR_CLONES int64_t classifyByLuma(const FrameView& frame, const Rect& area, int32_t brightLuma,
                                            int32_t darkLuma, uint8_t* kinds, Polarity polarity) {
  int64_t keyed = 0;
  const int32_t width = area.width, height = area.height;
  const bool dark = polarity == Polarity::DarkOnLight;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = framePixels(frame, area.y + y, area.x, width);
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

LUMIRE_VECTOR_CLONES void classifyWordsByKey(const uint8_t* pixels, int32_t count, const LetteringKey& key,
                                              int32_t edgeLuma, uint8_t* kinds) {
  const KeyKinds kindOf(key, edgeLuma);
  uint8_t* __restrict out = kinds;
  for (int32_t x = 0; x < count; ++x) {
    uint32_t word;
    std::memcpy(&word, pixels + 4 * x, 4);
    int32_t y8;
    out[x] = kindOf.of(word, y8);
  }
}

LUMIRE_VECTOR_CLONES void lumaOfWords(const uint8_t* pixels, int32_t count, uint8_t* luma) {
  uint8_t* __restrict out = luma;
  for (int32_t x = 0; x < count; ++x) {
    uint32_t word;
    std::memcpy(&word, pixels + 4 * x, 4);
    out[x] = static_cast<uint8_t>(lumaOf(static_cast<int32_t>((word >> 16) & 0xFF),
                                         static_cast<int32_t>((word >> 8) & 0xFF), static_cast<int32_t>(word & 0xFF)));
  }
}

void classifyQuarterByKey(const FrameView& frame, const Rect& area, const LetteringKey& key, int32_t edgeLuma,
                          uint8_t* kinds) {
  const int32_t width = (area.width + 1) / 2, height = (area.height + 1) / 2;
  for (int32_t y = 0; y < height; ++y)
    classifyWordsByKey(framePixelsEveryOther(frame, area.y + 2 * y, area.x, width), width, key, edgeLuma,
                       kinds + static_cast<std::ptrdiff_t>(y) * width);
}

namespace {

// One slice of rows of an area's classification, for the lent threads.
struct ClassifyRows {
  const FrameView* frame;
  Rect area;
  bool byKey;
  LetteringKey key;
  int32_t brightLuma, darkLuma, slices;
  Polarity polarity;  // of the lettering classified by brightness
  uint8_t* kinds;
  uint8_t* luma;  // by key: each pixel's luma too, when not null
  int64_t keyed[kMaxRowSlices];
};

void classifyRows(void* context, int32_t slice) {
  ClassifyRows& job = *static_cast<ClassifyRows*>(context);
  if (slice >= job.slices) return;
  const SliceRows span = rowsOfSlice(job.area.height, slice, job.slices);
  const Rect rows{job.area.x, job.area.y + span.first, job.area.width, span.end - span.first};
  const std::size_t offset = static_cast<std::size_t>(span.first) * static_cast<std::size_t>(job.area.width);
  uint8_t* kinds = job.kinds + offset;
  job.keyed[slice] =
      rows.height <= 0 ? 0
      : job.byKey      ? classifyByKey(*job.frame, rows, job.key, job.darkLuma, kinds,
                                       job.luma != nullptr ? job.luma + offset : nullptr)
                       : classifyByLuma(*job.frame, rows, job.brightLuma, job.darkLuma, kinds, job.polarity);
}

int64_t classifyOn(const RowWorkers& workers, ClassifyRows& job) {
  job.slices = std::min(std::min(workers.slices, kMaxRowSlices), job.area.height / tune::kRowsPerPart);
  if (workers.runSlices == nullptr || job.slices < 2) {
    job.slices = 1;
    classifyRows(&job, 0);
  } else {
    workers.runSlices(workers.context, classifyRows, &job);
  }
  int64_t keyed = 0;
  for (int32_t i = 0; i < job.slices; ++i) keyed += job.keyed[i];
  return keyed;
}

}  // namespace

int64_t classifyByKeyOn(const RowWorkers& workers, const FrameView& frame, const Rect& area, const LetteringKey& key,
                        int32_t edgeLuma, uint8_t* kinds, uint8_t* luma) {
  ClassifyRows job{&frame, area, true, key, 0, edgeLuma, 1, key.polarity, kinds, luma, {}};
  return classifyOn(workers, job);
}

int64_t classifyByLumaOn(const RowWorkers& workers, const FrameView& frame, const Rect& area, int32_t brightLuma,
                         int32_t darkLuma, uint8_t* kinds, Polarity polarity) {
  ClassifyRows job{&frame, area, false, LetteringKey{}, brightLuma, darkLuma, 1, polarity, kinds, nullptr, {}};
  return classifyOn(workers, job);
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

namespace {

// The key runs of a stroke: no longer than maxStroke, meeting a dark pixel at
// both ends after at most `gap` soft ones.
struct ClosedStroke {
  int32_t gap;
  bool operator()(const uint8_t* first, int32_t length, std::ptrdiff_t step, int32_t before, int32_t after) const {
    return before > 0 && after > 0 && closedByDark(first - step, -step, before, gap) &&
           closedByDark(first + length * step, step, after, gap);
  }
};

// One round of fillJunctions for rows firstRow .. endRow - 1 of `to`, from
// the whole mask `from` as the round began (0 or 1 a pixel); whether a pixel
// joined.
bool junctionRows(const uint8_t* kinds, int32_t width, int32_t height, const uint8_t* from, uint8_t* to,
                  int32_t firstRow, int32_t endRow) {
  uint8_t grew = 0;
  for (int32_t y = firstRow; y < endRow; ++y) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * width;
    if (y == 0 || y + 1 == height) {
      std::memcpy(to + row, from + row, static_cast<std::size_t>(width));
      continue;
    }
    const uint8_t* __restrict up = from + row - width;
    const uint8_t* __restrict here = from + row;
    const uint8_t* __restrict down = from + row + width;
    const uint8_t* __restrict key = kinds + row;
    uint8_t* __restrict out = to + row;
    out[0] = here[0];
    out[width - 1] = here[width - 1];
    for (int32_t x = 1; x + 1 < width; ++x) {
      const uint8_t marked = static_cast<uint8_t>(
          static_cast<uint8_t>(static_cast<uint8_t>(up[x - 1] == 1) + static_cast<uint8_t>(up[x] == 1) +
                               static_cast<uint8_t>(up[x + 1] == 1) + static_cast<uint8_t>(here[x - 1] == 1)) +
          static_cast<uint8_t>(static_cast<uint8_t>(here[x + 1] == 1) + static_cast<uint8_t>(down[x - 1] == 1) +
                               static_cast<uint8_t>(down[x] == 1) + static_cast<uint8_t>(down[x + 1] == 1)));
      const uint8_t joins = (key[x] == kKeyPixel) & (here[x] == 0) & (marked >= tune::kJunctionNeighbours);
      out[x] = static_cast<uint8_t>(here[x] | joins);
      grew = static_cast<uint8_t>(grew | joins);
    }
  }
  return grew != 0;
}

// The mask's passes over the slices of rows, one call of run() per pass.
struct MaskJob {
  const uint8_t* kinds;
  int32_t width, height, maxStroke, gap, slices;
  uint8_t* stroke;
  StrokeScratch* scratch;
  int32_t pass;                 // kRuns, kJunctions, kAreas, kMoreAreas or kKeep
  const uint8_t* from;          // the junction round's mask
  uint8_t* to;                  // and its next
  bool grew[kMaxRowSlices];
  int64_t count[kMaxRowSlices];
  uint32_t firstArea[kMaxRowSlices];  // the slice's areas among all, counted across the slices before it
  uint32_t firstNumber;                // the first area number of this call, see sliceAreas
  uint32_t sliceNumber[kMaxRowSlices];  // the first area number of each slice
};

enum : int32_t { kRuns, kJunctions, kAreas, kMoreAreas, kKeep };

// The key areas of the slice, flooded within the slice: on the first call
// those that hold a mark, on later calls (kMoreAreas) those reached from the
// slice's edge seeds, the parts of marked areas of a neighbouring slice that
// hold no mark here. Each gets a number of its own in areaOf: the slice's
// first number plus its place among the slice's areas; a number below the
// call's first (`firstNumber`) is left from an earlier call and means none,
// so that areaOf needs no clearing.
void sliceAreas(MaskJob& job, int32_t slice, SliceRows rows, bool fromEdges) {
  StrokeScratch& scratch = *job.scratch;
  const int32_t width = job.width;
  const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(rows.first) * width;
  const int32_t total = (rows.end - rows.first) * width;
  const uint8_t* kinds = job.kinds + offset;
  const uint8_t* stroke = job.stroke + offset;
  uint32_t* areaOf = scratch.areaOf.data() + offset;
  const uint32_t fresh = job.firstNumber, first = job.sliceNumber[slice];
  std::vector<StrokeScratch::Area>& areas = scratch.areas[slice];
  std::vector<int32_t>& queue = scratch.floods[slice];
  const auto flood = [&](int32_t seed) {
    if (kinds[seed] != kKeyPixel || areaOf[seed] >= fresh) return;
    const uint32_t number = first + static_cast<uint32_t>(areas.size());
    StrokeScratch::Area area{0, 0};
    floodArea(
        seed, width, total, queue,
        [&](int32_t j) {
          if (kinds[j] != kKeyPixel || areaOf[j] >= fresh) return false;
          areaOf[j] = number;
          return true;
        },
        [&](int32_t i) {
          if (stroke[i] == 1) ++area.marked; else ++area.unmarked;
        });
    areas.push_back(area);
  };
  if (fromEdges) {
    for (const int32_t seed : scratch.edgeSeeds[slice]) flood(seed);
    return;
  }
  areas.clear();
  for (int32_t seed = 0; seed < total;) {
    const void* hit = std::memchr(stroke + seed, 1, static_cast<std::size_t>(total - seed));
    if (hit == nullptr) break;
    seed = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - stroke);
    flood(seed);
    ++seed;
  }
}

// The area a joined area's number leads to, halving the path on the way.
uint32_t rootOf(std::vector<uint32_t>& joined, uint32_t a) {
  while (joined[a] != a) {
    joined[a] = joined[joined[a]];
    a = joined[a];
  }
  return a;
}

void maskSlice(void* context, int32_t slice) {
  MaskJob& job = *static_cast<MaskJob*>(context);
  if (slice >= job.slices) return;
  const SliceRows rows = rowsOfSlice(job.height, slice, job.slices);
  const std::size_t first = static_cast<std::size_t>(rows.first) * static_cast<std::size_t>(job.width);
  const std::size_t size = static_cast<std::size_t>(rows.end - rows.first) * static_cast<std::size_t>(job.width);
  switch (job.pass) {
    case kRuns:
      std::memset(job.stroke + first, 0, size);
      markThinRunsInRows(job.kinds, job.width, job.height, kKeyPixel, job.maxStroke, job.stroke,
                         ClosedStroke{job.gap}, rows.first, rows.end);
      break;
    case kJunctions:
      job.grew[slice] = junctionRows(job.kinds, job.width, job.height, job.from, job.to, rows.first, rows.end);
      break;
    case kAreas:
    case kMoreAreas:
      sliceAreas(job, slice, rows, job.pass == kMoreAreas);
      break;
    case kKeep: {
      // Each mark stays when its joined area is marked at least as much as
      // not; every other byte is 0 already.
      const uint8_t* kept = job.scratch->kept.data();
      const uint32_t* areaOf = job.scratch->areaOf.data() + first;
      const uint32_t base = job.firstArea[slice], number = job.sliceNumber[slice];
      uint8_t* stroke = job.stroke + first;
      int64_t count = 0;
      for (std::size_t i = 0; i < size;) {
        const void* hit = std::memchr(stroke + i, 1, size - i);
        if (hit == nullptr) break;
        i = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - stroke);
        const uint8_t keep = kept[base + (areaOf[i] - number)];
        stroke[i] = keep;
        count += keep;
        ++i;
      }
      job.count[slice] = count;
      break;
    }
  }
}

}  // namespace

int64_t markStrokesOn(const RowWorkers& workers, const uint8_t* kinds, int32_t width, int32_t height,
                      int32_t maxStroke, int32_t gap, uint8_t* stroke, StrokeScratch& scratch) {
  const int32_t slices = std::min(std::min(workers.slices, kMaxRowSlices), height / tune::kRowsPerPart);
  if (workers.runSlices == nullptr || slices < 2 || width <= 0)
    return markStrokes(kinds, width, height, maxStroke, gap, stroke, scratch);
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  MaskJob job{kinds, width, height, maxStroke, gap, slices, stroke, &scratch, kRuns, nullptr, nullptr, {}, {}, {}, 0, {}};
  const auto run = [&](int32_t pass) {
    job.pass = pass;
    workers.runSlices(workers.context, maskSlice, &job);
  };
  run(kRuns);
  // The junction rounds from one mask into the other and back; the last
  // round's mask is the one the areas are judged on.
  if (width >= 3 && height >= 3) {
    scratch.next.resize(total);
    const int32_t rounds = std::min(tune::kJunctionRounds, std::max(1, maxStroke / 2));
    uint8_t* from = stroke;
    uint8_t* to = scratch.next.data();
    for (int32_t round = 0; round < rounds; ++round) {
      job.from = from;
      job.to = to;
      run(kJunctions);
      bool grew = false;
      for (int32_t i = 0; i < slices; ++i) grew = grew || job.grew[i];
      if (!grew) break;
      std::swap(from, to);
    }
    if (from != stroke) std::memcpy(stroke, from, total);
  }
  // Area numbers run on from call to call; before they would wrap, the
  // numbers left from earlier calls are cleared.
  if (scratch.areaOf.size() != total || scratch.nextNumber > UINT32_MAX - total - 1) {
    scratch.areaOf.assign(total, 0);
    scratch.nextNumber = 1;
  }
  job.firstNumber = scratch.nextNumber;
  for (int32_t i = 0; i < slices; ++i)
    job.sliceNumber[i] =
        job.firstNumber + static_cast<uint32_t>(rowsOfSlice(height, i, slices).first) * static_cast<uint32_t>(width);
  scratch.nextNumber += static_cast<uint32_t>(total);
  run(kAreas);
  // A marked area that crosses an edge goes on, unmarked, in the slice
  // beyond: flooded there from the edge, and on while its floods reach
  // further edges.
  for (;;) {
    bool more = false;
    for (int32_t i = 0; i < slices; ++i) scratch.edgeSeeds[i].clear();
    for (int32_t i = 1; i < slices; ++i) {
      const SliceRows upper = rowsOfSlice(height, i - 1, slices);
      const int32_t edge = upper.end;
      const std::size_t aboveRow = static_cast<std::size_t>(edge - 1) * width, belowRow = aboveRow + width;
      const uint32_t* areaOf = scratch.areaOf.data();
      for (int32_t x = 0; x < width; ++x) {
        const bool above = areaOf[aboveRow + x] >= job.firstNumber, below = areaOf[belowRow + x] >= job.firstNumber;
        if (above == below || kinds[aboveRow + x] != kKeyPixel || kinds[belowRow + x] != kKeyPixel) continue;
        if (above) {
          scratch.edgeSeeds[i].push_back(x);
        } else {
          scratch.edgeSeeds[i - 1].push_back(static_cast<int32_t>(aboveRow - static_cast<std::size_t>(upper.first) * width) + x);
        }
        more = true;
      }
    }
    if (!more) break;
    run(kMoreAreas);
  }
  // The slices' areas joined where they touch across an edge, then judged as
  // the whole areas they make.
  uint32_t areas = 0;
  for (int32_t i = 0; i < slices; ++i) {
    job.firstArea[i] = areas;
    areas += static_cast<uint32_t>(scratch.areas[i].size());
  }
  std::vector<uint32_t>& joined = scratch.joined;
  joined.resize(areas);
  for (uint32_t a = 0; a < areas; ++a) joined[a] = a;
  for (int32_t i = 1; i < slices; ++i) {
    const int32_t edge = rowsOfSlice(height, i, slices).first;
    const uint32_t* above = scratch.areaOf.data() + static_cast<std::size_t>(edge - 1) * width;
    const uint32_t* below = above + width;
    for (int32_t x = 0; x < width; ++x) {
      if (above[x] < job.firstNumber || below[x] < job.firstNumber) continue;
      const uint32_t a = rootOf(joined, job.firstArea[i - 1] + (above[x] - job.sliceNumber[i - 1]));
      const uint32_t b = rootOf(joined, job.firstArea[i] + (below[x] - job.sliceNumber[i]));
      if (a != b) joined[std::max(a, b)] = std::min(a, b);
    }
  }
  std::vector<StrokeScratch::Area> sums(areas, StrokeScratch::Area{0, 0});
  for (int32_t i = 0; i < slices; ++i)
    for (std::size_t k = 0; k < scratch.areas[i].size(); ++k) {
      StrokeScratch::Area& sum = sums[rootOf(joined, job.firstArea[i] + static_cast<uint32_t>(k))];
      sum.marked += scratch.areas[i][k].marked;
      sum.unmarked += scratch.areas[i][k].unmarked;
    }
  scratch.kept.resize(areas);
  for (uint32_t a = 0; a < areas; ++a) {
    const StrokeScratch::Area& sum = sums[rootOf(joined, a)];
    scratch.kept[a] = sum.unmarked > sum.marked ? 0 : 1;
  }
  run(kKeep);
  int64_t count = 0;
  for (int32_t i = 0; i < slices; ++i) count += job.count[i];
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
