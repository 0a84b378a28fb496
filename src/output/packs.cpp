#include "output/packs.h"

#include <algorithm>
#include <cstring>

#include "output/byte_writer.h"
#include "output/write_error.h"

namespace {

constexpr int32_t kPaddingHeaderSize = 6;
constexpr uint8_t kSubpictureStream = 0x20;
constexpr int64_t kStampModulus = int64_t(1) << 33;
// The program mux rate of a DVD, 10.08 Mbit/s, in units of 50 bytes per
// second, and the 90 kHz ticks one pack takes at that rate (rounded up).
constexpr uint32_t kMuxRate = 25200;
constexpr int64_t kTicksPerPack = (int64_t(kPackSize) * 90000 + kMuxRate * 50 - 1) / (kMuxRate * 50);

// The ten bytes after a pack start code: '01', the system clock reference
// (33-bit base, 9-bit extension 0) with its marker bits, the mux rate with
// its two marker bits, five reserved bits and no stuffing.
void putPackClock(uint8_t* p, int64_t clockTicks) {
  const uint64_t c = clockTicks < 0 ? 0u : static_cast<uint64_t>(clockTicks % kStampModulus);
  p[0] = static_cast<uint8_t>(0x44 | (((c >> 30) & 0x07) << 3) | ((c >> 28) & 0x03));
  p[1] = static_cast<uint8_t>((c >> 20) & 0xFF);
  p[2] = static_cast<uint8_t>((((c >> 15) & 0x1F) << 3) | 0x04 | ((c >> 13) & 0x03));
  p[3] = static_cast<uint8_t>((c >> 5) & 0xFF);
  p[4] = static_cast<uint8_t>(((c & 0x1F) << 3) | 0x04);
  p[5] = 0x01;
  p[6] = static_cast<uint8_t>((kMuxRate >> 14) & 0xFF);
  p[7] = static_cast<uint8_t>((kMuxRate >> 6) & 0xFF);
  p[8] = static_cast<uint8_t>(((kMuxRate & 0x3F) << 2) | 0x03);
  p[9] = 0xF8;
}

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

int32_t formatPack(uint8_t* pack, const uint8_t* data, int32_t remaining, bool first, int64_t presentationTicks,
                   const int64_t* clockTicks) {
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
  if (clockTicks != nullptr) {
    putPackClock(p + 4, *clockTicks);
  } else {
    std::memset(p + 4, 0, 10);
  }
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

int32_t countPacks(const SubpictureUnit& unit) {
  uint8_t pack[kPackSize];
  int32_t packs = 0;
  for (int32_t offset = 0; offset < unit.size; ++packs)
    offset += formatPack(pack, unit.bytes + offset, unit.size - offset, offset == 0, 0);
  return packs;
}

int32_t writeSubpicturePacks(const SubpictureUnit& unit, int64_t presentationTicks, std::FILE* stream,
                             int* writeError, bool clocked) {
  if (stream == nullptr || unit.bytes == nullptr || unit.size <= 0) return 0;
  uint8_t pack[kPackSize];
  int32_t written = 0;
  int32_t offset = 0;
  // A clocked unit's packs arrive one after another at the mux rate, the
  // last one before its presentation time; near the start of the stream the
  // first ones all arrive at 0.
  int64_t ahead = clocked ? countPacks(unit) : 0;
  while (offset < unit.size) {
    // Compared before subtracting: a presentation time near either end of
    // the 64-bit range must not overflow.
    const int64_t lead = ahead * kTicksPerPack;
    const int64_t clock = presentationTicks > lead ? presentationTicks - lead : 0;
    if (ahead > 0) --ahead;
    offset += formatPack(pack, unit.bytes + offset, unit.size - offset, offset == 0, presentationTicks,
                         clocked ? &clock : nullptr);
    if (std::fwrite(pack, 1, sizeof pack, stream) != sizeof pack) noteWriteError(writeError);
    written += kPackSize;
  }
  return written;
}
