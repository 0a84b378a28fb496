#include "text/page.h"

#include <algorithm>
#include <cmath>
#include <utility>

// The settings were measured with tests/ocr/ocr_measure: 36 subtitles (12
// sentences, two of them on two lines; DejaVu Sans, Liberation Sans and
// FreeSans at 20-64 px in 720p and 1080p frames, a third drawn clean and two
// thirds softened and speckled), drawn by libass, keyed on white and
// classified by postProcess, read by Tesseract 5.3 LSTM 'eng'. Character
// error rate over 1263 characters:
//   line height 28 / 42 / 48 / 56 / 70 (capitals ~20/30/35/40/50 px):
//     0.16% / 0.32% / 0.24% / 0.08% / 0.32%, 42-54 ms a subtitle, rising with size
//   at 48: Antialias as ink 0.24%, as grey 128 0.16%, as paper 13.4% (thin
//     strokes break up and whole lines are lost);
//   at 48: one page per line read as a single line 0.24%, the same pages read
//     as a block 0.24%, one page for the whole box read as a block 0.24%.
// Clean lettering read without a fault in every setting; the differences are
// in the degraded third. Line height 56, Antialias as ink and one page per
// line read as a single line: the lowest error, and a page per line gives
// each line its own box and slant (italics are per line).

namespace {

// Lines thinner than this in frame pixels are specks, not lettering.
constexpr int32_t kMinInkHeight = 4;
// A band whose bounding box is inked more than this is noise or a filled
// shape: lettering covers well under half of its box.
constexpr double kMaxInkCover = 0.6;
// Edges between an ink and a paper pixel (left, right, above, below) per ink
// pixel: strokes two or more pixels wide give about 1.2, the one- and
// two-pixel strokes of small lettering (15-26 px lines of 480p video)
// 1.5-2.1, the antialiased lettering of 360p video (12-14 px lines) 2.3-2.5,
// scattered specks up to 4, a field of random pixels at a quarter 3 and at a
// half 2. A band beyond kMaxEdgesPerInk is specks; one beyond
// kThinEdgesPerInk whose box is inked more than kMaxThinCover is a field of
// random pixels: lettering of thin strokes covers 0.12-0.17 of its box.
constexpr double kMaxEdgesPerInk = 2.6;
constexpr double kThinEdgesPerInk = 1.5;
constexpr double kMaxThinCover = 0.3;
// Scenery the box cut into: a band short of the tallest, reaching the top
// or the bottom row of the box, with ink in under this share of its columns
// (the legs of a tripod and a post cut off above a line). A line of
// lettering inks 0.6 to 1 of its columns, and the few columns of scattered
// cut-off shapes 0.05 to 0.13 (measured on the accuracy videos).
constexpr double kMinInkedColumns = 0.25;
// Rows between the box's edge and a band counted as touching it: the box
// keeps a row or two around what it holds.
constexpr int32_t kEdgeRows = 2;
// Edges per ink pixel of such a band against the tallest line's: lettering
// of one face gives 0.9 to 1.7, solid patches of scenery 0.4 to 0.45
// (measured on the accuracy videos).
constexpr double kThickerStrokes = 0.6;
constexpr double kStrayGap = 1.5;
constexpr double kStrayShare = 0.15;
// Strokes of lettering are at most 0.134 of its band's height wide in the
// accuracy videos' 1,148 line pages, and up to 0.21 in bold faces (DejaVu,
// Liberation and FreeSans Bold, 11 to 40 pt, measured); solid shapes of
// scenery (paper on the grass, a walker's coat) 0.245 to 0.39 wide, and
// those cover 0.42 to 0.58 of their box (a stroke is 2 / edges per ink
// pixel wide).
constexpr double kMaxStrokeShare = 0.24;
constexpr double kMaxSolidCover = 0.35;
// No page grows beyond this many pixels on a side (the engine's limit is 32767).
constexpr int32_t kMaxPageSide = 16000;
// Scale limits: specks blown up become blobs, and huge lettering is read fine
// at a quarter of its size.
constexpr double kMaxScale = 8.0;
constexpr double kMinScale = 0.1;

struct Band {
  int32_t top;
  int32_t bottom;  // inclusive, top-down rows of the frame
};

// Weights of the source pixels that one output pixel covers when a line of
// `sourceLength` pixels is scaled to `outputLength`: area sampling.
struct Tap {
  int32_t source;
  float weight;
};

std::vector<std::vector<Tap>> areaTaps(int32_t sourceLength, int32_t outputLength) {
  std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(outputLength));
  const double step = static_cast<double>(sourceLength) / outputLength;
  for (int32_t o = 0; o < outputLength; ++o) {
    const double from = o * step;
    const double to = from + step;
    int32_t s = static_cast<int32_t>(std::floor(from));
    for (; s < sourceLength && s < to; ++s) {
      const double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
      if (overlap > 1e-9) taps[o].push_back({s, static_cast<float>(overlap / step)});
    }
    if (taps[o].empty()) taps[o].push_back({std::min(sourceLength - 1, s), 1.0f});
  }
  return taps;
}

// A mark that Traditional Chinese fonts set in the middle of its cell (the
// full-width comma, full stop and enumeration comma) as a share of the line's
// height: at most kMarkSize high and wide, at least kMarkMinSize on its
// shorter side (a middle dot or a hyphen is smaller), its middle between
// kMarkLow and kMarkHigh of the height, and kMarkSpace of empty columns on
// either side (or the end of the line).
constexpr double kMarkSize = 0.45;
constexpr double kMarkMinSize = 0.12;
constexpr double kMarkLow = 0.3;
constexpr double kMarkHigh = 0.7;
constexpr double kMarkSpace = 0.15;
// Where Simplified Chinese fonts set those marks: their foot this far above
// the foot of the line, their left this far to the left of where it was
// (within the empty columns before it).
constexpr double kMarkFoot = 0.06;
constexpr double kMarkShift = 0.25;

// Moves the marks set in the middle of their cell (see kMarkSize) of a line
// (`width` x `height` shades, 255 paper) down to the foot of the line and a
// little to the left, where Simplified Chinese fonts set them.
void lowerCentredMarks(std::vector<float>& shades, int32_t width, int32_t height) {
  // Runs of columns with ink, and the rows their ink spans.
  struct Run {
    int32_t left, right, top, bottom;
  };
  std::vector<Run> runs;
  for (int32_t x = 0; x < width; ++x) {
    int32_t top = height, bottom = -1;
    for (int32_t y = 0; y < height; ++y) {
      if (shades[static_cast<std::size_t>(y) * width + x] >= 128.0f) continue;
      top = std::min(top, y);
      bottom = y;
    }
    if (bottom < 0) continue;
    if (!runs.empty() && runs.back().right == x - 1) {
      Run& run = runs.back();
      run.right = x;
      run.top = std::min(run.top, top);
      run.bottom = std::max(run.bottom, bottom);
    } else {
      runs.push_back({x, x, top, bottom});
    }
  }
  const double h = height;
  std::vector<float> mark;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const Run& run = runs[i];
    const int32_t markWidth = run.right - run.left + 1, markHeight = run.bottom - run.top + 1;
    const double middle = (run.top + run.bottom) / 2.0;
    if (std::max(markWidth, markHeight) > kMarkSize * h || std::min(markWidth, markHeight) < kMarkMinSize * h ||
        middle < kMarkLow * h || middle > kMarkHigh * h)
      continue;
    const int32_t spaceBefore = i == 0 ? run.left : run.left - runs[i - 1].right - 1;
    const int32_t spaceAfter = i + 1 == runs.size() ? width - 1 - run.right : runs[i + 1].left - run.right - 1;
    if ((i > 0 && spaceBefore < kMarkSpace * h) || (i + 1 < runs.size() && spaceAfter < kMarkSpace * h)) continue;
    const int32_t down = static_cast<int32_t>(std::lround(h - 1 - kMarkFoot * h)) - run.bottom;
    if (down <= 0) continue;
    // Left into the empty columns before it, keeping one of them.
    const int32_t left = std::clamp<int32_t>(static_cast<int32_t>(std::lround(kMarkShift * h)), 0,
                                             std::max(0, spaceBefore - (i == 0 ? 0 : 1)));
    mark.assign(static_cast<std::size_t>(markWidth) * markHeight, 255.0f);
    for (int32_t y = run.top; y <= run.bottom; ++y)
      for (int32_t x = run.left; x <= run.right; ++x) {
        float& shade = shades[static_cast<std::size_t>(y) * width + x];
        mark[static_cast<std::size_t>(y - run.top) * markWidth + (x - run.left)] = shade;
        shade = 255.0f;
      }
    for (int32_t y = run.top; y <= run.bottom; ++y)
      for (int32_t x = run.left; x <= run.right; ++x) {
        float& to = shades[static_cast<std::size_t>(y + down) * width + (x - left)];
        to = std::min(to, mark[static_cast<std::size_t>(y - run.top) * markWidth + (x - run.left)]);
      }
  }
}


// Shapes at either end of a line, apart from its lettering by a gap wider
// than kStrayGap line heights and holding under kStrayShare of its ink (a
// patch of bright paper on the grass beside a line): the columns
// first..last of `columnInk` (ink pixels per column, over `rows` rows) that
// hold the line's lettering without them. Words of a line stand a third of
// its height apart; a dash before a line's speech stands closer still.
std::pair<int32_t, int32_t> columnsWithoutStrayEnds(const std::vector<int64_t>& columnInk, int32_t first,
                                                    int32_t last, int32_t rows, int64_t inkCount) {
  struct Run {
    int32_t first, last;
    int64_t ink;
  };
  std::vector<Run> runs;
  const int32_t widestGap = std::max<int32_t>(2, static_cast<int32_t>(std::lround(kStrayGap * rows)));
  int32_t gap = 0;
  for (int32_t i = first; i <= last; ++i) {
    if (columnInk[i] == 0) {
      ++gap;
      continue;
    }
    if (runs.empty() || gap > widestGap) runs.push_back(Run{i, i, 0});
    runs.back().last = i;
    runs.back().ink += columnInk[i];
    gap = 0;
  }
  if (runs.empty()) return {first, last};
  std::size_t from = 0, to = runs.size() - 1;
  const double stray = kStrayShare * static_cast<double>(inkCount);
  while (from < to) {
    if (static_cast<double>(runs[from].ink) < stray) {
      ++from;
    } else if (static_cast<double>(runs[to].ink) < stray) {
      --to;
    } else {
      break;
    }
  }
  return {runs[from].first, runs[to].last};
}

}  // namespace

FrameRect frameRectOf(const CropBox& box, int32_t width, int32_t height) {
  FrameRect rect;
  if (width <= 0 || height <= 0) return rect;
  const int32_t left = std::max<int32_t>(box.left, 0);
  const int32_t right = std::min<int32_t>(box.right, width - 1);
  const int32_t lowRow = std::max<int32_t>(box.firstRow, 0);
  const int32_t highRow = std::min<int32_t>(box.lastRow, height - 1);
  if (left > right || lowRow > highRow) return rect;
  rect.left = left;
  rect.right = right;
  rect.top = height - 1 - highRow;
  rect.bottom = height - 1 - lowRow;
  return rect;
}

std::vector<LinePicture> prepareLines(const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                                      const PageSettings& settings, const GreyLettering* grey) {
  const bool useGrey = settings.fromGrey && grey != nullptr && grey->pixels != nullptr && !grey->rect.empty();
  std::vector<LinePicture> lines;
  if (picture == nullptr) return lines;
  const FrameRect area = frameRectOf(box, width, height);
  if (area.empty()) return lines;
  const int32_t aaShade = std::clamp<int32_t>(settings.antialiasShade, 0, 255);
  const bool aaInk = aaShade < 255;
  const int32_t margin = std::clamp<int32_t>(settings.margin, 0, 1000);
  const int32_t lineHeight = std::clamp<int32_t>(settings.lineHeight, 8, 1000);

  // Packed row of a top-down frame line.
  auto rowOf = [&](int32_t y) { return picture + static_cast<std::size_t>(height - 1 - y) * width; };

  std::vector<int32_t> rowInk(static_cast<std::size_t>(area.height()), 0);
  for (int32_t y = area.top; y <= area.bottom; ++y) {
    const Pixel32* row = rowOf(y);
    int32_t count = 0;
    for (int32_t x = area.left; x <= area.right; ++x) count += isInk(row[x], aaInk) ? 1 : 0;
    rowInk[y - area.top] = count;
  }

  std::vector<Band> bands;
  for (int32_t y = area.top; y <= area.bottom; ++y) {
    if (rowInk[y - area.top] == 0) continue;
    if (!bands.empty() && bands.back().bottom == y - 1) {
      bands.back().bottom = y;
    } else {
      bands.push_back({y, y});
    }
  }
  if (bands.empty()) return lines;

  auto bandHeight = [](const Band& b) { return b.bottom - b.top + 1; };
  // Thin bands (accents, the dots over i and j, the bar of a lone dash) join
  // the nearer neighbouring band when the gap to it is small against the
  // tallest band; bands are joined until none is left to join.
  for (bool joined = true; joined && bands.size() > 1;) {
    joined = false;
    int32_t tallest = 0;
    for (const Band& b : bands) tallest = std::max(tallest, bandHeight(b));
    for (std::size_t i = 0; i < bands.size(); ++i) {
      if (bandHeight(bands[i]) * 2 >= tallest) continue;
      const int32_t maxGap = std::max<int32_t>(2, tallest * 2 / 5);
      const int32_t gapAbove = i > 0 ? bands[i].top - bands[i - 1].bottom - 1 : INT32_MAX;
      const int32_t gapBelow = i + 1 < bands.size() ? bands[i + 1].top - bands[i].bottom - 1 : INT32_MAX;
      if (std::min(gapAbove, gapBelow) > maxGap) continue;
      if (gapAbove <= gapBelow) {
        bands[i - 1].bottom = bands[i].bottom;
      } else {
        bands[i + 1].top = bands[i].top;
      }
      bands.erase(bands.begin() + static_cast<std::ptrdiff_t>(i));
      joined = true;
      break;
    }
  }
  int32_t tallest = 0;
  for (const Band& b : bands) tallest = std::max(tallest, bandHeight(b));
  // A block page: every line on one page, scaled by the tallest line.
  const int32_t scaleHeight = settings.splitLines ? 0 : tallest;
  if (!settings.splitLines) {
    bands = {Band{bands.front().top, bands.back().bottom}};
    tallest = 0;
  }
  // A band's lettering: its box (shapes far to its side left out), its rows,
  // its ink and the edges per ink pixel.
  struct Measured {
    Band band;
    FrameRect rect;
    int64_t ink = 0;
    double edgesPerInk = 0;
    int32_t inkedColumns = 0;  // columns of the box with ink (line pages only)
    int32_t foundHeight = 0;   // the band's height before its rows shrank
  };
  auto measure = [&](Band band) {
    Measured m;
    m.foundHeight = bandHeight(band);
    FrameRect rect{area.right, band.top, area.left, band.bottom};
    int64_t inkCount = 0;
    std::vector<int64_t> columnInk(static_cast<std::size_t>(area.width()), 0);
    for (int32_t y = band.top; y <= band.bottom; ++y) {
      const Pixel32* row = rowOf(y);
      for (int32_t x = area.left; x <= area.right; ++x) {
        if (!isInk(row[x], aaInk)) continue;
        ++inkCount;
        ++columnInk[x - area.left];
        rect.left = std::min(rect.left, x);
        rect.right = std::max(rect.right, x);
      }
    }
    m.rect = rect;
    if (rect.empty()) return m;
    if (settings.splitLines) {
      const auto kept = columnsWithoutStrayEnds(columnInk, rect.left - area.left, rect.right - area.left,
                                                rect.height(), inkCount);
      if (kept.first != rect.left - area.left || kept.second != rect.right - area.left) {
        // The line's rows shrink to those its lettering inks.
        FrameRect narrowed{area.left + kept.first, rect.bottom, area.left + kept.second, rect.top};
        inkCount = 0;
        for (int32_t y = rect.top; y <= rect.bottom; ++y) {
          const Pixel32* row = rowOf(y);
          int64_t inRow = 0;
          for (int32_t x = narrowed.left; x <= narrowed.right; ++x) inRow += isInk(row[x], aaInk) ? 1 : 0;
          if (inRow == 0) continue;
          inkCount += inRow;
          narrowed.top = std::min(narrowed.top, y);
          narrowed.bottom = std::max(narrowed.bottom, y);
        }
        rect = narrowed;
        band = Band{rect.top, rect.bottom};
      }
      // The rows left out held no ink in the columns kept.
      for (int32_t x = rect.left; x <= rect.right; ++x) m.inkedColumns += columnInk[x - area.left] > 0 ? 1 : 0;
    }
    int64_t edges = 0;
    for (int32_t y = band.top; y <= band.bottom; ++y) {
      const Pixel32* row = rowOf(y);
      const Pixel32* above = y > area.top ? rowOf(y - 1) : nullptr;
      for (int32_t x = rect.left; x <= rect.right; ++x) {
        const bool ink = isInk(row[x], aaInk);
        if (x > rect.left && ink != isInk(row[x - 1], aaInk)) ++edges;
        if (above != nullptr && y > band.top && ink != isInk(above[x], aaInk)) ++edges;
      }
    }
    // Edges on the rim of the rectangle: ink touching the paper around it.
    for (int32_t y = band.top; y <= band.bottom; ++y) {
      edges += isInk(rowOf(y)[rect.left], aaInk) ? 1 : 0;
      edges += isInk(rowOf(y)[rect.right], aaInk) ? 1 : 0;
    }
    for (int32_t x = rect.left; x <= rect.right; ++x) {
      edges += isInk(rowOf(band.top)[x], aaInk) ? 1 : 0;
      edges += isInk(rowOf(band.bottom)[x], aaInk) ? 1 : 0;
    }
    m.band = band;
    m.rect = rect;
    m.ink = inkCount;
    m.edgesPerInk = inkCount > 0 ? static_cast<double>(edges) / static_cast<double>(inkCount) : 0.0;
    return m;
  };
  std::vector<Measured> measured;
  for (const Band& found : bands) {
    if (bandHeight(found) < kMinInkHeight || bandHeight(found) * 3 < tallest) continue;
    measured.push_back(measure(found));
  }
  // The strokes of the tallest line, to tell lettering of the same face in
  // the shorter bands from solid shapes.
  double lineEdgesPerInk = 0;
  if (settings.splitLines && bands.size() > 1) {
    for (const Measured& m : measured) {
      if (m.foundHeight != tallest) continue;
      lineEdgesPerInk = m.edgesPerInk;
      break;
    }
  }
  for (const Measured& m : measured) {
    if (m.rect.empty() || m.ink == 0) continue;
    const Band& band = m.band;
    const FrameRect& rect = m.rect;
    const int64_t inkCount = m.ink;
    const int32_t inkHeight = bandHeight(band);
    if (inkHeight < kMinInkHeight) continue;
    if (static_cast<double>(inkCount) > kMaxInkCover * rect.width() * static_cast<double>(rect.height())) continue;
    if (settings.splitLines && bands.size() > 1 && inkHeight < tallest &&
        (band.top - area.top <= kEdgeRows || area.bottom - band.bottom <= kEdgeRows)) {
      if (m.inkedColumns < kMinInkedColumns * rect.width()) continue;
      // Strokes far thicker than the tallest line's: a solid shape of the
      // scenery (a patch of paper cut off by the box), not the same face.
      if (m.edgesPerInk < kThickerStrokes * lineEdgesPerInk) continue;
    }
    const double edgesPerInk = m.edgesPerInk;
    const double cover = static_cast<double>(inkCount) / (static_cast<double>(rect.width()) * rect.height());
    if (edgesPerInk > kMaxEdgesPerInk || (edgesPerInk > kThinEdgesPerInk && cover > kMaxThinCover)) continue;
    // A solid shape: strokes (2 / edges per ink pixel wide) too thick for
    // the band's height, and much of its box inked.
    if (2.0 / (edgesPerInk * inkHeight) > kMaxStrokeShare && cover > kMaxSolidCover) continue;

    double scale = static_cast<double>(lineHeight) / (scaleHeight > 0 ? scaleHeight : inkHeight);
    scale = std::clamp(scale, kMinScale, kMaxScale);
    const double widest = static_cast<double>(kMaxPageSide - 2 * margin) / std::max(rect.width(), rect.height());
    scale = std::min(scale, widest);
    const int32_t outWidth = std::max<int32_t>(1, static_cast<int32_t>(std::lround(rect.width() * scale)));
    const int32_t outHeight = std::max<int32_t>(1, static_cast<int32_t>(std::lround(rect.height() * scale)));

    const float shades[4] = {255.0f, 255.0f, 0.0f, static_cast<float>(aaShade)};
    std::vector<float> source(static_cast<std::size_t>(rect.width()) * rect.height());
    for (int32_t y = rect.top; y <= rect.bottom; ++y) {
      const Pixel32* row = rowOf(y);
      float* out = source.data() + static_cast<std::size_t>(y - rect.top) * rect.width();
      if (useGrey) {
        // The grey lettering where it reaches, paper beyond.
        const FrameRect& g = grey->rect;
        for (int32_t x = rect.left; x <= rect.right; ++x) {
          const bool inside = x >= g.left && x <= g.right && y >= g.top && y <= g.bottom;
          out[x - rect.left] =
              inside ? grey->pixels[static_cast<std::size_t>(y - g.top) * g.width() + (x - g.left)] : 255.0f;
        }
        continue;
      }
      for (int32_t x = rect.left; x <= rect.right; ++x) out[x - rect.left] = shades[classCode(row[x])];
    }
    if (settings.lowerCentredMarks) lowerCentredMarks(source, rect.width(), rect.height());
    const auto across = areaTaps(rect.width(), outWidth);
    const auto down = areaTaps(rect.height(), outHeight);
    std::vector<float> wide(static_cast<std::size_t>(outWidth) * rect.height());
    for (int32_t y = 0; y < rect.height(); ++y) {
      const float* in = source.data() + static_cast<std::size_t>(y) * rect.width();
      float* out = wide.data() + static_cast<std::size_t>(y) * outWidth;
      for (int32_t x = 0; x < outWidth; ++x) {
        float sum = 0;
        for (const Tap& t : across[x]) sum += t.weight * in[t.source];
        out[x] = sum;
      }
    }

    LinePicture line;
    line.box = rect;
    line.inkHeight = inkHeight;
    GreyPicture& page = line.page;
    page.width = outWidth + 2 * margin;
    page.height = outHeight + 2 * margin;
    page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 255);
    if (useGrey && settings.scaleGrey != nullptr) {
      std::vector<uint8_t> bytes(source.size()), scaled(static_cast<std::size_t>(outWidth) * outHeight);
      for (std::size_t i = 0; i < source.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::clamp(std::lround(source[i]), 0L, 255L));
      settings.scaleGrey(bytes.data(), rect.width(), rect.height(), scaled.data(), outWidth, outHeight);
      for (int32_t y = 0; y < outHeight; ++y)
        std::copy(scaled.begin() + static_cast<std::ptrdiff_t>(y) * outWidth,
                  scaled.begin() + static_cast<std::ptrdiff_t>(y + 1) * outWidth,
                  page.pixels.begin() + static_cast<std::ptrdiff_t>(y + margin) * page.width + margin);
      lines.push_back(std::move(line));
      continue;
    }
    for (int32_t y = 0; y < outHeight; ++y) {
      uint8_t* out = page.pixels.data() + static_cast<std::size_t>(y + margin) * page.width + margin;
      for (int32_t x = 0; x < outWidth; ++x) {
        float sum = 0;
        for (const Tap& t : down[y]) sum += t.weight * wide[static_cast<std::size_t>(t.source) * outWidth + x];
        out[x] = static_cast<uint8_t>(std::clamp(std::lround(sum), 0L, 255L));
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}
