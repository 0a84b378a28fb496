// DVD subpicture units: the coded lines of a classified picture's crop box
// and the control area. output/packs.h carries them into the .sub file.
#pragma once

#include <cstdint>

#include "image/pixels.h"

constexpr int32_t kPackSize = 2048;

enum class UnitStatus : int32_t {
  Built = 0,
  TooLarge,        // size or an offset does not fit its 16-bit field
  AreaOutOfRange,  // a display-area coordinate does not fit 12 bits
  NoMemory,
};

// One assembled subpicture unit, ready to be packed. `bytes` is owned by the
// unit and released by releaseSubpictureUnit.
struct SubpictureUnit {
  uint8_t* bytes;
  int32_t size;
};

// Builds the unit for the box of a classified picture: the top and bottom
// fields' lines and the control area, whose second sequence stops the display
// after `durationTicks` (90 kHz; negative counts as 0, beyond the 16-bit delay
// field it is clamped). `colourIndex` picks the palette entries of the
// lettering: 0 shows Font and Antialias as entries 13 and 12, colour n as
// entries 13 - 2n and 12 - 2n (up to kLetteringColours - 1; see
// index_file.h); with `lightEdge` (dark lettering) Emphasis shows as entry
// 1, white, not 14. On any status but Built, `unit` is left empty.
constexpr int32_t kLetteringColours = 6;
UnitStatus buildSubpictureUnit(const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                               int64_t durationTicks, SubpictureUnit& unit, int32_t colourIndex = 0,
                               bool lightEdge = false);

void releaseSubpictureUnit(SubpictureUnit& unit);

// Sets the delay of the sequence that hides the picture of a unit made by
// buildSubpictureUnit (`size` bytes, as read back from a .sub) to what
// `durationTicks` gives there. Returns false, changing nothing, for bytes
// that are no such unit.
bool setSubpictureDuration(uint8_t* bytes, int32_t size, int64_t durationTicks);
