#include "media/yuv_to_bgra.h"

#include "media/yuv_to_bgra_rows.h"

#include "image/runnable_versions.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

int32_t floorLine(int32_t x, int32_t p, int32_t q) { return (x * p + q) >> 16; }

uint32_t channel(int32_t lumaTerm, int32_t chromaTerm) {
  const int32_t v = (lumaTerm + chromaTerm) >> 16;
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The flat probe pictures: 512 x 2, each pixel pair one luma value 0..255,
// one chroma value for the whole picture.
constexpr int kProbeWidth = 512, kProbeHeight = 2;

// Reads blue, green and red of each luma value off one converted probe.
struct ProbeRows {
  uint8_t blue[256], green[256], red[256];
};

bool convertProbe(SwsContext* sws, uint8_t cb, uint8_t cr, ProbeRows& rows) {
  static_assert(kProbeWidth == 512, "one luma value per pixel pair");
  std::vector<uint8_t> luma(kProbeWidth * kProbeHeight), chromaB(kProbeWidth / 2, cb), chromaR(kProbeWidth / 2, cr);
  for (int y = 0; y < kProbeHeight; ++y)
    for (int x = 0; x < kProbeWidth; ++x) luma[y * kProbeWidth + x] = static_cast<uint8_t>(x / 2);
  std::vector<uint8_t> out(kProbeWidth * kProbeHeight * 4);
  const uint8_t* source[4] = {luma.data(), chromaB.data(), chromaR.data(), nullptr};
  const int sourceLines[4] = {kProbeWidth, kProbeWidth / 2, kProbeWidth / 2, 0};
  uint8_t* target[4] = {out.data(), nullptr, nullptr, nullptr};
  const int targetLines[4] = {kProbeWidth * 4, 0, 0, 0};
  if (sws_scale(sws, source, sourceLines, 0, kProbeHeight, target, targetLines) != kProbeHeight) return false;
  for (int v = 0; v < 256; ++v) {
    const uint8_t* pixel = &out[static_cast<std::size_t>(v) * 8];
    if (pixel[3] != 255 || std::memcmp(pixel, pixel + 4, 4) != 0 ||
        std::memcmp(pixel, &out[(kProbeWidth + v * 2) * 4], 4) != 0)
      return false;
    rows.blue[v] = pixel[0];
    rows.green[v] = pixel[1];
    rows.red[v] = pixel[2];
  }
  return true;
}

// The ramp outside 0..255 stays at its end values.
int rampAt(const uint8_t* ramp, int index) { return ramp[std::clamp(index, 0, 255)]; }

// The whole offset o with row[y] == ramp(y + o) for every luma value y.
bool offsetOf(const uint8_t* ramp, const uint8_t* row, int& offset) {
  int inside = -1;
  for (int y = 0; y < 256 && inside < 0; ++y)
    if (row[y] > 0 && row[y] < 255) inside = y;
  if (inside < 0) return false;
  const uint8_t* found = std::find(ramp, ramp + 256, row[inside]);
  if (found == ramp + 256) return false;
  offset = static_cast<int>(found - ramp) - inside;
  for (int y = 0; y < 256; ++y)
    if (rampAt(ramp, y + offset) != row[y]) return false;
  return true;
}

// The q for which floor((x * slope + q) / 65536) == values[x - first] for x
// in first..last, as qLow..qHigh (empty when qLow > qHigh); values outside
// 0..255 count as clamped when `clamped`.
void offsetRange(const int* values, int first, int last, bool clamped, int64_t slope, int64_t& qLow,
                 int64_t& qHigh) {
  qLow = INT64_MIN / 4;
  qHigh = INT64_MAX / 4;
  for (int x = first; x <= last && qLow <= qHigh; ++x) {
    const int64_t v = values[x - first];
    const int64_t base = x * slope;
    if (!clamped || v > 0) qLow = std::max(qLow, v * 65536 - base);
    if (!clamped || v < 255) qHigh = std::min(qHigh, (v + 1) * 65536 - 1 - base);
  }
}

// Whether every product and sum of floor((x * p + q) / 65536) for x in
// first..last stays well inside 32 bits.
bool withinReach(int first, int last, int64_t p, int64_t q) {
  const int64_t reach = std::max<int64_t>(-int64_t{first}, last) * (p < 0 ? -p : p) + (q < 0 ? -q : q);
  return reach <= (int64_t{1} << 30);
}

// p and q with floor((x * p + q) / 65536) == values[x - first] for x in
// first..last; values outside 0..255 count as clamped when `clamped`.
bool fitLine(const int* values, int first, int last, bool clamped, int32_t& p, int32_t& q) {
  // Two points far apart bound the slope to a narrow range.
  int a = first, b = last;
  if (clamped) {
    // The ends of the ramp are cut off at 0 and 255.
    while (a <= last && values[a - first] <= 0) ++a;
    while (b >= first && values[b - first] >= 255) --b;
  }
  if (b <= a) return false;
  const int64_t rise = values[b - first] - values[a - first], run = b - a;
  const int64_t low = std::max<int64_t>(-(int64_t{1} << 24), (rise - 1) * 65536 / run - 2);
  const int64_t high = std::min<int64_t>(int64_t{1} << 24, (rise + 1) * 65536 / run + 2);
  for (int64_t slope = low; slope <= high; ++slope) {
    int64_t qLow, qHigh;
    offsetRange(values, first, last, clamped, slope, qLow, qHigh);
    if (qLow > qHigh) continue;
    if (!withinReach(first, last, slope, qLow)) return false;
    p = static_cast<int32_t>(slope);
    q = static_cast<int32_t>(qLow);
    return true;
  }
  return false;
}

// The 16-bit form of the ramp (see Yuv420ToBgraFormulas) over the indices
// low..high whose clamped values are `values`, with e carried by the offset
// lines; leaves f.words false where it has no such form.
void fitWords(Yuv420ToBgraFormulas& f, const int* values, int low, int high) {
  f.words = false;
  // x + e + floor((x + t) * m / 65536) is the line of slope 65536 + m and
  // offset t * m + e * 65536; x + t must stay a 16-bit value.
  const int64_t tLow = -32767 - int64_t{low}, tHigh = 32767 - int64_t{high};
  for (int delta = 0; delta <= 8; ++delta) {
    const int64_t m = f.ramp.p - 65536 + (delta % 2 == 0 ? delta / 2 : -(delta + 1) / 2);
    if (m < -32768 || m > 32767) continue;
    int64_t qLow, qHigh;
    offsetRange(values, low, high, true, 65536 + m, qLow, qHigh);
    if (qLow > qHigh) continue;
    // The smallest shifts first: they keep e small.
    for (int64_t step = 0; step <= 65536; ++step) {
      const int64_t t = step % 2 == 0 ? step / 2 : -(step + 1) / 2;
      if (t < tLow || t > tHigh) continue;
      const int64_t rest = qLow - t * m;
      const int64_t e = rest >= 0 ? (rest + 65535) / 65536 : -((-rest) / 65536);
      if (t * m + e * 65536 > qHigh) continue;
      // The offsets plus e are 16-bit values too.
      const int64_t lift = e * 65536;
      if (e < -30000 || e > 30000 || !withinReach(0, 255, f.blue.p, f.blue.q + lift) ||
          !withinReach(0, 255, f.red.p, f.red.q + lift) || !withinReach(0, 255, f.greenCr.p, f.greenCr.q + lift))
        continue;
      f.slope = static_cast<int32_t>(m);
      f.shift = static_cast<int32_t>(t - e);
      f.blueWords = {f.blue.p, static_cast<int32_t>(f.blue.q + lift)};
      f.redWords = {f.red.p, static_cast<int32_t>(f.red.q + lift)};
      f.greenCbWords = f.greenCb;
      f.greenCrWords = {f.greenCr.p, static_cast<int32_t>(f.greenCr.q + lift)};
      f.words = true;
      return;
    }
  }
}

}  // namespace

void yuv420ToBgraRowPortable(const Yuv420ToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                             const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width) {
  for (int x = 0; x + 1 < width; x += 2) {
    const int32_t cb = (cb0[x / 2] + cb1[x / 2] + 1) >> 1;
    const int32_t cr = (cr0[x / 2] + cr1[x / 2] + 1) >> 1;
    const int32_t blue = floorLine(cb, f.blue.p, f.blue.q) * f.ramp.p + f.ramp.q;
    const int32_t red = floorLine(cr, f.red.p, f.red.q) * f.ramp.p + f.ramp.q;
    const int32_t green =
        (floorLine(cb, f.greenCb.p, f.greenCb.q) + floorLine(cr, f.greenCr.p, f.greenCr.q)) * f.ramp.p + f.ramp.q;
    for (int i = 0; i < 2; ++i) {
      const int32_t y = luma[x + i] * f.ramp.p;
      out[x + i] = channel(y, blue) | channel(y, green) << 8 | channel(y, red) << 16 | 0xFF000000u;
    }
  }
}

namespace {

// The portable row first, then the AVX2 rows where they were built.
const Yuv420ToBgraRowVersion kRowVersions[] = {
    {"portable", yuv420ToBgraRowPortable, false},
#if defined(LUMIRE_X86_AVX2)
    {"avx2 32-bit", yuv420ToBgraRowAvx2, false},
    {"avx2 16-bit", yuv420ToBgraRowAvx2Words, true},
#endif
};

// The chroma rows of picture row `row`, see the header.
void chromaRows(int row, int height, int& first, int& second) {
  if (row == 0) {
    first = second = 0;
  } else if ((row & 1) != 0 && row != height - 1) {
    first = second = row / 2;
  } else {
    first = row / 2 - 1;
    second = row / 2;
  }
}

}  // namespace

int yuv420ToBgraRowVersions(const Yuv420ToBgraRowVersion** versions) {
  *versions = kRowVersions;
  // Both vector rows need AVX2.
  return runnableVersionCount(kRowVersions, 2);
}

bool Yuv420ToBgra::learnFormulas(const MakeConverter& make) {
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> probe(make(kProbeWidth, kProbeHeight), sws_freeContext);
  if (!probe) return false;
  ProbeRows neutral{};
  if (!convertProbe(probe.get(), 128, 128, neutral)) return false;
  // Neutral chroma reads the ramp itself, in all three channels.
  if (std::memcmp(neutral.blue, neutral.green, 256) != 0 || std::memcmp(neutral.blue, neutral.red, 256) != 0)
    return false;
  const uint8_t* ramp = neutral.blue;
  // Rising, flat only where cut off, and reaching both ends, so that beyond
  // luma 0 and 255 it stays at 0 and 255.
  if (ramp[0] != 0 || ramp[255] != 255) return false;
  for (int i = 1; i < 256; ++i)
    if (ramp[i] < ramp[i - 1] || (ramp[i] == ramp[i - 1] && ramp[i] != 0 && ramp[i] != 255)) return false;

  int blue[256], red[256], greenCb[256], greenCr[256];
  for (int c = 0; c < 256; ++c) {
    ProbeRows byCb{}, byCr{};
    if (!convertProbe(probe.get(), static_cast<uint8_t>(c), 128, byCb) ||
        !convertProbe(probe.get(), 128, static_cast<uint8_t>(c), byCr))
      return false;
    if (!offsetOf(ramp, byCb.blue, blue[c]) || !offsetOf(ramp, byCr.red, red[c]) ||
        !offsetOf(ramp, byCb.green, greenCb[c]) || !offsetOf(ramp, byCr.green, greenCr[c]))
      return false;
    // Cb moves blue and green only, Cr red and green only.
    if (std::memcmp(byCb.red, ramp, 256) != 0 || std::memcmp(byCr.blue, ramp, 256) != 0) return false;
  }
  if (blue[128] != 0 || red[128] != 0 || greenCb[128] != 0 || greenCr[128] != 0) return false;

  Formulas f{};
  if (!fitLine(blue, 0, 255, false, f.blue.p, f.blue.q) || !fitLine(red, 0, 255, false, f.red.p, f.red.q) ||
      !fitLine(greenCb, 0, 255, false, f.greenCb.p, f.greenCb.q) ||
      !fitLine(greenCr, 0, 255, false, f.greenCr.p, f.greenCr.q))
    return false;
  // The ramp over every index the offsets reach.
  const int low = std::min({*std::min_element(blue, blue + 256), *std::min_element(red, red + 256),
                            *std::min_element(greenCb, greenCb + 256) + *std::min_element(greenCr, greenCr + 256)});
  const int high = 255 + std::max({*std::max_element(blue, blue + 256), *std::max_element(red, red + 256),
                                   *std::max_element(greenCb, greenCb + 256) +
                                       *std::max_element(greenCr, greenCr + 256)});
  std::vector<int> rampValues;
  for (int i = low; i <= high; ++i) rampValues.push_back(rampAt(ramp, i));
  if (!fitLine(rampValues.data(), low, high, true, f.ramp.p, f.ramp.q)) return false;
  fitWords(f, rampValues.data(), low, high);
  formulas_ = f;
  return true;
}

bool Yuv420ToBgra::learn(int width, int height, const MakeConverter& make, uint8_t* scratch, int scratchLinesize) {
  ready_ = false;
  // Odd sizes and very low pictures are converted another way.
  if (width < 2 || height < 8 || (width & 1) != 0 || (height & 1) != 0 || width > (INT32_MAX / 4 - 64) / height)
    return false;
  if (!learnFormulas(make)) return false;
  width_ = width;
  height_ = height;
  // The versions run from narrowest to widest: the last one this processor
  // and the formulas allow.
  const Yuv420ToBgraRowVersion* versions = nullptr;
  const int count = yuv420ToBgraRowVersions(&versions);
  const Yuv420ToBgraRowVersion* chosen = &versions[0];
  for (int v = 1; v < count; ++v) {
    if (versions[v].needsWords && !formulas_.words) continue;
    chosen = &versions[v];
  }
  row_ = chosen->row;

  // The check: a picture of random pixels converted both ways.
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> whole(make(width, height), sws_freeContext);
  if (!whole) return false;
  const int chromaWidth = width / 2, chromaHeight = height / 2;
  std::vector<uint8_t> planes(static_cast<std::size_t>(width) * height + 2 * chromaWidth * chromaHeight);
  uint32_t state = 0x9E3779B9u;
  for (uint8_t& byte : planes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  const uint8_t* source[4] = {planes.data(), planes.data() + static_cast<std::size_t>(width) * height,
                              planes.data() + static_cast<std::size_t>(width) * height + chromaWidth * chromaHeight,
                              nullptr};
  const int sourceLines[4] = {width, chromaWidth, chromaWidth, 0};
  uint8_t* target[4] = {scratch, nullptr, nullptr, nullptr};
  const int targetLines[4] = {scratchLinesize, 0, 0, 0};
  if (sws_scale(whole.get(), source, sourceLines, 0, height, target, targetLines) != height) return false;
  std::vector<uint32_t> line(width);
  for (int y = 0; y < height; ++y) {
    convertRow(source, sourceLines, y, line.data());
    if (std::memcmp(line.data(), scratch + static_cast<std::ptrdiff_t>(y) * scratchLinesize, width * 4) != 0)
      return false;
  }
  ready_ = true;
  return true;
}

void Yuv420ToBgra::convertRow(const uint8_t* const planes[3], const int linesizes[3], int y, uint32_t* out) const {
  int first, second;
  chromaRows(y, height_, first, second);
  row_(formulas_, planes[0] + static_cast<std::ptrdiff_t>(y) * linesizes[0],
       planes[1] + static_cast<std::ptrdiff_t>(first) * linesizes[1],
       planes[1] + static_cast<std::ptrdiff_t>(second) * linesizes[1],
       planes[2] + static_cast<std::ptrdiff_t>(first) * linesizes[2],
       planes[2] + static_cast<std::ptrdiff_t>(second) * linesizes[2], out, width_);
}

void Yuv420ToBgra::convert(const uint8_t* const planes[3], const int linesizes[3], uint8_t* bgra, int linesize,
                           int firstRow, int endRow) const {
  for (int y = std::max(0, firstRow); y < std::min(endRow, height_); ++y)
    convertRow(planes, linesizes, y, reinterpret_cast<uint32_t*>(bgra + static_cast<std::ptrdiff_t>(y) * linesize));
}
