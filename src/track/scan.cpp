#include "track/scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "track/strokes.h"
#include "track/tunables.h"

using namespace tune;

namespace {

// Row strips of the colour histograms, and its bins: 4 bits per channel.
constexpr int32_t kStrips = 64;
constexpr int32_t kBins = 4096;

inline int32_t binOf(int32_t r, int32_t g, int32_t b) { return ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4); }

struct ColourBin {
  uint32_t count;
  uint32_t r, g, b;
};

struct Band {
  int32_t y0, y1;  // inclusive rows
};

}  // namespace

struct SubtitleScan::State {
  ScanGiven given;
  RowWorkers workers{};
  bool started = false;
  int32_t width = 0, height = 0;
  int32_t samples = 0;
  int32_t maxStroke = 0, gap = 0;
  std::vector<uint8_t> kinds, strokes;
  StrokeScratch scratch;  // markStrokes' working room
  std::vector<uint16_t> hits;
  std::vector<uint16_t> rowCounts;  // samples x height
  std::vector<ColourBin> colours;   // kStrips x kBins

  int32_t stripOf(int32_t y) const { return static_cast<int32_t>(static_cast<int64_t>(y) * kStrips / height); }

  // The pieces of finish(), in the order it takes them.
  struct Overlay;
  Overlay persistentOverlay() const;
  void rowMasses(const Overlay& overlay, std::vector<int32_t>& persistentRow, std::vector<double>& rowMass) const;
  void bandColumns(const Overlay& overlay, const Band& band, int32_t& x0, int32_t& x1) const;
  std::vector<Band> givenBands(ScanResult& result) const;
  std::vector<Band> foundBands(const Overlay& overlay, ScanResult& result) const;
  void overlayRectangles(const Overlay& overlay, ScanResult& result) const;
  std::vector<ColourBin> bandColours(const std::vector<Band>& bands) const;
};

SubtitleScan::SubtitleScan(const ScanGiven& given, const RowWorkers& workers) : state_(new State) {
  state_->given = given;
  state_->workers = workers;
}
SubtitleScan::~SubtitleScan() = default;

TrackStatus SubtitleScan::add(const FrameView& frame) {
  State& s = *state_;
  const TrackStatus check = checkFrame(frame);
  if (check != TrackStatus::Ok) return check;
  if (!s.started) {
    s.width = frame.width;
    s.height = frame.height;
    const std::size_t size = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    s.kinds.assign(size, 0);
    s.strokes.assign(size, 0);
    s.hits.assign(size, 0);
    s.colours.assign(static_cast<std::size_t>(kStrips) * kBins, ColourBin{0, 0, 0, 0});
    s.maxStroke = defaultMaxStroke(s.height);
    s.gap = defaultStrokeGap(s.height);
    s.started = true;
  } else if (frame.width != s.width || frame.height != s.height) {
    return TrackStatus::SizeChanged;
  }
  const Rect whole{0, 0, s.width, s.height};
  if (s.given.colour.given) {
    LetteringKey search;
    search.colour = s.given.colour.value;
    search.tolerance = s.given.tolerance.orScanned(kScanSearchTolerance);
    classifyByKeyOn(s.workers, frame, whole, search, defaultDarkLuma(search.colour), s.kinds.data());
  } else {
    classifyByLumaOn(s.workers, frame, whole, kScanBrightLuma, kScanDarkLuma, s.kinds.data());
  }
  markStrokesOn(s.workers, s.kinds.data(), s.width, s.height, s.maxStroke, s.gap, s.strokes.data(), s.scratch);
  ++s.samples;
  s.rowCounts.resize(static_cast<std::size_t>(s.samples) * s.height, 0);
  uint16_t* rows = s.rowCounts.data() + static_cast<std::size_t>(s.samples - 1) * s.height;
  // A pixel already set in nearly every sample is taken for a logo: its
  // colour stays out of the lettering's histogram.
  const bool tellPersistent = s.samples > kPersistentSamples;
  for (int32_t y = 0; y < s.height; ++y) {
    const uint8_t* marks = s.strokes.data() + static_cast<std::size_t>(y) * s.width;
    uint16_t* hits = s.hits.data() + static_cast<std::size_t>(y) * s.width;
    const uint8_t* p = nullptr;  // the row's pixels, read at its first mark
    ColourBin* strip = s.colours.data() + static_cast<std::size_t>(s.stripOf(y)) * kBins;
    uint32_t inRow = 0;
    for (int32_t x = 0; x < s.width; ++x) {
      if (marks[x] == 0) continue;
      if (p == nullptr) p = framePixels(frame, y, 0, s.width);
      ++inRow;
      if (hits[x] < 65535) ++hits[x];
      if (tellPersistent && atLeast<int32_t>(kPersistentHits, hits[x], s.samples)) continue;
      const int32_t b = p[4 * x], g = p[4 * x + 1], r = p[4 * x + 2];
      ColourBin& bin = strip[binOf(r, g, b)];
      ++bin.count;
      bin.r += static_cast<uint32_t>(r);
      bin.g += static_cast<uint32_t>(g);
      bin.b += static_cast<uint32_t>(b);
    }
    rows[y] = static_cast<uint16_t>(std::min<uint32_t>(inRow, 65535));
  }
  return TrackStatus::Ok;
}

namespace {

// Grows a band around its peak while the smoothed row mass stays above a
// fifth of the peak.
Band bandAround(const std::vector<double>& smooth, int32_t peak) {
  const double floor = smooth[static_cast<std::size_t>(peak)] * kBandFloorOfPeak;
  Band band{peak, peak};
  while (band.y0 > 0 && smooth[static_cast<std::size_t>(band.y0 - 1)] >= floor) --band.y0;
  while (band.y1 + 1 < static_cast<int32_t>(smooth.size()) && smooth[static_cast<std::size_t>(band.y1 + 1)] >= floor)
    ++band.y1;
  return band;
}

constexpr int32_t kCell = kOverlayCell;

// Calls visit(n) for each bin n of the 3 x 3 x 3 neighbourhood of `bin`
// (4 bits a channel).
template <typename Visit>
void aroundBin(int32_t bin, Visit visit) {
  const int32_t r = bin >> 8, g = (bin >> 4) & 15, b = bin & 15;
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dg = -1; dg <= 1; ++dg)
      for (int32_t db = -1; db <= 1; ++db) {
        const int32_t nr = r + dr, ng = g + dg, nb = b + db;
        if (nr < 0 || ng < 0 || nb < 0 || nr > 15 || ng > 15 || nb > 15) continue;
        visit((nr << 8) | (ng << 4) | nb);
      }
}

// The lettering's colour: the mean colour of the densest neighbourhood of
// 3 x 3 x 3 bins. False when the bins are empty.
bool densestColour(const std::vector<ColourBin>& merged, Rgb& colour) {
  uint64_t best = 0;
  int32_t bestBin = -1;
  for (int32_t bin = 0; bin < kBins; ++bin) {
    uint64_t sum = 0;
    aroundBin(bin, [&](int32_t n) { sum += merged[static_cast<std::size_t>(n)].count; });
    if (sum > best) {
      best = sum;
      bestBin = bin;
    }
  }
  if (bestBin < 0) return false;
  uint64_t count = 0, sr = 0, sg = 0, sb = 0;
  aroundBin(bestBin, [&](int32_t n) {
    const ColourBin& bin = merged[static_cast<std::size_t>(n)];
    count += bin.count;
    sr += bin.r;
    sg += bin.g;
    sb += bin.b;
  });
  colour = Rgb{static_cast<uint8_t>(sr / count), static_cast<uint8_t>(sg / count), static_cast<uint8_t>(sb / count)};
  return true;
}

// The tolerance around `colour` that takes in twice the median distance of
// the stroke colours from it, with room for compression.
int32_t toleranceAround(const std::vector<ColourBin>& merged, Rgb colour) {
  std::vector<uint64_t> byDistance(kKeyDistanceMax + 1, 0);
  uint64_t total = 0;
  for (const ColourBin& bin : merged) {
    if (bin.count == 0) continue;
    const int32_t d = colourDistance(colour, static_cast<int32_t>(bin.r / bin.count),
                                     static_cast<int32_t>(bin.g / bin.count), static_cast<int32_t>(bin.b / bin.count));
    byDistance[static_cast<std::size_t>(d)] += bin.count;
    total += bin.count;
  }
  int32_t median = 0;
  uint64_t run = 0;
  for (int32_t d = 0; d <= kKeyDistanceMax; ++d) {
    run += byDistance[static_cast<std::size_t>(d)];
    if (2 * run >= total) {
      median = d;
      break;
    }
  }
  return std::min(kScannedToleranceMax, std::max(kScannedToleranceMin, 2 * median + kScannedToleranceRoom));
}

}  // namespace

// Persistent pixels: set in nearly every sample. Subtitles in a busy stretch
// of dialogue can cover the same pixels in most samples; a logo covers them
// in all. A logo's soft edge and its antialiasing flicker in and out of the
// stroke mask, so they are set in many samples but not nearly all: the cells
// around persistent pixels, one cell further out, count as the overlay too,
// for the bands and for the rectangles left out.
struct SubtitleScan::State::Overlay {
  int32_t persistentHits;
  int32_t cw, ch;
  std::vector<uint8_t> cells;  // cw x ch, 1 for the overlay

  bool covers(int32_t x, int32_t y) const { return cells[static_cast<std::size_t>(y / kCell) * cw + x / kCell] != 0; }
};

SubtitleScan::State::Overlay SubtitleScan::State::persistentOverlay() const {
  Overlay overlay;
  overlay.persistentHits =
      samples >= kPersistentSamples
          ? std::max(3, static_cast<int32_t>((kPersistentHits.num * samples + kPersistentHits.den - 1) / kPersistentHits.den))
          : samples + 1;
  overlay.cw = (width + kCell - 1) / kCell;
  overlay.ch = (height + kCell - 1) / kCell;
  const int32_t cw = overlay.cw, ch = overlay.ch;
  overlay.cells.assign(static_cast<std::size_t>(cw) * ch, 0);
  std::vector<uint8_t> core(overlay.cells.size(), 0);
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* line = hits.data() + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x)
      if (line[x] >= overlay.persistentHits) core[static_cast<std::size_t>(y / kCell) * cw + x / kCell] = 1;
  }
  for (int32_t cy = 0; cy < ch; ++cy)
    for (int32_t cx = 0; cx < cw; ++cx) {
      if (core[static_cast<std::size_t>(cy) * cw + cx] == 0) continue;
      for (int32_t ny = std::max(0, cy - 1); ny <= std::min(ch - 1, cy + 1); ++ny)
        for (int32_t nx = std::max(0, cx - 1); nx <= std::min(cw - 1, cx + 1); ++nx)
          overlay.cells[static_cast<std::size_t>(ny) * cw + nx] = 1;
    }
  return overlay;
}

// Per row: the mass of the strokes outside the overlay, and the pixels of
// the overlay a sample shows (set in at least half of them), to take out of
// each sample's row counts.
void SubtitleScan::State::rowMasses(const Overlay& overlay, std::vector<int32_t>& persistentRow,
                                    std::vector<double>& rowMass) const {
  persistentRow.assign(static_cast<std::size_t>(height), 0);
  rowMass.assign(static_cast<std::size_t>(height), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* line = hits.data() + static_cast<std::size_t>(y) * width;
    double mass = 0;
    int32_t persistent = 0;
    for (int32_t x = 0; x < width; ++x) {
      if (overlay.covers(x, y) || line[x] >= overlay.persistentHits) {
        if (2 * static_cast<int32_t>(line[x]) >= samples) ++persistent;
      } else {
        mass += line[x];
      }
    }
    persistentRow[static_cast<std::size_t>(y)] = persistent;
    rowMass[static_cast<std::size_t>(y)] = mass;
  }
}

// The columns of a band: where its strokes lie, from the 0.5th to the 99.5th
// percentile of their mass, with room for longer lines. Lines are centred,
// so the range is kept symmetric about the middle: a longer line than any
// sampled one still fits.
void SubtitleScan::State::bandColumns(const Overlay& overlay, const Band& band, int32_t& x0, int32_t& x1) const {
  std::vector<double> columns(static_cast<std::size_t>(width), 0.0);
  double bandMass = 0;
  for (int32_t y = band.y0; y <= band.y1; ++y) {
    const uint16_t* line = hits.data() + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      if (line[x] >= overlay.persistentHits || overlay.covers(x, y)) continue;
      columns[static_cast<std::size_t>(x)] += line[x];
      bandMass += line[x];
    }
  }
  x0 = 0;
  x1 = width - 1;
  double run = 0;
  for (int32_t x = 0; x < width; ++x) {
    run += columns[static_cast<std::size_t>(x)];
    if (run <= bandMass * kColumnTail) x0 = x;
    if (run < bandMass * (1.0 - kColumnTail)) x1 = x + 1;
  }
  const int32_t side = std::max(8, width / 16);
  x0 = std::max(0, std::min(x0, width - 1 - x1) - side);
  x1 = width - 1 - x0;
}

// The given regions as the bands, within the frame once one was seen.
std::vector<Band> SubtitleScan::State::givenBands(ScanResult& result) const {
  std::vector<Band> bands;
  for (int32_t i = 0; i < std::min(std::max(given.regionCount, 0), kMaxRegions); ++i) {
    const Rect r = started ? clipRect(given.regions[i], width, height) : given.regions[i];
    if (r.width == 0) continue;
    result.regions[result.regionCount++] = r;
    bands.push_back(Band{r.y, r.y + r.height - 1});
  }
  return bands;
}

// The bands where strokes gather: the densest rows of the bottom half and
// then of the top third, each taken when its strokes are clearly denser than
// the picture's mean and show up in enough samples.
std::vector<Band> SubtitleScan::State::foundBands(const Overlay& overlay, ScanResult& result) const {
  std::vector<Band> bands;
  const int32_t w = width, h = height;
  std::vector<int32_t> persistentRow;
  std::vector<double> rowMass;
  rowMasses(overlay, persistentRow, rowMass);
  const int32_t margin = std::max(4, h / 108);
  const int32_t radius = std::max(1, h / 60);
  std::vector<double> smooth(static_cast<std::size_t>(h), 0.0);
  double total = 0;
  for (int32_t y = 0; y < h; ++y) {
    double sum = 0;
    const int32_t a = std::max(0, y - radius), b = std::min(h - 1, y + radius);
    for (int32_t k = a; k <= b; ++k) sum += rowMass[static_cast<std::size_t>(k)];
    smooth[static_cast<std::size_t>(y)] = sum / (2 * radius + 1);
    total += rowMass[static_cast<std::size_t>(y)];
  }
  const double mean = total / h;
  const int64_t minTextPixels =
      std::max<int64_t>(kTextPixelsFloor, static_cast<int64_t>(w) * h / kFramePixelsPerTextPixel);
  const int32_t minSamples = std::max(2, samples / kSamplesPerTextSample);
  const int32_t searches[2][2] = {{h / 2, h}, {0, h / 3}};
  for (const auto& range : searches) {
    int32_t peak = -1;
    for (int32_t y = range[0]; y < range[1]; ++y) {
      if (peak < 0 || smooth[static_cast<std::size_t>(y)] > smooth[static_cast<std::size_t>(peak)]) peak = y;
    }
    if (peak < 0 || smooth[static_cast<std::size_t>(peak)] <= 0) continue;
    if (smooth[static_cast<std::size_t>(peak)] < kBandPeakOverMean * mean) continue;
    Band band = bandAround(smooth, peak);
    bool overlaps = false;
    for (const Band& other : bands) overlaps = overlaps || (band.y0 <= other.y1 && other.y0 <= band.y1);
    if (overlaps) continue;
    int32_t withText = 0;
    for (int32_t i = 0; i < samples; ++i) {
      const uint16_t* rows = rowCounts.data() + static_cast<std::size_t>(i) * h;
      int64_t count = 0;
      for (int32_t y = band.y0; y <= band.y1; ++y)
        count += static_cast<int64_t>(rows[y]) - persistentRow[static_cast<std::size_t>(y)];
      if (count >= minTextPixels) ++withText;
    }
    if (withText < minSamples) continue;
    int32_t x0 = 0, x1 = 0;
    bandColumns(overlay, band, x0, x1);
    // Lines stack away from the picture's edge: room for one more line
    // above a bottom band and below a top band, which the samples show
    // less often than single lines. The band holds the sampled lines'
    // densest rows, short of their ascenders and outline: the room for a
    // further line is half as tall again, or its top is cut off.
    const int32_t extra = (band.y1 - band.y0 + 1) * 3 / 2 + margin;
    const bool bottom = peak >= h / 2;
    band.y0 = std::max(0, band.y0 - margin - (bottom ? extra : 0));
    band.y1 = std::min(h - 1, band.y1 + margin + (bottom ? 0 : extra));
    bands.push_back(band);
    result.regions[result.regionCount++] = Rect{x0, band.y0, x1 - x0 + 1, band.y1 - band.y0 + 1};
  }
  return bands;
}

// Persistent overlays inside the bands, as rectangles: the overlay's cells,
// joined where they touch.
void SubtitleScan::State::overlayRectangles(const Overlay& overlay, ScanResult& result) const {
  const int32_t cw = overlay.cw, ch = overlay.ch;
  std::vector<uint8_t> cells = overlay.cells;
  std::vector<int32_t> stack;
  for (int32_t start = 0; start < cw * ch && result.excludeCount < kMaxExcludes; ++start) {
    if (cells[static_cast<std::size_t>(start)] != 1) continue;
    int32_t left = cw, right = -1, top = ch, bottom = -1;
    stack.assign(1, start);
    cells[static_cast<std::size_t>(start)] = 2;
    while (!stack.empty()) {
      const int32_t at = stack.back();
      stack.pop_back();
      const int32_t cx = at % cw, cy = at / cw;
      left = std::min(left, cx);
      right = std::max(right, cx);
      top = std::min(top, cy);
      bottom = std::max(bottom, cy);
      const int32_t steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& d : steps) {
        const int32_t nx = cx + d[0], ny = cy + d[1];
        if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
        uint8_t& c = cells[static_cast<std::size_t>(ny) * cw + nx];
        if (c == 1) {
          c = 2;
          stack.push_back(ny * cw + nx);
        }
      }
    }
    const Rect box = clipRect(
        Rect{left * kCell, top * kCell, (right - left + 1) * kCell, (bottom - top + 1) * kCell}, width, height);
    bool inBand = false;
    for (int32_t i = 0; i < result.regionCount; ++i) {
      const Rect& r = result.regions[i];
      inBand = inBand || (box.x < r.x + r.width && r.x < box.x + box.width && box.y < r.y + r.height &&
                          r.y < box.y + box.height);
    }
    if (inBand) result.excludes[result.excludeCount++] = box;
  }
}

// The colour histogram of the strokes in the row strips the bands touch.
std::vector<ColourBin> SubtitleScan::State::bandColours(const std::vector<Band>& bands) const {
  std::vector<ColourBin> merged(kBins, ColourBin{0, 0, 0, 0});
  std::vector<bool> stripUsed(kStrips, false);
  for (const Band& band : bands)
    for (int32_t y = band.y0; y <= band.y1; ++y) stripUsed[static_cast<std::size_t>(stripOf(y))] = true;
  for (int32_t strip = 0; strip < kStrips; ++strip) {
    if (!stripUsed[static_cast<std::size_t>(strip)]) continue;
    const ColourBin* bins = colours.data() + static_cast<std::size_t>(strip) * kBins;
    for (int32_t i = 0; i < kBins; ++i) {
      merged[static_cast<std::size_t>(i)].count += bins[i].count;
      merged[static_cast<std::size_t>(i)].r += bins[i].r;
      merged[static_cast<std::size_t>(i)].g += bins[i].g;
      merged[static_cast<std::size_t>(i)].b += bins[i].b;
    }
  }
  return merged;
}

ScanResult SubtitleScan::finish() {
  const State& s = *state_;
  ScanResult result;
  result.samples = s.samples;
  result.width = s.width;
  result.height = s.height;
  LetteringKey scanned;
  bool coloured = false;
  std::vector<ColourBin> merged;
  const bool givenRegions = s.given.regionCount > 0;
  if (givenRegions || s.samples > 0) {
    const State::Overlay overlay = s.persistentOverlay();
    const std::vector<Band> bands = givenRegions ? s.givenBands(result) : s.foundBands(overlay, result);
    if (s.samples > 0 && result.regionCount > 0) {
      s.overlayRectangles(overlay, result);
      merged = s.bandColours(bands);
      coloured = densestColour(merged, scanned.colour);
    }
  }
  result.key.colour = s.given.colour.orScanned(scanned.colour);
  if (!merged.empty()) scanned.tolerance = toleranceAround(merged, result.key.colour);
  result.key.tolerance = s.given.tolerance.orScanned(scanned.tolerance);
  result.found = s.samples > 0 && result.regionCount > 0 && (coloured || s.given.colour.given);
  return result;
}

ScanResult unsampledResult(const ScanGiven& given, int32_t width, int32_t height) {
  ScanResult result;
  result.found = true;
  result.width = width;
  result.height = height;
  const LetteringKey defaults;
  result.key.colour = given.colour.orScanned(defaults.colour);
  result.key.tolerance = given.tolerance.orScanned(defaults.tolerance);
  for (int32_t i = 0; i < std::min(std::max(given.regionCount, 0), kMaxRegions); ++i)
    result.regions[result.regionCount++] = given.regions[i];
  if (result.regionCount == 0) {
    result.regions[result.regionCount++] = Rect{0, height - height / 3, width, height / 3};
    result.regions[result.regionCount++] = Rect{0, 0, width, height / 5};
  }
  return result;
}

TrackSettings trackSettingsFrom(const ScanResult& result) {
  TrackSettings settings;
  settings.key = result.key;
  settings.regionCount = result.regionCount;
  for (int32_t i = 0; i < result.regionCount && i < kMaxRegions; ++i) settings.regions[i] = result.regions[i];
  settings.excludeCount = result.excludeCount;
  for (int32_t i = 0; i < result.excludeCount && i < kMaxExcludes; ++i) settings.excludes[i] = result.excludes[i];
  return settings;
}

int formatScanResult(const ScanResult& result, char* out, std::size_t size) {
  char text[64 + 40 * (kMaxRegions + kMaxExcludes)];
  int length = 0;
  text[0] = '\0';
  if (result.found) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "--key %d,%d,%d --level %d",
                            result.key.colour.r, result.key.colour.g, result.key.colour.b, result.key.level());
    for (int32_t i = 0; i < result.regionCount && i < kMaxRegions; ++i) {
      const Rect& r = result.regions[i];
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), " --region %d,%d,%d,%d",
                              r.x, r.y, r.width, r.height);
    }
    for (int32_t i = 0; i < result.excludeCount && i < kMaxExcludes; ++i) {
      const Rect& r = result.excludes[i];
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                              " --exclude %d,%d,%d,%d", r.x, r.y, r.width, r.height);
    }
  }
  if (size > 0) {
    const std::size_t copy = std::min(static_cast<std::size_t>(length), size - 1);
    std::memcpy(out, text, copy);
    out[copy] = '\0';
  }
  return length;
}
