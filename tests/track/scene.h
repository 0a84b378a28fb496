// Small generated videos for the stroke tracker and the scan: lines of
// glyph-like strokes in a key colour with a dark outline (2 pixels unless told), drawn over a
// textured background that moves, with per-pixel noise like compression's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "track/frame.h"
#include "track/scan.h"
#include "track/tracker.h"

namespace scene {

// The whole packed frame of a decided subtitle: its held rows in place, the
// rows it does not hold Background.
std::vector<Pixel32> wholeFramePicture(const DecidedSubtitle& subtitle);

// A line of lettering: 1 where the fill is, over the whole frame.
struct Lettering {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> fill;
  Rect box{0, 0, 0, 0};  // fill plus outline, top-left origin
  int64_t pixels() const;
};

// `glyphs` glyphs of glyphHeight rows with strokes of `stroke` pixels, centred
// on centreX with the top at topY; the strokes of each glyph follow `seed`.
Lettering makeLine(int32_t width, int32_t height, uint32_t seed, int32_t glyphs, int32_t glyphHeight,
                   int32_t stroke, int32_t centreX, int32_t topY);

// Lettering on screen from frame `first` to `last` inclusive. Alphas, when
// given, are the opacity of the frames from `first` on (a fade-in), 1 after;
// fadeOut holds the opacity of the last frames, ending with that of `last`.
struct Showing {
  const Lettering* lettering;
  Rgb colour;
  int32_t first, last;
  std::vector<double> fadeIn;
  std::vector<double> fadeOut = {};
  Rgb edge{16, 16, 16};  // the outline's colour (light for dark lettering)
  // A box behind the lettering, this many pixels beyond its fill, in the
  // edge colour at this opacity (0: none); it fades with the lettering.
  int32_t boxPad = 0;
  double boxOpacity = 0;
};

struct Scene {
  int32_t width = 320, height = 180;
  int32_t frames = 120;
  int32_t frameMs = 40;
  int32_t backgroundLow = 30, backgroundHigh = 150;  // the texture's luma range
  std::vector<Showing> shown;
  bool movingBox = false;     // a bright grey box that sweeps across the bottom
  int32_t outline = 2;        // the lettering's outline, in pixels (0: none)
  int32_t shadow = 0;         // a drop shadow this many pixels down and right, in the edge colour
  Rect brightPatch{0, 0, 0, 0};  // a still patch of brightColour behind the lettering
  Rgb brightColour{230, 190, 60};
  // The share of brightColour in the fill over the patch: the colour of a
  // subsampled picture bleeding into thin letters.
  double patchTint = 0;
  int32_t flickerPixels = 0;  // lettering pixels dropped and spots added per frame
  uint32_t seed = 1;
};

// The BGRA picture of frame `index`, lines of `linesize` bytes (padding
// filled with junk), top line first.
std::vector<uint8_t> render(const Scene& scene, int32_t index, int32_t linesize);

struct Got {
  int32_t startFrame, endFrame, startTimeMs, endTimeMs;
  CropBox box;
  std::vector<Pixel32> picture;
  int32_t keyIndex = 0;
  uint32_t colour = 0;
  bool darkLettering = false;
  // The grey lettering (0 ink, 255 paper) over the whole frame, 255 where
  // the subtitle brought none; empty when it brought none at all.
  std::vector<uint8_t> grey;
};

// How the frames reach the tracker or the scan: as BGRA pictures, or as
// rows made when they are read (FrameRows), the rows asked for counted.
struct RowsRead {
  bool made = false;                 // hand the frames over as rows made as read
  std::vector<int64_t> timesRead;    // per picture row, over all frames
};

// Runs the tracker over every frame of the scene; with junkOutsideRegions
// every row outside the settings' regions is overwritten with junk first.
std::vector<Got> track(const Scene& scene, const TrackSettings& settings, int32_t linesizePad = 0,
                       bool junkOutsideRegions = false, RowsRead* rows = nullptr);

// Scans every `step`-th frame.
ScanResult scan(const Scene& scene, const ScanGiven& given, int32_t step, RowsRead* rows = nullptr);

// A settings record keyed on `key`, one band over the lower or upper part.
TrackSettings bandSettings(const Scene& scene, Rgb key, int32_t level, bool top = false, bool bottom = true);

// Share of the lettering's fill that the picture shows as Font or Antialias,
// and the number of Font pixels more than two pixels away from any fill.
double coverage(const Got& got, const Lettering& lettering);

// Expects `got` to be `expected` subtitle for subtitle: the same first and
// last frames and the same picture to the pixel; `what` names the run.
void expectSameSubtitles(const std::vector<Got>& got, const std::vector<Got>& expected, const std::string& what);
int64_t strayFont(const Got& got, const Lettering& lettering);

}  // namespace scene
