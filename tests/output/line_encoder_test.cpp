#include "output/line_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

const Pixel32 kClassColour[4] = {Background, Emphasis, Font, Antialias};

std::vector<Pixel32> pixelsOf(const std::vector<int>& classes) {
  std::vector<Pixel32> pixels;
  for (int k : classes) pixels.push_back(kClassColour[k]);
  return pixels;
}

// Appends `length` pixels of class k.
void addRun(std::vector<int>& classes, int length, int k) { classes.insert(classes.end(), length, k); }

std::vector<uint8_t> encode(const std::vector<Pixel32>& pixels, uint8_t fill = 0x00) {
  std::vector<uint8_t> out(static_cast<std::size_t>(maxLineBytes(static_cast<int32_t>(pixels.size()))) + 8, fill);
  const int32_t length = encodeSubpictureLine(out.data(), pixels.data(), static_cast<int32_t>(pixels.size()));
  EXPECT_GE(length, 2);
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char cell[4];
  for (uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02X ", b);
    text += cell;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// The DVD decoder's view of a line: runs of nibble-aligned codes, the end of
// line code filling the rest, then byte alignment.
std::vector<int> decodeLine(const std::vector<uint8_t>& bytes, std::size_t width, std::size_t& consumed) {
  std::size_t nibble = 0;
  bool overrun = false;
  auto next = [&]() -> uint32_t {
    const std::size_t byte = nibble / 2;
    if (byte >= bytes.size()) overrun = true;
    const uint32_t value = byte < bytes.size() ? bytes[byte] : 0;
    return (nibble++ % 2 == 0) ? (value >> 4) : (value & 0x0F);
  };
  std::vector<int> classes;
  while (classes.size() < width) {
    uint32_t code = next();
    // Each leading zero crumb announces a longer code.
    if (code < 0x4) {
      code = (code << 4) | next();
      if (code < 0x10) {
        code = (code << 4) | next();
        if (code < 0x40) code = (code << 4) | next();
      }
    }
    if (overrun) {
      ADD_FAILURE() << "line runs past its bytes";
      break;
    }
    const std::size_t length = code >> 2;
    const int k = static_cast<int>(code & 3);
    if (length == 0) {
      classes.insert(classes.end(), width - classes.size(), k);
    } else {
      classes.insert(classes.end(), length, k);
    }
  }
  consumed = (nibble + 1) / 2;
  return classes;
}

// A writer of single crumbs for the reference encoder below.
struct CrumbCursor {
  int32_t bytePos;   // byte being filled, from the line's first byte
  int32_t crumbPos;  // crumbs already in that byte, 0 to 3
};

// Writes one crumb (0 to 3) at the cursor and advances it. Bits below the
// crumb are cleared, so the buffer needs no clearing beforehand.
void putCrumb(uint32_t value, uint8_t* out, CrumbCursor& cursor) {
  const uint32_t shift = 2u * (3u - static_cast<uint32_t>(cursor.crumbPos));
  uint8_t& byte = out[cursor.bytePos];
  const uint32_t kept = byte & (0xFFu << (shift + 2)) & 0xFFu;
  byte = static_cast<uint8_t>(kept | ((value & 3u) << shift));
  if (cursor.crumbPos == 3) {
    ++cursor.bytePos;
    cursor.crumbPos = 0;
  } else {
    ++cursor.crumbPos;
  }
}

// The run codes written crumb by crumb through putCrumb, exactly as the
// coding scheme reads: the slow reference for the encoder's fast path.
int32_t referenceEncode(uint8_t* out, const Pixel32* pixels, int32_t count) {
  CrumbCursor cursor{0, 0};
  auto putRun = [&](uint32_t n, uint32_t k) {
    const int d = n < 4 ? 0 : n < 16 ? 1 : n < 64 ? 2 : 3;
    for (int i = 0; i < d; ++i) putCrumb(0, out, cursor);
    for (int i = d; i >= 0; --i) putCrumb((n >> (2 * i)) & 3, out, cursor);
    putCrumb(k, out, cursor);
  };
  if (count < 1) count = 1;
  uint32_t current = classCode(pixels[0]);
  uint32_t run = 1;
  for (int32_t i = 1; i < count; ++i) {
    const uint32_t k = classCode(pixels[i]);
    if (k == current) {
      ++run;
      continue;
    }
    while (run > 255) {
      putRun(255, current);
      run -= 255;
    }
    putRun(run, current);
    current = k;
    run = 1;
  }
  for (int i = 0; i < 7; ++i) putCrumb(0, out, cursor);
  putCrumb(current, out, cursor);
  return cursor.bytePos + (cursor.crumbPos != 0 ? 1 : 0);
}

struct LineCase {
  const char* name;
  std::vector<int> classes;
  const char* bytes;
};

std::vector<LineCase> goldenLines() {
  std::vector<LineCase> cases = {
      {"five_bg_two_font_one_aa_two_bg", {0, 0, 0, 0, 0, 2, 2, 3, 0, 0}, "14 A7 00 00"},
      {"bg_then_font", {0, 2}, "40 00 20"},
      {"one_emphasis_pixel", {1}, "00 01"},
      {"one_background_pixel", {0}, "00 00"},
      {"one_font_pixel", {2}, "00 02"},
      {"one_antialias_pixel", {3}, "00 03"},
  };
  LineCase long70{"twenty_bg_seventy_emphasis_one_font", {}, "05 00 11 90 00 20"};
  addRun(long70.classes, 20, 0);
  addRun(long70.classes, 70, 1);
  addRun(long70.classes, 1, 2);
  cases.push_back(long70);
  LineCase uniform{"720_background", {}, "00 00"};
  addRun(uniform.classes, 720, 0);
  cases.push_back(uniform);
  LineCase longLast{"font_then_300_emphasis_as_last_run", {2}, "60 00 10"};
  addRun(longLast.classes, 300, 1);
  cases.push_back(longLast);
  // A run of class 1 at each border of the code lengths, then one Font pixel
  // whose end-of-line code (00 02) closes the line.
  const struct {
    int length;
    const char* bytes;
  } borders[] = {
      {1, "50 00 20"},       {3, "D0 00 20"},  // 4-bit code
      {4, "11 00 02"},       {15, "3D 00 02"},  // 8-bit code
      {16, "04 10 00 20"},   {63, "0F D0 00 20"},  // 12-bit code
      {64, "01 01 00 02"},   {255, "03 FD 00 02"},  // 16-bit code
      {256, "03 FD 50 00 20"},  // 255, then a 1-pixel run
      {600, "03 FD 03 FD 01 69 00 02"},  // 255, 255, then 90
  };
  for (const auto& border : borders) {
    LineCase c{"", {}, border.bytes};
    addRun(c.classes, border.length, 1);
    addRun(c.classes, 1, 2);
    cases.push_back(c);
  }
  return cases;
}

TEST(LineEncoder, GoldenLines) {
  for (const LineCase& c : goldenLines()) {
    SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.classes.size()) + " pixels)");
    EXPECT_EQ(hex(encode(pixelsOf(c.classes))), c.bytes);
  }
}

TEST(LineEncoder, OldBufferContentDoesNotShowThrough) {
  for (const LineCase& c : goldenLines()) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixel32> pixels = pixelsOf(c.classes);
    EXPECT_EQ(encode(pixels, 0xFF), encode(pixels, 0x00));
  }
}

TEST(LineEncoder, CountBelowOneCodesTheFirstPixelAlone) {
  const std::vector<Pixel32> pixels = pixelsOf({3, 0, 1});
  for (int32_t count : {0, -1, -1000}) {
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(encodeSubpictureLine(out, pixels.data(), count), 2) << count;
    EXPECT_EQ(out[0], 0x00);
    EXPECT_EQ(out[1], 0x03);
    EXPECT_EQ(out[2], 0xEE) << "wrote past the line";
  }
}

TEST(LineEncoder, OnlyTheClassBitsOfAWordCount) {
  // Three different Font words and two different Background words.
  const std::vector<Pixel32> pixels = {0x00000080, 0xFFFFFFBF, 0x12345680, 0xFF00003F, 0x00FFFF00};
  EXPECT_EQ(hex(encode(pixels)), "E0 00 00");  // 3 of class 2, last run of class 0
}

TEST(LineEncoder, PutCrumbKeepsHigherBitsAndClearsLowerOnes) {
  const struct {
    int32_t crumbPos;
    uint32_t value;
    uint8_t before;
    uint8_t after;
  } cases[] = {
      {0, 0, 0xFF, 0x00}, {0, 2, 0xFF, 0x80}, {1, 1, 0xFF, 0xD0},
      {2, 3, 0x00, 0x0C}, {2, 0, 0xFF, 0xF0}, {3, 2, 0xFF, 0xFE},
  };
  for (const auto& c : cases) {
    uint8_t out[2] = {c.before, 0x5A};
    CrumbCursor cursor{0, c.crumbPos};
    putCrumb(c.value, out, cursor);
    EXPECT_EQ(out[0], c.after) << "crumbPos " << c.crumbPos << " value " << c.value;
    EXPECT_EQ(out[1], 0x5A);
    EXPECT_EQ(cursor.bytePos, c.crumbPos == 3 ? 1 : 0);
    EXPECT_EQ(cursor.crumbPos, (c.crumbPos + 1) % 4);
  }
}

TEST(LineEncoder, MaxLineBytes) {
  const struct {
    int32_t count;
    int32_t bytes;
  } cases[] = {{-5, 2}, {0, 2}, {1, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 4}, {720, 362}, {1920, 962}, {INT32_MAX, 1073741825}};
  for (const auto& c : cases) EXPECT_EQ(maxLineBytes(c.count), c.bytes) << c.count;
}

TEST(LineEncoder, AlternatingPixelsReachTheBound) {
  for (int n = 1; n <= 64; ++n) {
    std::vector<int> classes;
    for (int i = 0; i < n; ++i) classes.push_back(i % 2 == 0 ? 0 : 2);
    EXPECT_EQ(static_cast<int32_t>(encode(pixelsOf(classes)).size()), maxLineBytes(n)) << n;
  }
}

// Random lines of every run-length regime, with arbitrary bits beside the
// class bits: the encoder must agree with the crumb-by-crumb reference, stay
// within the bound, leave bytes past the line alone, and decode back.
TEST(LineEncoder, RandomLinesMatchReferenceAndDecode) {
  std::mt19937 random(20240501u);
  for (int trial = 0; trial < 3000; ++trial) {
    const int regime = trial % 4;
    const int maxRun = regime == 0 ? 3 : regime == 1 ? 20 : regime == 2 ? 300 : 1000;
    const std::size_t width = 1 + random() % (regime == 3 ? 4000 : 800);
    std::vector<Pixel32> pixels;
    std::vector<int> classes;
    while (pixels.size() < width) {
      const int k = static_cast<int>(random() % 4);
      const std::size_t run = std::min<std::size_t>(1 + random() % maxRun, width - pixels.size());
      for (std::size_t i = 0; i < run; ++i) {
        pixels.push_back((random() & ~Pixel32{0xC0}) | (static_cast<Pixel32>(k) << 6));
        classes.push_back(k);
      }
    }
    const int32_t count = static_cast<int32_t>(width);
    const std::size_t bound = static_cast<std::size_t>(maxLineBytes(count));
    std::vector<uint8_t> fast(bound + 4, 0xFF);
    std::vector<uint8_t> slow(bound + 4, 0x00);
    const int32_t fastLength = encodeSubpictureLine(fast.data(), pixels.data(), count);
    const int32_t slowLength = referenceEncode(slow.data(), pixels.data(), count);
    ASSERT_EQ(fastLength, slowLength) << "trial " << trial;
    ASSERT_LE(static_cast<std::size_t>(fastLength), bound);
    for (std::size_t i = static_cast<std::size_t>(fastLength); i < fast.size(); ++i) {
      ASSERT_EQ(fast[i], 0xFF) << "byte " << i << " past the line was written, trial " << trial;
    }
    fast.resize(static_cast<std::size_t>(fastLength));
    slow.resize(static_cast<std::size_t>(slowLength));
    ASSERT_EQ(fast, slow) << "trial " << trial;
    std::size_t consumed = 0;
    ASSERT_EQ(decodeLine(fast, width, consumed), classes) << "trial " << trial;
    ASSERT_EQ(consumed, fast.size()) << "trial " << trial;
  }
}

}  // namespace
