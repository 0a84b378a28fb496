// Uncompressed 24-bit Windows bitmaps of a packed frame, upright.
#pragma once

#include <cstdint>

#include "image/pixels.h"

// Writes `picture` (width x height packed words, row 0 the bottom line) as a
// 24-bit BMP named `fileName`, replacing any file of that name. Returns false
// when a size is negative or the file would not fit the header's 32-bit size
// field (no file is made then), when the file cannot be created, or when a
// write to it fails; `writeError`, when given and still 0, then takes the
// errno of the failure.
bool writeBitmap(const Pixel32* picture, int32_t width, int32_t height, const char* fileName,
                 int* writeError = nullptr);
