// The keying row four pixels at a time in SSE2: the row the 32-bit plug-in
// keys with, and the baseline of every x86-64 processor.

#include <emmintrin.h>

#include "detect/keying_rows.h"

namespace {

// Four pixels at a time. The key distance is a sum of byte-wise absolute
// differences. kShow: the previous keyed words are written to `out`.
template <bool kShow>
int32_t keyRowSse2Of(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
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
    for (int32_t step = 0; step < kKeyCounterSteps && c + 4 <= count; ++step, c += 4) {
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

}  // namespace

// With and without the output row, chosen by whether there is one.
int32_t keyRowSse2(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                   const KeyParams& key) {
  return out != nullptr ? keyRowSse2Of<true>(source, previous, keyed, out, count, key)
                        : keyRowSse2Of<false>(source, previous, keyed, nullptr, count, key);
}
