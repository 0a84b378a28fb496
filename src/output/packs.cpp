#include "output/packs.h"

#include <cstring>

#include "output/byte_writer.h"
#include "output/write_error.h"

namespace {

constexpr int32_t kPaddingHeaderSize = 6;
constexpr uint8_t kSubpictureStream = 0x20;
constexpr int64_t kStampModulus = int64_t(1) << 33;

}  // namespace

void encodePresentationStamp(int64_t ticks, uint8_t* out) {
  // A program stream's clock counts modulo 2^33 and demuxers unwrap it, so a
  // subtitle beyond 26.5 hours keeps its place relative to its neighbours;
  // clamping would stack every later subtitle on one instant.
  const uint64_t p = ticks < 0 ? 0u : static_cast<uint64_t>(ticks % kStampModulus);
  out[0] = static_cast<uint8_t>(0x21 | (((p >> 30) & 0x07) << 1));
  out[1] = static_cast<uint8_t>((p >> 22) & 0xFF);
  out[2] = static_cast<uint8_t>((((p >> 15) & 0x7F) << 1) | 1);
  out[3] = static_cast<uint8_t>((p >> 7) & 0xFF);
  out[4] = static_cast<uint8_t>(((p & 0x7F) << 1) | 1);
}

int32_t formatPack(uint8_t* pack, const uint8_t* data, int32_t remaining, bool first, int64_t presentationTicks) {
  const int32_t headerSize = first ? kFirstPackHeaderSize : kLaterPackHeaderSize;
  const int32_t room = kPackSize - headerSize;

  // A pack that the unit does not fill ends with a padding packet; when the
  // room left would be under the padding packet's own six bytes, the pack
  // carries six bytes less and an empty padding packet, and the rest moves on.
  int32_t carried;
  int32_t padding;  // padding packet's data length, -1 for none
  if (remaining > room) {
    carried = room;
    padding = -1;
  } else if (remaining > room - kPaddingHeaderSize) {
    carried = room - kPaddingHeaderSize;
    padding = 0;
  } else {
    carried = remaining;
    padding = room - kPaddingHeaderSize - remaining;
  }

  uint8_t* p = pack;
  const uint8_t packStart[4] = {0x00, 0x00, 0x01, 0xBA};
  std::memcpy(p, packStart, 4);
  std::memset(p + 4, 0, 10);
  const uint8_t privateStream[4] = {0x00, 0x00, 0x01, 0xBD};
  std::memcpy(p + 14, privateStream, 4);
  putBig16(p + 18, headerSize + carried - 20);
  p[20] = 0x81;
  if (first) {
    p[21] = 0x80;
    p[22] = 0x05;
    encodePresentationStamp(presentationTicks, p + 23);
    p[28] = kSubpictureStream;
  } else {
    p[21] = 0x00;
    p[22] = 0x00;
    p[23] = kSubpictureStream;
  }
  p += headerSize;
  std::memcpy(p, data, static_cast<std::size_t>(carried));
  p += carried;
  if (padding >= 0) {
    const uint8_t paddingStart[4] = {0x00, 0x00, 0x01, 0xBE};
    std::memcpy(p, paddingStart, 4);
    putBig16(p + 4, padding);
    std::memset(p + kPaddingHeaderSize, 0xFF, static_cast<std::size_t>(padding));
  }
  return carried;
}

int32_t writeSubpicturePacks(const SubpictureUnit& unit, int64_t presentationTicks, std::FILE* stream,
                             int* writeError) {
  if (stream == nullptr || unit.bytes == nullptr || unit.size <= 0) return 0;
  uint8_t pack[kPackSize];
  int32_t written = 0;
  int32_t offset = 0;
  while (offset < unit.size) {
    offset += formatPack(pack, unit.bytes + offset, unit.size - offset, offset == 0, presentationTicks);
    if (std::fwrite(pack, 1, sizeof pack, stream) != sizeof pack) noteWriteError(writeError);
    written += kPackSize;
  }
  return written;
}
