// Names of the output files: outputPath with a suffix appended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/instance.h"

// The suffixes of the filter's output files after outputPath: the VobSub
// index and stream, the frame list, and the bitmaps' "-N.bmp" ending.
constexpr const char* kIndexSuffix = ".idx";
constexpr const char* kSubSuffix = ".sub";
constexpr const char* kFrameListSuffix = ".sif";
constexpr const char* kBitmapSuffix = ".bmp";

// Room for the longest outputPath (1023 characters) and the longest suffix
// ("-" + 11 characters of signed decimal + ".bmp"), and the zero byte.
constexpr std::size_t kOutputNameSize = kOutputPathSize + 16;

// Writes outputPath + suffix into `name` (kOutputNameSize bytes). The path is
// read up to its zero byte or kOutputPathSize - 1 characters, whichever comes
// first, so the name always fits.
void formatOutputName(char (&name)[kOutputNameSize], const char* outputPath, const char* suffix);

// "%s-%d.bmp" from outputPath and the bitmap number.
void formatBitmapName(char (&name)[kOutputNameSize], const char* outputPath, int32_t number);
