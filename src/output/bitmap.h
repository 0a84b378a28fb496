// Uncompressed 24-bit Windows bitmaps of a packed frame, upright.
#pragma once

#include <cstdint>

#include "image/pixels.h"

// Writes `picture` (width x height packed words, row 0 the bottom line) as a
// 24-bit BMP named `fileName`, replacing any file of that name. Returns false
// when the file cannot be created or its size does not fit the header; then
// nothing is left of it.
bool writeBitmap(const Pixel32* picture, int32_t width, int32_t height, const char* fileName);
