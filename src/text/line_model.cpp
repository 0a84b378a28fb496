/*
 * Turns a grey line picture into the float tensor a recognition model takes, and turns the model's
 * per-step class probabilities back into text. On the way in, the page is resampled in two passes,
 * columns then rows, with weights worked out once per axis. On the way out, the symbol list gives
 * the class numbering, and the decoder relies on that same numbering, so the list must keep its
 * order between the two calls. Nothing is kept between calls, and unusable input gives an empty
 * result instead of an error.
 */
#include "text/line_model.h"

#include <algorithm>
#include <cmath>

namespace {

// Weights of the source pixels one output pixel covers when `sourceLength`
// pixels become `outputLength` (area sampling), as flat lists.
struct Taps {
  // The taps of output pixel o are entries first[o] to first[o] + count[o] - 1 of both `source`
  // and `weight`, which therefore grow together.
  std::vector<int32_t> first;   // per output pixel: index of its first tap
  std::vector<int32_t> count;   // per output pixel: number of taps
  std::vector<int32_t> source;  // per tap
  std::vector<float> weight;    // per tap
};

// Each weight is the overlap divided by the step, so the weights of one output pixel sum to about
// 1 and flat areas keep their shade. For 5 pixels to 2 the step is 2.5: output 0 takes pixels 0, 1
// and 2 at 0.4, 0.4 and 0.2.
Taps areaTaps(int32_t sourceLength, int32_t outputLength) {
  Taps taps;
  taps.first.resize(static_cast<std::size_t>(outputLength));
  taps.count.resize(static_cast<std::size_t>(outputLength));
  const double step = static_cast<double>(sourceLength) / outputLength;
  for (int32_t o = 0; o < outputLength; ++o) {
    const double from = o * step;
    const double to = from + step;
    taps.first[o] = static_cast<int32_t>(taps.source.size());
    for (int32_t s = static_cast<int32_t>(std::floor(from)); s < sourceLength && s < to; ++s) {
      const double overlap = std::min<double>(to, s + 1) - std::max<double>(from, s);
      if (overlap <= 1e-9) continue;
      taps.source.push_back(s);
      taps.weight.push_back(static_cast<float>(overlap / step));
    }
    // If rounding left no overlap worth keeping, the nearest source pixel stands in; without a tap
    // the sum would be 0, which is black.
    if (static_cast<int32_t>(taps.source.size()) == taps.first[o]) {
      taps.source.push_back(std::min(sourceLength - 1, static_cast<int32_t>(from)));
      taps.weight.push_back(1.0f);
    }
    taps.count[o] = static_cast<int32_t>(taps.source.size()) - taps.first[o];
  }
  return taps;
}

// Length of the UTF-8 character that starts with `lead`, 0 for a byte that
// cannot start one.
int utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isOneCharacter(const std::string& s) {
  if (s.empty()) return false;
  const int n = utf8Length(static_cast<unsigned char>(s[0]));
  if (n == 0 || static_cast<std::size_t>(n) != s.size()) return false;
  for (int i = 1; i < n; ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return false;
  return true;
}

}  // namespace

void lineTensorOf(const GreyPicture& page, int32_t height, int32_t minWidth, int32_t maxWidth, bool inverted,
                  LineTensor& out) {
  // Cleared before the checks, so a reused tensor never keeps an earlier line's values on an early
  // return.
  out.height = 0;
  out.width = 0;
  out.values.clear();
  if (page.width <= 0 || page.height <= 0 || height <= 0 ||
      page.pixels.size() < static_cast<std::size_t>(page.width) * page.height)
    return;
  const double scale = static_cast<double>(height) / page.height;
  int32_t width = static_cast<int32_t>(std::lround(page.width * scale));
  // A narrow line is stretched to `minWidth`, not padded: a 300 x 60 page at height 48 gives 240,
  // and with a minimum of 320 its columns are spread over 320.
  width = std::max(width, std::max<int32_t>(1, minWidth));
  // Applied last, so the maximum wins over the minimum; zero or less means no limit.
  if (maxWidth > 0) width = std::min(width, maxWidth);
  const Taps across = areaTaps(page.width, width);
  const Taps down = areaTaps(page.height, height);

  // Result of the first pass: already the output width, still the page's rows, in shades of 0 to
  // 255.
  std::vector<float> wide(static_cast<std::size_t>(width) * page.height);
  for (int32_t y = 0; y < page.height; ++y) {
    const uint8_t* in = page.pixels.data() + static_cast<std::size_t>(y) * page.width;
    float* row = wide.data() + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      float sum = 0;
      for (int32_t t = across.first[x]; t < across.first[x] + across.count[x]; ++t)
        sum += across.weight[t] * in[across.source[t]];
      row[x] = sum;
    }
  }
  out.height = height;
  out.width = width;
  const std::size_t plane = static_cast<std::size_t>(width) * height;
  out.values.resize(3 * plane);
  for (int32_t y = 0; y < height; ++y) {
    float* row = out.values.data() + static_cast<std::size_t>(y) * width;
    for (int32_t x = 0; x < width; ++x) {
      float sum = 0;
      for (int32_t t = down.first[y]; t < down.first[y] + down.count[y]; ++t)
        sum += down.weight[t] * wide[static_cast<std::size_t>(down.source[t]) * width + x];
      const float v = sum / 127.5f - 1.0f;
      row[x] = inverted ? -v : v;
    }
  }
  // Only the first plane was computed; the other two are copies of it.
  std::copy(out.values.begin(), out.values.begin() + static_cast<std::ptrdiff_t>(plane),
            out.values.begin() + static_cast<std::ptrdiff_t>(plane));
  std::copy(out.values.begin(), out.values.begin() + static_cast<std::ptrdiff_t>(plane),
            out.values.begin() + static_cast<std::ptrdiff_t>(2 * plane));
}

std::vector<std::string> symbolsFromList(const std::string& list, int32_t& bad) {
  std::vector<std::string> symbols;
  bad = 0;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    // A last line without a break ends at the end of the list; `start` then passes the size and
    // the loop stops.
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty()) continue;
    // A bad line is counted but still kept, since dropping it would shift the class number of
    // every later symbol.
    if (!isOneCharacter(line)) ++bad;
    symbols.push_back(std::move(line));
  }
  return symbols;
}

CtcReading decodeCtc(const float* probabilities, int32_t steps, int32_t classes,
                     const std::vector<std::string>& symbols) {
  CtcReading reading;
  // With 3 symbols the space is class 4 and `classes` must be 5.
  const int32_t space = static_cast<int32_t>(symbols.size()) + 1;
  if (probabilities == nullptr || steps <= 0 || classes != space + 1) return reading;
  double sum = 0.0;
  // Starting at "no symbol" means a repeat can only follow a symbol already stored, so read.back()
  // below is valid.
  int32_t previous = 0;
  for (int32_t t = 0; t < steps; ++t) {
    const float* p = probabilities + static_cast<std::size_t>(t) * classes;
    // On a tie the lowest class wins, so "no symbol" goes before any symbol.
    const int32_t best = static_cast<int32_t>(std::max_element(p, p + classes) - p);
    if (best != 0 && best == previous) {
      CtcSymbol& symbol = reading.read.back();
      symbol.lastStep = t;
      symbol.probability = std::max<double>(symbol.probability, p[best]);
    } else if (best != 0) {
      CtcSymbol symbol;
      symbol.text = best == space ? std::string(" ") : symbols[static_cast<std::size_t>(best - 1)];
      symbol.firstStep = symbol.lastStep = t;
      symbol.probability = p[best];
      reading.read.push_back(std::move(symbol));
    }
    // Also set on "no symbol", which is what lets a letter be doubled: best classes 0 1 1 0 1 2
    // give symbol 1 at steps 1 to 2, symbol 1 again at step 4 and symbol 2 at step 5.
    previous = best;
  }
  for (const CtcSymbol& symbol : reading.read) {
    reading.text += symbol.text;
    sum += symbol.probability;
  }
  reading.symbols = static_cast<int32_t>(reading.read.size());
  if (reading.symbols > 0) reading.confidence = sum / reading.symbols;
  return reading;
}
