// Classification of a keyed picture into the four DVD pixel classes, the
// emphasis ring and the crop box: the plain sweep, the block sweep for the
// baseline instruction set, and the choice among the versions built.

#include "image/post_process.h"

#include <cstddef>
#include <initializer_list>

#include "image/classify_sweep.h"
#include "image/runnable_versions.h"
#include "image/sweep_blocks.h"

namespace {

void classifySweepBaseline(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                           int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold,
                           int32_t antialiasThreshold) {
  sweepBlocks(source, width, height, target, box, addEmphasis, autoCrop, fontThreshold, antialiasThreshold);
}

const ClassifySweepVersion kVersions[] = {
    {"plain", classifySweepPlain},
    {"blocks", classifySweepBaseline},
#if defined(LUMIRE_X86_AVX2)
    {"avx2", classifySweepAvx2},
#endif
};

int32_t runnableVersions() { return runnableVersionCount(kVersions); }

}  // namespace

void classifySweepPlain(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                        int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold, int32_t antialiasThreshold) {
  // width - 1 and height - 1 through unsigned arithmetic, as in the block
  // sweep; the box starts inverted.
  const int32_t lastColumnIndex = static_cast<int32_t>(static_cast<uint32_t>(width) - 1u);
  const int32_t lastRowIndex = static_cast<int32_t>(static_cast<uint32_t>(height) - 1u);
  box = CropBox{lastColumnIndex, lastRowIndex, 0, 0};

  if (width > 0 && height > 0) {
    // The thresholds compare as unsigned values; the antialias sum against
    // three times its threshold, in 64 bits.
    const uint32_t font = static_cast<uint32_t>(fontThreshold);
    const uint64_t antialiasSum = 3u * static_cast<uint64_t>(static_cast<uint32_t>(antialiasThreshold));
    const std::size_t stride = static_cast<std::size_t>(width);
    for (int32_t r = 0; r < height; ++r) {
      for (int32_t c = 0; c < width; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c);
        const uint32_t red = (source[i] >> 16) & 0xFFu, green = (source[i] >> 8) & 0xFFu, blue = source[i] & 0xFFu;
        Pixel32 word = Background;
        if (red >= font && green >= font && blue >= font) {
          word = Font;
        } else if (red + green + blue >= antialiasSum) {
          word = Antialias;
        }
        target[i] = word;
        if (word != Font) continue;
        if (c < box.left) box.left = c;
        if (c > box.right) box.right = c;
        if (r < box.firstRow) box.firstRow = r;
        if (r > box.lastRow) box.lastRow = r;
      }
    }
    // Emphasis never has the lettering bit, so the words already made
    // Emphasis read as the Background they were.
    if (addEmphasis != 0) {
      for (int32_t r = 1; r + 1 < height; ++r) {
        for (int32_t c = 1; c + 1 < width; ++c) {
          Pixel32* word = target + static_cast<std::size_t>(r) * stride + c;
          if (*word != Background) continue;
          Pixel32 around = 0;
          for (const Pixel32* row : {word - stride, word, word + stride}) around |= row[-1] | row[0] | row[1];
          if ((around & kLetteringBit) != 0) *word = Emphasis;
        }
      }
    }
  }

  if (autoCrop != 0) {
    if (box.left > 0) --box.left;
    if (box.firstRow > 0) --box.firstRow;
    if (box.right < lastColumnIndex) ++box.right;
    if (box.lastRow < lastRowIndex) ++box.lastRow;
  } else {
    box = CropBox{0, 0, lastColumnIndex, lastRowIndex};
  }
}

int32_t classifySweepVersions(const ClassifySweepVersion** versions) {
  *versions = kVersions;
  return runnableVersions();
}

void postProcess(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                 const ClassSettings& classes) {
  // The widest version this processor runs, chosen once.
  static const ClassifySweepFunction sweep = kVersions[runnableVersions() - 1].sweep;
  sweep(source, width, height, target, box, classes.addEmphasis ? 1 : 0, classes.autoCrop ? 1 : 0,
        classes.fontThreshold, classes.antialiasThreshold);
}
