// The record through which a host of ours receives each subtitle the filter
// decided: its classified picture, crop box and timing.
//
// The filter's subtitle sink declares this record; until that header is part
// of the tree it is declared here with the same fields, and this body gives
// way to an include of the sink's header once it lands.
#pragma once

#include <cstdint>

#include "image/pixels.h"

#ifndef LUMIRE_DECIDED_SUBTITLE_DECLARED
#define LUMIRE_DECIDED_SUBTITLE_DECLARED
struct DecidedSubtitle {
  const Pixel32* picture;  // classified picture: packed frame, width x height words, row 0 the bottom line
  int32_t width, height;
  CropBox box;                     // inclusive, packed-frame terms (firstRow the lowest line)
  int32_t startFrame, endFrame;    // first and last frame on screen
  int32_t startTimeMs, endTimeMs;  // start; end = time of the frame that saw it gone
  bool stored;
};
#endif
