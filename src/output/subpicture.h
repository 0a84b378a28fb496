// DVD subpicture units and the 2048-byte program-stream packs that carry them
// in the .sub file.
#pragma once

#include <cstdint>
#include <cstdio>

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
// field it is clamped). On any status but Built, `unit` is left empty.
UnitStatus buildSubpictureUnit(const Pixel32* picture, int32_t width, int32_t height, int32_t left,
                               int32_t firstRow, int32_t right, int32_t lastRow, int64_t durationTicks,
                               SubpictureUnit& unit);

void releaseSubpictureUnit(SubpictureUnit& unit);

// Writes a built unit as packs, the first stamped with presentationTicks (the
// full 33 bits). Returns packs x 2048; writes nothing and returns 0 through a
// null stream.
int32_t writeSubpicturePacks(const SubpictureUnit& unit, int64_t presentationTicks, std::FILE* stream);

// Builds and writes in one step. Returns the bytes written, 0 when the unit
// cannot be stored or the stream is null.
int32_t writeSubpicture(const Pixel32* picture, int32_t width, int32_t height, int32_t left, int32_t firstRow,
                        int32_t right, int32_t lastRow, int64_t presentationTicks, int64_t durationTicks,
                        std::FILE* stream);
