// The vectorised keying rows, each in a translation unit of its own that is
// built only for the processors it runs on, with the instruction set it
// needs: keying_sse2.cpp on x86 (LUMIRE_X86_SSE2), keying_avx2.cpp on x86-64
// with -mavx2 (LUMIRE_X86_AVX2). Each gives keyRowPlain's result, with and
// without an output row. Only keying.cpp, which picks among them, and the
// rows themselves include this.
#pragma once

#include <cstdint>

#include "detect/keying.h"

#if defined(LUMIRE_X86_SSE2)
int32_t keyRowSse2(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                   const KeyParams& key);
#endif

#if defined(LUMIRE_X86_AVX2)
// Runs only where the processor has AVX2; the caller checks.
int32_t keyRowAvx2(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                   const KeyParams& key);
#endif

// Per channel byte the change count needs 0 or 1 for a rise of more than 60
// and for a fall of more than 60; byte counters hold up to 255 of them, so
// they are summed into the total every kKeyCounterSteps steps. The top byte
// is counted in its own counters and masked out when they are summed.
constexpr int32_t kKeyCounterSteps = 255;
