#include "detect/keying.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The 64-bit build also carries an AVX2 row, used where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define LUMIRE_KEY_AVX2 1
#include <immintrin.h>
#endif

namespace {

int64_t clampKey(int64_t component) { return component < 0 ? 0 : (component > 255 ? 255 : component); }

}  // namespace

KeyParams makeKeyParams(int32_t keyRed, int32_t keyGreen, int32_t keyBlue, int32_t preprocessLevel) {
  // |k - C| for a key component k outside 0..255 is |clamp(k) - C| plus the
  // distance from k to the clamp, the same for every channel value C.
  const int64_t red = clampKey(keyRed), green = clampKey(keyGreen), blue = clampKey(keyBlue);
  const int64_t outside = (red > keyRed ? red - keyRed : keyRed - red) +
                          (green > keyGreen ? green - keyGreen : keyGreen - green) +
                          (blue > keyBlue ? blue - keyBlue : keyBlue - blue);
  int64_t tolerance = 765 - static_cast<int64_t>(preprocessLevel) - outside;
  if (tolerance < -1) tolerance = -1;
  if (tolerance > 765) tolerance = 765;
  return KeyParams{static_cast<int32_t>(red), static_cast<int32_t>(green), static_cast<int32_t>(blue),
                   static_cast<int32_t>(tolerance)};
}

int32_t keyRowPlain(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                    const KeyParams& key) {
  int32_t changes = 0;
  for (int32_t c = 0; c < count; ++c) {
    const Pixel32 s = source[c];
    const Pixel32 p = previous[c];
    const int32_t r = static_cast<int32_t>((s >> 16) & 0xFF);
    const int32_t g = static_cast<int32_t>((s >> 8) & 0xFF);
    const int32_t b = static_cast<int32_t>(s & 0xFF);
    const int32_t dr = key.red - r, dg = key.green - g, db = key.blue - b;
    const int32_t distance = (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
    const Pixel32 k = distance <= key.tolerance ? s : 0u;
    keyed[c] = k;
    if (out != nullptr) out[c] = p;
    const int32_t cr = static_cast<int32_t>((k >> 16) & 0xFF) - static_cast<int32_t>((p >> 16) & 0xFF);
    const int32_t cg = static_cast<int32_t>((k >> 8) & 0xFF) - static_cast<int32_t>((p >> 8) & 0xFF);
    const int32_t cb = static_cast<int32_t>(k & 0xFF) - static_cast<int32_t>(p & 0xFF);
    changes += (cr > 60) - (cr < -60) + (cg > 60) - (cg < -60) + (cb > 60) - (cb < -60);
  }
  return changes;
}

int32_t changeScore(int64_t changeCount, int32_t width, int32_t height) {
  // 64-bit: a 1920 x 1080 frame that changes completely counts 6,220,800,
  // whose product with 1000 leaves the 32-bit range. The quotient lies
  // within -3000..3000.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  return static_cast<int32_t>(changeCount * 1000 / pixels);
}

#if defined(__SSE2__)

namespace {

// Per channel byte the change count needs 0 or 1 for a rise of more than 60
// and for a fall of more than 60; byte counters hold up to 255 of them, so
// they are summed into the total every kCounterSteps steps. The top byte is
// counted in its own counters and masked out when they are summed.
constexpr int32_t kCounterSteps = 255;

// A row with and without the output row, chosen by whether there is one.
template <int32_t (*kShown)(const Pixel32*, const Pixel32*, Pixel32*, Pixel32*, int32_t, const KeyParams&),
          int32_t (*kBlind)(const Pixel32*, const Pixel32*, Pixel32*, Pixel32*, int32_t, const KeyParams&)>
int32_t eitherOutput(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                     const KeyParams& key) {
  return out != nullptr ? kShown(source, previous, keyed, out, count, key)
                        : kBlind(source, previous, keyed, nullptr, count, key);
}

// Four pixels at a time. The key distance is a sum of byte-wise absolute
// differences. kShow: the previous keyed words are written to `out`.
template <bool kShow>
int32_t keyRowSse2(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                   const KeyParams& key) {
  const __m128i keyColour = _mm_set1_epi32(key.red << 16 | key.green << 8 | key.blue);
  const __m128i tolerance = _mm_set1_epi32(key.tolerance);
  const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
  const __m128i blueAndRed = _mm_set1_epi32(0x00FF00FF);
  const __m128i lowWord = _mm_set1_epi32(0x0000FFFF);
  const __m128i lowByte = _mm_set1_epi32(0x000000FF);
  const __m128i limit = _mm_set1_epi8(60);
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i zero = _mm_setzero_si128();
  __m128i net = zero;

  int32_t c = 0;
  while (c + 4 <= count) {
    __m128i rises = zero, falls = zero;
    for (int32_t step = 0; step < kCounterSteps && c + 4 <= count; ++step, c += 4) {
      const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + c));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(previous + c));
      // The top byte of the difference drops out of both sums below.
      const __m128i difference = _mm_or_si128(_mm_subs_epu8(s, keyColour), _mm_subs_epu8(keyColour, s));
      // Blue + green in the low 16 bits, red in the high 16 bits, then together.
      const __m128i pairs = _mm_add_epi16(_mm_and_si128(difference, blueAndRed),
                                         _mm_and_si128(_mm_srli_epi32(difference, 8), lowByte));
      const __m128i distance = _mm_add_epi32(_mm_and_si128(pairs, lowWord), _mm_srli_epi32(pairs, 16));
      const __m128i k = _mm_andnot_si128(_mm_cmpgt_epi32(distance, tolerance), s);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(keyed + c), k);
      if (kShow) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), p);
      // A byte rose by more than 60 when the saturated k - p exceeds 60.
      rises = _mm_add_epi8(rises, _mm_min_epu8(_mm_subs_epu8(_mm_subs_epu8(k, p), limit), ones));
      falls = _mm_add_epi8(falls, _mm_min_epu8(_mm_subs_epu8(_mm_subs_epu8(p, k), limit), ones));
    }
    net = _mm_add_epi64(net, _mm_sub_epi64(_mm_sad_epu8(_mm_and_si128(rises, colourBytes), zero),
                                           _mm_sad_epu8(_mm_and_si128(falls, colourBytes), zero)));
  }
  int32_t changes = _mm_cvtsi128_si32(net) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(net, net));
  if (c < count) changes += keyRowPlain(source + c, previous + c, keyed + c, kShow ? out + c : nullptr, count - c, key);
  return changes;
}

constexpr KeyRowFunction keyRowSse2Any = eitherOutput<keyRowSse2<true>, keyRowSse2<false>>;

#if defined(LUMIRE_KEY_AVX2)

// The same eight pixels at a time; the distance is a weighted byte sum with
// weight 0 for the top byte.
template <bool kShow>
__attribute__((target("avx2"))) int32_t keyRowAvx2(const Pixel32* source, const Pixel32* previous, Pixel32* keyed,
                                                   Pixel32* out, int32_t count, const KeyParams& key) {
  const __m256i keyColour = _mm256_set1_epi32(key.red << 16 | key.green << 8 | key.blue);
  const __m256i tolerance = _mm256_set1_epi32(key.tolerance);
  const __m256i colourBytes = _mm256_set1_epi32(0x00FFFFFF);
  const __m256i colourWeights = _mm256_set1_epi32(0x00010101);
  const __m256i wordOnes = _mm256_set1_epi16(1);
  const __m256i limit = _mm256_set1_epi8(60);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i net = zero;

  int32_t c = 0;
  while (c + 8 <= count) {
    __m256i rises = zero, falls = zero;
    for (int32_t step = 0; step < kCounterSteps && c + 8 <= count; ++step, c += 8) {
      const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + c));
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(previous + c));
      const __m256i difference = _mm256_or_si256(_mm256_subs_epu8(s, keyColour), _mm256_subs_epu8(keyColour, s));
      // Blue + green and red + 0 in 16 bits, then the two together.
      const __m256i distance = _mm256_madd_epi16(_mm256_maddubs_epi16(difference, colourWeights), wordOnes);
      const __m256i k = _mm256_andnot_si256(_mm256_cmpgt_epi32(distance, tolerance), s);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(keyed + c), k);
      if (kShow) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + c), p);
      rises = _mm256_add_epi8(rises, _mm256_min_epu8(_mm256_subs_epu8(_mm256_subs_epu8(k, p), limit), ones));
      falls = _mm256_add_epi8(falls, _mm256_min_epu8(_mm256_subs_epu8(_mm256_subs_epu8(p, k), limit), ones));
    }
    net = _mm256_add_epi64(net, _mm256_sub_epi64(_mm256_sad_epu8(_mm256_and_si256(rises, colourBytes), zero),
                                                 _mm256_sad_epu8(_mm256_and_si256(falls, colourBytes), zero)));
  }
  const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(net), _mm256_extracti128_si256(net, 1));
  int32_t changes = _mm_cvtsi128_si32(half) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(half, half));
  if (c < count) changes += keyRowSse2<kShow>(source + c, previous + c, keyed + c, kShow ? out + c : nullptr,
                                              count - c, key);
  return changes;
}

constexpr KeyRowFunction keyRowAvx2Any = eitherOutput<keyRowAvx2<true>, keyRowAvx2<false>>;

#endif

// The widest row this processor runs, chosen once.
KeyRowFunction chosenKeyRow() {
#if defined(LUMIRE_KEY_AVX2)
  if (__builtin_cpu_supports("avx2")) return keyRowAvx2Any;
#endif
  return keyRowSse2Any;
}

const KeyRowVersion kVersions[] = {
    {"sse2", keyRowSse2Any},
#if defined(LUMIRE_KEY_AVX2)
    {"avx2", keyRowAvx2Any},
#endif
};

}  // namespace

int32_t keyRow(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
               const KeyParams& key) {
  static const KeyRowFunction row = chosenKeyRow();
  return row(source, previous, keyed, out, count, key);
}

int32_t keyRowVersions(const KeyRowVersion** versions) {
  // Only the versions this processor can run; the AVX2 one comes last.
  int32_t runnable = static_cast<int32_t>(sizeof kVersions / sizeof kVersions[0]);
#if defined(LUMIRE_KEY_AVX2)
  if (!__builtin_cpu_supports("avx2")) --runnable;
#endif
  *versions = kVersions;
  return runnable;
}

#else

int32_t keyRow(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
               const KeyParams& key) {
  return keyRowPlain(source, previous, keyed, out, count, key);
}

int32_t keyRowVersions(const KeyRowVersion** versions) {
  *versions = nullptr;
  return 0;
}

#endif
