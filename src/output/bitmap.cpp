#include "output/bitmap.h"

#include <cstddef>
#include <cstdio>

#include "output/byte_writer.h"
#include "output/write_error.h"

namespace {

constexpr uint32_t kHeadersSize = 14 + 40;  // file header and information header
constexpr uint32_t kPixelsPerMetre = 3780;  // 96 dots per inch

// Collects bytes and hands them to the stream in blocks, so a frame costs a
// few hundred writes instead of three per pixel.
struct ByteSink {
  std::FILE* stream;
  int* writeError;
  bool whole;
  std::size_t used;
  uint8_t bytes[4096];

  void flush() {
    if (used != 0 && std::fwrite(bytes, 1, used, stream) != used) {
      if (whole) noteWriteError(writeError);
      whole = false;
    }
    used = 0;
  }
  // Makes room for `count` bytes (at most the block size) and returns where
  // they go.
  uint8_t* reserve(std::size_t count) {
    if (used + count > sizeof bytes) flush();
    uint8_t* at = bytes + used;
    used += count;
    return at;
  }
};

}  // namespace

bool writeBitmap(const Pixel32* picture, int32_t width, int32_t height, const char* fileName, int* writeError) {
  if (fileName == nullptr || width < 0 || height < 0) {
    if (writeError != nullptr && *writeError == 0) *writeError = EINVAL;
    return false;
  }

  // Every stored row is 3 bytes a pixel and zero fill up to a multiple of 4.
  const uint64_t rowBytes = (static_cast<uint64_t>(width) * 3u + 3u) & ~static_cast<uint64_t>(3u);
  const uint32_t fill = static_cast<uint32_t>(rowBytes - static_cast<uint64_t>(width) * 3u);
  const uint64_t fileSize = kHeadersSize + static_cast<uint64_t>(height) * rowBytes;
  if (fileSize > UINT32_MAX || (picture == nullptr && fileSize > kHeadersSize)) {
    if (writeError != nullptr && *writeError == 0) *writeError = fileSize > UINT32_MAX ? EFBIG : EINVAL;
    return false;
  }

  std::FILE* stream = std::fopen(fileName, "wb");
  if (stream == nullptr) {
    noteWriteError(writeError);
    return false;
  }

  ByteSink sink;
  sink.stream = stream;
  sink.writeError = writeError;
  sink.whole = true;
  sink.used = 0;

  uint8_t* header = sink.reserve(kHeadersSize);
  header[0] = 'B';
  header[1] = 'M';
  putLittle32(header + 2, static_cast<uint32_t>(fileSize));
  putLittle16(header + 6, 0);
  putLittle16(header + 8, 0);
  putLittle32(header + 10, kHeadersSize);
  putLittle32(header + 14, 40);
  putLittle32(header + 18, static_cast<uint32_t>(width));
  // A positive height: rows bottom-up, the order of a packed frame.
  putLittle32(header + 22, static_cast<uint32_t>(height));
  putLittle16(header + 26, 1);
  putLittle16(header + 28, 24);
  putLittle32(header + 30, 0);
  putLittle32(header + 34, 0);
  putLittle32(header + 38, kPixelsPerMetre);
  putLittle32(header + 42, kPixelsPerMetre);
  putLittle32(header + 46, 0);
  putLittle32(header + 50, 0);

  for (int32_t row = 0; row < height; ++row) {
    const Pixel32* pixel = picture + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    for (int32_t column = 0; column < width; ++column) {
      const Pixel32 word = pixel[column];
      uint8_t* at = sink.reserve(3);
      at[0] = static_cast<uint8_t>(word);        // blue
      at[1] = static_cast<uint8_t>(word >> 8);   // green
      at[2] = static_cast<uint8_t>(word >> 16);  // red; the top byte stays behind
    }
    uint8_t* at = sink.reserve(fill);
    for (uint32_t i = 0; i < fill; ++i) at[i] = 0;
  }
  sink.flush();

  const bool closed = std::fclose(stream) == 0;
  if (!closed && sink.whole) noteWriteError(writeError);
  return sink.whole && closed;
}
