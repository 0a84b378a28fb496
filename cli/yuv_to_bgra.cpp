#include "yuv_to_bgra.h"

#include <immintrin.h>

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

void rowPortable(const Yuv420ToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                 const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int first, int width) {
  for (int x = first; x + 1 < width; x += 2) {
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

void rowPortableWhole(const Yuv420ToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                      const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width) {
  rowPortable(f, luma, cb0, cb1, cr0, cr1, out, 0, width);
}

#define LUMIRE_AVX2 __attribute__((target("avx2"), always_inline)) inline

// floor((x * p + q) / 65536) in each lane.
LUMIRE_AVX2 __m256i lineAvx2(__m256i x, __m256i p, __m256i q) {
  return _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(x, p), q), 16);
}

// The channel values of eight pixels, clamped to 0..255.
LUMIRE_AVX2 __m256i valueAvx2(__m256i lumaTerm, __m256i chromaTerm) {
  const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(lumaTerm, chromaTerm), 16);
  return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

// Eight BGRA words.
LUMIRE_AVX2 __m256i pixelsAvx2(__m256i lumaTerm, __m256i blue, __m256i green, __m256i red) {
  return _mm256_or_si256(
      _mm256_or_si256(valueAvx2(lumaTerm, blue), _mm256_slli_epi32(valueAvx2(lumaTerm, green), 8)),
      _mm256_or_si256(_mm256_slli_epi32(valueAvx2(lumaTerm, red), 16),
                      _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u))));
}

// Sixteen pixels (eight chroma samples) per step, in 32-bit lanes.
__attribute__((target("avx2"))) void rowAvx2(const Yuv420ToBgraFormulas& f, const uint8_t* luma,
                                             const uint8_t* cb0, const uint8_t* cb1, const uint8_t* cr0,
                                             const uint8_t* cr1, uint32_t* out, int width) {
  const __m256i rampP = _mm256_set1_epi32(f.ramp.p), rampQ = _mm256_set1_epi32(f.ramp.q);
  const __m256i blueP = _mm256_set1_epi32(f.blue.p), blueQ = _mm256_set1_epi32(f.blue.q);
  const __m256i redP = _mm256_set1_epi32(f.red.p), redQ = _mm256_set1_epi32(f.red.q);
  const __m256i greenCbP = _mm256_set1_epi32(f.greenCb.p), greenCbQ = _mm256_set1_epi32(f.greenCb.q);
  const __m256i greenCrP = _mm256_set1_epi32(f.greenCr.p), greenCrQ = _mm256_set1_epi32(f.greenCr.q);
  const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);

  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const int c = x / 2;
    const __m128i cb8 = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb0 + c)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb1 + c)));
    const __m128i cr8 = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr0 + c)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr1 + c)));
    const __m256i cb = _mm256_cvtepu8_epi32(cb8), cr = _mm256_cvtepu8_epi32(cr8);
    const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(lineAvx2(cb, blueP, blueQ), rampP), rampQ);
    const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(lineAvx2(cr, redP, redQ), rampP), rampQ);
    const __m256i green = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_add_epi32(lineAvx2(cb, greenCbP, greenCbQ), lineAvx2(cr, greenCrP, greenCrQ)), rampP),
        rampQ);

    const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
    const __m256i yFirst = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(y16), rampP);
    const __m256i ySecond = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(y16, 8)), rampP);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        pixelsAvx2(yFirst, _mm256_permutevar8x32_epi32(blue, firstHalf),
                               _mm256_permutevar8x32_epi32(green, firstHalf),
                               _mm256_permutevar8x32_epi32(red, firstHalf)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8),
                        pixelsAvx2(ySecond, _mm256_permutevar8x32_epi32(blue, secondHalf),
                               _mm256_permutevar8x32_epi32(green, secondHalf),
                               _mm256_permutevar8x32_epi32(red, secondHalf)));
  }
  rowPortable(f, luma, cb0, cb1, cr0, cr1, out, x, width);
}

// One channel of 32 pixels in 16-bit lanes: `offsets` holds the index
// offsets (plus e) of 16 chroma samples, [0..7 | 8..15]; `lumaLow` and
// `lumaHigh` the luma of pixels [0..7 | 16..23] and [8..15 | 24..31]. The
// bytes come out clamped to 0..255 in pixel order, [0..15 | 16..31].
LUMIRE_AVX2 __m256i channelWords(__m256i offsets, __m256i lumaLow, __m256i lumaHigh, __m256i slope, __m256i shift) {
  // Each chroma offset twice, for the two pixels of its sample.
  const __m256i low = _mm256_add_epi16(lumaLow, _mm256_unpacklo_epi16(offsets, offsets));
  const __m256i high = _mm256_add_epi16(lumaHigh, _mm256_unpackhi_epi16(offsets, offsets));
  return _mm256_packus_epi16(_mm256_add_epi16(low, _mm256_mulhi_epi16(_mm256_add_epi16(low, shift), slope)),
                             _mm256_add_epi16(high, _mm256_mulhi_epi16(_mm256_add_epi16(high, shift), slope)));
}

// The offsets of 16 chroma samples, [0..3 | 8..11] in `first` and
// [4..7 | 12..15] in `second` as 32-bit lanes, packed to 16-bit lanes
// [0..7 | 8..15].
LUMIRE_AVX2 __m256i offsetWords(__m256i first, __m256i second, __m256i p, __m256i q) {
  return _mm256_packs_epi32(lineAvx2(first, p, q), lineAvx2(second, p, q));
}

// Thirty-two pixels (sixteen chroma samples) per step in 16-bit lanes; the
// rest of the row in 32-bit lanes.
__attribute__((target("avx2"))) void rowAvx2Words(const Yuv420ToBgraFormulas& f, const uint8_t* luma,
                                                  const uint8_t* cb0, const uint8_t* cb1, const uint8_t* cr0,
                                                  const uint8_t* cr1, uint32_t* out, int width) {
  const __m256i blueP = _mm256_set1_epi32(f.blueWords.p), blueQ = _mm256_set1_epi32(f.blueWords.q);
  const __m256i redP = _mm256_set1_epi32(f.redWords.p), redQ = _mm256_set1_epi32(f.redWords.q);
  const __m256i greenCbP = _mm256_set1_epi32(f.greenCbWords.p), greenCbQ = _mm256_set1_epi32(f.greenCbWords.q);
  const __m256i greenCrP = _mm256_set1_epi32(f.greenCrWords.p), greenCrQ = _mm256_set1_epi32(f.greenCrWords.q);
  const __m256i slope = _mm256_set1_epi16(static_cast<int16_t>(f.slope));
  const __m256i shift = _mm256_set1_epi16(static_cast<int16_t>(f.shift));
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
  const __m256i zero = _mm256_setzero_si256();

  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const int c = x / 2;
    const __m256i cb = _mm256_cvtepu8_epi16(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cb0 + c)),
                                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb1 + c))));
    const __m256i cr = _mm256_cvtepu8_epi16(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cr0 + c)),
                                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr1 + c))));
    const __m256i cbFirst = _mm256_unpacklo_epi16(cb, zero), cbSecond = _mm256_unpackhi_epi16(cb, zero);
    const __m256i crFirst = _mm256_unpacklo_epi16(cr, zero), crSecond = _mm256_unpackhi_epi16(cr, zero);
    const __m256i blue = offsetWords(cbFirst, cbSecond, blueP, blueQ);
    const __m256i red = offsetWords(crFirst, crSecond, redP, redQ);
    const __m256i green = _mm256_packs_epi32(
        _mm256_add_epi32(lineAvx2(cbFirst, greenCbP, greenCbQ), lineAvx2(crFirst, greenCrP, greenCrQ)),
        _mm256_add_epi32(lineAvx2(cbSecond, greenCbP, greenCbQ), lineAvx2(crSecond, greenCrP, greenCrQ)));

    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
    const __m256i yLow = _mm256_unpacklo_epi8(y, zero), yHigh = _mm256_unpackhi_epi8(y, zero);
    const __m256i b = channelWords(blue, yLow, yHigh, slope, shift);
    const __m256i g = channelWords(green, yLow, yHigh, slope, shift);
    const __m256i r = channelWords(red, yLow, yHigh, slope, shift);

    // Interleaved to BGRA words: pixels [0..3 | 16..19], [4..7 | 20..23],
    // [8..11 | 24..27], [12..15 | 28..31], then put in order.
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, opaque), raHigh = _mm256_unpackhi_epi8(r, opaque);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow), p1 = _mm256_unpackhi_epi16(bgLow, raLow);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh), p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 8), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 24), _mm256_permute2x128_si256(p2, p3, 0x31));
  }
  if (x < width) rowAvx2(f, luma + x, cb0 + x / 2, cb1 + x / 2, cr0 + x / 2, cr1 + x / 2, out + x, width - x);
}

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

bool Yuv420ToBgra::learn(int width, int height, const MakeConverter& make, uint8_t* scratch, int scratchLinesize,
                         Rows rows) {
  ready_ = false;
  // Odd sizes and very low pictures are converted another way.
  if (width < 2 || height < 8 || (width & 1) != 0 || (height & 1) != 0 || width > (INT32_MAX / 4 - 64) / height)
    return false;
  if (!learnFormulas(make)) return false;
  width_ = width;
  height_ = height;
  const bool avx2 = rows != Rows::portable && __builtin_cpu_supports("avx2");
  if (avx2 && rows == Rows::fastest && formulas_.words) {
    row_ = rowAvx2Words;
    rowName_ = "avx2 16-bit";
  } else if (avx2) {
    row_ = rowAvx2;
    rowName_ = "avx2 32-bit";
  } else {
    row_ = rowPortableWhole;
    rowName_ = "portable";
  }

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
