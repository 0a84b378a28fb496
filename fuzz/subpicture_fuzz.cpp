// Fuzzes the DVD subpicture writer: the run-length line encoder, the unit
// builder and the pack writer, on random classified pictures from 1 x 1 up
// with random boxes (inverted, partly or wholly outside the frame, extreme
// coordinates), presentation times and durations.
//
// Every line is decoded again by the DVD rules and must give back the
// classes of the picture; a unit is built exactly when its box can be
// stored; the packs are 2048 bytes each and carry the unit unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/pixels.h"
#include "image/post_process.h"
#include "output/line_encoder.h"
#include "output/packs.h"
#include "output/subpicture.h"
#include "support/subpicture_writer.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "subpicture_fuzz: %s\n", what);
    std::abort();
  }
}

// The most pixels a picture may have, so that one input stays fast.
constexpr int64_t kPixelBudget = 300000;

uint32_t be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Decodes one run-length coded line of `count` pixels from `bytes` (at most
// `available` bytes) into classes. Returns the bytes the line takes, or -1 if
// the line is malformed, runs past `available` or does not cover the count.
int64_t decodeLine(const uint8_t* bytes, int64_t available, int32_t count, std::vector<uint8_t>& classes) {
  classes.clear();
  int64_t nibble = 0;
  const auto next = [&]() -> int {
    if (nibble / 2 >= available) return -1;
    const uint8_t b = bytes[nibble / 2];
    const int v = nibble % 2 == 0 ? b >> 4 : b & 15;
    ++nibble;
    return v;
  };
  while (static_cast<int32_t>(classes.size()) < count) {
    int v = next();
    if (v < 0) return -1;
    for (int digits = 1; digits < 4 && v < (1 << (2 * digits)); ++digits) {
      const int n = next();
      if (n < 0) return -1;
      v = (v << 4) | n;
    }
    const int length = v >> 2;
    const uint8_t pixelClass = static_cast<uint8_t>(v & 3);
    const int32_t left = count - static_cast<int32_t>(classes.size());
    if (length == 0) {
      // End of line: the rest of the line is this class.
      classes.insert(classes.end(), static_cast<std::size_t>(left), pixelClass);
      break;
    }
    if (length > left) return -1;
    classes.insert(classes.end(), static_cast<std::size_t>(length), pixelClass);
  }
  return (nibble + 1) / 2;
}

// Decodes a line at `bytes` and compares it with `count` picture words.
int64_t checkLine(const uint8_t* bytes, int64_t available, const Pixel32* pixels, int32_t count) {
  std::vector<uint8_t> classes;
  const int64_t used = decodeLine(bytes, available, count, classes);
  check(used > 0, "a coded line decodes");
  check(used <= maxLineBytes(count), "a line takes no more than its bound");
  for (int32_t i = 0; i < count; ++i) check(classes[i] == classCode(pixels[i]), "a decoded pixel has its class");
  return used;
}

int32_t pickCoordinate(FuzzedDataProvider& in, int32_t size) {
  switch (in.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:
      return in.ConsumeIntegralInRange<int32_t>(0, size - 1);
    case 1:
      return in.ConsumeIntegralInRange<int32_t>(-2, size + 1);
    case 2: {
      static const int32_t kEdges[] = {INT32_MIN, INT32_MIN + 1, -1, 0, 4094, 4095, 4096, INT32_MAX - 1, INT32_MAX};
      return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kEdges / sizeof kEdges[0] - 1)];
    }
    case 3:
      return size - 1 - in.ConsumeIntegralInRange<int32_t>(-2, 2);
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

int64_t pickTicks(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<int64_t>(-2048, 1 << 20);
    case 1: {
      static const int64_t kEdges[] = {INT64_MIN,
                                       -1,
                                       0,
                                       1023,
                                       1024,
                                       int64_t{65535} * 1024 + 1023,
                                       int64_t{65536} * 1024,
                                       int64_t{INT32_MAX},
                                       int64_t{INT32_MAX} + 1,
                                       (int64_t{1} << 33) - 1,
                                       int64_t{1} << 33,
                                       INT64_MAX};
      return kEdges[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kEdges / sizeof kEdges[0] - 1)];
    }
    case 2:
      return in.ConsumeIntegralInRange<int64_t>(0, int64_t{1} << 40);
    default:
      return in.ConsumeIntegral<int64_t>();
  }
}

// The packs in `sub` (written for one unit) carry exactly the unit's bytes,
// the first one stamped with `ticks`.
void checkPacks(const uint8_t* sub, int64_t length, const SubpictureUnit& unit, int64_t ticks) {
  check(length > 0 && length % kPackSize == 0, "the packs fill whole 2048-byte blocks");
  std::vector<uint8_t> carried;
  for (int64_t at = 0; at < length; at += kPackSize) {
    const uint8_t* p = sub + at;
    const bool first = at == 0;
    static const uint8_t kPackStart[4] = {0, 0, 1, 0xBA};
    static const uint8_t kPrivate[4] = {0, 0, 1, 0xBD};
    static const uint8_t kZeros[10] = {};
    check(std::memcmp(p, kPackStart, 4) == 0 && std::memcmp(p + 4, kZeros, 10) == 0, "pack header");
    check(std::memcmp(p + 14, kPrivate, 4) == 0 && p[20] == 0x81, "private stream 1 packet");
    const int32_t header = first ? kFirstPackHeaderSize : kLaterPackHeaderSize;
    if (first) {
      check(p[21] == 0x80 && p[22] == 0x05 && p[28] == 0x20, "first pack carries the stamp");
      const uint8_t* s = p + 23;
      check((s[0] & 0xF1) == 0x21 && (s[2] & 1) && (s[4] & 1), "stamp marker bits");
      const int64_t stamp = (int64_t{(s[0] >> 1) & 7} << 30) | (int64_t{s[1]} << 22) | (int64_t{s[2] >> 1} << 15) |
                            (int64_t{s[3]} << 7) | (s[4] >> 1);
      const int64_t expected = ticks < 0 ? 0 : ticks % (int64_t{1} << 33);
      check(stamp == expected, "stamp holds the presentation time in 33 bits");
    } else {
      check(p[21] == 0 && p[22] == 0 && p[23] == 0x20, "later pack header");
    }
    const int32_t carriedHere = static_cast<int32_t>(be16(p + 18)) + 20 - header;
    check(carriedHere > 0 && header + carriedHere <= kPackSize, "packet length within the pack");
    carried.insert(carried.end(), p + header, p + header + carriedHere);
    const int32_t after = header + carriedHere;
    if (after < kPackSize) {
      check(kPackSize - after >= 6, "room for the padding packet's header");
      static const uint8_t kPadding[4] = {0, 0, 1, 0xBE};
      check(std::memcmp(p + after, kPadding, 4) == 0, "padding packet");
      const int32_t padding = static_cast<int32_t>(be16(p + after + 4));
      check(after + 6 + padding == kPackSize, "padding packet ends the pack");
      for (int32_t i = 0; i < padding; ++i) check(p[after + 6 + i] == 0xFF, "padding bytes");
      // A pack whose room would be under six bytes carries six bytes less
      // and an empty padding packet; a filled padding packet ends the unit.
      check(padding == 0 || at + kPackSize == length, "only the last pack of a unit has padding bytes");
    }
  }
  check(static_cast<int64_t>(carried.size()) == unit.size &&
            std::memcmp(carried.data(), unit.bytes, carried.size()) == 0,
        "the packs carry the unit unchanged");
}

// Both fields of a built unit decode to the box's rows, and the control area
// holds the display area and the clamped delay.
void checkUnit(const SubpictureUnit& unit, const Pixel32* picture, int32_t width, int32_t height, int32_t left,
               int32_t firstRow, int32_t right, int32_t lastRow, int64_t durationTicks) {
  const uint8_t* u = unit.bytes;
  const int64_t size = unit.size;
  check(size >= 34 && size <= 65535, "unit size fits 16 bits");
  check(be16(u) == size, "unit header holds the size");
  const int64_t control = be16(u + 2);
  check(control + 30 == size, "the control area is the last 30 bytes");
  const uint8_t* c = u + control;
  check(be16(c) == 0 && be16(c + 2) == control + 24 && be16(c + 26) == control + 24, "sequence links");
  static const uint8_t kShow[7] = {0x03, 0xCD, 0xEF, 0x04, 0xFF, 0xF0, 0x05};
  check(std::memcmp(c + 4, kShow, 7) == 0 && c[17] == 0x06 && c[22] == 0x01 && c[23] == 0xFF, "show commands");
  check(c[28] == 0x02 && c[29] == 0xFF, "stop commands");
  const int64_t xStart = (c[11] << 4) | (c[12] >> 4), xEnd = ((c[12] & 15) << 8) | c[13];
  const int64_t yStart = (c[14] << 4) | (c[15] >> 4), yEnd = ((c[15] & 15) << 8) | c[16];
  check(xStart == left && xEnd == right, "display area columns");
  check(yStart == int64_t(height) - 1 - lastRow && yEnd == int64_t(height) - 1 - firstRow, "display area lines");
  const int64_t delay = durationTicks < 0 ? 0 : (durationTicks / 1024 > 65535 ? 65535 : durationTicks / 1024);
  check(be16(c + 24) == delay, "delay is the duration in 1024-tick units, clamped");

  const int64_t topOffset = be16(c + 18), bottomOffset = be16(c + 20);
  check(topOffset == 4 && bottomOffset >= 4 && bottomOffset <= control, "field offsets");
  const int32_t count = right - left + 1 >= 1 ? right - left + 1 : 1;
  for (int pass = 0; pass < 2; ++pass) {
    int64_t pos = pass == 0 ? topOffset : bottomOffset;
    const int64_t end = pass == 0 ? bottomOffset : control;
    for (int64_t row = int64_t(lastRow) - pass; row >= firstRow; row -= 2) {
      pos += checkLine(u + pos, end - pos, picture + row * width + left, count);
    }
    check(pos == end, "a field ends where the next part begins");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);

  int32_t width, height;
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      width = in.ConsumeIntegralInRange<int32_t>(1, 16);
      height = in.ConsumeIntegralInRange<int32_t>(1, 16);
      break;
    case 1:
      width = in.ConsumeIntegralInRange<int32_t>(1, 160);
      height = in.ConsumeIntegralInRange<int32_t>(1, 160);
      break;
    case 2:
      width = in.ConsumeIntegralInRange<int32_t>(1, 5000);
      height = in.ConsumeIntegralInRange<int32_t>(1, static_cast<int32_t>(kPixelBudget / width));
      break;
    default:
      height = in.ConsumeIntegralInRange<int32_t>(1, 5000);
      width = in.ConsumeIntegralInRange<int32_t>(1, static_cast<int32_t>(kPixelBudget / height));
      break;
  }
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);

  // The picture: runs of random classes with random bits outside the class
  // bits, which the encoder must ignore. Its own block, so a read outside
  // the picture is caught.
  Pixel32* picture = static_cast<Pixel32*>(std::malloc(pixels * sizeof(Pixel32)));
  uint64_t seed = in.ConsumeIntegral<uint64_t>() | 1;
  const auto random = [&seed]() {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return static_cast<uint32_t>(seed >> 16);
  };
  static const uint32_t kRunScales[] = {1, 3, 17, 70, 300, 1000};
  const uint32_t runScale = kRunScales[in.ConsumeIntegralInRange<std::size_t>(0, 5)];
  const uint32_t classMask = in.ConsumeIntegralInRange<uint32_t>(0, 3);  // 0: one class, 3: all four
  for (std::size_t i = 0; i < pixels;) {
    const uint32_t run = 1 + random() % runScale;
    const Pixel32 pixelClass = (random() & classMask) << 6;
    for (uint32_t k = 0; k < run && i < pixels; ++k, ++i) picture[i] = (random() & ~Pixel32{0xC0}) | pixelClass;
  }

  // Some boxes come from classifying the picture as a keyed frame, as the
  // run callback does; the picture is then the classified one.
  int32_t left, firstRow, right, lastRow;
  if (in.ConsumeBool()) {
    Pixel32* classified = static_cast<Pixel32*>(std::malloc(pixels * sizeof(Pixel32)));
    ClassSettings classes{};
    classes.addEmphasis = in.ConsumeIntegral<int32_t>() != 0;
    classes.autoCrop = in.ConsumeIntegral<int32_t>() != 0;
    classes.fontThreshold = in.ConsumeIntegralInRange<int32_t>(-2, 257);
    classes.antialiasThreshold = in.ConsumeIntegralInRange<int32_t>(-2, 257);
    CropBox found{};
    postProcess(picture, width, height, classified, found, classes);
    left = found.left;
    firstRow = found.firstRow;
    right = found.right;
    lastRow = found.lastRow;
    std::free(picture);
    picture = classified;
    // Inside the frame, or inverted by one beyond it for a frame without font.
    check(left >= 0 && left < width && right >= 0 && right < width, "crop box columns inside the frame");
    check(firstRow >= 0 && firstRow < height && lastRow >= 0 && lastRow < height, "crop box rows inside the frame");
  } else {
    left = pickCoordinate(in, width);
    right = pickCoordinate(in, width);
    firstRow = pickCoordinate(in, height);
    lastRow = pickCoordinate(in, height);
  }
  const int64_t presentationTicks = pickTicks(in);
  const int64_t durationTicks = pickTicks(in);

  // Single lines, each in a block of exactly its bound.
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    const int32_t row = in.ConsumeIntegralInRange<int32_t>(0, height - 1);
    const int32_t column = in.ConsumeIntegralInRange<int32_t>(0, width - 1);
    const int32_t asked = in.ConsumeIntegralInRange<int32_t>(-1, width - column);
    const int32_t count = asked < 1 ? 1 : asked;
    uint8_t* line = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(maxLineBytes(asked))));
    const Pixel32* start = picture + static_cast<std::size_t>(row) * width + column;
    const int32_t bytes = encodeSubpictureLine(line, start, asked);
    check(bytes >= 2 && bytes <= maxLineBytes(asked), "line length within its bound");
    check(checkLine(line, bytes, start, count) == bytes, "the line decodes from exactly its bytes");
    std::free(line);
  }

  // What the unit builder must decide.
  const int64_t yStart = int64_t(height) - 1 - lastRow, yEnd = int64_t(height) - 1 - firstRow;
  const auto fits = [](int64_t v) { return v >= 0 && v <= 4095; };
  bool storable = fits(left) && fits(right) && fits(yStart) && fits(yEnd);
  const bool hasLines = lastRow >= firstRow;
  const int32_t count = storable && right - left + 1 >= 1 ? right - left + 1 : 1;
  if (storable && hasLines) {
    const int64_t lastColumn = int64_t(left) + count - 1;
    storable = firstRow >= 0 && lastColumn < width;
  }
  bool tooLarge = false;
  if (storable && hasLines) {
    int64_t unitSize = 34;
    uint8_t* line = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(maxLineBytes(count))));
    for (int64_t row = lastRow; row >= firstRow && unitSize <= 65535; --row)
      unitSize += encodeSubpictureLine(line, picture + row * width + left, count);
    std::free(line);
    tooLarge = unitSize > 65535;
  }

  SubpictureUnit unit{nullptr, 0};
  const UnitStatus status =
      buildSubpictureUnit(picture, width, height, CropBox{left, firstRow, right, lastRow}, durationTicks, unit);
  if (status == UnitStatus::NoMemory) {
    std::free(picture);
    return 0;
  }
  if (!storable) {
    check(status == UnitStatus::AreaOutOfRange, "a box that cannot be stored or read is refused");
  } else if (tooLarge) {
    check(status == UnitStatus::TooLarge, "a unit over 65535 bytes is refused");
  } else {
    check(status == UnitStatus::Built, "a storable box is built");
  }

  // The packs, into memory; the one-step writer must give the same bytes.
  static uint8_t packs[48 * kPackSize];
  static uint8_t oneStep[48 * kPackSize];
  std::FILE* stream = fmemopen(packs, sizeof packs, "wb");
  std::FILE* oneStepStream = fmemopen(oneStep, sizeof oneStep, "wb");
  check(stream != nullptr && oneStepStream != nullptr, "memory streams");
  const int32_t oneStepBytes = writeSubpicture(picture, width, height, CropBox{left, firstRow, right, lastRow},
                                               presentationTicks, durationTicks, oneStepStream);
  std::fflush(oneStepStream);
  const long oneStepLength = std::ftell(oneStepStream);
  if (status == UnitStatus::Built) {
    checkUnit(unit, picture, width, height, left, firstRow, right, lastRow, durationTicks);
    check(writeSubpicturePacks(unit, presentationTicks, nullptr) == 0, "nothing through a null stream");
    const int32_t written = writeSubpicturePacks(unit, presentationTicks, stream);
    std::fflush(stream);
    const long length = std::ftell(stream);
    check(written == length, "the writer returns the bytes it wrote");
    checkPacks(packs, length, unit, presentationTicks);
    check(oneStepBytes == written && oneStepLength == length && std::memcmp(packs, oneStep, length) == 0,
          "writing in one step gives the same bytes");
  } else {
    check(unit.bytes == nullptr && unit.size == 0, "a refused unit is left empty");
    check(oneStepBytes == 0 && oneStepLength == 0, "nothing is written for a refused unit");
  }
  std::fclose(stream);
  std::fclose(oneStepStream);
  releaseSubpictureUnit(unit);
  std::free(picture);
  return 0;
}
