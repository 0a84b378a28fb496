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
  explicit KeyKinds(const RowKey& key)
      : kr(key.r), kg(key.g), kb(key.b), tolerance(key.tolerance), turn(key.turn), edgeLuma(key.edgeLuma) {}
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
  const RowKey rowKey = rowKeyOf(key, darkLuma);
  // Locals: a store of a kind byte could otherwise alias the rectangle.
  const int32_t width = area.width, height = area.height;
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* __restrict out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    uint8_t* __restrict bright = kLuma ? luma + static_cast<std::ptrdiff_t>(y) * width : nullptr;
    // The host's own classification of the row as far as it goes, the rest
    // from its words.
    const int32_t done = frame.rows.kinds != nullptr
                             ? frame.rows.kinds(frame.rows.context, area.y + y, area.x, width, &rowKey, out, bright)
                             : 0;
    if (done < width) {
      const uint8_t* p = framePixels(frame, area.y + y, area.x + done, width - done);
      for (int32_t x = done; x < width; ++x) {
        uint32_t word;
        std::memcpy(&word, p + 4 * (x - done), 4);
        int32_t y8;
        out[x] = kindOf.of(word, y8);
        if (kLuma) bright[x] = static_cast<uint8_t>(y8);
      }
    }
    int32_t lineKeyed = 0;
    for (int32_t x = 0; x < width; ++x) lineKeyed += out[x] & 1;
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
  // The luma of a line from the host's own pixels as far as it makes it
  // (the rest from the words), in room of this thread.
  thread_local std::vector<uint8_t> lumaRoom;
  if (lumaRoom.size() < static_cast<std::size_t>(width)) lumaRoom.resize(static_cast<std::size_t>(width));
  uint8_t* lumas = lumaRoom.data();
  for (int32_t y = 0; y < height; ++y) {
    const int32_t done = frame.rows.kinds != nullptr
                             ? frame.rows.kinds(frame.rows.context, area.y + y, area.x, width, nullptr, nullptr, lumas)
                             : 0;
    if (done < width) lumaOfWords(framePixels(frame, area.y + y, area.x + done, width - done), width - done, lumas + done);
    uint8_t* out = kinds + static_cast<std::ptrdiff_t>(y) * width;
    int32_t lineKeyed = 0;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t luma = lumas[x];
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

RowKey rowKeyOf(const LetteringKey& key, int32_t edgeLuma) {
  return RowKey{key.colour.r, key.colour.g, key.colour.b, key.tolerance,
                key.polarity == Polarity::DarkOnLight ? 255 : 0, edgeLuma};
}

void quarterRowKinds(const FrameView& frame, int32_t y, int32_t count, const RowKey* key, uint8_t* kinds,
                     uint8_t* luma) {
  const int32_t done = frame.rows.kindsEveryOther != nullptr
                           ? frame.rows.kindsEveryOther(frame.rows.context, y, 0, count, key, kinds, luma)
                           : 0;
  if (done >= count) return;
  const uint8_t* p = framePixelsEveryOther(frame, y, 2 * done, count - done);
  if (luma != nullptr) lumaOfWords(p, count - done, luma + done);
  if (key == nullptr) return;
  const KeyKinds kindOf(*key);
  for (int32_t x = 0; x < count - done; ++x) {
    uint32_t word;
    std::memcpy(&word, p + 4 * x, 4);
    int32_t y8;
    kinds[done + x] = kindOf.of(word, y8);
  }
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

// The same walk for the side a drop shadow falls on: after the soft pixels,
// a dark edge of 1 to maxEdge pixels (the part of the shadow the letter does
// not cover) and then the picture behind it, neither dark nor key colour,
// all within `count` pixels. A long dark stretch is a dark part of the
// picture, and a key pixel beyond is the next letter's fill seen past its
// outline, not a shadow.
inline bool closedByShadow(const uint8_t* start, std::ptrdiff_t step, int32_t count, int32_t gap, int32_t maxEdge) {
  int32_t i = 0;
  const int32_t soft = count < gap + 1 ? count : gap + 1;
  while (i < soft && start[i * step] == kOtherPixel) ++i;
  if (i == soft || start[i * step] != kDarkPixel) return false;
  const int32_t first = i;
  while (i < count && start[i * step] == kDarkPixel && i - first < maxEdge) ++i;
  return i < count && start[i * step] == kOtherPixel;
}

// The key runs of a stroke: no longer than maxStroke, meeting a dark pixel at
// both ends after at most `gap` soft ones; for lettering that casts a drop
// shadow (shadowEdge > 0), also those whose end down or to the right meets
// the shadow (closedByShadow, at most shadowEdge dark pixels) whatever lies
// at the other end: over a light picture only the shadow is darker than it.
struct ClosedStroke {
  int32_t gap;
  int32_t shadowEdge;
  bool operator()(const uint8_t* first, int32_t length, std::ptrdiff_t step, int32_t before, int32_t after) const {
    if (before == 0 || after == 0) return false;
    const uint8_t* beyond = first + length * step;
    if (shadowEdge > 0 && closedByShadow(beyond, step, after, gap, shadowEdge)) return true;
    return closedByDark(first - step, -step, before, gap) && closedByDark(beyond, step, after, gap);
  }
};

// The widest visible part of a drop shadow a stroke may meet.
int32_t shadowEdgeOf(int32_t maxStroke, bool dropShadow) { return dropShadow ? std::max(2, maxStroke / 2) : 0; }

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
// whole. So each 4-connected key area's marks are dropped when most of its
// key pixels are unmarked.
//
// The areas are found as runs of key pixels along the lines, each joined to
// the runs of the line above that share a column with it (a union of runs
// whose root is always the area's first run), rather than flooded pixel by
// pixel: a frame keyed by brightness is mostly key areas, and a run costs one
// look at its bytes.

// The key runs of rows `rows` and their marks (`stroke` holds 0 or 1), each
// joined within those rows to the runs it touches above.
void findKeyRuns(const uint8_t* kinds, const uint8_t* stroke, int32_t width, SliceRows rows,
                 std::vector<StrokeScratch::KeyRun>& runs, std::vector<uint32_t>& lineRuns) {
  runs.clear();
  lineRuns.clear();
  const auto rootOf = [&](uint32_t a) {
    while (runs[a].root != a) {
      runs[a].root = runs[runs[a].root].root;
      a = runs[a].root;
    }
    return a;
  };
  uint32_t aboveFirst = 0, aboveEnd = 0;  // the runs of the line above
  for (int32_t y = rows.first; y < rows.end; ++y) {
    const int32_t row = y * width;
    const uint8_t* key = kinds + row;
    const uint8_t* marks = stroke + row;
    lineRuns.push_back(static_cast<uint32_t>(runs.size()));
    uint32_t above = aboveFirst;
    for (int32_t x = 0; x < width;) {
      const void* hit = std::memchr(key + x, kKeyPixel, static_cast<std::size_t>(width - x));
      if (hit == nullptr) break;
      x = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - key);
      int32_t end = x + 1;
      while (end < width && key[end] == kKeyPixel) ++end;
      int32_t marked = 0;
      for (int32_t i = x; i < end; ++i) marked += marks[i];
      const uint32_t id = static_cast<uint32_t>(runs.size());
      runs.push_back(StrokeScratch::KeyRun{row + x, row + end, id, marked});
      // The runs above that share a column with this one: those that end
      // before it can touch no later run either.
      while (above < aboveEnd && runs[above].end + width <= row + x) ++above;
      for (uint32_t q = above; q < aboveEnd && runs[q].start + width < row + end; ++q) {
        const uint32_t a = rootOf(q), b = rootOf(id);
        if (a != b) runs[std::max(a, b)].root = std::min(a, b);
      }
      x = end;
    }
    aboveFirst = lineRuns.back();
    aboveEnd = static_cast<uint32_t>(runs.size());
  }
  lineRuns.push_back(static_cast<uint32_t>(runs.size()));
  // Each run straight to its root: a run's root comes before it.
  for (std::size_t i = 0; i < runs.size(); ++i) runs[i].root = runs[runs[i].root].root;
}

// The run a joined run leads to, halving the path on the way.
uint32_t rootOf(std::vector<uint32_t>& joined, uint32_t a) {
  while (joined[a] != a) {
    joined[a] = joined[joined[a]];
    a = joined[a];
  }
  return a;
}

// Joins the slices' runs where they touch across an edge and judges each
// whole area: scratch.kept says per run of all slices (slice i's first at
// firstRun[i]) whether its marks stay.
void judgeKeyAreas(int32_t width, int32_t slices, StrokeScratch& scratch, uint32_t* firstRun) {
  uint32_t total = 0;
  for (int32_t i = 0; i < slices; ++i) {
    firstRun[i] = total;
    total += static_cast<uint32_t>(scratch.runs[i].size());
  }
  std::vector<uint32_t>& joined = scratch.joined;
  joined.resize(total);
  for (int32_t i = 0; i < slices; ++i)
    for (std::size_t k = 0; k < scratch.runs[i].size(); ++k)
      joined[firstRun[i] + k] = firstRun[i] + scratch.runs[i][k].root;
  for (int32_t i = 1; i < slices; ++i) {
    const std::vector<uint32_t>& upperLines = scratch.lineRuns[i - 1];
    const std::vector<StrokeScratch::KeyRun>& upper = scratch.runs[i - 1];
    const std::vector<StrokeScratch::KeyRun>& lower = scratch.runs[i];
    if (upperLines.size() < 2 || scratch.lineRuns[i].size() < 2) continue;
    uint32_t q = upperLines[upperLines.size() - 2];
    const uint32_t upperEnd = upperLines.back(), lowerEnd = scratch.lineRuns[i][1];
    for (uint32_t k = 0; k < lowerEnd; ++k) {
      while (q < upperEnd && upper[q].end + width <= lower[k].start) ++q;
      for (uint32_t u = q; u < upperEnd && upper[u].start + width < lower[k].end; ++u) {
        const uint32_t a = rootOf(joined, firstRun[i - 1] + u), b = rootOf(joined, firstRun[i] + k);
        if (a != b) joined[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  // A root comes before the runs joined into it: in one pass in order each
  // run goes straight to its root, and each root's sums and verdict are
  // there before a run of its area asks for them.
  for (uint32_t g = 0; g < total; ++g) joined[g] = joined[joined[g]];
  std::vector<StrokeScratch::Area>& areas = scratch.areas;
  areas.assign(total, StrokeScratch::Area{0, 0});
  for (int32_t i = 0; i < slices; ++i)
    for (std::size_t k = 0; k < scratch.runs[i].size(); ++k) {
      const StrokeScratch::KeyRun& run = scratch.runs[i][k];
      StrokeScratch::Area& area = areas[joined[firstRun[i] + k]];
      area.marked += run.marked;
      area.size += run.end - run.start;
    }
  scratch.kept.resize(total);
  for (uint32_t g = 0; g < total; ++g) {
    const StrokeScratch::Area& area = areas[joined[g]];
    scratch.kept[g] = area.size - area.marked > area.marked ? 0 : 1;
  }
}

// Clears the marks of slice `slice`'s runs whose areas were judged open;
// the marks that stay.
int64_t clearOpenAreas(uint8_t* stroke, const StrokeScratch& scratch, int32_t slice, uint32_t firstRun) {
  int64_t count = 0;
  const std::vector<StrokeScratch::KeyRun>& runs = scratch.runs[slice];
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const StrokeScratch::KeyRun& run = runs[k];
    if (run.marked == 0) continue;
    if (scratch.kept[firstRun + k] != 0) {
      count += run.marked;
    } else {
      std::memset(stroke + run.start, 0, static_cast<std::size_t>(run.end - run.start));
    }
  }
  return count;
}

}  // namespace

namespace {

// markStrokes on one thread, with or without its junction rounds.
int64_t markStrokesAlone(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                         uint8_t* stroke, StrokeScratch& scratch, bool dropShadow, bool junctions) {
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (total == 0) return 0;
  std::memset(stroke, 0, total);
  markThinRuns(kinds, width, height, kKeyPixel, maxStroke, stroke,
               ClosedStroke{gap, shadowEdgeOf(maxStroke, dropShadow)});
  if (junctions)
    fillJunctions(kinds, width, height, std::min(tune::kJunctionRounds, std::max(1, maxStroke / 2)), stroke,
                  scratch.line);
  findKeyRuns(kinds, stroke, width, SliceRows{0, height}, scratch.runs[0], scratch.lineRuns[0]);
  uint32_t firstRun = 0;
  judgeKeyAreas(width, 1, scratch, &firstRun);
  return clearOpenAreas(stroke, scratch, 0, firstRun);
}

}  // namespace

int64_t markStrokes(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                    uint8_t* stroke, StrokeScratch& scratch, bool dropShadow) {
  return markStrokesAlone(kinds, width, height, maxStroke, gap, stroke, scratch, dropShadow, true);
}

int64_t markStrokesWithoutJunctions(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke,
                                    int32_t gap, uint8_t* stroke, StrokeScratch& scratch) {
  return markStrokesAlone(kinds, width, height, maxStroke, gap, stroke, scratch, false, false);
}

namespace {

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
  bool dropShadow;
  uint8_t* stroke;
  StrokeScratch* scratch;
  int32_t pass;                 // kRuns, kJunctions, kAreas or kKeep
  const uint8_t* from;          // the junction round's mask
  uint8_t* to;                  // and its next
  bool grew[kMaxRowSlices];
  int64_t count[kMaxRowSlices];
  uint32_t firstRun[kMaxRowSlices];  // the slice's key runs among all, counted across the slices before it
};

enum : int32_t { kRuns, kJunctions, kAreas, kKeep };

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
                         ClosedStroke{job.gap, shadowEdgeOf(job.maxStroke, job.dropShadow)}, rows.first, rows.end);
      break;
    case kJunctions:
      job.grew[slice] = junctionRows(job.kinds, job.width, job.height, job.from, job.to, rows.first, rows.end);
      break;
    case kAreas:
      findKeyRuns(job.kinds, job.stroke, job.width, rows, job.scratch->runs[slice], job.scratch->lineRuns[slice]);
      break;
    case kKeep:
      job.count[slice] = clearOpenAreas(job.stroke, *job.scratch, slice, job.firstRun[slice]);
      break;
  }
}

}  // namespace

int64_t markStrokesOn(const RowWorkers& workers, const uint8_t* kinds, int32_t width, int32_t height,
                      int32_t maxStroke, int32_t gap, uint8_t* stroke, StrokeScratch& scratch, bool dropShadow) {
  const int32_t slices = std::min(std::min(workers.slices, kMaxRowSlices), height / tune::kRowsPerPart);
  if (workers.runSlices == nullptr || slices < 2 || width <= 0)
    return markStrokes(kinds, width, height, maxStroke, gap, stroke, scratch, dropShadow);
  const std::size_t total = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  MaskJob job{kinds, width, height, maxStroke, gap, slices, dropShadow, stroke, &scratch, kRuns, nullptr, nullptr, {}, {}, {}};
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
  // The key areas: runs found in each slice, joined across the edges and
  // judged as the whole areas they make.
  run(kAreas);
  judgeKeyAreas(width, slices, scratch, job.firstRun);
  run(kKeep);
  int64_t count = 0;
  for (int32_t i = 0; i < slices; ++i) count += job.count[i];
  return count;
}

void countShadowSides(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                      SliceRows rows, uint32_t* counts) {
  const int32_t cells = shadowSideCells(width), shadowEdge = shadowEdgeOf(maxStroke, true);
  // The closing rule of markThinRunsInRows sees each run down from every
  // slice it crosses; it is counted in the slice of its first pixel.
  const uint8_t* firstOfRows = kinds + static_cast<std::ptrdiff_t>(rows.first) * width;
  const uint8_t* endOfRows = kinds + static_cast<std::ptrdiff_t>(rows.end) * width;
  // The rule counts and accepts no run, so nothing is written to the marks.
  markThinRunsInRows(
      kinds, width, height, kKeyPixel, maxStroke, const_cast<uint8_t*>(kinds),
      [&](const uint8_t* first, int32_t length, std::ptrdiff_t step, int32_t before, int32_t after) {
        if (before == 0 || after == 0 || first < firstOfRows || first >= endOfRows) return false;
        const uint8_t* beyond = first + length * step;
        const uint8_t* behind = first - step;
        const bool downRight = closedByShadow(beyond, step, after, gap, shadowEdge) &&
                               !closedByDark(behind, -step, before, gap);
        const bool upLeft = closedByShadow(behind, -step, before, gap, shadowEdge) &&
                            !closedByDark(beyond, step, after, gap);
        if (downRight || upLeft) {
          const std::ptrdiff_t at = first - kinds;
          const std::ptrdiff_t line = at / width, column = at % width;
          counts[2 * (line * cells + column / kShadowSideColumns) + (downRight ? 0 : 1)] += 1;
        }
        return false;
      },
      rows.first, rows.end);
}

int64_t markStrokesPlain(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                         uint8_t* stroke, StrokeScratch&, bool dropShadow) {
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
  // From (x, y) outward: soft pixels, then 1 to maxStroke / 2 (at least 2)
  // dark ones, then a pixel that is neither dark nor key colour.
  const auto shadowFrom = [&](int32_t x, int32_t y, int32_t dx, int32_t dy) {
    int32_t k = 0;
    for (; k <= gap && inside(x, y) && kind(x, y) == kOtherPixel; ++k, x += dx, y += dy) {
    }
    if (k > gap || !inside(x, y) || kind(x, y) != kDarkPixel) return false;
    int32_t dark = 0;
    for (; inside(x, y) && kind(x, y) == kDarkPixel && dark < std::max(2, maxStroke / 2); ++dark, x += dx, y += dy) {
    }
    return inside(x, y) && kind(x, y) == kOtherPixel;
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
      // Not at the picture's edge, and closed at both ends or by the shadow.
      const bool across = right - left + 1 <= maxStroke && left > 0 && right + 1 < w &&
                          ((dropShadow && shadowFrom(right + 1, y, 1, 0)) ||
                           (closedFrom(left - 1, y, -1, 0) && closedFrom(right + 1, y, 1, 0)));
      const bool down = bottom - top + 1 <= maxStroke && top > 0 && bottom + 1 < h &&
                        ((dropShadow && shadowFrom(x, bottom + 1, 0, 1)) ||
                         (closedFrom(x, top - 1, 0, -1) && closedFrom(x, bottom + 1, 0, 1)));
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
