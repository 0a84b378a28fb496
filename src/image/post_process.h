// Reduction of a keyed picture to the four pixel classes, the emphasis ring
// around the lettering and the crop box of the subpicture.
#pragma once

#include <cstdint>

#include "image/pixels.h"

// How a keyed picture is reduced to the classes: the two thresholds on the
// keyed level, the emphasis ring on or off, the crop to the lettering on or
// off.
struct ClassSettings {
  int32_t fontThreshold;
  int32_t antialiasThreshold;
  bool addEmphasis;
  bool autoCrop;
};

// Classifies `source` (width x height packed words, read only) into `target`
// (the caller's buffer of the same size, every word overwritten) and sets the
// crop box. With addEmphasis set, Background pixels touching Font or Antialias
// become Emphasis; with autoCrop set the box is the Font pixels' bounding box
// grown by one where the frame allows, otherwise the whole frame. Allocates
// nothing. `target` may be `source` itself: the picture is then classified
// in place.
void postProcess(const Pixel32* source, int32_t width, int32_t height, Pixel32* target, CropBox& box,
                 const ClassSettings& classes);
