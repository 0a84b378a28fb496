// The text mask: pixels of lettering drawn in thin strokes with a dark edge
// around them. A pixel of the key colour is lettering when it lies in a run
// of key pixels, along its line or its column, that is no longer than the
// widest stroke and is closed at both ends by a dark pixel (the outline, or
// a dark picture behind the text) within a few soft pixels. Bright scenery,
// white walls and bright boxes make long runs or runs without a dark end and
// stay out of the mask, and so do the short runs of such a box between
// outlined letters, which join the box's long ones.
#pragma once

#include <cstdint>
#include <vector>

#include "settings/own_host.h"
#include "track/frame.h"

// Pixel kinds of a classified band, one byte each.
enum StrokeKind : uint8_t {
  kOtherPixel = 0,  // neither key colour nor edge: soft edge, scenery
  kKeyPixel = 1,    // within the key's tolerance
  kDarkPixel = 2,   // far enough from the lettering's brightness to be its edge: dark for light
                    // lettering, light for dark lettering
};

// Luma of a BGRA pixel on 0..255, Rec. 601 weights in 8-bit fixed point.
inline int32_t lumaOf(int32_t r, int32_t g, int32_t b) { return (77 * r + 150 * g + 29 * b) >> 8; }

// A luma as lettering of this polarity is measured against its edge: the
// luma itself for light lettering, 255 minus it for dark lettering, so that
// the lettering is always the bright side and its edge the dark one.
inline int32_t contrastLuma(int32_t luma, Polarity polarity) {
  return polarity == Polarity::DarkOnLight ? 255 - luma : luma;
}

// Kinds by key: a pixel within the key's tolerance of its colour is a key
// pixel, else one whose contrast luma (contrastLuma) is at or below edgeLuma
// is an edge pixel. `area` is clipped to the frame; `kinds` holds
// area.width * area.height bytes, line after line, and so does `luma` when
// given: each pixel's luma (lumaOf, not turned by the polarity). Returns the
// number of key pixels.
int64_t classifyByKey(const FrameView& frame, const Rect& area, const LetteringKey& key, int32_t edgeLuma,
                      uint8_t* kinds, uint8_t* luma = nullptr);

// Kinds by brightness alone, for the scan when the colour is not known yet:
// light lettering has luma at or above brightLuma and an edge at or below
// darkLuma; dark lettering the other way round.
int64_t classifyByLuma(const FrameView& frame, const Rect& area, int32_t brightLuma, int32_t darkLuma,
                       uint8_t* kinds, Polarity polarity = Polarity::LightOnDark);

// Kinds by key of `count` BGRA words one after the other (as classifyByKey
// gives them), and the luma of each (lumaOf).
void classifyWordsByKey(const uint8_t* pixels, int32_t count, const LetteringKey& key, int32_t edgeLuma,
                        uint8_t* kinds);
void lumaOfWords(const uint8_t* pixels, int32_t count, uint8_t* luma);

// The key of classifyByKey as a frame's rows take it (FrameRows::kinds).
RowKey rowKeyOf(const LetteringKey& key, int32_t edgeLuma);
// Columns 0, 2, .. 2 * (count - 1) of row y of the frame: the luma of
// each into `luma` (unless null) and, with a key, the kind of each into
// `kinds` (classifyWordsByKey), by the frame's own kindsEveryOther as far as
// it goes.
void quarterRowKinds(const FrameView& frame, int32_t y, int32_t count, const RowKey* key, uint8_t* kinds,
                     uint8_t* luma);

// The two with the area's rows shared out over `workers`: the same kinds
// (and luma, by key, when given) and count for any number of slices.
int64_t classifyByKeyOn(const RowWorkers& workers, const FrameView& frame, const Rect& area, const LetteringKey& key,
                        int32_t edgeLuma, uint8_t* kinds, uint8_t* luma = nullptr);
int64_t classifyByLumaOn(const RowWorkers& workers, const FrameView& frame, const Rect& area, int32_t brightLuma,
                         int32_t darkLuma, uint8_t* kinds, Polarity polarity = Polarity::LightOnDark);

// Calls work(first, end, slice) for `units` units (rows, cell rows, strips)
// cut into the workers' slices as rowsOfSlice cuts rows, each slice on a
// thread of its own; with no workers, once for all of them. The caller sees
// to it that the units of two slices share no byte of what the work writes.
template <typename Work>
void shareOut(const RowWorkers& workers, int32_t units, Work work) {
  const int32_t slices = std::min(std::min(workers.slices, kMaxRowSlices), units);
  if (workers.runSlices == nullptr || slices < 2) {
    work(0, units, 0);
    return;
  }
  struct Job {
    Work* work;
    int32_t units, slices;
  } job{&work, units, slices};
  workers.runSlices(
      workers.context,
      [](void* context, int32_t slice) {
        const Job& j = *static_cast<const Job*>(context);
        if (slice >= j.slices) return;
        const SliceRows part = rowsOfSlice(j.units, slice, j.slices);
        (*j.work)(part.first, part.end, slice);
      },
      &job);
}

// Sets stroke[i] to 1 for every key pixel of `kinds` (width x height bytes)
// in a run of at most maxStroke key pixels, across or down, that meets a dark
// pixel at both ends after at most `gap` other pixels, unless the connected
// key area it lies in is mostly unmarked (a bright box seen between letters);
// every other byte of `stroke` becomes 0. With `dropShadow` (lettering with a
// shadow down and to the right and no outline) a run also counts when its
// end down or to the right meets a thin dark edge, 1 to maxStroke / 2 (at
// least 2) pixels, with the picture beyond it, whatever its other end
// meets: over a light picture the shadow is the letters' only dark edge.
// `scratch` is working room, kept by
// the caller so that a run of frames allocates it once. Returns the number of
// stroke pixels.
struct StrokeScratch {
  std::vector<uint8_t> line;
  // The junctions' next round on lent threads.
  std::vector<uint8_t> next;
  // The key areas, found as runs of key pixels along each line joined to the
  // runs they touch on the line above: per slice of rows its runs, the first
  // run of each of its lines, and over all slices the runs' areas and
  // whether each keeps its marks.
  struct KeyRun {
    int32_t start, end;  // pixels, from the picture's first
    uint32_t root;       // the run its area is counted in, within the slice
    int32_t marked;      // marks in the run
  };
  struct Area {
    int32_t marked, size;  // a picture has fewer than 2^31 pixels
  };
  std::vector<KeyRun> runs[kMaxRowSlices];
  std::vector<uint32_t> lineRuns[kMaxRowSlices];
  std::vector<uint32_t> joined;  // per run of all slices: the run its area is joined into
  std::vector<Area> areas;
  std::vector<uint8_t> kept;  // per run of all slices: its area keeps its marks
};
int64_t markStrokes(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                    uint8_t* stroke, StrokeScratch& scratch, bool dropShadow = false);

// The same mask without the junction rounds: the thin runs closed by dark at
// both ends, and no key area that is mostly not such runs. For a picture in
// which a junction's pixels would as often be scenery's as a letter's.
int64_t markStrokesWithoutJunctions(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke,
                                    int32_t gap, uint8_t* stroke, StrokeScratch& scratch);

// How the thin key runs of rows `rows` end, for telling lettering with a
// drop shadow from outlined lettering: per line and per kShadowSideColumns
// columns (the cell of the run's first pixel), counts[2 * cell] adds the
// runs whose end down or to the right meets a shadow's thin dark edge
// (as markStrokes with dropShadow takes it) while the other end meets no
// dark pixel, and counts[2 * cell + 1] those the other way round. Shadowed
// lettering over a light picture makes many more of the first; outlines and
// scenery about as many of each. `counts` holds
// 2 * shadowSideCells(width) counters per line of the picture; only the
// lines of `rows` are added to, so slices of rows may count at once.
constexpr int32_t kShadowSideColumns = 32;
inline int32_t shadowSideCells(int32_t width) { return (width + kShadowSideColumns - 1) / kShadowSideColumns; }
void countShadowSides(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                      SliceRows rows, uint32_t* counts);

// The same mask, its passes shared out in slices of rows over `workers`
// (settings/own_host.h; no row is written by two threads): the runs, each
// round of the junctions, and the key areas, found within each slice and
// joined across the slices' edges. The bytes and the count are markStrokes'
// for any number of slices; without workers, or for a picture too small to
// share, it is markStrokes.
int64_t markStrokesOn(const RowWorkers& workers, const uint8_t* kinds, int32_t width, int32_t height,
                      int32_t maxStroke, int32_t gap, uint8_t* stroke, StrokeScratch& scratch, bool dropShadow = false);

// The same mask in plain per-pixel code, each run and each area looked at
// from every pixel: the version the one above is checked against.
int64_t markStrokesPlain(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke, int32_t gap,
                         uint8_t* stroke, StrokeScratch& scratch, bool dropShadow = false);

// Every version of the mask as name and function, the plain one first and
// markStrokes last, for the tests and benchmarks that check or time each.
using MarkStrokesFunction = int64_t (*)(const uint8_t* kinds, int32_t width, int32_t height, int32_t maxStroke,
                                        int32_t gap, uint8_t* stroke, StrokeScratch& scratch, bool dropShadow);
struct MarkStrokesVersion {
  const char* name;
  MarkStrokesFunction mark;
};
int32_t markStrokesVersions(const MarkStrokesVersion** versions);

// The widest stroke and the soft edge allowed for a picture of this height
// when the settings leave them open.
int32_t defaultMaxStroke(int32_t frameHeight);
int32_t defaultStrokeGap(int32_t frameHeight);
// The outline darkness that goes with a light key colour: well below the
// key's luma.
int32_t defaultDarkLuma(Rgb colour);
// The edge that goes with a key of either polarity, in contrast luma: well
// below the key colour's contrast luma.
int32_t defaultEdgeLuma(const LetteringKey& key);
