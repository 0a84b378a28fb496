// The block sweep built with -mavx2, only for x86-64; postProcess runs it
// where the processor has AVX2.

#include "image/sweep_blocks.h"

void classifySweepAvx2(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                       int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold, int32_t antialiasThreshold) {
  sweepBlocks(source, width, height, target, box, addEmphasis, autoCrop, fontThreshold, antialiasThreshold);
}
