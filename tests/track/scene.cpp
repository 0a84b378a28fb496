/*
 * Draws synthetic video frames in memory, runs them through the subtitle tracker or the scan, and
 * measures the outcome against the lettering that was drawn. makeLine makes a mask of random
 * strokes, render paints such masks over a moving background one frame at a time, and track and
 * scan feed those frames in order and hand back what was found. Randomness comes from fixed or
 * given seeds, so the same scene gives the same bytes on each run. Masks hold the top row first
 * but subtitle pictures the bottom row first, which is why the measuring functions flip the row.
 */
#include "track/scene.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace scene {

// Rebuilds a full-size picture from a subtitle that holds just a run of its rows. Rows outside the
// run stay Background, so pictures with different runs can be compared word by word.
std::vector<Pixel32> wholeFramePicture(const DecidedSubtitle& subtitle) {
  const std::size_t width = static_cast<std::size_t>(std::max(subtitle.width, 0));
  std::vector<Pixel32> frame(width * static_cast<std::size_t>(std::max(subtitle.height, 0)), Background);
  // The range is tested by subtraction so that the sum of two large row numbers cannot overflow.
  // With height 180, 60 rows held from row 120 still fit (120 > 120 is false); from row 121 they
  // do not, and the plain background is returned.
  if (subtitle.picture == nullptr || subtitle.heldFromRow < 0 || subtitle.heldRows < 0 ||
      subtitle.heldFromRow > subtitle.height - subtitle.heldRows) {
    return frame;
  }
  std::copy(subtitle.picture, subtitle.picture + width * static_cast<std::size_t>(subtitle.heldRows),
            frame.begin() + static_cast<std::ptrdiff_t>(width * static_cast<std::size_t>(subtitle.heldFromRow)));
  return frame;
}


namespace {

// A small xorshift generator. A state of 0 would stay 0 for good, so the constant added to the
// seed keeps seed 0 usable.
struct Random {
  uint32_t state;
  explicit Random(uint32_t seed) : state(seed * 2654435761u + 12345u) {}
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Gives 0 to n - 1; n must be positive, since 0 would divide by zero.
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint32_t>(n)); }
};

}  // namespace

// Summing the bytes counts the fill pixels because makeLine writes just 0 or 1 into the mask.
int64_t Lettering::pixels() const {
  int64_t n = 0;
  for (uint8_t f : fill) n += f;
  return n;
}

// Draws each glyph as two or three random strokes, so lines with different seeds differ in shape
// while one seed repeats its line exactly. The glyph width must be at least the stroke, and the
// glyph height at least 2, or the random ranges and the slant's division break down.
Lettering makeLine(int32_t width, int32_t height, uint32_t seed, int32_t glyphs, int32_t glyphHeight,
                   int32_t stroke, int32_t centreX, int32_t topY) {
  Lettering line;
  line.width = width;
  line.height = height;
  line.fill.assign(static_cast<std::size_t>(width) * height, 0);
  Random random(seed);
  // A glyph height of 14 gives a width of 8 and an advance of 11, so six glyphs span 66 pixels and
  // start 33 left of the centre.
  const int32_t glyphWidth = glyphHeight * 3 / 5;
  const int32_t advance = glyphWidth + glyphHeight / 4;
  const int32_t left = centreX - advance * glyphs / 2;
  // Strokes that run over the frame's edge are clipped here, so callers may place a line partly
  // outside.
  auto set = [&](int32_t x, int32_t y) {
    if (x >= 0 && y >= 0 && x < width && y < height) line.fill[static_cast<std::size_t>(y) * width + x] = 1;
  };
  for (int32_t g = 0; g < glyphs; ++g) {
    const int32_t gx = left + g * advance;
    const int32_t strokes = 2 + random.below(2);
    for (int32_t s = 0; s < strokes; ++s) {
      const int32_t kind = random.below(3);
      if (kind == 0) {  // a stem, full or half height
        const int32_t x = gx + random.below(glyphWidth - stroke + 1);
        // 0 draws the full height, 1 the lower half and 2 the upper half.
        const int32_t half = random.below(3);
        const int32_t y0 = half == 1 ? glyphHeight / 2 : 0;
        const int32_t y1 = half == 2 ? glyphHeight / 2 : glyphHeight;
        for (int32_t y = y0; y < y1; ++y)
          for (int32_t k = 0; k < stroke; ++k) set(x + k, topY + y);
      } else if (kind == 1) {  // a bar
        const int32_t y = random.below(glyphHeight - stroke + 1);
        for (int32_t x = 0; x < glyphWidth; ++x)
          for (int32_t k = 0; k < stroke; ++k) set(gx + x, topY + y + k);
      } else {  // a slant
        const bool rising = random.below(2) == 0;
        for (int32_t y = 0; y < glyphHeight; ++y) {
          // Scales the row to the free width so that the slant spans the glyph exactly: with
          // height 14, width 8 and stroke 2, rows 0 to 13 map to x 0 to 6.
          const int32_t x = (rising ? glyphHeight - 1 - y : y) * (glyphWidth - stroke) / (glyphHeight - 1);
          for (int32_t k = 0; k < stroke; ++k) set(gx + x + k, topY + y);
        }
      }
    }
  }
  int32_t x0 = width, x1 = -1, y0 = height, y1 = -1;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      if (line.fill[static_cast<std::size_t>(y) * width + x]) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // Leaves two pixels around the fill on each side: fill from x 10 to 20 gives x 8 and width 15,
  // that is 8 to 22. The box can reach past the frame, so code that walks it must clamp.
  line.box = Rect{x0 - 2, y0 - 2, x1 - x0 + 5, y1 - y0 + 5};
  return line;
}

// Paints in layers, each over the one before: background, moving box, bright patch, then for each
// showing its box, shadow, outline with fill, and flicker; noise comes last. The result depends on
// the scene and the index alone, so frames can be rendered in any order. linesize must be at least
// four bytes per pixel of width.
std::vector<uint8_t> render(const Scene& scene, int32_t index, int32_t linesize) {
  const int32_t w = scene.width, h = scene.height;
  // Bytes past the visible width keep this filler, so a reader that strays into the padding does
  // not find zeros there.
  std::vector<uint8_t> frame(static_cast<std::size_t>(linesize) * h, 0xA5);
  // Blending is done in doubles, three per pixel in the order blue, green, red, and rounded once
  // at the end.
  std::vector<double> base(static_cast<std::size_t>(w) * h * 3);
  const double span = scene.backgroundHigh - scene.backgroundLow;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The wave stays within 0 to 1, so v stays between the two background levels. The index
      // shifts the pattern 3 pixels left and 2 down per frame, so the background does not stand
      // still behind the text.
      const double wave = 0.5 + 0.5 * std::sin((x + 3.0 * index) / 13.0) * std::cos((y - 2.0 * index) / 9.0);
      const double v = scene.backgroundLow + span * wave;
      double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
      px[0] = v * 0.9;  // blue
      px[1] = v;
      px[2] = std::min(255.0, v * 1.1);
    }
  }
  if (scene.movingBox) {
    // A light grey box sweeping across the lower part, behind the text.
    const int32_t bw = w / 4, bh = h / 5;
    // The box enters from beyond the left edge and starts again once it has left on the right.
    // With a width of 320 it is 80 wide: x is -80 at index 0, 316 at index 99 and -80 again at
    // index 100.
    const int32_t bx = (index * 4) % (w + bw) - bw, by = h - bh - h / 20;
    for (int32_t y = std::max(0, by); y < std::min(h, by + bh); ++y)
      for (int32_t x = std::max(0, bx); x < std::min(w, bx + bw); ++x)
        for (int32_t c = 0; c < 3; ++c) base[(static_cast<std::size_t>(y) * w + x) * 3 + c] = 200;
  }
  const Rect& patch = scene.brightPatch;
  for (int32_t y = std::max(0, patch.y); y < std::min(h, patch.y + patch.height); ++y)
    for (int32_t x = std::max(0, patch.x); x < std::min(w, patch.x + patch.width); ++x) {
      double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
      px[0] = scene.brightColour.b, px[1] = scene.brightColour.g, px[2] = scene.brightColour.r;
    }
  // Flicker has a generator apart from the noise, so changing flickerPixels leaves the noise of
  // the frame as it was.
  Random flicker(scene.seed * 7919u + static_cast<uint32_t>(index));
  for (const Showing& s : scene.shown) {
    if (index < s.first || index > s.last) continue;
    const std::size_t since = static_cast<std::size_t>(index - s.first);
    const std::size_t before = static_cast<std::size_t>(s.last - index);
    double alpha = since < s.fadeIn.size() ? s.fadeIn[since] : 1.0;
    // The fade-out list is aligned to the last frame: with last 39 and three entries, frames 37,
    // 38 and 39 take entries 0, 1 and 2. Where both fades cover a frame, the smaller value wins.
    if (before < s.fadeOut.size()) alpha = std::min(alpha, s.fadeOut[s.fadeOut.size() - 1 - before]);
    const Lettering& l = *s.lettering;
    if (s.boxPad > 0 && s.boxOpacity > 0) {
      // The box: the fill's box grown by boxPad, in the edge colour.
      const int32_t pad = s.boxPad - 2;  // the lettering's box holds two pixels of outline
      const double a = alpha * s.boxOpacity;
      for (int32_t y = std::max(0, l.box.y - pad); y < std::min(h, l.box.y + l.box.height + pad); ++y)
        for (int32_t x = std::max(0, l.box.x - pad); x < std::min(w, l.box.x + l.box.width + pad); ++x) {
          double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
          const double ink[3] = {double(s.edge.b), double(s.edge.g), double(s.edge.r)};
          for (int32_t c = 0; c < 3; ++c) px[c] = a * ink[c] + (1 - a) * px[c];
        }
    }
    if (scene.shadow > 0) {
      const int32_t d = scene.shadow;
      for (int32_t y = std::max(0, l.box.y); y < std::min(h, l.box.y + l.box.height + d); ++y)
        for (int32_t x = std::max(0, l.box.x); x < std::min(w, l.box.x + l.box.width + d); ++x) {
          // A pixel is in shadow when the fill lies d pixels up and to the left of it. The outline
          // and fill are painted afterwards and cover the shadow where they meet.
          const int32_t sx = x - d, sy = y - d;
          if (sx < 0 || sy < 0 || l.fill[static_cast<std::size_t>(sy) * w + sx] == 0) continue;
          double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
          const double ink[3] = {double(s.edge.b), double(s.edge.g), double(s.edge.r)};
          for (int32_t c = 0; c < 3; ++c) px[c] = alpha * ink[c] + (1 - alpha) * px[c];
        }
    }
    // The outline: every pixel within `outline` of the fill, itself not fill.
    const int32_t o = scene.outline;
    // The walk stays inside the lettering's box, whose margin has room for an outline of up to two
    // pixels.
    for (int32_t y = std::max(0, l.box.y); y < std::min(h, l.box.y + l.box.height); ++y) {
      for (int32_t x = std::max(0, l.box.x); x < std::min(w, l.box.x + l.box.width); ++x) {
        const bool fill = l.fill[static_cast<std::size_t>(y) * w + x] != 0;
        bool edge = false;
        // The search stops at the first fill pixel found: the break leaves the inner loop and the
        // edge flag ends the outer one.
        for (int32_t dy = -o; dy <= o && !edge && !fill; ++dy)
          for (int32_t dx = -o; dx <= o; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < w && ny < h && l.fill[static_cast<std::size_t>(ny) * w + nx]) {
              edge = true;
              break;
            }
          }
        if (!fill && !edge) continue;
        double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
        double ink[3] = {fill ? double(s.colour.b) : double(s.edge.b), fill ? double(s.colour.g) : double(s.edge.g),
                         fill ? double(s.colour.r) : double(s.edge.r)};
        const bool overPatch = x >= patch.x && x < patch.x + patch.width && y >= patch.y && y < patch.y + patch.height;
        if (fill && overPatch && scene.patchTint > 0) {
          const double t = scene.patchTint;
          const double tint[3] = {double(scene.brightColour.b), double(scene.brightColour.g),
                                  double(scene.brightColour.r)};
          // Mixes the ink towards the patch colour as if the lettering were slightly see-through:
          // a tint of 0.25 turns ink 250 over patch 50 into 200.
          for (int32_t c = 0; c < 3; ++c) ink[c] = (1 - t) * ink[c] + t * tint[c];
        }
        for (int32_t c = 0; c < 3; ++c) px[c] = alpha * ink[c] + (1 - alpha) * px[c];
      }
    }
    // Compression flicker: a few fill pixels lose the colour, a few outline
    // pixels gain it.
    for (int32_t k = 0; k < scene.flickerPixels; ++k) {
      // Both coordinates are drawn before the bounds test, so a skipped pixel uses up as many
      // random numbers as a painted one. The lower limit of 1 keeps below from dividing by zero.
      const int32_t x = l.box.x + flicker.below(std::max(1, l.box.width));
      const int32_t y = l.box.y + flicker.below(std::max(1, l.box.height));
      if (x < 0 || y < 0 || x >= w || y >= h) continue;
      double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
      const bool fill = l.fill[static_cast<std::size_t>(y) * w + x] != 0;
      // These values replace the pixel outright, without regard to the fade.
      for (int32_t c = 0; c < 3; ++c) px[c] = fill ? 120 : 240;
    }
  }
  Random noise(scene.seed * 104729u + static_cast<uint32_t>(index) * 31u);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* line = frame.data() + static_cast<std::size_t>(y) * linesize;
    for (int32_t x = 0; x < w; ++x) {
      const double* px = &base[(static_cast<std::size_t>(y) * w + x) * 3];
      for (int32_t c = 0; c < 3; ++c) {
        // Adds noise of -6 to 6 to each channel; the clamp below keeps 253 + 6 at 255 instead of
        // wrapping round to 3.
        const int32_t v = static_cast<int32_t>(std::lround(px[c])) + noise.below(13) - 6;
        line[4 * x + c] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
      }
      line[4 * x + 3] = 0xFF;
    }
  }
  return frame;
}

namespace {

// The sink that track gives to the tracker; context must point to the vector of Got. Pictures are
// copied into vectors of their own, so the results do not lean on the tracker's memory after the
// call.
void collect(void* context, const TrackedSubtitle& subtitle) {
  auto* out = static_cast<std::vector<Got>*>(context);
  Got got{subtitle.startFrame, subtitle.endFrame, subtitle.startTimeMs, subtitle.endTimeMs, subtitle.box, {}};
  got.picture = wholeFramePicture(subtitle);
  got.keyIndex = subtitle.keyIndex;
  got.colour = subtitle.colour;
  got.darkLettering = subtitle.darkLettering;
  if (subtitle.grey != nullptr) {
    // The grey picture covers just a part of the frame, so it is set at greyTop and greyLeft into
    // a full-size one of 255. Its own rows are packed greyWidth apart.
    got.grey.assign(static_cast<std::size_t>(subtitle.width) * subtitle.height, 255);
    for (int32_t y = 0; y < subtitle.greyHeight; ++y)
      for (int32_t x = 0; x < subtitle.greyWidth; ++x)
        got.grey[static_cast<std::size_t>(subtitle.greyTop + y) * subtitle.width + subtitle.greyLeft + x] =
            subtitle.grey[static_cast<std::size_t>(y) * subtitle.greyWidth + x];
  }
  out->push_back(std::move(got));
}

}  // namespace

namespace {

// A rendered picture handed over row by row as it is read.
struct MadeRows {
  const uint8_t* pixels;
  int32_t linesize;
  RowsRead* rows;
};

// Serves count pixels of row y, starting at column x, as 32-bit words; context is the MadeRows
// that viewOf filled.
void readMadeRow(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out) {
  const MadeRows& made = *static_cast<const MadeRows*>(context);
  std::memcpy(out, made.pixels + static_cast<std::ptrdiff_t>(y) * made.linesize + static_cast<std::ptrdiff_t>(x) * 4,
              static_cast<std::size_t>(count) * 4);
  // Several slices may read rows at once: each row is counted by its own
  // counter.
  __atomic_fetch_add(&made.rows->timesRead[static_cast<std::size_t>(y)], 1, __ATOMIC_RELAXED);
}

// The frame as the picture itself or as rows made from it.
FrameView viewOf(const std::vector<uint8_t>& pixels, int32_t linesize, const Scene& scene, int32_t index,
                 RowsRead* rows, MadeRows& made) {
  // Copies no pixels: the view borrows the caller's vector, which has to outlive its use.
  FrameView frame{pixels.data(), linesize, scene.width, scene.height, index, index * scene.frameMs};
  if (rows != nullptr && rows->made) {
    // Sized before the first read, since readMadeRow indexes it unchecked. It is left alone when
    // the size already fits, so the counts add up over the frames.
    if (rows->timesRead.size() != static_cast<std::size_t>(scene.height))
      rows->timesRead.assign(static_cast<std::size_t>(scene.height), 0);
    // The view keeps a pointer to made, which therefore belongs to the caller and must live as
    // long as the view is read.
    made = MadeRows{pixels.data(), linesize, rows};
    // Without the picture pointer, pixels can be reached through the view by the row reader alone.
    frame.top = nullptr;
    frame.linesize = 0;
    frame.rows = FrameRows{readMadeRow, &made};
  }
  return frame;
}

}  // namespace

// Tracks the whole scene and returns the delivered subtitles, or an empty list as soon as a frame
// is refused. With junkOutsideRegions, rows that rowsRead does not name are overwritten, so a
// tracker that used them anyway would be likely to give a different result.
std::vector<Got> track(const Scene& scene, const TrackSettings& settings, int32_t linesizePad,
                       bool junkOutsideRegions, RowsRead* rows) {
  // Declared before the tracker, which holds a pointer to it, so it is destroyed after the
  // tracker.
  std::vector<Got> got;
  SubtitleTracker tracker(settings, SubtitleSink{&collect, &got});
  const int32_t linesize = scene.width * 4 + linesizePad;
  // Without junk, each row starts as read and the overwriting below skips them all.
  std::vector<bool> read(static_cast<std::size_t>(scene.height), !junkOutsideRegions);
  SliceRows spans[kMaxRegions];
  const int32_t count = rowsRead(settings, scene.width, scene.height, spans);
  for (int32_t r = 0; r < count; ++r)
    for (int32_t y = spans[r].first; y < spans[r].end; ++y) read[static_cast<std::size_t>(y)] = true;
  // Carried on from frame to frame, so the junk differs between frames but is the same on each
  // run.
  uint32_t junk = 0x9E3779B9u;
  for (int32_t i = 0; i < scene.frames; ++i) {
    std::vector<uint8_t> pixels = render(scene, i, linesize);
    for (int32_t y = 0; y < scene.height; ++y) {
      if (read[static_cast<std::size_t>(y)]) continue;
      for (int32_t x = 0; x < linesize; ++x) {
        junk = junk * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        pixels[static_cast<std::size_t>(y) * linesize + x] = static_cast<uint8_t>(junk >> 24);
      }
    }
    MadeRows made{};
    const FrameView frame = viewOf(pixels, linesize, scene, i, rows, made);
    if (tracker.add(frame) != TrackStatus::Ok) return {};
  }
  tracker.finish();
  return got;
}

// Samples every step-th frame from frame 0: 300 frames with step 2 give 150 samples. step must be
// positive or the loop does not end.
ScanResult scan(const Scene& scene, const ScanGiven& given, int32_t step, RowsRead* rows) {
  SubtitleScan scanner(given);
  const int32_t linesize = scene.width * 4;
  for (int32_t i = 0; i < scene.frames; i += step) {
    const std::vector<uint8_t> pixels = render(scene, i, linesize);
    MadeRows made{};
    scanner.add(viewOf(pixels, linesize, scene, i, rows, made));
  }
  return scanner.finish();
}

TrackSettings bandSettings(const Scene& scene, Rgb key, int32_t tolerance, bool top, bool bottom) {
  TrackSettings settings;
  settings.keys[0].colour = key;
  settings.keys[0].tolerance = tolerance;
  // The bottom band is added first, so it comes before the top one when both are asked for. With
  // height 180 it starts at row 120 and is 60 rows tall.
  if (bottom) settings.regions[settings.regionCount++] = Rect{0, scene.height * 2 / 3, scene.width, scene.height / 3};
  if (top) settings.regions[settings.regionCount++] = Rect{0, 0, scene.width, scene.height / 3};
  return settings;
}

// Gives the share of fill pixels that the picture shows as Font or Antialias, from 0 to 1, and 0
// for lettering without fill. The picture must have the lettering's frame size, since both are
// indexed by its width and height.
double coverage(const Got& got, const Lettering& l) {
  int64_t shown = 0, total = 0;
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) {
      if (!l.fill[static_cast<std::size_t>(y) * l.width + x]) continue;
      ++total;
      const Pixel32 word = got.picture[static_cast<std::size_t>(l.height - 1 - y) * l.width + x];
      if (word == Font || word == Antialias) ++shown;
    }
  return total == 0 ? 0.0 : static_cast<double>(shown) / static_cast<double>(total);
}

// Counts Font pixels with no fill within two pixels in either direction, diagonals included.
// Antialias pixels are not counted, and the margin forgives letters that come out slightly thicker
// than drawn.
int64_t strayFont(const Got& got, const Lettering& l) {
  int64_t stray = 0;
  for (int32_t y = 0; y < l.height; ++y)
    for (int32_t x = 0; x < l.width; ++x) {
      if (got.picture[static_cast<std::size_t>(l.height - 1 - y) * l.width + x] != Font) continue;
      bool near = false;
      for (int32_t dy = -2; dy <= 2 && !near; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < l.width && ny < l.height && l.fill[static_cast<std::size_t>(ny) * l.width + nx]) {
            near = true;
            break;
          }
        }
      if (!near) ++stray;
    }
  return stray;
}

// Compares frame ranges and pictures, not times, colours or grey pictures.
void expectSameSubtitles(const std::vector<Got>& got, const std::vector<Got>& expected, const std::string& what) {
  std::string frames;
  for (const Got& g : got) frames += "[" + std::to_string(g.startFrame) + "," + std::to_string(g.endFrame) + "] ";
  // Has to stop here on a mismatch, as the loop indexes both lists by the size of one. The
  // assertion returns from this function alone; the calling test carries on. The message lists the
  // frame ranges found, such as [10,39].
  ASSERT_EQ(got.size(), expected.size()) << what << ": " << frames;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].startFrame, expected[i].startFrame) << what;
    EXPECT_EQ(got[i].endFrame, expected[i].endFrame) << what;
    EXPECT_EQ(got[i].picture, expected[i].picture) << what << ", subtitle " << i;
  }
}

}  // namespace scene
