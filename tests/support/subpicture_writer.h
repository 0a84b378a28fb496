// Builds a subpicture unit and writes its packs in one step: the shortcut the
// tests, the fuzz target and the benchmark take; the run callback goes
// through the subtitle store instead.
#pragma once

#include <cstdint>
#include <cstdio>

#include "output/packs.h"
#include "output/subpicture.h"

// Returns the bytes written, 0 when the unit cannot be stored or the stream
// is null.
inline int32_t writeSubpicture(const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                               int64_t presentationTicks, int64_t durationTicks, std::FILE* stream) {
  if (stream == nullptr) return 0;
  SubpictureUnit unit{};
  if (buildSubpictureUnit(picture, width, height, box, durationTicks, unit) != UnitStatus::Built) return 0;
  const int32_t written = writeSubpicturePacks(unit, presentationTicks, stream);
  releaseSubpictureUnit(unit);
  return written;
}
