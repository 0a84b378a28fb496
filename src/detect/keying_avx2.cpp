// The keying row eight pixels at a time in AVX2. This file is built with
// -mavx2 and only for x86-64: it calls no inline function of the standard
// library or of another file, so that no AVX2 copy of one can stand in for
// the plain copy elsewhere in the program.

#include <immintrin.h>

#include "detect/keying_rows.h"

namespace {

// The distance is a weighted byte sum with weight 0 for the top byte.
// kShow: the previous keyed words are written to `out`.
template <bool kShow>
int32_t keyRowAvx2Of(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                     const KeyParams& key) {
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
    for (int32_t step = 0; step < kKeyCounterSteps && c + 8 <= count; ++step, c += 8) {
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
  // The last one to seven pixels go through the SSE2 row.
  if (c < count) changes += keyRowSse2(source + c, previous + c, keyed + c, kShow ? out + c : nullptr, count - c, key);
  return changes;
}

}  // namespace

int32_t keyRowAvx2(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                   const KeyParams& key) {
  return out != nullptr ? keyRowAvx2Of<true>(source, previous, keyed, out, count, key)
                        : keyRowAvx2Of<false>(source, previous, keyed, nullptr, count, key);
}
