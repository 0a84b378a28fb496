#include "text/two_readings.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Cell pitch against the line's ink height: a CJK character's em is 1.0-1.1
// ink heights in the subtitle fonts measured (Noto Sans and Serif CJK, with
// outlines of 1-3 pixels); the bounds leave room either side.
constexpr double kMinPitch = 0.85;
constexpr double kMaxPitch = 1.3;
constexpr double kTypicalPitch = 1.07;
constexpr double kPitchStep = 0.005;
constexpr double kPitchPrior = 0.05;
// The ink of a line ends at most this share of a cell into the next (an
// outline beyond the em).
constexpr double kCellEndSlack = 0.1;

// A character of the second reading fills an empty cell when the second
// engine is at least this sure of it: a character the first engine cannot
// read (it had to leave it out), or a character it can read (it left out
// something, and missed what it knows well only rarely).
constexpr int32_t kFillUnreadableConfidence = 60;
constexpr int32_t kFillConfidence = 90;
// Two characters read in one place: the second's is taken when it is a
// character the first engine cannot read and the second engine is at least
// this sure of it and this much surer than the first...
constexpr int32_t kUnreadableConfidence = 90;
constexpr int32_t kUnreadableBy = 10;
// ... or when the second engine is at least this sure and this much surer
// than the first.
constexpr int32_t kSurerConfidence = 85;
constexpr int32_t kSurerBy = 20;

// A line is no surer than its least sure symbol raised by this, and no
// surer than this with a character left out.
constexpr int32_t kLeastSureRaise = 30;
constexpr int32_t kLeftOutConfidence = 50;

// Alignment costs: an inserted character of the second reading costs less
// where the first left cells empty; two characters paired cost a little
// more the further apart they were read (up to a cell): between alignments
// of as many changes, the one that pairs characters read in one place.
constexpr double kGapInsertCost = 0.5;
constexpr double kApartCost = 0.05;

constexpr const char* kFullWidthComma = "\xEF\xBC\x8C";
constexpr const char* kFullStop = "\xE3\x80\x82";

// The code point of a one-character UTF-8 string, 0 when it is not one.
uint32_t codePointOf(const std::string& s) {
  if (s.empty()) return 0;
  const unsigned char lead = static_cast<unsigned char>(s[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || length != s.size()) return 0;
  uint32_t value = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) value = value << 6 | (static_cast<unsigned char>(s[k]) & 0x3F);
  return value;
}

bool isHan(uint32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0x20000 && c <= 0x2FA1F);
}

// Characters that take a cell of their own: Han characters, kana, the
// ideographic and full-width punctuation.
bool isWide(uint32_t c) {
  return isHan(c) || (c >= 0x3000 && c <= 0x30FF) || (c >= 0xFF01 && c <= 0xFF60);
}

bool isAsciiLetterOrDigit(const std::string& s) {
  return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= '0' && s[0] <= '9'));
}

bool isSpace(const std::string& s) { return s == " "; }

// The second engine's ASCII marks after a Han character as the full-width
// ones they stand for.
std::vector<OcrSymbol> widenMarks(const std::vector<OcrSymbol>& symbols) {
  static const char kMarks[] = ",;:?!";
  static const char* const kWide[] = {"\xEF\xBC\x8C", "\xEF\xBC\x9B", "\xEF\xBC\x9A", "\xEF\xBC\x9F", "\xEF\xBC\x81"};
  std::vector<OcrSymbol> out;
  for (const OcrSymbol& symbol : symbols) {
    if (isSpace(symbol.text) || symbol.text.empty()) continue;
    out.push_back(symbol);
    if (symbol.text.size() != 1 || out.size() < 2) continue;
    const char* mark = std::strchr(kMarks, symbol.text[0]);
    if (mark == nullptr || symbol.text[0] == '\0') continue;
    if (isHan(codePointOf(out[out.size() - 2].text))) out.back().text = kWide[mark - kMarks];
  }
  return out;
}

}  // namespace

InkExtent inkExtentOf(const GreyPicture& page) {
  InkExtent ink;
  ink.left = page.width;
  ink.top = page.height;
  if (page.pixels.size() < static_cast<std::size_t>(page.width) * page.height) return ink;
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = 0; x < page.width; ++x) {
      if (page.at(x, y) >= 192) continue;
      ink.left = std::min(ink.left, x);
      ink.right = std::max(ink.right, x);
      ink.top = std::min(ink.top, y);
      ink.bottom = std::max(ink.bottom, y);
    }
  return ink;
}

CellGrid cellGridOf(const std::vector<OcrSymbol>& symbols, const InkExtent& ink) {
  CellGrid grid;
  std::vector<double> at;
  for (const OcrSymbol& symbol : symbols) {
    if (isAsciiLetterOrDigit(symbol.text)) return grid;
    if (!isSpace(symbol.text)) at.push_back(symbol.left - ink.left);
  }
  const int32_t n = static_cast<int32_t>(at.size());
  if (n < 2 || ink.empty()) return grid;
  const double height = ink.height();
  double bestScore = -1.0;
  std::vector<int32_t> best;
  for (double share = kMinPitch; share <= kMaxPitch + 1e-9; share += kPitchStep) {
    const double pitch = share * height;
    // Where in its cell each symbol lies, as an angle: on the line's own
    // grid the symbols lie at about the same place, so their angles agree.
    double c = 0.0, s = 0.0;
    for (double x : at) {
      c += std::cos(2.0 * M_PI * x / pitch);
      s += std::sin(2.0 * M_PI * x / pitch);
    }
    const double agreement = std::hypot(c, s) / n;
    // Between grids that fit alike, the pitch nearer a typical em.
    const double score = agreement - kPitchPrior * std::fabs(share - kTypicalPitch);
    if (score <= bestScore) continue;
    double phase = std::atan2(s, c) / (2.0 * M_PI);
    if (phase < 0) phase += 1.0;
    std::vector<int32_t> cellOf;
    bool ordered = true;
    for (double x : at) {
      const int32_t cell = static_cast<int32_t>(std::lround(x / pitch - phase));
      ordered = ordered && cell >= 0 && (cellOf.empty() || cell > cellOf.back());
      cellOf.push_back(cell);
    }
    if (!ordered) continue;
    bestScore = score;
    grid.pitch = pitch;
    best = std::move(cellOf);
  }
  if (best.empty()) return grid;
  grid.found = true;
  // The last cell is the one the ink ends in: a character's ink fills its
  // cell but for a little on either side, a mark's only its first part.
  const int32_t last = static_cast<int32_t>(std::floor((ink.width() - 1) / grid.pitch - kCellEndSlack));
  grid.cells = std::max(best.back(), last) + 1;
  std::size_t k = 0;
  for (const OcrSymbol& symbol : symbols) grid.cellOf.push_back(isSpace(symbol.text) ? -1 : best[k++]);
  grid.emptyBefore.assign(symbols.size() + 1, 0);
  int32_t previous = -1;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (grid.cellOf[i] < 0) continue;
    grid.emptyBefore[i] = grid.cellOf[i] - previous - 1;
    previous = grid.cellOf[i];
  }
  grid.emptyBefore[symbols.size()] = grid.cells - previous - 1;
  return grid;
}

int32_t symbolConfidence(const std::vector<OcrSymbol>& symbols, const GreyPicture& page) {
  if (symbols.empty()) return 0;
  int64_t sum = 0;
  int32_t least = 100;
  for (const OcrSymbol& symbol : symbols) {
    sum += symbol.confidence;
    least = std::min(least, symbol.confidence);
  }
  int32_t confidence = static_cast<int32_t>(sum / static_cast<int64_t>(symbols.size()));
  confidence = std::min(confidence, least + kLeastSureRaise);
  const CellGrid grid = cellGridOf(symbols, inkExtentOf(page));
  if (grid.found && std::any_of(grid.emptyBefore.begin(), grid.emptyBefore.end(), [](int32_t n) { return n > 0; }))
    confidence = std::min(confidence, kLeftOutConfidence);
  return std::clamp(confidence, 0, 100);
}

OcrLine mergeReadings(const OcrLine& first, const GreyPicture& firstPage, const OcrLine& second,
                      const GreyPicture& secondPage, const std::function<bool(const std::string&)>& firstReads) {
  std::vector<OcrSymbol> a = first.symbols;
  std::vector<OcrSymbol> b = widenMarks(second.symbols);
  if (a.empty()) return first;
  const InkExtent ink = inkExtentOf(firstPage);
  // The second's columns in the first page's terms: both pages hold the
  // same line, so their ink spans the same.
  const InkExtent otherInk = inkExtentOf(secondPage);
  const bool placed = !ink.empty() && !otherInk.empty();
  if (placed)
    for (OcrSymbol& symbol : b) {
      const double scale = static_cast<double>(ink.width()) / otherInk.width();
      symbol.left = ink.left + static_cast<int32_t>(std::lround((symbol.left - otherInk.left) * scale));
      symbol.right = ink.left + static_cast<int32_t>(std::lround((symbol.right - otherInk.left) * scale));
    }
  // A Latin letter alone among wide characters is a wide character the
  // first engine took for one (日 for H) when the second reads a wide
  // character there and is sure of it: it takes that character, and the
  // line then has its cells.
  if (placed)
    for (std::size_t i = 0; i < a.size(); ++i) {
      const std::string& text = a[i].text;
      if (text.size() != 1 || !std::isalpha(static_cast<unsigned char>(text[0]))) continue;
      const bool alone = (i == 0 || isWide(codePointOf(a[i - 1].text))) &&
                         (i + 1 == a.size() || isWide(codePointOf(a[i + 1].text))) && a.size() > 1;
      if (!alone) continue;
      const OcrSymbol* there = nullptr;
      for (const OcrSymbol& other : b)
        if (std::abs(other.left - a[i].left) * 2 <= ink.height() && isHan(codePointOf(other.text)) &&
            other.confidence >= kSurerConfidence && (there == nullptr || other.confidence > there->confidence))
          there = &other;
      if (there == nullptr) continue;
      a[i].text = there->text;
      a[i].confidence = there->confidence;
    }
  const CellGrid grid = cellGridOf(a, ink);
  auto empty = [&](std::size_t i) { return grid.found ? grid.emptyBefore[i] : 0; };
  const double cell = grid.found ? grid.pitch : std::max(1, ink.height());
  auto pairCost = [&](std::size_t i, std::size_t j) {
    const double apart = placed ? std::min(1.0, std::fabs(a[i].left - b[j].left) / cell) : 0.0;
    return (a[i].text == b[j].text ? 0.0 : 1.0) + kApartCost * apart;
  };

  // Edit distance between the readings, symbol by symbol.
  const std::size_t n = a.size(), m = b.size();
  std::vector<double> cost((n + 1) * (m + 1), 0.0);
  auto at = [&](std::size_t i, std::size_t j) -> double& { return cost[i * (m + 1) + j]; };
  auto insertCost = [&](std::size_t i) { return empty(i) > 0 ? kGapInsertCost : 1.0; };
  for (std::size_t i = 1; i <= n; ++i) at(i, 0) = at(i - 1, 0) + 1.0;
  for (std::size_t j = 1; j <= m; ++j) at(0, j) = at(0, j - 1) + insertCost(0);
  for (std::size_t i = 1; i <= n; ++i)
    for (std::size_t j = 1; j <= m; ++j)
      at(i, j) = std::min({at(i - 1, j) + 1.0, at(i, j - 1) + insertCost(i), at(i - 1, j - 1) + pairCost(i - 1, j - 1)});
  // Walked back: for each symbol of the first reading, the second's symbol
  // read in its place (or none), and the second's symbols inserted before it.
  std::vector<int32_t> partner(n, -1);
  std::vector<std::vector<std::size_t>> inserted(n + 1);
  for (std::size_t i = n, j = m; i > 0 || j > 0;) {
    if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + pairCost(i - 1, j - 1)) {
      partner[i - 1] = static_cast<int32_t>(j - 1);
      --i;
      --j;
    } else if (j > 0 && at(i, j) == at(i, j - 1) + insertCost(i)) {
      inserted[i].insert(inserted[i].begin(), j - 1);
      --j;
    } else {
      --i;
    }
  }

  OcrLine merged;
  auto fill = [&](std::size_t i) {
    // The surest of the second's characters read where the first left
    // cells empty, as many as there are empty cells, in reading order.
    const int32_t cells = empty(i);
    if (cells <= 0 || inserted[i].empty()) return;
    std::vector<std::size_t> chosen;
    for (std::size_t j : inserted[i])
      if (isWide(codePointOf(b[j].text)) &&
          b[j].confidence >= (firstReads(b[j].text) ? kFillConfidence : kFillUnreadableConfidence))
        chosen.push_back(j);
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](std::size_t x, std::size_t y) { return b[x].confidence > b[y].confidence; });
    if (chosen.size() > static_cast<std::size_t>(cells)) chosen.resize(static_cast<std::size_t>(cells));
    std::sort(chosen.begin(), chosen.end());
    // The filled cells: those just before symbol i (or after the last).
    int32_t cell = (i < n ? grid.cellOf[i] : grid.cells) - static_cast<int32_t>(chosen.size());
    for (std::size_t j : chosen) {
      OcrSymbol symbol = b[j];
      symbol.left = ink.left + static_cast<int32_t>(std::lround(cell * grid.pitch));
      symbol.right = ink.left + static_cast<int32_t>(std::lround((cell + 1) * grid.pitch)) - 1;
      merged.symbols.push_back(std::move(symbol));
      ++cell;
    }
  };
  for (std::size_t i = 0; i < n; ++i) {
    fill(i);
    OcrSymbol symbol = a[i];
    if (partner[i] >= 0) {
      const OcrSymbol& other = b[static_cast<std::size_t>(partner[i])];
      if (other.text == symbol.text) {
        symbol.confidence = std::max(symbol.confidence, other.confidence);
      } else {
        const bool unreadable = !firstReads(other.text) && firstReads(symbol.text) &&
                                other.confidence >= kUnreadableConfidence &&
                                other.confidence - symbol.confidence >= kUnreadableBy;
        const bool surer = other.confidence >= kSurerConfidence && other.confidence - symbol.confidence >= kSurerBy;
        // Traditional fonts set the comma and the full stop alike in the
        // middle of the cell, where the second engine takes the comma for a
        // full stop; the first reads them apart, moved to the foot of the
        // line. Its comma stays.
        const bool commaKept = symbol.text == kFullWidthComma && other.text == kFullStop;
        if ((unreadable || surer) && !commaKept) {
          symbol.text = other.text;
          symbol.confidence = other.confidence;
        }
      }
    }
    merged.symbols.push_back(std::move(symbol));
  }
  fill(n);
  for (const OcrSymbol& symbol : merged.symbols) merged.text += symbol.text;
  merged.confidence = symbolConfidence(merged.symbols, firstPage);
  return merged;
}
