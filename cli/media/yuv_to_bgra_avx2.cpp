// The conversion rows in AVX2. This file is built with -mavx2 and only for
// x86-64: it calls no inline function of the standard library or of another
// file, so that no AVX2 copy of one can stand in for the plain copy elsewhere
// in the program. The caller runs these rows only where the processor has
// AVX2.

#include <immintrin.h>

#include "media/yuv_to_bgra_rows.h"

namespace {

#define LUMIRE_AVX2 __attribute__((always_inline)) inline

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

// The formulas in 32-bit lanes.
struct Lanes {
  __m256i rampP, rampQ, blueP, blueQ, redP, redQ, greenCbP, greenCbQ, greenCrP, greenCrQ;
};

LUMIRE_AVX2 Lanes lanesOf(const YuvToBgraFormulas& f) {
  return Lanes{_mm256_set1_epi32(f.ramp.p),    _mm256_set1_epi32(f.ramp.q),    _mm256_set1_epi32(f.blue.p),
               _mm256_set1_epi32(f.blue.q),    _mm256_set1_epi32(f.red.p),     _mm256_set1_epi32(f.red.q),
               _mm256_set1_epi32(f.greenCb.p), _mm256_set1_epi32(f.greenCb.q), _mm256_set1_epi32(f.greenCr.p),
               _mm256_set1_epi32(f.greenCr.q)};
}

// Sixteen pixels from the chroma indices of their eight samples and their
// luma indices, in 32-bit lanes.
LUMIRE_AVX2 void sixteenAvx2(const Lanes& l, __m256i cb, __m256i cr, __m256i yFirst, __m256i ySecond, uint32_t* out) {
  const __m256i firstHalf = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i secondHalf = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(lineAvx2(cb, l.blueP, l.blueQ), l.rampP), l.rampQ);
  const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(lineAvx2(cr, l.redP, l.redQ), l.rampP), l.rampQ);
  const __m256i green = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_add_epi32(lineAvx2(cb, l.greenCbP, l.greenCbQ), lineAvx2(cr, l.greenCrP, l.greenCrQ)),
                         l.rampP),
      l.rampQ);
  const __m256i lumaFirst = _mm256_mullo_epi32(yFirst, l.rampP);
  const __m256i lumaSecond = _mm256_mullo_epi32(ySecond, l.rampP);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      pixelsAvx2(lumaFirst, _mm256_permutevar8x32_epi32(blue, firstHalf),
                                 _mm256_permutevar8x32_epi32(green, firstHalf),
                                 _mm256_permutevar8x32_epi32(red, firstHalf)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8),
                      pixelsAvx2(lumaSecond, _mm256_permutevar8x32_epi32(blue, secondHalf),
                                 _mm256_permutevar8x32_epi32(green, secondHalf),
                                 _mm256_permutevar8x32_epi32(red, secondHalf)));
}

// The pixels of a row after its whole blocks of `size` up to x: where the
// row holds a block at all, one more block that ends at its last pair of
// pixels (from an even pixel, so that it starts on a chroma sample),
// overlapping the last whole one; each pixel is worked out alone, so the
// pixels done twice come out the same. Returns the first pixel left.
template <typename Block>
int lastBlock(int x, int width, int size, const Block& block) {
  if (x >= width || width < size) return x;
  const int from = (width - size) & ~1;
  block(from);
  return from + size;
}

// The same for every other pixel of a row, whose blocks read the luma
// sample after their last pixel: the block ends a pixel before the last.
template <typename Block>
int lastEveryOtherBlock(int i, int count, int size, const Block& block) {
  if (i + 1 >= count || count <= size) return i;
  block(count - 1 - size);
  return count - 1;
}

}  // namespace

void yuvToBgraRowAvx2(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                      const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width) {
  const Lanes l = lanesOf(f);
  const auto block = [&](int x) {
    const int c = x / 2;
    const __m128i cb8 = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb0 + c)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb1 + c)));
    const __m128i cr8 = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr0 + c)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr1 + c)));
    const __m128i y16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + x));
    sixteenAvx2(l, _mm256_cvtepu8_epi32(cb8), _mm256_cvtepu8_epi32(cr8), _mm256_cvtepu8_epi32(y16),
                _mm256_cvtepu8_epi32(_mm_srli_si128(y16, 8)), out + x);
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) block(x);
  x = lastBlock(x, width, 16, block);
  yuvToBgraRowPortable(f, luma + x, cb0 + x / 2, cb1 + x / 2, cr0 + x / 2, cr1 + x / 2, out + x, width - x);
}

namespace {

// Eight pixels, each with a chroma sample of its own, from their chroma and
// luma indices in 32-bit lanes.
LUMIRE_AVX2 void eightAvx2(const Lanes& l, __m256i cb, __m256i cr, __m256i y, uint32_t* out) {
  const __m256i blue = _mm256_add_epi32(_mm256_mullo_epi32(lineAvx2(cb, l.blueP, l.blueQ), l.rampP), l.rampQ);
  const __m256i red = _mm256_add_epi32(_mm256_mullo_epi32(lineAvx2(cr, l.redP, l.redQ), l.rampP), l.rampQ);
  const __m256i green = _mm256_add_epi32(
      _mm256_mullo_epi32(_mm256_add_epi32(lineAvx2(cb, l.greenCbP, l.greenCbQ), lineAvx2(cr, l.greenCrP, l.greenCrQ)),
                         l.rampP),
      l.rampQ);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), pixelsAvx2(_mm256_mullo_epi32(y, l.rampP), blue, green, red));
}

}  // namespace

void yuvToBgraEveryOtherAvx2(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                             const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int count) {
  const Lanes l = lanesOf(f);
  const __m256i low = _mm256_set1_epi32(0xFF);
  const auto block = [&](int i) {
    const __m128i cb8 = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb0 + i)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb1 + i)));
    const __m128i cr8 = _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr0 + i)),
                                     _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr1 + i)));
    const __m256i y16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + 2 * i)));
    eightAvx2(l, _mm256_cvtepu8_epi32(cb8), _mm256_cvtepu8_epi32(cr8), _mm256_and_si256(y16, low), out + i);
  };
  int i = 0;
  // A step loads sixteen luma samples, the last of which it does not use:
  // it runs while a pixel follows it.
  for (; i + 8 < count; i += 8) block(i);
  i = lastEveryOtherBlock(i, count, 8, block);
  yuvToBgraEveryOtherPortable(f, luma + 2 * i, cb0 + i, cb1 + i, cr0 + i, cr1 + i, out + i, count - i);
}

void yuvToBgraWideEveryOtherAvx2(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                 const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                                 int count) {
  const Lanes l = lanesOf(f);
  const __m128i lumaShift = _mm_cvtsi32_si128(f.shift), chromaShift = _mm_cvtsi32_si128(f.shift + 1);
  const __m256i lumaRound = _mm256_set1_epi32((1 << f.shift) >> 1), chromaRound = _mm256_set1_epi32(1 << f.shift);
  const __m256i top = _mm256_set1_epi32(255), low = _mm256_set1_epi32(0xFFFF);
  const auto chroma = [&](const uint16_t* a, const uint16_t* b) {
    const __m256i sum = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                         _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    return _mm256_min_epi32(_mm256_srl_epi32(_mm256_add_epi32(sum, chromaRound), chromaShift), top);
  };
  const auto block = [&](int i) {
    const __m256i y = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * i)), low);
    eightAvx2(l, chroma(cb0 + i, cb1 + i), chroma(cr0 + i, cr1 + i),
              _mm256_srl_epi32(_mm256_add_epi32(y, lumaRound), lumaShift), out + i);
  };
  int i = 0;
  for (; i + 8 < count; i += 8) block(i);
  i = lastEveryOtherBlock(i, count, 8, block);
  yuvToBgraWideEveryOtherPortable(f, luma + 2 * i, cb0 + i, cb1 + i, cr0 + i, cr1 + i, out + i, count - i);
}

void yuvToBgraWideRowAvx2(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0, const uint16_t* cb1,
                          const uint16_t* cr0, const uint16_t* cr1, uint32_t* out, int width) {
  const Lanes l = lanesOf(f);
  const __m128i lumaShift = _mm_cvtsi32_si128(f.shift), chromaShift = _mm_cvtsi32_si128(f.shift + 1);
  const __m256i lumaRound = _mm256_set1_epi32((1 << f.shift) >> 1), chromaRound = _mm256_set1_epi32(1 << f.shift);
  const __m256i top = _mm256_set1_epi32(255);
  const auto chroma = [&](const uint16_t* a, const uint16_t* b) {
    const __m256i sum = _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                         _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
    return _mm256_min_epi32(_mm256_srl_epi32(_mm256_add_epi32(sum, chromaRound), chromaShift), top);
  };
  const auto lumaOf = [&](const uint16_t* p) {
    return _mm256_srl_epi32(
        _mm256_add_epi32(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), lumaRound),
        lumaShift);
  };
  const auto block = [&](int x) {
    const int c = x / 2;
    sixteenAvx2(l, chroma(cb0 + c, cb1 + c), chroma(cr0 + c, cr1 + c), lumaOf(luma + x), lumaOf(luma + x + 8),
                out + x);
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) block(x);
  x = lastBlock(x, width, 16, block);
  yuvToBgraWideRowPortable(f, luma + x, cb0 + x / 2, cb1 + x / 2, cr0 + x / 2, cr1 + x / 2, out + x, width - x);
}

namespace {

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

// The formulas of the 16-bit form.
struct WordLanes {
  __m256i blueP, blueQ, redP, redQ, greenCbP, greenCbQ, greenCrP, greenCrQ, slope, shift;
};

LUMIRE_AVX2 WordLanes wordLanesOf(const YuvToBgraFormulas& f) {
  return WordLanes{_mm256_set1_epi32(f.blueWords.p),
                   _mm256_set1_epi32(f.blueWords.q),
                   _mm256_set1_epi32(f.redWords.p),
                   _mm256_set1_epi32(f.redWords.q),
                   _mm256_set1_epi32(f.greenCbWords.p),
                   _mm256_set1_epi32(f.greenCbWords.q),
                   _mm256_set1_epi32(f.greenCrWords.p),
                   _mm256_set1_epi32(f.greenCrWords.q),
                   _mm256_set1_epi16(static_cast<int16_t>(f.slope)),
                   _mm256_set1_epi16(static_cast<int16_t>(f.wordsShift))};
}

// Thirty-two pixels from the chroma indices of their sixteen samples in
// 16-bit lanes [0..7 | 8..15] and their luma indices [0..7 | 16..23] and
// [8..15 | 24..31].
// Their blue, green and red bytes in pixel order, [0..15 | 16..31].
LUMIRE_AVX2 void channelsThirtyTwo(const WordLanes& l, __m256i cb, __m256i cr, __m256i yLow, __m256i yHigh,
                                   __m256i& b, __m256i& g, __m256i& r) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i cbFirst = _mm256_unpacklo_epi16(cb, zero), cbSecond = _mm256_unpackhi_epi16(cb, zero);
  const __m256i crFirst = _mm256_unpacklo_epi16(cr, zero), crSecond = _mm256_unpackhi_epi16(cr, zero);
  const __m256i blue = offsetWords(cbFirst, cbSecond, l.blueP, l.blueQ);
  const __m256i red = offsetWords(crFirst, crSecond, l.redP, l.redQ);
  const __m256i green = _mm256_packs_epi32(
      _mm256_add_epi32(lineAvx2(cbFirst, l.greenCbP, l.greenCbQ), lineAvx2(crFirst, l.greenCrP, l.greenCrQ)),
      _mm256_add_epi32(lineAvx2(cbSecond, l.greenCbP, l.greenCbQ), lineAvx2(crSecond, l.greenCrP, l.greenCrQ)));
  b = channelWords(blue, yLow, yHigh, l.slope, l.shift);
  g = channelWords(green, yLow, yHigh, l.slope, l.shift);
  r = channelWords(red, yLow, yHigh, l.slope, l.shift);
}

LUMIRE_AVX2 void thirtyTwoWords(const WordLanes& l, __m256i cb, __m256i cr, __m256i yLow, __m256i yHigh,
                                uint32_t* out) {
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
  __m256i b, g, r;
  channelsThirtyTwo(l, cb, cr, yLow, yHigh, b, g, r);

  // Interleaved to BGRA words: pixels [0..3 | 16..19], [4..7 | 20..23],
  // [8..11 | 24..27], [12..15 | 28..31], then put in order.
  const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
  const __m256i raLow = _mm256_unpacklo_epi8(r, opaque), raHigh = _mm256_unpackhi_epi8(r, opaque);
  const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow), p1 = _mm256_unpackhi_epi16(bgLow, raLow);
  const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh), p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permute2x128_si256(p0, p1, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), _mm256_permute2x128_si256(p2, p3, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16), _mm256_permute2x128_si256(p0, p1, 0x31));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24), _mm256_permute2x128_si256(p2, p3, 0x31));
}

// The chroma indices of pixels x .. x + 31 (x even) of an 8-bit row in
// 16-bit lanes [0..7 | 8..15] and their luma indices [0..7 | 16..23] and
// [8..15 | 24..31], as thirtyTwoWords takes them.
LUMIRE_AVX2 void byteIndices(const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1, const uint8_t* cr0,
                             const uint8_t* cr1, int x, __m256i& cb, __m256i& cr, __m256i& yLow, __m256i& yHigh) {
  const auto chroma = [](const uint8_t* a, const uint8_t* b) {
    return _mm256_cvtepu8_epi16(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(b))));
  };
  const int c = x / 2;
  cb = chroma(cb0 + c, cb1 + c);
  cr = chroma(cr0 + c, cr1 + c);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + x));
  yLow = _mm256_unpacklo_epi8(y, zero);
  yHigh = _mm256_unpackhi_epi8(y, zero);
}

}  // namespace

void yuvToBgraRowAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                           const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width) {
  const WordLanes l = wordLanesOf(f);
  const auto block = [&](int x) {
    __m256i cb, cr, yLow, yHigh;
    byteIndices(luma, cb0, cb1, cr0, cr1, x, cb, cr, yLow, yHigh);
    thirtyTwoWords(l, cb, cr, yLow, yHigh, out + x);
  };
  int x = 0;
  for (; x + 32 <= width; x += 32) block(x);
  x = lastBlock(x, width, 32, block);
  if (x < width) yuvToBgraRowAvx2(f, luma + x, cb0 + x / 2, cb1 + x / 2, cr0 + x / 2, cr1 + x / 2, out + x, width - x);
}

namespace {

// Samples wider than a byte brought to the 8-bit indices of the 16-bit rows.
struct WideIndices {
  __m128i lumaShift, chromaShift;
  __m256i lumaRound, chromaRound, top;
};

LUMIRE_AVX2 WideIndices wideIndicesOf(const YuvToBgraFormulas& f) {
  return WideIndices{_mm_cvtsi32_si128(f.shift), _mm_cvtsi32_si128(f.shift + 1),
                     _mm256_set1_epi16(static_cast<int16_t>((1 << f.shift) >> 1)),
                     _mm256_set1_epi16(static_cast<int16_t>(1 << f.shift)), _mm256_set1_epi16(255)};
}

// The channel bytes of thirty-two pixels of every other column from the
// chroma indices of their samples, [0..7 | 8..15] for pixels 0..15 and
// 16..31, and their luma indices alike; the bytes in pixel order
// [0..15 | 16..31].
LUMIRE_AVX2 void everyOtherChannelsOf(const WordLanes& l, __m256i cbA, __m256i cbB, __m256i crA, __m256i crB,
                                      __m256i yA, __m256i yB, __m256i& b, __m256i& g, __m256i& r) {
  const __m256i zero = _mm256_setzero_si256();
  // One channel of 32 pixels, each with its own offset: the offsets and
  // lumas of pixels [0..7 | 16..23] and [8..15 | 24..31], the bytes out in
  // pixel order [0..15 | 16..31].
  const auto channel = [&](__m256i offsetsLow, __m256i offsetsHigh, __m256i yLow, __m256i yHigh) {
    const __m256i a = _mm256_add_epi16(yLow, offsetsLow), h = _mm256_add_epi16(yHigh, offsetsHigh);
    return _mm256_packus_epi16(_mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_add_epi16(a, l.shift), l.slope)),
                               _mm256_add_epi16(h, _mm256_mulhi_epi16(_mm256_add_epi16(h, l.shift), l.slope)));
  };
  // The offsets of sixteen chroma samples in 16-bit lanes [0..7 | 8..15].
  const auto offsets = [&](__m256i c, __m256i p, __m256i q) {
    return offsetWords(_mm256_unpacklo_epi16(c, zero), _mm256_unpackhi_epi16(c, zero), p, q);
  };
  const auto greenOffsets = [&](__m256i cb, __m256i cr) {
    const __m256i cbFirst = _mm256_unpacklo_epi16(cb, zero), cbSecond = _mm256_unpackhi_epi16(cb, zero);
    const __m256i crFirst = _mm256_unpacklo_epi16(cr, zero), crSecond = _mm256_unpackhi_epi16(cr, zero);
    return _mm256_packs_epi32(
        _mm256_add_epi32(lineAvx2(cbFirst, l.greenCbP, l.greenCbQ), lineAvx2(crFirst, l.greenCrP, l.greenCrQ)),
        _mm256_add_epi32(lineAvx2(cbSecond, l.greenCbP, l.greenCbQ), lineAvx2(crSecond, l.greenCrP, l.greenCrQ)));
  };
  const auto lowHalves = [](__m256i first, __m256i second) { return _mm256_permute2x128_si256(first, second, 0x20); };
  const auto highHalves = [](__m256i first, __m256i second) { return _mm256_permute2x128_si256(first, second, 0x31); };
  const __m256i yLow = lowHalves(yA, yB), yHigh = highHalves(yA, yB);
  const __m256i blueA = offsets(cbA, l.blueP, l.blueQ), blueB = offsets(cbB, l.blueP, l.blueQ);
  const __m256i redA = offsets(crA, l.redP, l.redQ), redB = offsets(crB, l.redP, l.redQ);
  const __m256i greenA = greenOffsets(cbA, crA), greenB = greenOffsets(cbB, crB);
  b = channel(lowHalves(blueA, blueB), highHalves(blueA, blueB), yLow, yHigh);
  g = channel(lowHalves(greenA, greenB), highHalves(greenA, greenB), yLow, yHigh);
  r = channel(lowHalves(redA, redB), highHalves(redA, redB), yLow, yHigh);
}

// The channel bytes of thirty-two pixels of every other column, pixels
// i .. i + 31 (luma samples 2i .. 2i + 63, chroma samples i .. i + 31), in
// pixel order [0..15 | 16..31].
LUMIRE_AVX2 void everyOtherChannels(const WordLanes& l, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                                    const uint8_t* cr0, const uint8_t* cr1, int i, __m256i& b, __m256i& g,
                                    __m256i& r) {
  const __m256i low = _mm256_set1_epi16(0xFF);
  const auto chroma = [](const uint8_t* a, const uint8_t* c) {
    return _mm256_cvtepu8_epi16(_mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(c))));
  };
  const __m256i yA = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * i)), low);
  const __m256i yB = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma + 2 * i + 32)), low);
  everyOtherChannelsOf(l, chroma(cb0 + i, cb1 + i), chroma(cb0 + i + 16, cb1 + i + 16), chroma(cr0 + i, cr1 + i),
                       chroma(cr0 + i + 16, cr1 + i + 16), yA, yB, b, g, r);
}

// The same from samples wider than a byte, brought to their 8-bit indices.
LUMIRE_AVX2 void wideEveryOtherChannels(const WordLanes& l, const WideIndices& w, const uint16_t* luma,
                                        const uint16_t* cb0, const uint16_t* cb1, const uint16_t* cr0,
                                        const uint16_t* cr1, int i, __m256i& b, __m256i& g, __m256i& r) {
  const auto load = [](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const __m256i low = _mm256_set1_epi32(0xFFFF);
  const auto chroma = [&](const uint16_t* a, const uint16_t* c) {
    return _mm256_min_epi16(
        _mm256_srl_epi16(_mm256_add_epi16(_mm256_add_epi16(load(a), load(c)), w.chromaRound), w.chromaShift), w.top);
  };
  // The even samples of 32 in pixel order [0..7 | 8..15], reduced.
  const auto lumaOf = [&](const uint16_t* p) {
    const __m256i packed = _mm256_packus_epi32(_mm256_and_si256(load(p), low), _mm256_and_si256(load(p + 16), low));
    return _mm256_srl_epi16(_mm256_add_epi16(_mm256_permute4x64_epi64(packed, 0xD8), w.lumaRound), w.lumaShift);
  };
  everyOtherChannelsOf(l, chroma(cb0 + i, cb1 + i), chroma(cb0 + i + 16, cb1 + i + 16), chroma(cr0 + i, cr1 + i),
                       chroma(cr0 + i + 16, cr1 + i + 16), lumaOf(luma + 2 * i), lumaOf(luma + 2 * i + 32), b, g, r);
}

}  // namespace

void yuvToBgraEveryOtherAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                  const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int count) {
  const WordLanes l = wordLanesOf(f);
  const __m256i opaque = _mm256_set1_epi8(static_cast<char>(0xFF));
  // A step loads 64 luma samples, the last of which it does not use: it
  // runs while a pixel follows it.
  const auto block = [&](int i) {
    __m256i b, g, r;
    everyOtherChannels(l, luma, cb0, cb1, cr0, cr1, i, b, g, r);
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g), bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, opaque), raHigh = _mm256_unpackhi_epi8(r, opaque);
    const __m256i p0 = _mm256_unpacklo_epi16(bgLow, raLow), p1 = _mm256_unpackhi_epi16(bgLow, raLow);
    const __m256i p2 = _mm256_unpacklo_epi16(bgHigh, raHigh), p3 = _mm256_unpackhi_epi16(bgHigh, raHigh);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute2x128_si256(p0, p1, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_permute2x128_si256(p2, p3, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16), _mm256_permute2x128_si256(p0, p1, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 24), _mm256_permute2x128_si256(p2, p3, 0x31));
  };
  int i = 0;
  for (; i + 32 < count; i += 32) block(i);
  i = lastEveryOtherBlock(i, count, 32, block);
  yuvToBgraEveryOtherAvx2(f, luma + 2 * i, cb0 + i, cb1 + i, cr0 + i, cr1 + i, out + i, count - i);
}

namespace {

// A key in 16-bit lanes (the colour in bytes).
struct KindLanes {
  __m256i blue, green, red, tolerance, turn, edge;
};

LUMIRE_AVX2 KindLanes kindLanesOf(const RowKey* key) {
  if (key == nullptr) return KindLanes{};
  const auto clamped = [](int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v); };
  return KindLanes{_mm256_set1_epi8(static_cast<char>(key->b)),     _mm256_set1_epi8(static_cast<char>(key->g)),
                   _mm256_set1_epi8(static_cast<char>(key->r)),     _mm256_set1_epi16(clamped(key->tolerance)),
                   _mm256_set1_epi16(static_cast<int16_t>(key->turn)), _mm256_set1_epi16(clamped(key->edgeLuma))};
}

// The luma of thirty-two pixels from their channel bytes in pixel order
// into `luma`, and with a key their kinds into `kinds`: the key colour (1)
// where the channels' distances to it add up to its tolerance at most, else
// an edge (2) where the luma, turned, is at most the edge luma, else 0. The
// luma (77 r + 150 g + 29 b) / 256 stays below 65536 in 16-bit lanes.
LUMIRE_AVX2 void kindsThirtyTwo(const KindLanes& k, __m256i b, __m256i g, __m256i r, bool keyed, uint8_t* kinds,
                                uint8_t* luma) {
  const __m256i zero = _mm256_setzero_si256();
  const auto lumaWords = [&](__m256i bw, __m256i gw, __m256i rw) {
    return _mm256_srli_epi16(
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(rw, _mm256_set1_epi16(77)),
                                          _mm256_mullo_epi16(gw, _mm256_set1_epi16(150))),
                         _mm256_mullo_epi16(bw, _mm256_set1_epi16(29))),
        8);
  };
  const __m256i lumaLow = lumaWords(_mm256_unpacklo_epi8(b, zero), _mm256_unpacklo_epi8(g, zero),
                                    _mm256_unpacklo_epi8(r, zero));
  const __m256i lumaHigh = lumaWords(_mm256_unpackhi_epi8(b, zero), _mm256_unpackhi_epi8(g, zero),
                                     _mm256_unpackhi_epi8(r, zero));
  if (luma != nullptr)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma), _mm256_packus_epi16(lumaLow, lumaHigh));
  if (!keyed) return;
  const auto apart = [](__m256i v, __m256i key) {
    return _mm256_or_si256(_mm256_subs_epu8(v, key), _mm256_subs_epu8(key, v));
  };
  const __m256i db = apart(b, k.blue), dg = apart(g, k.green), dr = apart(r, k.red);
  const __m256i one = _mm256_set1_epi16(1), two = _mm256_set1_epi16(2);
  const auto kindWords = [&](__m256i distance, __m256i lumaOf) {
    const __m256i notKey = _mm256_cmpgt_epi16(distance, k.tolerance);
    const __m256i notEdge = _mm256_cmpgt_epi16(_mm256_xor_si256(lumaOf, k.turn), k.edge);
    return _mm256_or_si256(_mm256_andnot_si256(notKey, one), _mm256_and_si256(_mm256_andnot_si256(notEdge, two), notKey));
  };
  const __m256i low = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_unpacklo_epi8(db, zero), _mm256_unpacklo_epi8(dg, zero)), _mm256_unpacklo_epi8(dr, zero));
  const __m256i high = _mm256_add_epi16(
      _mm256_add_epi16(_mm256_unpackhi_epi8(db, zero), _mm256_unpackhi_epi8(dg, zero)), _mm256_unpackhi_epi8(dr, zero));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(kinds),
                      _mm256_packus_epi16(kindWords(low, lumaLow), kindWords(high, lumaHigh)));
}

}  // namespace

int yuvToKindsRowAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                           const uint8_t* cr0, const uint8_t* cr1, const RowKey* key, uint8_t* kinds,
                           uint8_t* lumaOut, int width) {
  const WordLanes l = wordLanesOf(f);
  const KindLanes k = kindLanesOf(key);
  const auto block = [&](int x) {
    __m256i cb, cr, yLow, yHigh, b, g, r;
    byteIndices(luma, cb0, cb1, cr0, cr1, x, cb, cr, yLow, yHigh);
    channelsThirtyTwo(l, cb, cr, yLow, yHigh, b, g, r);
    kindsThirtyTwo(k, b, g, r, key != nullptr, key != nullptr ? kinds + x : nullptr,
                   lumaOut != nullptr ? lumaOut + x : nullptr);
  };
  int x = 0;
  for (; x + 32 <= width; x += 32) block(x);
  return lastBlock(x, width, 32, block);
}

int yuvToKindsEveryOtherAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                  const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, const RowKey* key,
                                  uint8_t* kinds, uint8_t* lumaOut, int count) {
  const WordLanes l = wordLanesOf(f);
  const KindLanes k = kindLanesOf(key);
  const auto block = [&](int i) {
    __m256i b, g, r;
    everyOtherChannels(l, luma, cb0, cb1, cr0, cr1, i, b, g, r);
    kindsThirtyTwo(k, b, g, r, key != nullptr, key != nullptr ? kinds + i : nullptr,
                   lumaOut != nullptr ? lumaOut + i : nullptr);
  };
  int i = 0;
  for (; i + 32 < count; i += 32) block(i);
  return lastEveryOtherBlock(i, count, 32, block);
}

namespace {


// The chroma indices of pixels x .. x + 31 (x even) in 16-bit lanes
// [0..7 | 8..15] and their luma indices, regrouped as the 8-bit row's
// unpacked bytes are: [0..7 | 16..23] and [8..15 | 24..31]. Samples of at
// most 12 bits: two of them and the rounding stay within a 16-bit lane.
LUMIRE_AVX2 void wideIndices(const WideIndices& w, const uint16_t* luma, const uint16_t* cb0, const uint16_t* cb1,
                             const uint16_t* cr0, const uint16_t* cr1, int x, __m256i& cb, __m256i& cr,
                             __m256i& yLow, __m256i& yHigh) {
  const auto load = [](const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); };
  const auto chroma = [&](const uint16_t* a, const uint16_t* b) {
    return _mm256_min_epi16(
        _mm256_srl_epi16(_mm256_add_epi16(_mm256_add_epi16(load(a), load(b)), w.chromaRound), w.chromaShift), w.top);
  };
  const int c = x / 2;
  cb = chroma(cb0 + c, cb1 + c);
  cr = chroma(cr0 + c, cr1 + c);
  const __m256i first = load(luma + x), second = load(luma + x + 16);
  yLow = _mm256_srl_epi16(_mm256_add_epi16(_mm256_permute2x128_si256(first, second, 0x20), w.lumaRound), w.lumaShift);
  yHigh = _mm256_srl_epi16(_mm256_add_epi16(_mm256_permute2x128_si256(first, second, 0x31), w.lumaRound), w.lumaShift);
}

}  // namespace

int yuvToKindsWideEveryOtherAvx2Words(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                      const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1,
                                      const RowKey* key, uint8_t* kinds, uint8_t* lumaOut, int count) {
  const WordLanes l = wordLanesOf(f);
  const WideIndices w = wideIndicesOf(f);
  const KindLanes k = kindLanesOf(key);
  const auto block = [&](int i) {
    __m256i b, g, r;
    wideEveryOtherChannels(l, w, luma, cb0, cb1, cr0, cr1, i, b, g, r);
    kindsThirtyTwo(k, b, g, r, key != nullptr, key != nullptr ? kinds + i : nullptr,
                   lumaOut != nullptr ? lumaOut + i : nullptr);
  };
  int i = 0;
  for (; i + 32 < count; i += 32) block(i);
  return lastEveryOtherBlock(i, count, 32, block);
}

void yuvToBgraWideRowAvx2Words(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                               const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                               int width) {
  const WordLanes l = wordLanesOf(f);
  const WideIndices w = wideIndicesOf(f);
  const auto block = [&](int x) {
    __m256i cb, cr, yLow, yHigh;
    wideIndices(w, luma, cb0, cb1, cr0, cr1, x, cb, cr, yLow, yHigh);
    thirtyTwoWords(l, cb, cr, yLow, yHigh, out + x);
  };
  int x = 0;
  for (; x + 32 <= width; x += 32) block(x);
  x = lastBlock(x, width, 32, block);
  if (x < width)
    yuvToBgraWideRowAvx2(f, luma + x, cb0 + x / 2, cb1 + x / 2, cr0 + x / 2, cr1 + x / 2, out + x, width - x);
}

int yuvToKindsWideRowAvx2Words(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                               const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, const RowKey* key,
                               uint8_t* kinds, uint8_t* lumaOut, int width) {
  const WordLanes l = wordLanesOf(f);
  const WideIndices w = wideIndicesOf(f);
  const KindLanes k = kindLanesOf(key);
  const auto block = [&](int x) {
    __m256i cb, cr, yLow, yHigh, b, g, r;
    wideIndices(w, luma, cb0, cb1, cr0, cr1, x, cb, cr, yLow, yHigh);
    channelsThirtyTwo(l, cb, cr, yLow, yHigh, b, g, r);
    kindsThirtyTwo(k, b, g, r, key != nullptr, key != nullptr ? kinds + x : nullptr,
                   lumaOut != nullptr ? lumaOut + x : nullptr);
  };
  int x = 0;
  for (; x + 32 <= width; x += 32) block(x);
  return lastBlock(x, width, 32, block);
}
