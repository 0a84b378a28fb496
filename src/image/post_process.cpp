// Classification of a keyed picture into the four DVD pixel classes, the
// emphasis ring and the crop box.
//
// The frame is swept once, row by row from the bottom line up. Each row is
// classified and its Font pixels widen the box; the emphasis test of a row
// needs the classes of the rows on either side, so it runs one row behind the
// classification, while those three rows are still in the cache. A row whose
// neighbourhood holds no lettering at all (the bulk of a subtitle frame) is
// skipped by the emphasis step on the lettering flags of three rows alone.

#include "image/post_process.h"

#include <cstddef>

#if defined(__GNUC__)
#define LUMIRE_RESTRICT __restrict__
// The sweep is built twice in the 64-bit build, once for AVX2: its helpers
// are inlined into each build so that their loops get the wider vectors.
#define LUMIRE_SWEEP_INLINE __attribute__((always_inline)) inline
#else
#define LUMIRE_RESTRICT
#define LUMIRE_SWEEP_INLINE inline
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define LUMIRE_SWEEP_AVX2 1
#endif

namespace {

// Columns handled by one fixed-length inner loop: a trip count the compiler
// can turn into vector code without a scalar epilogue of its own.
constexpr int32_t kBlock = 16;

// The thresholds in a form that fits signed 32-bit vector compares. A channel
// is at most 255 and a sum at most 765, so every unsigned threshold above
// those is equivalent to 256 (no Font) or 766 (no Antialias).
struct ClassLimits {
  int32_t font;
  int32_t antialiasSum;
};

ClassLimits makeLimits(int32_t fontThreshold, int32_t antialiasThreshold) {
  const uint32_t font = static_cast<uint32_t>(fontThreshold);
  // The triple is taken in 64 bits: a 32-bit product would wrap for large
  // thresholds and let Antialias pixels through where none may be.
  const uint64_t sum = 3u * static_cast<uint64_t>(static_cast<uint32_t>(antialiasThreshold));
  return {static_cast<int32_t>(font > 255u ? 256u : font), static_cast<int32_t>(sum > 765u ? 766u : sum)};
}

// Of the three colours the classification writes only Font has green bits,
// and only Font and Antialias have bit 7: the OR of a row's classified words
// tells whether the row holds Font and whether it holds lettering at all.
constexpr Pixel32 kFontOnlyBits = 0xFF00;
static_assert((Background & kFontOnlyBits) == 0 && (Antialias & kFontOnlyBits) == 0 &&
                  (Font & kFontOnlyBits) != 0,
              "green bits of the class colours");

// Branch-free and in a shape that vectorises into plain 32-bit lane
// operations: a channel reaches the font limit when channel - limit keeps its
// sign bit clear, so the OR of the three differences carries "some channel
// below" in its sign bit; the sum's difference likewise says "below the
// antialias limit". Arithmetic shifts turn both into all-ones masks.
inline Pixel32 classify(Pixel32 word, const ClassLimits& limits) {
  const int32_t red = static_cast<int32_t>((word >> 16) & 0xFFu);
  const int32_t green = static_cast<int32_t>((word >> 8) & 0xFFu);
  const int32_t blue = static_cast<int32_t>(word & 0xFFu);
  const int32_t shortOfFont = (red - limits.font) | (green - limits.font) | (blue - limits.font);
  const int32_t shortOfAntialias = red + green + blue - limits.antialiasSum;
  // Right shifts of negative values are arithmetic on every compiler we use
  // (and defined so from C++20).
  const uint32_t notFont = static_cast<uint32_t>(shortOfFont >> 31);
  const uint32_t notAntialias = static_cast<uint32_t>(shortOfAntialias >> 31);
  return Pixel32{Font} ^ (notFont & (Pixel32{Font} ^ Pixel32{Antialias})) ^
         (notFont & notAntialias & (Pixel32{Antialias} ^ Pixel32{Background}));
}

// Classifies one row and returns the OR of the words written. Most of a
// keyed frame is keyed-out black, whose class is the same everywhere: a block
// of black words is filled with that class without classifying each word.
// Each word is read before the word at the same position is written, so the
// target may be the source itself.
LUMIRE_SWEEP_INLINE Pixel32 classifyRow(const Pixel32* source, Pixel32* target, int32_t width, ClassLimits limits) {
  const Pixel32 blackClass = classify(0, limits);
  Pixel32 all = 0;
  int32_t c = 0;
  for (; c + kBlock <= width; c += kBlock) {
    const Pixel32* in = source + c;
    Pixel32* out = target + c;
    Pixel32 colour = 0;
    for (int32_t i = 0; i < kBlock; ++i) colour |= in[i];
    if ((colour & 0xFFFFFFu) == 0) {
      for (int32_t i = 0; i < kBlock; ++i) out[i] = blackClass;
      all |= blackClass;
      continue;
    }
    for (int32_t i = 0; i < kBlock; ++i) {
      const Pixel32 word = classify(in[i], limits);
      out[i] = word;
      all |= word;
    }
  }
  for (; c < width; ++c) {
    const Pixel32 word = classify(source[c], limits);
    target[c] = word;
    all |= word;
  }
  return all;
}

// Widens left and right by the Font pixels of a classified row that lie
// outside the columns the box already covers.
LUMIRE_SWEEP_INLINE void widenColumns(const Pixel32* row, int32_t width, int32_t& left, int32_t& right) {
  for (int32_t c = 0; c < left; ++c) {
    if (row[c] == Font) {
      left = c;
      break;
    }
  }
  for (int32_t c = width - 1; c > right; --c) {
    if (row[c] == Font) {
      right = c;
      break;
    }
  }
}

// True when no word of the three rows in the block's columns and the column
// on either side of it, first to first + kBlock + 1, is lettering.
LUMIRE_SWEEP_INLINE bool spanDark(const Pixel32* below, const Pixel32* row, const Pixel32* above, int32_t first) {
  const Pixel32* LUMIRE_RESTRICT b = below + first;
  const Pixel32* LUMIRE_RESTRICT m = row + first;
  const Pixel32* LUMIRE_RESTRICT a = above + first;
  Pixel32 any = b[kBlock] | b[kBlock + 1] | m[kBlock] | m[kBlock + 1] | a[kBlock] | a[kBlock + 1];
  for (int32_t i = 0; i < kBlock; ++i) any |= b[i] | m[i] | a[i];
  return (any & kLetteringBit) == 0;
}

// Whether the word in column i of an interior row becomes Emphasis: it is
// Background and one of its eight neighbours is Font or Antialias.
LUMIRE_SWEEP_INLINE bool becomesEmphasis(const Pixel32* below, const Pixel32* row, const Pixel32* above, int32_t i) {
  const Pixel32 around =
      below[i - 1] | below[i] | below[i + 1] | row[i - 1] | row[i + 1] | above[i - 1] | above[i] | above[i + 1];
  return (row[i] & 0xFFu) == 0 && (around & kLetteringBit) != 0;
}

// Emphasis for one block of columns first to first + kBlock - 1 of an
// interior row, all at once: every word of the block is worked out from the
// block and its neighbours before any is written back. That gives what a
// pixel-by-pixel pass gives, since a word that turns Emphasis keeps bit 7
// clear, as it had while Background.
LUMIRE_SWEEP_INLINE void emphasizeBlock(const Pixel32* below, Pixel32* row, const Pixel32* above, int32_t first) {
  const Pixel32* LUMIRE_RESTRICT b = below + first;
  const Pixel32* LUMIRE_RESTRICT a = above + first;
  const Pixel32* m = row + first;
  Pixel32 result[kBlock];
  for (int32_t i = 0; i < kBlock; ++i) result[i] = becomesEmphasis(b, m, a, i) ? Pixel32{Emphasis} : m[i];
  for (int32_t i = 0; i < kBlock; ++i) row[first + i] = result[i];
}

// Background pixels of an interior row that touch Font or Antialias in any of
// the eight directions become Emphasis. New Emphasis pixels have bit 7 clear,
// so they never make their own neighbours Emphasis. Blocks of columns whose
// three-row neighbourhood holds no lettering are passed over whole, the
// others worked out a block at a time, and the columns after the last whole
// block pixel by pixel.
LUMIRE_SWEEP_INLINE void emphasizeRow(const Pixel32* below, Pixel32* row, const Pixel32* above, int32_t width) {
  const int32_t lastColumn = width - 2;
  int32_t c = 1;
  for (; c + kBlock - 1 <= lastColumn; c += kBlock) {
    if (!spanDark(below, row, above, c - 1)) emphasizeBlock(below, row, above, c);
  }
  for (; c <= lastColumn; ++c) {
    if (becomesEmphasis(below, row, above, c)) row[c] = Emphasis;
  }
}

// The whole sweep and the box, for each build of it.
LUMIRE_SWEEP_INLINE void sweep(const Pixel32* source, int32_t width, int32_t height, Pixel32* target,
                               int32_t& left, int32_t& firstRow, int32_t& right, int32_t& lastRow,
                               int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold,
                               int32_t antialiasThreshold) {
  // width - 1 and height - 1 through unsigned arithmetic: a frame of no
  // columns must not overflow, whatever size it claims.
  const int32_t lastColumnIndex = static_cast<int32_t>(static_cast<uint32_t>(width) - 1u);
  const int32_t lastRowIndex = static_cast<int32_t>(static_cast<uint32_t>(height) - 1u);

  // The box starts inverted, so the first Font pixel sets all four sides.
  left = lastColumnIndex;
  firstRow = lastRowIndex;
  right = 0;
  lastRow = 0;

  if (width > 0 && height > 0) {
    const ClassLimits limits = makeLimits(fontThreshold, antialiasThreshold);
    const bool emphasis = addEmphasis != 0 && width >= 3 && height >= 3;
    const std::size_t stride = static_cast<std::size_t>(width);
    // Lettering flags of the two rows below the one just classified.
    bool litTwoBelow = false;
    bool litBelow = false;
    for (int32_t r = 0; r < height; ++r) {
      Pixel32* row = target + static_cast<std::size_t>(r) * stride;
      const Pixel32 seen = classifyRow(source + static_cast<std::size_t>(r) * stride, row, width, limits);
      if (seen & kFontOnlyBits) {
        if (r < firstRow) firstRow = r;
        if (r > lastRow) lastRow = r;
        widenColumns(row, width, left, right);
      }
      const bool litHere = (seen & kLetteringBit) != 0;
      if (emphasis && r >= 2 && (litTwoBelow || litBelow || litHere)) {
        emphasizeRow(row - 2 * stride, row - stride, row, width);
      }
      litTwoBelow = litBelow;
      litBelow = litHere;
    }
  }

  if (autoCrop != 0) {
    if (left > 0) --left;
    if (firstRow > 0) --firstRow;
    if (right < lastColumnIndex) ++right;
    if (lastRow < lastRowIndex) ++lastRow;
  } else {
    left = 0;
    firstRow = 0;
    right = lastColumnIndex;
    lastRow = lastRowIndex;
  }
}

void sweepBaseline(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, int32_t& left,
                   int32_t& firstRow, int32_t& right, int32_t& lastRow, int32_t addEmphasis, int32_t autoCrop,
                   int32_t fontThreshold, int32_t antialiasThreshold) {
  sweep(source, width, height, target, left, firstRow, right, lastRow, addEmphasis, autoCrop, fontThreshold,
        antialiasThreshold);
}

#if defined(LUMIRE_SWEEP_AVX2)
__attribute__((target("avx2"))) void sweepAvx2(const Pixel32* source, int32_t width, int32_t height,
                                               Pixel32* target, int32_t& left, int32_t& firstRow, int32_t& right,
                                               int32_t& lastRow, int32_t addEmphasis, int32_t autoCrop,
                                               int32_t fontThreshold, int32_t antialiasThreshold) {
  sweep(source, width, height, target, left, firstRow, right, lastRow, addEmphasis, autoCrop, fontThreshold,
        antialiasThreshold);
}
#endif

using SweepFunction = void (*)(const Pixel32*, int32_t, int32_t, Pixel32*, int32_t&, int32_t&, int32_t&, int32_t&,
                               int32_t, int32_t, int32_t, int32_t);

SweepFunction chosenSweep() {
#if defined(LUMIRE_SWEEP_AVX2)
  if (__builtin_cpu_supports("avx2")) return sweepAvx2;
#endif
  return sweepBaseline;
}

}  // namespace

void postProcess(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                 const ClassSettings& classes) {
  static const SweepFunction sweepFrame = chosenSweep();
  sweepFrame(source, width, height, target, box.left, box.firstRow, box.right, box.lastRow, classes.addEmphasis ? 1 : 0,
             classes.autoCrop ? 1 : 0, classes.fontThreshold, classes.antialiasThreshold);
}
