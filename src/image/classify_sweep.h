// The versions of the classification sweep behind postProcess, for the tests
// that hold each one to the plain sweep and the benchmarks that time them.
#pragma once

#include <cstdint>

#include "image/pixels.h"

// Classifies `source` into `target` and sets `box` as postProcess does.
using ClassifySweepFunction = void (*)(const Pixel32* source, int32_t width, int32_t height, Pixel32* target,
                                       CropBox& box, int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold,
                                       int32_t antialiasThreshold);
struct ClassifySweepVersion {
  const char* name;
  ClassifySweepFunction sweep;
};

// Every version this processor runs: "plain" first, then "blocks" (a block
// of columns at a time, vectorised by the compiler for the baseline
// instruction set: SSE2 on x86-64, NEON on 64-bit ARM), then "avx2" (the
// same built for AVX2) on x86-64 where the processor has it. postProcess
// takes the last.
int32_t classifySweepVersions(const ClassifySweepVersion** versions);

// The rules read one pixel at a time: every word classified, then every
// Background word of an interior row that touches Font or Antialias made
// Emphasis, then the box. `target` may be `source`.
void classifySweepPlain(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                        int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold, int32_t antialiasThreshold);
