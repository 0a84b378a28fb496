#include "output/subpicture.h"

#include <cstdlib>

#include "output/byte_writer.h"
#include "output/line_encoder.h"

namespace {

constexpr int64_t kUnitHeaderSize = 4;
constexpr int64_t kControlAreaSize = 30;
// The unit size, the control-sequence offsets and the bottom field's offset
// are 16-bit fields; every offset is below the size, so the size alone
// decides whether a unit can be stored.
constexpr int64_t kLargestUnit = 65535;
constexpr int64_t kLargestCoordinate = 4095;  // 12-bit display-area fields
constexpr int64_t kLargestDelay = 65535;

bool fitsArea(int64_t coordinate) { return coordinate >= 0 && coordinate <= kLargestCoordinate; }

// Lines of one field: rows fromRow, fromRow - 2, ... not below firstRow.
int64_t fieldLines(int64_t fromRow, int64_t firstRow) {
  return fromRow >= firstRow ? (fromRow - firstRow) / 2 + 1 : 0;
}

// Codes the lines of one field at `pos`. Returns false, leaving the rest
// uncoded, as soon as the unit can no longer fit its 16-bit size field.
bool codeField(uint8_t* bytes, int64_t& pos, const Pixel32* picture, int64_t width, int64_t fromRow,
               int64_t firstRow, int64_t left, int32_t count) {
  for (int64_t row = fromRow; row >= firstRow; row -= 2) {
    if (pos + kControlAreaSize > kLargestUnit) return false;
    pos += encodeSubpictureLine(bytes + pos, picture + row * width + left, count);
  }
  return true;
}

// Start delay of the sequence that hides the picture, in units of 1024
// ticks of the 90 kHz clock.
int64_t stopDelay(int64_t durationTicks) {
  if (durationTicks < 0) return 0;
  const int64_t delay = durationTicks / 1024;
  return delay > kLargestDelay ? kLargestDelay : delay;
}

void putControlArea(uint8_t* c, int64_t controlOffset, int64_t bottomFieldOffset, int64_t xStart, int64_t xEnd,
                    int64_t yStart, int64_t yEnd, int64_t delay, int32_t colourIndex, bool lightEdge) {
  const int64_t lastSequence = controlOffset + 24;
  // Show: at the presentation time, with the palette entries and contrast
  // that make Antialias grey, Font white, Emphasis black and Background
  // transparent, over the display area, from both fields.
  c[0] = 0x00;
  c[1] = 0x00;
  putBig16(c + 2, lastSequence);
  c[4] = 0x03;
  // Antialias and Font: entries 12 and 13, or the pair of another lettering
  // colour further down the palette.
  c[5] = static_cast<uint8_t>(((12 - 2 * colourIndex) << 4) | (13 - 2 * colourIndex));
  c[6] = lightEdge ? 0x1F : 0xEF;
  c[7] = 0x04;
  c[8] = 0xFF;
  c[9] = 0xF0;
  c[10] = 0x05;
  c[11] = static_cast<uint8_t>((xStart >> 4) & 0xFF);
  c[12] = static_cast<uint8_t>(((xStart & 0x0F) << 4) | ((xEnd >> 8) & 0x0F));
  c[13] = static_cast<uint8_t>(xEnd & 0xFF);
  c[14] = static_cast<uint8_t>((yStart >> 4) & 0xFF);
  c[15] = static_cast<uint8_t>(((yStart & 0x0F) << 4) | ((yEnd >> 8) & 0x0F));
  c[16] = static_cast<uint8_t>(yEnd & 0xFF);
  c[17] = 0x06;
  putBig16(c + 18, kUnitHeaderSize);
  putBig16(c + 20, bottomFieldOffset);
  c[22] = 0x01;
  c[23] = 0xFF;
  // Hide: after the delay; pointing at itself marks it as the last sequence.
  putBig16(c + 24, delay);
  putBig16(c + 26, lastSequence);
  c[28] = 0x02;
  c[29] = 0xFF;
}

}  // namespace

UnitStatus buildSubpictureUnit(const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                               int64_t durationTicks, SubpictureUnit& unit, int32_t colourIndex, bool lightEdge) {
  if (colourIndex < 0 || colourIndex >= kLetteringColours) colourIndex = 0;
  const int32_t left = box.left, firstRow = box.firstRow, right = box.right, lastRow = box.lastRow;
  unit.bytes = nullptr;
  unit.size = 0;

  // The display area counts picture lines from the top. An inverted box (no
  // lettering found) is stored as it is, its starts beyond its ends, as long
  // as each coordinate fits.
  const int64_t xStart = left;
  const int64_t xEnd = right;
  const int64_t yStart = int64_t(height) - 1 - lastRow;
  const int64_t yEnd = int64_t(height) - 1 - firstRow;
  if (!fitsArea(xStart) || !fitsArea(xEnd) || !fitsArea(yStart) || !fitsArea(yEnd)) {
    return UnitStatus::AreaOutOfRange;
  }

  const int64_t topLines = fieldLines(lastRow, firstRow);
  const int64_t bottomLines = fieldLines(int64_t(lastRow) - 1, firstRow);
  // A line of the inverted box codes the single pixel at `left`.
  const int32_t count = right - left + 1;
  if (topLines > 0) {
    const int64_t lastColumn = count >= 1 ? right : left;
    // yStart >= 0 already keeps lastRow inside the picture.
    if (picture == nullptr || firstRow < 0 || lastColumn >= width) return UnitStatus::AreaOutOfRange;
  }

  // Room for the longest lines the box can give, but never more than the
  // largest storable unit plus the line that crosses that limit.
  const int64_t lineBound = maxLineBytes(count);
  int64_t capacity = kUnitHeaderSize + kControlAreaSize + (topLines + bottomLines) * lineBound;
  if (capacity > kLargestUnit + lineBound) capacity = kLargestUnit + lineBound;
  uint8_t* bytes = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(capacity)));
  if (bytes == nullptr) return UnitStatus::NoMemory;

  int64_t pos = kUnitHeaderSize;
  bool fits = codeField(bytes, pos, picture, width, lastRow, firstRow, left, count);
  const int64_t bottomFieldOffset = pos;
  if (fits) fits = codeField(bytes, pos, picture, width, int64_t(lastRow) - 1, firstRow, left, count);
  const int64_t controlOffset = pos;
  const int64_t size = controlOffset + kControlAreaSize;
  if (!fits || size > kLargestUnit) {
    std::free(bytes);
    return UnitStatus::TooLarge;
  }

  putBig16(bytes, size);
  putBig16(bytes + 2, controlOffset);
  putControlArea(bytes + controlOffset, controlOffset, bottomFieldOffset, xStart, xEnd, yStart, yEnd,
                 stopDelay(durationTicks), colourIndex, lightEdge);
  unit.bytes = bytes;
  unit.size = static_cast<int32_t>(size);
  return UnitStatus::Built;
}

void releaseSubpictureUnit(SubpictureUnit& unit) {
  std::free(unit.bytes);
  unit.bytes = nullptr;
  unit.size = 0;
}

bool setSubpictureDuration(uint8_t* bytes, int32_t size, int64_t durationTicks) {
  if (bytes == nullptr || size < kUnitHeaderSize + kControlAreaSize) return false;
  const int64_t controlOffset = (int64_t(bytes[2]) << 8) | bytes[3];
  const int64_t lastSequence = controlOffset + 24;
  if (((int64_t(bytes[0]) << 8) | bytes[1]) != size || controlOffset + kControlAreaSize != size) return false;
  uint8_t* c = bytes + controlOffset;
  if (((int64_t(c[2]) << 8) | c[3]) != lastSequence || ((int64_t(c[26]) << 8) | c[27]) != lastSequence ||
      c[28] != 0x02 || c[29] != 0xFF)
    return false;
  putBig16(c + 24, stopDelay(durationTicks));
  return true;
}
