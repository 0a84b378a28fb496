// Run-length coding of one line of a classified picture as DVD subpicture
// pixel data: 2-bit crumbs, most significant first, each line byte-aligned.
#pragma once

#include <cstdint>

#include "image/pixels.h"

// Codes `count` pixels (a count below 1 codes the pixel at `pixels` alone)
// and returns the bytes the line takes. `out` must hold maxLineBytes(count).
int32_t encodeSubpictureLine(uint8_t* out, const Pixel32* pixels, int32_t count);

// The most bytes a line of `count` pixels can take: ceil((n + 3) / 2), and
// never less than 2.
int32_t maxLineBytes(int32_t count);
