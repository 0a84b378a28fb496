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
// The two polarities the scan looks for, in this order.
constexpr int32_t kPolarities = 2;
constexpr Polarity kPolarity[kPolarities] = {Polarity::LightOnDark, Polarity::DarkOnLight};

inline int32_t binOf(int32_t r, int32_t g, int32_t b) { return ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4); }

struct ColourBin {
  uint32_t count;
  uint32_t r, g, b;
};

struct Band {
  int32_t y0, y1;  // inclusive rows
  int32_t polarity;
  double mass;     // stroke mass of its polarity in its rows
};

// A cell's stroke pattern over the samples: the pattern most samples show
// (a vote that keeps one candidate and a count), and how many samples showed
// it since it became the candidate.
struct CellPattern {
  uint64_t candidate = 0;
  int32_t votes = 0;
  int32_t matches = 0;
};

int32_t popcount64(uint64_t v) { return __builtin_popcountll(v); }

// The first marked pixel of a line at or after x, or width: the unmarked
// stretches skipped eight pixels at a time.
int32_t nextMark(const uint8_t* marks, int32_t x, int32_t width) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  for (; x + 8 <= width; x += 8) {
    uint64_t word;
    std::memcpy(&word, marks + x, sizeof word);
    if (word != 0) return x + __builtin_ctzll(word) / 8;  // the lowest byte is the first pixel
  }
#endif
  while (x < width && marks[x] == 0) ++x;
  return x;
}

// The marks of the eight pixels from `marks` as the bits of a byte, the
// first pixel's the lowest: each byte folded into its lowest bit, and the
// eight lowest bits gathered into the top byte by one multiplication (their
// products land on distinct bits, so nothing carries).
uint32_t markBits(const uint8_t* marks) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint64_t word;
  std::memcpy(&word, marks, sizeof word);
  word |= word >> 4;
  word |= word >> 2;
  word |= word >> 1;
  word &= 0x0101010101010101u;
  return static_cast<uint32_t>((word * 0x0102040810204080u) >> 56);
#else
  uint32_t bits = 0;
  for (int32_t i = 0; i < 8; ++i) bits |= (marks[i] != 0 ? 1u : 0u) << i;
  return bits;
#endif
}

// Two patterns of an 8 x 8 cell are the same when they differ in few pixels:
// the compression's flicker at a logo's edge.
bool samePattern(uint64_t a, uint64_t b) {
  const int32_t size = std::max(popcount64(a), popcount64(b));
  return popcount64(a ^ b) <= std::max(3, size / 4);
}

}  // namespace

// What the samples of one polarity add up to.
struct Polar {
  std::vector<uint16_t> hits;       // per frame pixel: samples with a stroke there
  std::vector<uint16_t> rowCounts;  // samples x height
  std::vector<ColourBin> colours;   // kStrips x kBins
  std::vector<CellPattern> cells;   // per overlay cell
  std::vector<uint64_t> sample;     // this sample's pattern per cell
  std::vector<uint8_t> strokes;     // this sample's strokes
  // Per row, over the samples: stroke pixels whose runs across end at
  // strokes of the other polarity at one end ([1]) and at both ([2])
  // (countEdgeSigns).
  std::vector<double> touching[3];
};

struct SubtitleScan::State {
  ScanGiven given;
  RowWorkers workers{};
  bool started = false;
  int32_t width = 0, height = 0;
  int32_t samples = 0;
  int32_t gap = 0;  // the soft edge allowed between a stroke and the other polarity's
  int32_t cw = 0, ch = 0;  // overlay cells across and down
  ScanMarks own;  // the marks of a sample added in one step
  Polar polar[kPolarities];
  // With given colours: the polarity each is searched in (-1: both), and
  // its stroke mass in each polarity.
  double givenMass[kMaxKeys][kPolarities] = {};
  // The samples' countShadowSides, per search of light lettering.
  std::vector<uint64_t> shadowSides[kMaxKeys];
  bool castsShadow(int32_t search, const ScanResult& result) const;

  int32_t stripOf(int32_t y) const { return static_cast<int32_t>(static_cast<int64_t>(y) * kStrips / height); }

  void take(const FrameView& frame, int32_t polarity, int32_t givenKey, const uint8_t* strokes);
  void votePatterns(int32_t polarity);
  void countEdgeSigns();
  int32_t letteringPolarity(int32_t y0, int32_t y1) const;
  // The pieces of finish(), in the order it takes them.
  struct Overlay;
  Overlay persistentOverlay(int32_t polarity) const;
  void rowMasses(const Overlay& overlay, std::vector<int32_t>& persistentRow, std::vector<double>& rowMass) const;
  void bandColumns(const Overlay& overlay, const Band& band, int32_t& x0, int32_t& x1) const;
  std::vector<Band> givenBands(ScanResult& result) const;
  std::vector<Band> foundBands(const Overlay& overlay) const;
  std::vector<Band> chosenBands(const Overlay* overlays, ScanResult& result) const;
  void overlayRectangles(const Overlay& overlay, int32_t polarity, ScanResult& result) const;
  std::vector<ColourBin> bandColours(const Band& band) const;
  void findKeys(const std::vector<Band>& bands, ScanResult& result) const;
};

struct ScanMarks::State {
  RowWorkers workers;
  int32_t width = 0, height = 0;
  int32_t count = 0;  // masks marked, 0 for none
  std::vector<uint8_t> kinds;
  StrokeScratch scratch;  // markStrokes' working room
  // In the order they are added up: per polarity, the given colours that
  // are searched in it, or the one search by brightness.
  std::vector<uint8_t> strokes[kPolarities * kMaxKeys];
  // Per search of light lettering (the given colour, or 0 by brightness):
  // how its thin runs end (countShadowSides).
  std::vector<uint32_t> shadowSides[kMaxKeys];
};

ScanMarks::ScanMarks(const RowWorkers& workers) : state_(new State) { state_->workers = workers; }
ScanMarks::~ScanMarks() = default;

SubtitleScan::SubtitleScan(const ScanGiven& given, const RowWorkers& workers) : state_(new State) {
  state_->given = given;
  state_->workers = workers;
  state_->own.state_->workers = workers;
}
SubtitleScan::~SubtitleScan() = default;

namespace {

// Calls visit(key) for each search of a polarity's strokes: each given
// colour searched in that polarity, or with no colours given, once with
// key -1 (by brightness).
template <typename Visit>
void forEachSearch(const ScanGiven& given, int32_t polarity, Visit visit) {
  const int32_t givenCount = std::min(std::max(given.colourCount, 0), kMaxKeys);
  if (givenCount == 0) {
    visit(-1);
    return;
  }
  for (int32_t k = 0; k < givenCount; ++k)
    if (given.polarities[k] < 0 || given.polarities[k] == polarity) visit(k);
}

}  // namespace

TrackStatus SubtitleScan::mark(const FrameView& frame, ScanMarks& marks) const {
  const ScanGiven& given = state_->given;
  ScanMarks::State& m = *marks.state_;
  m.count = 0;
  const TrackStatus check = checkFrame(frame);
  if (check != TrackStatus::Ok) return check;
  const std::size_t size = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
  m.width = frame.width;
  m.height = frame.height;
  m.kinds.resize(size);
  const Rect whole{0, 0, frame.width, frame.height};
  const int32_t maxStroke = defaultMaxStroke(frame.height), gap = defaultStrokeGap(frame.height);
  int32_t count = 0;
  for (int32_t polarity = 0; polarity < kPolarities; ++polarity) {
    const Polarity p = kPolarity[polarity];
    forEachSearch(given, polarity, [&](int32_t key) {
      if (key >= 0) {
        LetteringKey search;
        search.colour = given.colours[key];
        search.polarity = p;
        search.tolerance = given.tolerances[key].orScanned(given.tolerance.orScanned(kScanSearchTolerance));
        classifyByKeyOn(m.workers, frame, whole, search, defaultEdgeLuma(search), m.kinds.data());
      } else {
        classifyByLumaOn(m.workers, frame, whole, kScanBrightLuma, kScanDarkLuma, m.kinds.data(), p);
      }
      std::vector<uint8_t>& strokes = m.strokes[count++];
      strokes.resize(size);
      markStrokesOn(m.workers, m.kinds.data(), frame.width, frame.height, maxStroke, gap, strokes.data(), m.scratch);
      if (p == Polarity::LightOnDark) {
        std::vector<uint32_t>& sides = m.shadowSides[std::max(key, 0)];
        sides.assign(2 * static_cast<std::size_t>(shadowSideCells(frame.width)) * frame.height, 0);
        shareOut(m.workers, frame.height, [&](int32_t first, int32_t end, int32_t) {
          countShadowSides(m.kinds.data(), frame.width, frame.height, maxStroke, gap, SliceRows{first, end},
                           sides.data());
        });
      }
    });
  }
  m.count = count;
  return TrackStatus::Ok;
}

// Adds up one polarity's strokes of a sample (in a given key's colour, when
// the user gave colours).
void SubtitleScan::State::take(const FrameView& frame, int32_t polarity, int32_t givenKey, const uint8_t* strokes) {
  Polar& s = polar[polarity];
  uint16_t* rows = s.rowCounts.data() + static_cast<std::size_t>(samples - 1) * height;
  // The marks are added up over the lent threads in two passes: by cell rows
  // (whose pattern bits share words) the hits, the rows' counts and the
  // sample's patterns, then by strips (whose colours share a histogram) the
  // colours. Every sum is the one row after row would give.
  int64_t sliceMass[kMaxRowSlices] = {};
  shareOut(workers, ch, [&](int32_t firstCellRow, int32_t endCellRow, int32_t slice) {
    // The width held here: the bytes stored below could be the member's for
    // all the compiler knows, and it would not vectorise a loop to it.
    const int32_t width = this->width;
    const int32_t y1 = std::min(height, endCellRow * kOverlayCell);
    for (int32_t y = firstCellRow * kOverlayCell; y < y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const uint8_t* __restrict marks = strokes + row;
      uint8_t* __restrict seen = s.strokes.data() + row;
      uint16_t* __restrict hits = s.hits.data() + row;
      uint64_t* cellRow = s.sample.data() + static_cast<std::size_t>(y / kOverlayCell) * cw;
      const int32_t bitRow = (y % kOverlayCell) * kOverlayCell;
      // Branch-free, for the compiler to vectorise.
      for (int32_t x = 0; x < width; ++x) {
        seen[x] |= marks[x];
        hits[x] = static_cast<uint16_t>(hits[x] + ((marks[x] != 0) & (hits[x] != 65535)));
      }
      // A cell's eight pixels of the row at once.
      static_assert(kOverlayCell == 8, "a cell row's marks are gathered as one byte");
      uint32_t inRow = 0;
      const int32_t cells = width / kOverlayCell;
      for (int32_t c = 0; c < cells; ++c) {
        const uint32_t bits = markBits(marks + c * kOverlayCell);
        if (bits == 0) continue;
        cellRow[c] |= uint64_t{bits} << bitRow;
        inRow += static_cast<uint32_t>(popcount64(bits));
      }
      for (int32_t x = cells * kOverlayCell; x < width; ++x) {
        if (marks[x] == 0) continue;
        ++inRow;
        cellRow[x / kOverlayCell] |= uint64_t{1} << (bitRow + x % kOverlayCell);
      }
      rows[y] = static_cast<uint16_t>(std::min<uint32_t>(rows[y] + inRow, 65535));
      sliceMass[slice] += inRow;
    }
  });
  // A pixel already set in nearly every sample is taken for a logo: its
  // colour stays out of the lettering's histogram.
  const bool tellPersistent = samples > kPersistentSamples;
  shareOut(workers, kStrips, [&](int32_t firstStrip, int32_t endStrip, int32_t) {
    // The rows of strips firstStrip .. endStrip - 1.
    const auto firstRowOf = [&](int32_t strip) {
      return static_cast<int32_t>((static_cast<int64_t>(strip) * height + kStrips - 1) / kStrips);
    };
    for (int32_t y = firstRowOf(firstStrip); y < firstRowOf(endStrip); ++y) {
      const std::size_t row = static_cast<std::size_t>(y) * width;
      const uint8_t* marks = strokes + row;
      const uint16_t* hits = s.hits.data() + row;
      const uint8_t* px = nullptr;  // the row's pixels, read at its first mark
      ColourBin* strip = s.colours.data() + static_cast<std::size_t>(stripOf(y)) * kBins;
      for (int32_t x = nextMark(marks, 0, width); x < width; x = nextMark(marks, x + 1, width)) {
        if (tellPersistent && atLeast<int32_t>(kPersistentHits, hits[x], samples)) continue;
        if (px == nullptr) px = framePixels(frame, y, 0, width);
        const int32_t b = px[4 * x], g = px[4 * x + 1], r = px[4 * x + 2];
        ColourBin& bin = strip[binOf(r, g, b)];
        ++bin.count;
        bin.r += static_cast<uint32_t>(r);
        bin.g += static_cast<uint32_t>(g);
        bin.b += static_cast<uint32_t>(b);
      }
    }
  });
  double mass = 0;
  for (const int64_t m : sliceMass) mass += static_cast<double>(m);
  if (givenKey >= 0) givenMass[givenKey][polarity] += mass;
}

// The vote for each cell's pattern, once a sample's strokes of a polarity
// are all marked: a sample that shows the candidate counts for it, one that
// shows anything else (or nothing) against it.
void SubtitleScan::State::votePatterns(int32_t polarity) {
  Polar& s = polar[polarity];
  for (std::size_t c = 0; c < s.cells.size(); ++c) {
    CellPattern& cell = s.cells[c];
    const uint64_t pattern = s.sample[c];
    const bool same = cell.candidate != 0 && samePattern(pattern, cell.candidate);
    if (same) {
      ++cell.votes;
      ++cell.matches;
    } else if (cell.votes > 0) {
      --cell.votes;
    } else if (pattern != 0) {
      cell.candidate = pattern;
      cell.votes = 1;
      cell.matches = 1;
    }
  }
  std::fill(s.sample.begin(), s.sample.end(), uint64_t{0});
}

// Lettering and its edge look alike from the other side: light letters with
// a dark outline over a light picture are dark rings closed by light, as
// dark lettering is, and the dark in a counter or between two stems is as
// thin as a stem. What tells them apart is how the strokes of each polarity
// touch the other's: the edge always lies against the letters, so nearly
// every run across of the edge's strokes ends at a letter's strokes, at
// both ends in a counter or between stems, at one end in a piece of the
// ring around a letter (its other end is the picture). The letters' runs
// end at the edge, which is strokes of the other polarity only where the
// picture beyond it closes it; then at both ends. So per row each
// polarity's stroke pixels are counted by how many ends of their runs
// across touch the other polarity's strokes (letteringPolarity reads them).
void SubtitleScan::State::countEdgeSigns() {
  // Row by row, over the lent threads: each row's counts are its own.
  shareOut(workers, height, [&](int32_t firstRow, int32_t endRow, int32_t) {
    for (int32_t polarity = 0; polarity < kPolarities; ++polarity) {
      Polar& s = polar[polarity];
      const std::vector<uint8_t>& other = polar[1 - polarity].strokes;
      for (int32_t y = firstRow; y < endRow; ++y) {
        const uint8_t* marks = s.strokes.data() + static_cast<std::size_t>(y) * width;
        const uint8_t* around = other.data() + static_cast<std::size_t>(y) * width;
        const auto otherNear = [&](int32_t x, int32_t step) {
          for (int32_t k = 0; k <= gap; ++k, x += step) {
            if (x < 0 || x >= width) return false;
            if (around[x] != 0) return true;
          }
          return false;
        };
        int32_t counts[3] = {0, 0, 0};
        for (int32_t x = nextMark(marks, 0, width); x < width;) {
          int32_t end = x;
          while (end < width && marks[end] != 0) ++end;
          counts[(otherNear(x - 1, -1) ? 1 : 0) + (otherNear(end, 1) ? 1 : 0)] += end - x;
          x = nextMark(marks, end, width);
        }
        s.touching[1][static_cast<std::size_t>(y)] += counts[1];
        s.touching[2][static_cast<std::size_t>(y)] += counts[2];
      }
    }
    const std::size_t first = static_cast<std::size_t>(firstRow) * width;
    const std::size_t size = static_cast<std::size_t>(endRow - firstRow) * width;
    for (Polar& s : polar) std::memset(s.strokes.data() + first, 0, size);
  });
}

// Which polarity the lettering in rows y0..y1 has (countEdgeSigns). Where
// the strokes of one polarity nearly all touch the other's and the other's
// seldom do, the first are counters and gaps: the other is the lettering.
// Otherwise, where one polarity's runs touch the other's at one end only
// clearly more often, those are the rings around the letters of the other.
// Where a polarity has hardly any strokes beside the other's, the other;
// where nothing tells, light lettering, the usual.
int32_t SubtitleScan::State::letteringPolarity(int32_t y0, int32_t y1) const {
  double mass[kPolarities] = {}, one[kPolarities] = {}, two[kPolarities] = {};
  for (int32_t p = 0; p < kPolarities; ++p) {
    for (int32_t i = 0; i < samples; ++i)
      for (int32_t y = y0; y <= y1; ++y) mass[p] += polar[p].rowCounts[static_cast<std::size_t>(i) * height + y];
    for (int32_t y = y0; y <= y1; ++y) {
      one[p] += polar[p].touching[1][static_cast<std::size_t>(y)];
      two[p] += polar[p].touching[2][static_cast<std::size_t>(y)];
    }
  }
  if (mass[0] >= kMassDecides * mass[1]) return 0;
  if (mass[1] >= kMassDecides * mass[0]) return 1;
  double touch[kPolarities], oneSided[kPolarities];
  for (int32_t p = 0; p < kPolarities; ++p) {
    touch[p] = (one[p] + two[p]) / mass[p];
    oneSided[p] = one[p] / mass[p];
  }
  for (int32_t p = 0; p < kPolarities; ++p)
    if (touch[p] >= kEdgeTouches && touch[1 - p] <= kLetteringTouches) return 1 - p;
  if (std::abs(oneSided[0] - oneSided[1]) >= kRingMargin) return oneSided[0] > oneSided[1] ? 1 : 0;
  return 0;
}

TrackStatus SubtitleScan::add(const FrameView& frame) {
  const TrackStatus marked = mark(frame, state_->own);
  if (marked != TrackStatus::Ok) return marked;
  return add(frame, state_->own);
}

TrackStatus SubtitleScan::add(const FrameView& frame, ScanMarks& marks) {
  State& s = *state_;
  const TrackStatus check = checkFrame(frame);
  if (check != TrackStatus::Ok) return check;
  const ScanMarks::State& m = *marks.state_;
  int32_t searches = 0;
  for (int32_t polarity = 0; polarity < kPolarities; ++polarity) forEachSearch(s.given, polarity, [&](int32_t) { ++searches; });
  if (m.count == 0 || m.count != searches) return TrackStatus::NoPicture;
  if (m.width != frame.width || m.height != frame.height) return TrackStatus::SizeChanged;
  if (!s.started) {
    s.width = frame.width;
    s.height = frame.height;
    const std::size_t size = static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height);
    s.cw = (s.width + kOverlayCell - 1) / kOverlayCell;
    s.ch = (s.height + kOverlayCell - 1) / kOverlayCell;
    for (Polar& p : s.polar) {
      p.hits.assign(size, 0);
      p.colours.assign(static_cast<std::size_t>(kStrips) * kBins, ColourBin{0, 0, 0, 0});
      p.cells.assign(static_cast<std::size_t>(s.cw) * s.ch, CellPattern{});
      p.sample.assign(p.cells.size(), 0);
      p.strokes.assign(size, 0);
      for (std::vector<double>& t : p.touching) t.assign(static_cast<std::size_t>(s.height), 0.0);
    }
    s.gap = defaultStrokeGap(s.height);
    s.started = true;
  } else if (frame.width != s.width || frame.height != s.height) {
    return TrackStatus::SizeChanged;
  }
  ++s.samples;
  for (Polar& p : s.polar) p.rowCounts.resize(static_cast<std::size_t>(s.samples) * s.height, 0);
  forEachSearch(s.given, 0, [&](int32_t key) {
    const std::vector<uint32_t>& sides = m.shadowSides[std::max(key, 0)];
    std::vector<uint64_t>& sum = s.shadowSides[std::max(key, 0)];
    sum.resize(sides.size(), 0);
    for (std::size_t i = 0; i < sides.size(); ++i) sum[i] += sides[i];
  });
  int32_t next = 0;
  for (int32_t polarity = 0; polarity < kPolarities; ++polarity) {
    forEachSearch(s.given, polarity,
                  [&](int32_t key) { s.take(frame, polarity, key, m.strokes[next++].data()); });
    s.votePatterns(polarity);
  }
  s.countEdgeSigns();
  return TrackStatus::Ok;
}

namespace {

// Grows a band around its peak while the smoothed row mass stays above a
// fifth of the peak, and over a dip no taller than half the band so far
// beyond which it comes back: the gap between two lines stacked (two
// speakers at once, a line above the usual one).
Band bandAround(const std::vector<double>& smooth, int32_t peak) {
  const double floor = smooth[static_cast<std::size_t>(peak)] * kBandFloorOfPeak;
  const int32_t rows = static_cast<int32_t>(smooth.size());
  const auto above = [&](int32_t y) { return y >= 0 && y < rows && smooth[static_cast<std::size_t>(y)] >= floor; };
  Band band{peak, peak, 0, 0};
  for (bool grew = true; grew;) {
    grew = false;
    while (above(band.y0 - 1)) --band.y0, grew = true;
    while (above(band.y1 + 1)) ++band.y1, grew = true;
    const int32_t dip = (band.y1 - band.y0 + 1) / 2;
    for (int32_t d = 2; d <= dip && !grew; ++d) {
      if (above(band.y0 - d)) band.y0 -= d, grew = true;
      else if (above(band.y1 + d)) band.y1 += d, grew = true;
    }
  }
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
// 3 x 3 x 3 bins, and the strokes it holds. False when the bins are empty.
bool densestColour(const std::vector<ColourBin>& merged, Rgb& colour, uint64_t& mass) {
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
  mass = count;
  return true;
}

// The strokes of the 5 x 5 x 5 bins around the bin of `colour`: with those
// of the 3 x 3 x 3 around it, how tightly a colour gathers. Lettering is one
// colour and the compression's spread around it; scenery runs through many.
uint64_t massAround(const std::vector<ColourBin>& merged, Rgb colour, int32_t radius) {
  const int32_t r = colour.r >> 4, g = colour.g >> 4, b = colour.b >> 4;
  uint64_t sum = 0;
  for (int32_t nr = std::max(0, r - radius); nr <= std::min(15, r + radius); ++nr)
    for (int32_t ng = std::max(0, g - radius); ng <= std::min(15, g + radius); ++ng)
      for (int32_t nb = std::max(0, b - radius); nb <= std::min(15, b + radius); ++nb)
        sum += merged[static_cast<std::size_t>((nr << 8) | (ng << 4) | nb)].count;
  return sum;
}

// The tolerance around `colour` that takes in twice the median distance of
// the stroke colours within `reach` of it from it, with room for
// compression.
int32_t toleranceAround(const std::vector<ColourBin>& merged, Rgb colour, int32_t reach) {
  std::vector<uint64_t> byDistance(kKeyDistanceMax + 1, 0);
  uint64_t total = 0;
  for (const ColourBin& bin : merged) {
    if (bin.count == 0) continue;
    const int32_t d = colourDistance(colour, static_cast<int32_t>(bin.r / bin.count),
                                     static_cast<int32_t>(bin.g / bin.count), static_cast<int32_t>(bin.b / bin.count));
    if (d > reach) continue;
    byDistance[static_cast<std::size_t>(d)] += bin.count;
    total += bin.count;
  }
  int32_t median = 0;
  uint64_t run = 0;
  for (int32_t d = 0; d <= kKeyDistanceMax && total > 0; ++d) {
    run += byDistance[static_cast<std::size_t>(d)];
    if (2 * run >= total) {
      median = d;
      break;
    }
  }
  return std::min(kScannedToleranceMax, std::max(kScannedToleranceMin, 2 * median + kScannedToleranceRoom));
}

// Whether `colour` lies on the way from `key` to `towards`, near enough.
bool onTheWay(Rgb colour, Rgb key, Rgb towards) {
  const int32_t k[3] = {key.r, key.g, key.b};
  const int32_t c[3] = {colour.r, colour.g, colour.b};
  const int32_t e[3] = {towards.r, towards.g, towards.b};
  // The share t of the way that comes nearest.
  int64_t num = 0, den = 0;
  for (int32_t i = 0; i < 3; ++i) {
    num += static_cast<int64_t>(c[i] - k[i]) * (e[i] - k[i]);
    den += static_cast<int64_t>(e[i] - k[i]) * (e[i] - k[i]);
  }
  if (den == 0) return false;
  const double t = std::min(1.0, std::max(0.0, static_cast<double>(num) / static_cast<double>(den)));
  int32_t distance = 0;
  for (int32_t i = 0; i < 3; ++i) distance += std::abs(c[i] - static_cast<int32_t>(k[i] + t * (e[i] - k[i]) + 0.5));
  return distance <= kBlendDistance;
}

// Whether `colour` is a blend of `key` and no colour of its own: on the
// way to the edge of its polarity (black for light lettering, white for
// dark: the soft rim of its letters), or to the grey of its brightness (a
// coloured stroke a pixel or two wide loses its colour to the picture's
// halved chroma).
bool blendOf(Rgb colour, const LetteringKey& key) {
  const uint8_t edge = key.polarity == Polarity::DarkOnLight ? 255 : 0;
  const uint8_t grey = static_cast<uint8_t>(lumaOf(key.colour.r, key.colour.g, key.colour.b));
  return onTheWay(colour, key.colour, Rgb{edge, edge, edge}) || onTheWay(colour, key.colour, Rgb{grey, grey, grey});
}

}  // namespace

// Persistent pixels: set in nearly every sample. Subtitles in a busy stretch
// of dialogue can cover the same pixels in most samples, a dense script
// nearly all of them; a logo covers them in all, and in the same pattern:
// only a cell whose pattern of strokes most samples repeat holds a logo. A
// logo's soft edge and its antialiasing flicker in and out of the stroke
// mask, so they are set in many samples but not nearly all: the cells
// around persistent pixels, one cell further out, count as the overlay too,
// for the bands; the rectangles left out are the box of the pixels the
// overlay shows in nearly every sample, grown by its soft rim and edge.
struct SubtitleScan::State::Overlay {
  int32_t polarity;
  int32_t persistentHits;
  int32_t cw, ch;
  std::vector<uint8_t> cells;  // cw x ch, 1 for the overlay

  bool covers(int32_t x, int32_t y) const { return cells[static_cast<std::size_t>(y / kCell) * cw + x / kCell] != 0; }
};

SubtitleScan::State::Overlay SubtitleScan::State::persistentOverlay(int32_t polarity) const {
  const Polar& p = polar[polarity];
  Overlay overlay;
  overlay.polarity = polarity;
  overlay.persistentHits =
      samples >= kPersistentSamples
          ? std::max(3, static_cast<int32_t>((kPersistentHits.num * samples + kPersistentHits.den - 1) / kPersistentHits.den))
          : samples + 1;
  overlay.cw = cw;
  overlay.ch = ch;
  overlay.cells.assign(static_cast<std::size_t>(cw) * ch, 0);
  std::vector<uint8_t> core(overlay.cells.size(), 0);
  for (int32_t y = 0; y < height; ++y) {
    const uint16_t* line = p.hits.data() + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x)
      if (line[x] >= overlay.persistentHits) core[static_cast<std::size_t>(y / kCell) * cw + x / kCell] = 1;
  }
  for (std::size_t c = 0; c < core.size(); ++c)
    if (core[c] != 0 && !atLeast<int32_t>(kSteadyPattern, p.cells[c].matches, samples)) core[c] = 0;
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
  const std::vector<uint16_t>& hits = polar[overlay.polarity].hits;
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
  const std::vector<uint16_t>& hits = polar[overlay.polarity].hits;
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
    bands.push_back(Band{r.y, r.y + r.height - 1, 0, 0});
  }
  return bands;
}

// The bands where the strokes of one polarity gather: the densest rows of
// the bottom half and then of the top third, each taken when its strokes
// are clearly denser than the picture's mean and show up in enough samples.
// The bands keep the rows of their strokes; chosenBands adds the room.
std::vector<Band> SubtitleScan::State::foundBands(const Overlay& overlay) const {
  std::vector<Band> bands;
  const int32_t w = width, h = height;
  std::vector<int32_t> persistentRow;
  std::vector<double> rowMass;
  rowMasses(overlay, persistentRow, rowMass);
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
  const std::vector<uint16_t>& rowCounts = polar[overlay.polarity].rowCounts;
  const int32_t searches[2][2] = {{h / 2, h}, {0, h / 3}};
  for (const auto& range : searches) {
    int32_t peak = -1;
    for (int32_t y = range[0]; y < range[1]; ++y) {
      if (peak < 0 || smooth[static_cast<std::size_t>(y)] > smooth[static_cast<std::size_t>(peak)]) peak = y;
    }
    if (peak < 0 || smooth[static_cast<std::size_t>(peak)] <= 0) continue;
    if (smooth[static_cast<std::size_t>(peak)] < kBandPeakOverMean * mean) continue;
    Band band = bandAround(smooth, peak);
    band.polarity = overlay.polarity;
    // Lines of lettering gather in a few rows; strokes spread over a good
    // part of the picture's height are scenery (people walking, a crowd).
    if (band.y1 - band.y0 + 1 > h / kFramePerBand) continue;
    bool overlaps = false;
    for (const Band& other : bands) overlaps = overlaps || (band.y0 <= other.y1 && other.y0 <= band.y1);
    if (overlaps) continue;
    int32_t withText = 0, clear = 0;
    for (int32_t i = 0; i < samples; ++i) {
      const uint16_t* rows = rowCounts.data() + static_cast<std::size_t>(i) * h;
      int64_t count = 0;
      for (int32_t y = band.y0; y <= band.y1; ++y)
        count += static_cast<int64_t>(rows[y]) - persistentRow[static_cast<std::size_t>(y)];
      if (count >= minTextPixels) ++withText;
      if (count * kClearBandDivisor < minTextPixels) ++clear;
    }
    if (withText < minSamples) continue;
    for (int32_t y = band.y0; y <= band.y1; ++y) band.mass += rowMass[static_cast<std::size_t>(y)];
    // Lettering changes from cue to cue; still scenery (a shot from a
    // camera that does not move) repeats its pattern of strokes. A band
    // whose strokes lie mostly in cells with a pattern that many samples
    // repeat is scenery.
    const Polar& p = polar[overlay.polarity];
    double repeated = 0;
    for (int32_t y = band.y0; y <= band.y1; ++y) {
      const uint16_t* line = p.hits.data() + static_cast<std::size_t>(y) * w;
      const CellPattern* cells = p.cells.data() + static_cast<std::size_t>(y / kCell) * cw;
      for (int32_t x = 0; x < w; ++x)
        if (!overlay.covers(x, y) && line[x] < overlay.persistentHits &&
            atLeast<int32_t>(kRepeatedPattern, cells[x / kCell].matches, samples))
          repeated += line[x];
    }
    if (repeated >= kRepeatedBand * band.mass && !atLeast<int32_t>(kClearSamples, clear, samples)) continue;
    // Dark lettering is one dark colour; the dark of scenery is many.
    if (overlay.polarity == 1) {
      const std::vector<ColourBin> merged = bandColours(band);
      Rgb colour{};
      uint64_t mass = 0;
      if (!densestColour(merged, colour, mass) ||
          !atLeast<uint64_t>(kTightDarkColour, massAround(merged, colour, 1), massAround(merged, colour, 2)))
        continue;
    }
    bands.push_back(band);
  }
  return bands;
}

// The bands of both polarities: where the bands of the two overlap, the one
// whose strokes are more wins (the outline of light lettering makes thin
// dark runs too, but far fewer than its letters). Each band is grown by a
// margin for outlines, and by room for one more line away from the
// picture's edge, and gets its columns.
std::vector<Band> SubtitleScan::State::chosenBands(const Overlay* overlays, ScanResult& result) const {
  std::vector<Band> all;
  // Where bands of the two polarities overlap, letteringPolarity tells
  // which one holds the lettering.
  std::vector<Band> found[kPolarities] = {foundBands(overlays[0]), foundBands(overlays[1])};
  all.clear();
  // The winner takes the rows of the band it beat: they are its
  // lettering's too, seen from the other side.
  for (int32_t polarity = 0; polarity < kPolarities; ++polarity)
    for (const Band& band : found[polarity]) {
      bool beaten = false;
      Band grown = band;
      for (const Band& other : found[1 - polarity]) {
        // Bands of the two polarities as near as a band's height are the
        // same lettering seen from either side, or lines stacked in it.
        const int32_t near = std::max(band.y1 - band.y0, other.y1 - other.y0) + 1;
        if (band.y0 > other.y1 + near || other.y0 > band.y1 + near) continue;
        const int32_t y0 = std::min(band.y0, other.y0), y1 = std::max(band.y1, other.y1);
        if (letteringPolarity(y0, y1) != polarity) {
          beaten = true;
        } else {
          grown.y0 = y0;
          grown.y1 = y1;
        }
      }
      if (!beaten) all.push_back(grown);
    }
  std::stable_sort(all.begin(), all.end(), [](const Band& a, const Band& b) { return a.mass > b.mass; });
  std::vector<Band> kept;
  for (const Band& band : all) {
    bool overlaps = false, weakDark = false;
    for (const Band& other : kept) {
      overlaps = overlaps || (band.y0 <= other.y1 && other.y0 <= band.y1);
      weakDark = weakDark || (band.polarity == 1 && other.polarity == 0 && band.mass < kDarkBesideLight * other.mass);
    }
    if (!overlaps && !weakDark) kept.push_back(band);
  }
  // The bottom band first, then the top one.
  std::stable_sort(kept.begin(), kept.end(), [](const Band& a, const Band& b) { return a.y0 > b.y0; });
  const int32_t h = height;
  const int32_t margin = std::max(4, h / 108);
  std::vector<Band> bands;
  for (Band band : kept) {
    if (result.regionCount >= kMaxRegions) break;
    int32_t x0 = 0, x1 = 0;
    bandColumns(overlays[band.polarity], band, x0, x1);
    // Lines stack away from the picture's edge: room for one more line
    // above a bottom band and below a top band, which the samples show
    // less often than single lines. The band holds the sampled lines'
    // densest rows, short of their ascenders and outline: the room for a
    // further line is half as tall again, or its top is cut off.
    const int32_t extra = (band.y1 - band.y0 + 1) * 3 / 2 + margin;
    const bool bottom = (band.y0 + band.y1) / 2 >= h / 2;
    band.y0 = std::max(0, band.y0 - margin - (bottom ? extra : 0));
    band.y1 = std::min(h - 1, band.y1 + margin + (bottom ? 0 : extra));
    bands.push_back(band);
    result.regions[result.regionCount++] = Rect{x0, band.y0, x1 - x0 + 1, band.y1 - band.y0 + 1};
  }
  return bands;
}

// Persistent overlays as rectangles: the overlay's cells, joined where they
// touch, each the box of the pixels it shows in half the samples grown by a
// pixel and the soft rim. Those that touch a band come first.
void SubtitleScan::State::overlayRectangles(const Overlay& overlay, int32_t polarity, ScanResult& result) const {
  const int32_t cw = overlay.cw, ch = overlay.ch;
  const std::vector<uint16_t>& hits = polar[polarity].hits;
  std::vector<uint8_t> cells = overlay.cells;
  std::vector<int32_t> stack;
  std::vector<Rect> inBands, elsewhere;
  for (int32_t start = 0; start < cw * ch; ++start) {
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
    const Rect cellsBox = clipRect(
        Rect{left * kCell, top * kCell, (right - left + 1) * kCell, (bottom - top + 1) * kCell}, width, height);
    int32_t x0 = width, x1 = -1, y0 = height, y1 = -1;
    for (int32_t y = cellsBox.y; y < cellsBox.y + cellsBox.height; ++y)
      for (int32_t x = cellsBox.x; x < cellsBox.x + cellsBox.width; ++x)
        if (hits[static_cast<std::size_t>(y) * width + x] >= overlay.persistentHits) {
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (x1 < x0) continue;
    // Grown by the soft rim and the edge around the steady strokes.
    const int32_t rim = gap + 1;
    const Rect box = clipRect(Rect{x0 - rim, y0 - rim, x1 - x0 + 1 + 2 * rim, y1 - y0 + 1 + 2 * rim}, width, height);
    // Lettering that passes over the rectangle leaves strokes in some
    // samples, away from the overlay's own: such a rectangle would cut
    // letters out of subtitles, and is no logo's.
    const int32_t some = std::max(2, samples / kSamplesPerTextSample);
    int64_t steadyPixels = 0, passing = 0;
    for (int32_t y = box.y; y < box.y + box.height; ++y)
      for (int32_t x = box.x; x < box.x + box.width; ++x) {
        const int32_t n = hits[static_cast<std::size_t>(y) * width + x];
        if (n >= overlay.persistentHits) {
          ++steadyPixels;
          continue;
        }
        if (n < some) continue;
        bool nearSteady = false;
        for (int32_t ny = std::max(0, y - 2); ny <= std::min(height - 1, y + 2) && !nearSteady; ++ny)
          for (int32_t nx = std::max(0, x - 2); nx <= std::min(width - 1, x + 2); ++nx)
            if (hits[static_cast<std::size_t>(ny) * width + nx] >= overlay.persistentHits) {
              nearSteady = true;
              break;
            }
        passing += nearSteady ? 0 : 1;
      }
    if (moreThan<int64_t>(kLetteringOverLogo, passing, steadyPixels)) continue;
    bool inBand = false;
    for (int32_t i = 0; i < result.regionCount; ++i) {
      const Rect& r = result.regions[i];
      inBand = inBand || (box.x < r.x + r.width && r.x < box.x + box.width && box.y < r.y + r.height &&
                          r.y < box.y + box.height);
    }
    (inBand ? inBands : elsewhere).push_back(box);
  }
  for (const std::vector<Rect>* list : {&inBands, &elsewhere})
    for (const Rect& box : *list)
      if (result.excludeCount < kMaxExcludes) result.excludes[result.excludeCount++] = box;
}

// The colour histogram of a band's strokes in the row strips it touches.
std::vector<ColourBin> SubtitleScan::State::bandColours(const Band& band) const {
  const std::vector<ColourBin>& colours = polar[band.polarity].colours;
  std::vector<ColourBin> merged(kBins, ColourBin{0, 0, 0, 0});
  std::vector<bool> stripUsed(kStrips, false);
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

// Every colour that passes as lettering in the bands, each with its band's
// polarity: the densest cluster of a band's stroke colours, then the next
// densest once the colours within the first's tolerance are taken out, as
// long as it holds at least kOtherColourShare of the first's strokes and is
// no blend of a key with its edge. Keys of the same colour in two bands are
// one. Each key's tolerance stays short of half its distance to the other
// keys of its polarity, so that no pixel is two keys' lettering.
void SubtitleScan::State::findKeys(const std::vector<Band>& bands, ScanResult& result) const {
  struct Found {
    LetteringKey key;
    uint64_t mass;
    std::size_t band;  // whose stroke colours its tolerance is taken from
  };
  std::vector<std::vector<ColourBin>> histograms;
  std::vector<Found> found;
  for (const Band& band : bands) {
    std::vector<ColourBin> merged = bandColours(band);
    histograms.push_back(merged);
    const std::vector<ColourBin>& whole = histograms.back();
    uint64_t firstMass = 0;
    for (int32_t n = 0; n < kMaxKeys; ++n) {
      Rgb colour{};
      uint64_t mass = 0;
      if (!densestColour(merged, colour, mass)) break;
      if (n > 0 && !atLeast<uint64_t>(kOtherColourShare, mass, firstMass)) break;
      // A further colour is lettering only when it gathers tightly.
      const bool tight = n == 0 || atLeast<uint64_t>(kTightColour, massAround(merged, colour, 1), massAround(merged, colour, 2));
      LetteringKey key;
      key.colour = colour;
      key.polarity = kPolarity[band.polarity];
      key.tolerance = toleranceAround(whole, colour, kKeyDistanceMax);
      bool blend = false;
      for (const Found& f : found) blend = blend || (f.key.polarity == key.polarity && blendOf(colour, f.key));
      if (n == 0) firstMass = mass;
      // Taken out: the colours around this key (no further than
      // kTakenOut, which a tolerance scanned over every colour may exceed).
      for (ColourBin& bin : merged) {
        if (bin.count == 0) continue;
        const int32_t d = colourDistance(colour, static_cast<int32_t>(bin.r / bin.count),
                                         static_cast<int32_t>(bin.g / bin.count), static_cast<int32_t>(bin.b / bin.count));
        if (d <= std::min(key.tolerance, kTakenOut)) bin = ColourBin{0, 0, 0, 0};
      }
      if (blend || !tight) continue;
      bool same = false;
      for (Found& f : found) {
        if (f.key.polarity != key.polarity || colourDistance(f.key.colour, key.colour.r, key.colour.g, key.colour.b) >
                                                   kSameKeyDistance)
          continue;
        same = true;
        f.mass += mass;
      }
      if (!same) found.push_back(Found{key, mass, histograms.size() - 1});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.mass > b.mass; });
  // Each tolerance as scanned over its band's stroke colours, and never
  // as far as halfway to another key of its polarity.
  for (std::size_t i = 0; i < found.size(); ++i) {
    int32_t tolerance = toleranceAround(histograms[found[i].band], found[i].key.colour, kKeyDistanceMax);
    for (std::size_t j = 0; j < found.size(); ++j) {
      if (i == j || found[i].key.polarity != found[j].key.polarity) continue;
      const Rgb o = found[j].key.colour;
      tolerance = std::min(tolerance, colourDistance(found[i].key.colour, o.r, o.g, o.b) / 2 - 1);
    }
    found[i].key.tolerance = std::max(0, tolerance);
  }
  for (const Found& f : found)
    if (result.keyCount < kMaxKeys) result.keys[result.keyCount++] = f.key;
}

// Whether the light lettering of a search casts a drop shadow and has no
// outline: in the bands, the thin runs whose end down or to the right meets
// a shadow's edge and whose other end meets no dark pixel are many, and
// several times those the other way round (an outline, or the picture,
// closes runs on every side alike).
bool SubtitleScan::State::castsShadow(int32_t search, const ScanResult& result) const {
  const std::vector<uint64_t>& sides = shadowSides[search];
  const int32_t cells = shadowSideCells(width);
  if (sides.size() != 2 * static_cast<std::size_t>(cells) * static_cast<std::size_t>(height)) return false;
  uint64_t downRight = 0, upLeft = 0;
  for (int32_t i = 0; i < result.regionCount; ++i) {
    const Rect r = clipRect(result.regions[i], width, height);
    if (r.width <= 0 || r.height <= 0) continue;
    for (int32_t y = r.y; y < r.y + r.height; ++y)
      for (int32_t c = r.x / kShadowSideColumns; c <= (r.x + r.width - 1) / kShadowSideColumns; ++c) {
        const std::size_t at = 2 * (static_cast<std::size_t>(y) * cells + c);
        downRight += sides[at];
        upLeft += sides[at + 1];
      }
  }
  return downRight >= static_cast<uint64_t>(tune::kShadowSideRuns) &&
         downRight >= static_cast<uint64_t>(tune::kShadowSideRatio) * upLeft;
}

ScanResult SubtitleScan::finish() {
  const State& s = *state_;
  ScanResult result;
  result.samples = s.samples;
  result.width = s.width;
  result.height = s.height;
  const bool givenRegions = s.given.regionCount > 0;
  const int32_t givenColours = std::min(std::max(s.given.colourCount, 0), kMaxKeys);
  std::vector<Band> bands;
  int32_t foundKeys = 0;
  if (givenRegions || s.samples > 0) {
    if (s.samples > 0) {
      const State::Overlay overlays[kPolarities] = {s.persistentOverlay(0), s.persistentOverlay(1)};
      bands = givenRegions ? s.givenBands(result) : s.chosenBands(overlays, result);
      if (result.regionCount > 0) {
        if (givenRegions) {
          // Given bands take the polarity of the lettering in them.
          for (Band& band : bands) band.polarity = s.letteringPolarity(band.y0, band.y1);
        }
        if (givenColours == 0) {
          s.findKeys(bands, result);
          const bool shadow = s.castsShadow(0, result);
          for (int32_t k = 0; k < result.keyCount; ++k)
            result.keys[k].dropShadow = shadow && result.keys[k].polarity == Polarity::LightOnDark;
        }
        foundKeys = result.keyCount;
        // The overlays of the polarities the lettering has.
        bool used[kPolarities] = {false, false};
        for (const Band& band : bands) used[band.polarity] = true;
        for (int32_t k = 0; k < givenColours; ++k) used[0] = used[1] = true;
        for (int32_t polarity = 0; polarity < kPolarities; ++polarity)
          if (used[polarity]) s.overlayRectangles(overlays[polarity], polarity, result);
      }
    } else {
      s.givenBands(result);
    }
  }
  if (givenColours > 0) {
    // Given colours are the keys; each takes the polarity its strokes were
    // found in more, or the one its colour suggests when nothing was sampled.
    result.keyCount = 0;
    for (int32_t k = 0; k < givenColours; ++k) {
      LetteringKey key;
      key.colour = s.given.colours[k];
      if (s.given.polarities[k] >= 0) {
        key.polarity = s.given.polarities[k] == 1 ? Polarity::DarkOnLight : Polarity::LightOnDark;
      } else if (s.samples > 0) {
        key.polarity = s.givenMass[k][1] > s.givenMass[k][0] ? Polarity::DarkOnLight : Polarity::LightOnDark;
      } else {
        key.polarity = polarityOfColour(key.colour);
      }
      std::vector<ColourBin> merged;
      for (const Band& band : bands) {
        Band b = band;
        b.polarity = key.polarity == Polarity::DarkOnLight ? 1 : 0;
        const std::vector<ColourBin> more = s.bandColours(b);
        if (merged.empty()) merged = more;
        else
          for (int32_t i = 0; i < kBins; ++i) {
            merged[static_cast<std::size_t>(i)].count += more[static_cast<std::size_t>(i)].count;
            merged[static_cast<std::size_t>(i)].r += more[static_cast<std::size_t>(i)].r;
            merged[static_cast<std::size_t>(i)].g += more[static_cast<std::size_t>(i)].g;
            merged[static_cast<std::size_t>(i)].b += more[static_cast<std::size_t>(i)].b;
          }
      }
      int32_t scanned = LetteringKey{}.tolerance;
      if (!merged.empty()) scanned = toleranceAround(merged, key.colour, kKeyDistanceMax);
      key.tolerance = s.given.tolerances[k].orScanned(s.given.tolerance.orScanned(scanned));
      key.dropShadow = key.polarity == Polarity::LightOnDark &&
                       (s.given.dropShadows[k] >= 0 ? s.given.dropShadows[k] == 1 : s.castsShadow(k, result));
      result.keys[result.keyCount++] = key;
    }
  } else if (s.given.tolerance.given) {
    for (int32_t k = 0; k < result.keyCount; ++k) result.keys[k].tolerance = s.given.tolerance.value;
  }
  if (result.keyCount == 0) {
    result.keyCount = 1;
    result.keys[0] = LetteringKey{};
    result.keys[0].tolerance = s.given.tolerance.orScanned(result.keys[0].tolerance);
  }
  result.found = s.samples > 0 && result.regionCount > 0 && (givenColours > 0 || foundKeys > 0);
  return result;
}

const char* letteringWord(const LetteringKey& key) {
  if (key.dropShadow) return "shadow";
  if (key.polarity == polarityOfColour(key.colour)) return "";
  return key.polarity == Polarity::DarkOnLight ? "dark" : "light";
}

Polarity polarityOfColour(Rgb colour) {
  return lumaOf(colour.r, colour.g, colour.b) < 128 ? Polarity::DarkOnLight : Polarity::LightOnDark;
}

ScanResult unsampledResult(const ScanGiven& given, int32_t width, int32_t height) {
  ScanResult result;
  result.found = true;
  result.width = width;
  result.height = height;
  const int32_t colours = std::min(std::max(given.colourCount, 0), kMaxKeys);
  const LetteringKey defaults;
  if (colours == 0) {
    result.keyCount = 1;
    result.keys[0] = defaults;
    result.keys[0].tolerance = given.tolerance.orScanned(defaults.tolerance);
  }
  for (int32_t k = 0; k < colours; ++k) {
    LetteringKey& key = result.keys[result.keyCount++];
    key.colour = given.colours[k];
    key.polarity = given.polarities[k] >= 0 ? (given.polarities[k] == 1 ? Polarity::DarkOnLight : Polarity::LightOnDark)
                                            : polarityOfColour(key.colour);
    key.tolerance = given.tolerances[k].orScanned(given.tolerance.orScanned(defaults.tolerance));
    key.dropShadow = key.polarity == Polarity::LightOnDark && given.dropShadows[k] == 1;
  }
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
  settings.keyCount = std::max(1, std::min(result.keyCount, kMaxKeys));
  for (int32_t k = 0; k < result.keyCount && k < kMaxKeys; ++k) settings.keys[k] = result.keys[k];
  settings.regionCount = result.regionCount;
  for (int32_t i = 0; i < result.regionCount && i < kMaxRegions; ++i) settings.regions[i] = result.regions[i];
  settings.excludeCount = result.excludeCount;
  for (int32_t i = 0; i < result.excludeCount && i < kMaxExcludes; ++i) settings.excludes[i] = result.excludes[i];
  return settings;
}

int formatScanResult(const ScanResult& result, char* out, std::size_t size) {
  char text[64 * kMaxKeys + 40 * (kMaxRegions + kMaxExcludes)];
  int length = 0;
  text[0] = '\0';
  if (result.found) {
    for (int32_t k = 0; k < result.keyCount && k < kMaxKeys; ++k) {
      const LetteringKey& key = result.keys[k];
      const char* lettering = letteringWord(key);
      length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                              "%s--key %d,%d,%d%s%s --level %d", k > 0 ? " " : "", key.colour.r, key.colour.g,
                              key.colour.b, lettering[0] != '\0' ? "/" : "", lettering, key.level());
    }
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
