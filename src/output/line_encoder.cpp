#include "output/line_encoder.h"

namespace {

// Collects codes most significant bit first and stores each byte as soon as
// it is complete. Every code is a whole number of crumbs, so a line ends on a
// byte boundary or four bits into a byte.
struct CodeWriter {
  uint8_t* out;
  int32_t bytePos;
  uint32_t pending;  // the low `bits` bits are not stored yet
  int32_t bits;

  void put(uint32_t code, int32_t length) {
    pending = (pending << length) | code;
    bits += length;
    while (bits >= 8) {
      bits -= 8;
      out[bytePos++] = static_cast<uint8_t>(pending >> bits);
    }
  }

  // A run of 1 to 255 pixels: its length in 1 to 4 crumbs behind 0 to 3 zero
  // crumbs, then the class. The leading zero crumbs are the code's high bits.
  void putRun(uint32_t length, uint32_t pixelClass) {
    const uint32_t code = (length << 2) | pixelClass;
    if (length < 4) {
      put(code, 4);
    } else if (length < 16) {
      put(code, 8);
    } else if (length < 64) {
      put(code, 12);
    } else {
      put(code, 16);
    }
  }

  // A run that does not end its line; beyond 255 pixels it goes as pieces of
  // 255 followed by the remainder.
  void putInnerRun(int32_t length, uint32_t pixelClass) {
    while (length > 255) {
      putRun(255, pixelClass);
      length -= 255;
    }
    putRun(static_cast<uint32_t>(length), pixelClass);
  }

  // Seven zero crumbs and the class: the rest of the line is this class.
  void putLineEnd(uint32_t pixelClass) { put(pixelClass, 16); }

  // Pads a half-filled last byte with four zero bits.
  int32_t finish() {
    if (bits > 0) out[bytePos++] = static_cast<uint8_t>(pending << (8 - bits));
    return bytePos;
  }
};

constexpr Pixel32 kClassBits = 0xC0;

}  // namespace

int32_t encodeSubpictureLine(uint8_t* out, const Pixel32* pixels, int32_t count) {
  CodeWriter writer{out, 0, 0, 0};
  if (count < 1) count = 1;

  int32_t runStart = 0;
  while (true) {
    const Pixel32 reference = pixels[runStart];
    int32_t next = runStart + 1;
    // Runs of background span most of a subtitle line; test four words at a
    // time before finishing word by word.
    while (next + 4 <= count &&
           (((pixels[next] ^ reference) | (pixels[next + 1] ^ reference) | (pixels[next + 2] ^ reference) |
             (pixels[next + 3] ^ reference)) &
            kClassBits) == 0) {
      next += 4;
    }
    while (next < count && ((pixels[next] ^ reference) & kClassBits) == 0) ++next;

    const uint32_t runClass = classCode(reference);
    if (next >= count) {
      writer.putLineEnd(runClass);
      return writer.finish();
    }
    writer.putInnerRun(next - runStart, runClass);
    runStart = next;
  }
}

int32_t maxLineBytes(int32_t count) {
  const int64_t pixels = count < 1 ? 1 : count;
  const int64_t bytes = (pixels + 3 + 1) / 2;
  return static_cast<int32_t>(bytes < 2 ? 2 : bytes);
}
