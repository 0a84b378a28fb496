/*
 * Checks, byte by byte, how a picture of four pixel classes and a crop box become a subpicture
 * unit, and how a unit is cut into 2048-byte packs. The build helper yields a unit's bytes,
 * writePacks sends bytes through a temporary file, and parsePacks takes the packs apart again so
 * that the reassembled bytes can be compared with the input. For random pictures a second writer,
 * which shares the line encoder, supplies the expected stream. Picture rows count upwards from the
 * bottom, so lastRow is the top line on screen and opens the top field.
 */
#include "output/subpicture.h"
#include "classified_picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "output/line_encoder.h"
#include "output/packs.h"
#include "support/subpicture_writer.h"

namespace {

// The index is the two-bit code a pixel gets in a coded line, so the order matters: tests use row
// % 4 both as the index here and as the expected code. Font at index 2, for example, ends the run
// of ten pixels 0010 1010 with the bits 10.
const Pixel32 kClassColour[4] = {Background, Emphasis, Font, Antialias};

// Fills `count` pixels of a row from `left` so that the line codes to exactly
// `bytes` bytes (2 or more): 2 x bytes - 3 pixels alternating Background and
// Font, the rest repeating the last of them.
void drawLineOfBytes(Picture& picture, int32_t row, int32_t left, int32_t count, int32_t bytes) {
  const int32_t alternating = 2 * bytes - 3;
  // A fatal assertion leaves only this helper, so the caller carries on with the row undrawn.
  ASSERT_LE(alternating, count);
  for (int32_t i = 0; i < count; ++i) {
    // The count of alternating pixels is odd, so the last phase is even and the rest of the line
    // is Background. It extends the last alternating pixel instead of starting a new run, which
    // would add bits.
    const int32_t phase = i < alternating ? i : alternating - 1;
    picture.at(row, left + i) = phase % 2 == 0 ? Background : Font;
  }
}

// Turns bytes into upper-case pairs with single spaces between them, so expected bytes can be
// written as text and a failed comparison shows both sides. The cell holds two digits, a space and
// the terminator.
std::string hex(const uint8_t* bytes, std::size_t size) {
  std::string text;
  char cell[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    text += cell;
  }
  // Calling pop_back on an empty string is undefined, hence the check for zero bytes of input.
  if (!text.empty()) text.pop_back();
  return text;
}

// A unit built and copied out, so every test releases it at once.
struct Built {
  UnitStatus status;
  // Stays empty unless status is Built.
  std::vector<uint8_t> bytes;
};

Built build(const Picture& picture, CropBox box, int64_t durationTicks = 0) {
  // Starts from a made-up address and size, so that a refusal which leaves the unit untouched
  // fails the checks below. That address must not reach the release call, which therefore runs
  // only after a Built status.
  SubpictureUnit unit{reinterpret_cast<uint8_t*>(1), 12345};
  const UnitStatus status = buildSubpictureUnit(picture.data(), picture.width, picture.height, box, durationTicks, unit);
  Built result{status, {}};
  if (status == UnitStatus::Built) {
    // These checks are EXPECT rather than ASSERT because gtest's fatal assertions cannot be used
    // in a function that returns a value.
    EXPECT_NE(unit.bytes, nullptr);
    result.bytes.assign(unit.bytes, unit.bytes + unit.size);
    releaseSubpictureUnit(unit);
    EXPECT_EQ(unit.bytes, nullptr);
  } else {
    EXPECT_EQ(unit.bytes, nullptr) << "a refused unit must be left empty";
    EXPECT_EQ(unit.size, 0);
  }
  return result;
}

// Reads a big-endian 16-bit number. Callers pass offsets that were themselves read from the unit,
// so at() is used: a wrong one throws instead of reading outside the vector.
int32_t big16(const std::vector<uint8_t>& bytes, std::size_t at) { return (bytes.at(at) << 8) | bytes.at(at + 1); }

std::vector<uint8_t> contentOf(std::FILE* file) {
  // The stream has just been written to, and C requires a flush or a repositioning before the same
  // stream is read.
  std::fflush(file);
  std::vector<uint8_t> content;
  std::rewind(file);
  // An int keeps EOF apart from the byte 0xFF, which fills the padding packets.
  int c;
  while ((c = std::fgetc(file)) != EOF) content.push_back(static_cast<uint8_t>(c));
  return content;
}

// Writes the unit without the clock argument and returns what landed in the file. The returned
// byte count is checked against the file size here, so callers need the optional result only for
// the number itself.
std::vector<uint8_t> writePacks(const std::vector<uint8_t>& unitBytes, int64_t pts, int32_t* result = nullptr) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  // The unit holds a pointer to writable bytes, so the const input is copied. The unit merely
  // borrows this vector and must not be given to releaseSubpictureUnit.
  std::vector<uint8_t> copy = unitBytes;
  const SubpictureUnit unit{copy.data(), static_cast<int32_t>(copy.size())};
  const int32_t written = writeSubpicturePacks(unit, pts, file);
  if (result != nullptr) *result = written;
  std::vector<uint8_t> content = contentOf(file);
  std::fclose(file);
  EXPECT_EQ(static_cast<std::size_t>(written), content.size());
  return content;
}

int64_t decodeStamp(const uint8_t* s) {
  // Joins 3 + 8 + 7 + 8 + 7 = 33 bits and drops the marker bits between them. For 21 00 05 BF 21
  // the parts are 2 << 15 = 65536, 191 << 7 = 24448 and 16, together 90000.
  return (int64_t((s[0] >> 1) & 7) << 30) | (int64_t(s[1]) << 22) | (int64_t(s[2] >> 1) << 15) |
         (int64_t(s[3]) << 7) | (s[4] >> 1);
}

// What a demultiplexer sees in one pack.
struct PackView {
  // The packet's length field as stored; it counts the bytes that follow offset 20 of the pack.
  int32_t pesLength;
  // Number of unit bytes in this pack.
  int32_t carried;
  int32_t padding;  // -1: no padding packet
};

// Parses a stream of packs, checking every fixed byte, and returns each
// pack's layout, the reassembled unit and the first pack's stamp.
std::vector<PackView> parsePacks(const std::vector<uint8_t>& stream, std::vector<uint8_t>& unit, int64_t& stamp) {
  std::vector<PackView> packs;
  unit.clear();
  // Stays -1 if the stream holds no whole pack.
  stamp = -1;
  EXPECT_EQ(stream.size() % kPackSize, 0u);
  for (std::size_t start = 0; start + kPackSize <= stream.size(); start += kPackSize) {
    const uint8_t* p = stream.data() + start;
    const bool first = start == 0;
    // Offset of the first unit byte. The first pack carries a 5-byte stamp at offset 23 that later
    // packs lack, hence 29 against 24; the byte just before the unit data is 0x20 in both.
    const std::size_t header = first ? 29 : 24;
    SCOPED_TRACE("pack at " + std::to_string(start));
    EXPECT_EQ(hex(p, 4), "00 00 01 BA");
    EXPECT_EQ(hex(p + 4, 10), "00 00 00 00 00 00 00 00 00 00");
    EXPECT_EQ(hex(p + 14, 4), "00 00 01 BD");
    const int32_t pesLength = (p[18] << 8) | p[19];
    EXPECT_EQ(p[20], 0x81);
    EXPECT_EQ(p[21], first ? 0x80 : 0x00);
    EXPECT_EQ(p[22], first ? 0x05 : 0x00);
    if (first) stamp = decodeStamp(p + 23);
    EXPECT_EQ(p[header - 1], 0x20);
    // The length also covers the header bytes from offset 20 on, 9 in the first pack and 4 in
    // later ones. A first pack with length 43 thus carries 43 + 20 - 29 = 34 unit bytes.
    const int32_t carried = pesLength + 20 - static_cast<int32_t>(header);
    PackView view{pesLength, carried, -1};
    // Must come before the insert below, which would otherwise copy from outside the pack. The
    // packs parsed so far are returned, so a caller that compares the count notices as well.
    if (carried < 1 || header + carried > kPackSize) {
      ADD_FAILURE() << "bad PES length " << pesLength;
      return packs;
    }
    unit.insert(unit.end(), p + header, p + header + carried);
    const std::size_t rest = kPackSize - header - carried;
    if (rest > 0) {
      // A padding packet needs 6 bytes for its start code and length, so a gap of 1 to 5 bytes
      // could not be filled by one.
      EXPECT_GE(rest, 6u);
      if (rest < 6) return packs;
      const uint8_t* pad = p + header + carried;
      EXPECT_EQ(hex(pad, 4), "00 00 01 BE");
      view.padding = (pad[4] << 8) | pad[5];
      EXPECT_EQ(static_cast<std::size_t>(view.padding), rest - 6);
      for (std::size_t i = 6; i < rest; ++i) EXPECT_EQ(pad[i], 0xFF);
    }
    packs.push_back(view);
  }
  return packs;
}

std::vector<uint8_t> randomBytes(std::size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// The sizes sit on both sides of each change in the split. The first pack has room for 2019 unit
// bytes, or 2013 beside an empty padding packet. From 2014 to 2019 bytes it carries 2013 and the
// rest moves on, even at 2019, which would have fitted exactly; from 2020 it is filled.
TEST(SubpicturePacks, LayoutAtTheLimits) {
  const struct {
    int32_t unitSize;
    std::vector<PackView> packs;
  } cases[] = {
      {34, {{43, 34, 1979}}},
      {614, {{623, 614, 1399}}},
      {2013, {{2022, 2013, 0}}},
      {2014, {{2022, 2013, 0}, {5, 1, 2017}}},
      {2016, {{2022, 2013, 0}, {7, 3, 2015}}},
      {2019, {{2022, 2013, 0}, {10, 6, 2012}}},
      {2020, {{2028, 2019, -1}, {5, 1, 2017}}},
      {3134, {{2028, 2019, -1}, {1119, 1115, 903}}},
      // Later packs: 2018 bytes fill one with an empty padding packet; from
      // 2019 to 2024 the last 1 to 6 bytes move on; above 2024 it is full.
      {2019 + 2018, {{2028, 2019, -1}, {2022, 2018, 0}}},
      {2019 + 2019, {{2028, 2019, -1}, {2022, 2018, 0}, {5, 1, 2017}}},
      {2019 + 2024, {{2028, 2019, -1}, {2022, 2018, 0}, {10, 6, 2012}}},
      {2019 + 2025, {{2028, 2019, -1}, {2028, 2024, -1}, {5, 1, 2017}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("S = " + std::to_string(c.unitSize));
    // Seeding with the size gives each case its own bytes, the same on every run. Random content
    // makes a lost, doubled or misplaced byte show up when the unit is put together again.
    const std::vector<uint8_t> unitBytes = randomBytes(static_cast<std::size_t>(c.unitSize), c.unitSize);
    int32_t result = 0;
    const std::vector<uint8_t> stream = writePacks(unitBytes, 0, &result);
    EXPECT_EQ(result, static_cast<int32_t>(c.packs.size()) * kPackSize);
    std::vector<uint8_t> reassembled;
    int64_t stamp = 0;
    const std::vector<PackView> packs = parsePacks(stream, reassembled, stamp);
    ASSERT_EQ(packs.size(), c.packs.size());
    for (std::size_t i = 0; i < packs.size(); ++i) {
      EXPECT_EQ(packs[i].pesLength, c.packs[i].pesLength) << "pack " << i;
      EXPECT_EQ(packs[i].carried, c.packs[i].carried) << "pack " << i;
      EXPECT_EQ(packs[i].padding, c.packs[i].padding) << "pack " << i;
    }
    EXPECT_EQ(reassembled, unitBytes);
  }
}

// Checks the encoder alone and then the same five bytes inside a written pack. Stamps keep 33
// bits, so 2^33 + 90000 is stored as 90000, while negative times are stored as 0 and do not wrap.
TEST(SubpicturePacks, PresentationStamps) {
  const int64_t sevenHours = int64_t(7) * 3600 * 90000;
  const struct {
    int64_t ticks;
    const char* bytes;
    int64_t stored;
  } cases[] = {
      {0, "21 00 01 00 01", 0},
      {90000, "21 00 05 BF 21", 90000},
      {sevenHours, "25 1C BB DE 01", sevenHours},  // bit 31 set
      {(int64_t(1) << 33) - 1, "2F FF FF FF FF", (int64_t(1) << 33) - 1},
      {(int64_t(1) << 33) + 90000, "21 00 05 BF 21", 90000},  // the clock wraps
      {-90000, "21 00 01 00 01", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    uint8_t stamp[5] = {};
    encodePresentationStamp(c.ticks, stamp);
    EXPECT_EQ(hex(stamp, 5), c.bytes);
    EXPECT_EQ(decodeStamp(stamp), c.stored);
    // 40 bytes fit in a single pack, so the stamp can be looked for at offset 23 of the stream.
    const std::vector<uint8_t> stream = writePacks(randomBytes(40, 1), c.ticks);
    ASSERT_EQ(stream.size(), static_cast<std::size_t>(kPackSize));
    EXPECT_EQ(hex(stream.data() + 23, 5), c.bytes);
  }
}

// A clocked pack header: '01', the system clock reference in 33 + 9 bits
// with its markers, the mux rate with its markers, no stuffing; read back
// field by field. The packs of a unit arrive in turn at the mux rate, 147
// ticks apart, the last before the presentation time (all at 0 where the
// time leaves no room); without the clock the header stays ten zero bytes.
int64_t decodeClock(const uint8_t* p) {
  // Collects the 33-bit part in pieces of 3, 2, 8, 5, 2, 8 and 5 bits, stepping over the marker
  // bits in bytes 0, 2 and 4. The 9-bit extension is left out; the test checks it as part of the
  // fixed bytes.
  return (int64_t(p[0] >> 3 & 0x07) << 30) | (int64_t(p[0] & 0x03) << 28) | (int64_t(p[1]) << 20) |
         (int64_t(p[2] >> 3) << 15) | (int64_t(p[2] & 0x03) << 13) | (int64_t(p[3]) << 5) | (p[4] >> 3);
}

// Writes each unit with and without the clock and compares the two pack by pack. At 25200 x 50 =
// 1,260,000 bytes/s a pack of 2048 bytes lasts 146.3 ticks of the 90 kHz clock, which is where the
// spacing of 147 comes from.
TEST(SubpicturePacks, ClockedPackHeaders) {
  const struct {
    int64_t ticks;
    int32_t unitBytes;
  } cases[] = {{90000, 40}, {int64_t(7) * 3600 * 90000, 5000}, {100, 3000}, {(int64_t(1) << 33) - 1, 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ticks);
    std::vector<uint8_t> bytes = randomBytes(c.unitBytes, 3);
    const SubpictureUnit unit{bytes.data(), c.unitBytes};
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int32_t written = writeSubpicturePacks(unit, c.ticks, file, nullptr, true);
    const std::vector<uint8_t> clocked = contentOf(file);
    std::fclose(file);
    ASSERT_EQ(static_cast<std::size_t>(written), clocked.size());
    const int32_t packs = written / kPackSize;
    ASSERT_EQ(packs, countPacks(unit));
    const std::vector<uint8_t> plain = writePacks(bytes, c.ticks);
    ASSERT_EQ(plain.size(), clocked.size());
    int64_t previous = -1;
    for (int32_t k = 0; k < packs; ++k) {
      const uint8_t* p = clocked.data() + static_cast<std::size_t>(k) * kPackSize;
      EXPECT_EQ(hex(p, 4), "00 00 01 BA");
      // The mask picks the two leading bits, which must be 01, and the marker in bit 2; the
      // remaining bits belong to the clock and vary.
      EXPECT_EQ(p[4] & 0xC4, 0x44);
      EXPECT_EQ(p[6] & 0x04, 0x04);
      EXPECT_EQ(p[8] & 0x04, 0x04);
      EXPECT_EQ(p[9], 0x01);  // extension 0 and its marker
      const uint32_t rate = (uint32_t(p[10]) << 14) | (uint32_t(p[11]) << 6) | (p[12] >> 2);
      EXPECT_EQ(rate, 25200u);  // 10.08 Mbit/s in units of 50 bytes/s
      EXPECT_EQ(p[12] & 0x03, 0x03);
      EXPECT_EQ(p[13], 0xF8);
      const int64_t clock = decodeClock(p + 4);
      EXPECT_GE(clock, previous);
      // Clocks must rise strictly only if there is room for the whole unit before the presentation
      // time. 3000 bytes make 2 packs and need 294 ticks, so at time 100 equal clocks are
      // accepted.
      if (c.ticks >= packs * 147) EXPECT_GT(clock, previous);
      EXPECT_LE(clock, c.ticks);
      previous = clock;
      // Everything after the pack header is as without the clock.
      const uint8_t* q = plain.data() + static_cast<std::size_t>(k) * kPackSize;
      EXPECT_EQ(hex(q + 4, 10), "00 00 00 00 00 00 00 00 00 00");
      EXPECT_EQ(std::vector<uint8_t>(p + 14, p + kPackSize), std::vector<uint8_t>(q + 14, q + kPackSize));
    }
  }
}

TEST(SubpicturePacks, NullStreamOrEmptyUnitWritesNothing) {
  std::vector<uint8_t> bytes = randomBytes(100, 2);
  const SubpictureUnit unit{bytes.data(), 100};
  EXPECT_EQ(writeSubpicturePacks(unit, 0, nullptr), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(writeSubpicturePacks(SubpictureUnit{nullptr, 0}, 0, file), 0);
  EXPECT_TRUE(contentOf(file).empty());
  std::fclose(file);

  // The picture and box are valid here, so the null stream alone accounts for the result 0.
  Picture picture(16, 16);
  EXPECT_EQ(writeSubpicture(picture.data(), 16, 16, CropBox{0, 0, 15, 15}, 0, 0, nullptr), 0);
}

// 720 x 480, box columns 100 to 619 and rows 40 to 99, lines drawn so that
// the top field takes 1600 bytes and the bottom field 1500.
Picture workedExample() {
  Picture picture(720, 480);
  int topLine = 0;
  // Starts at the top line and takes every second row: 10 lines of 54 bytes and 20 of 53 make
  // 1600. The loop below takes the 30 rows between them at 50 bytes each, 1500 in all.
  for (int32_t row = 99; row >= 41; row -= 2, ++topLine) drawLineOfBytes(picture, row, 100, 520, topLine < 10 ? 54 : 53);
  for (int32_t row = 98; row >= 40; row -= 2) drawLineOfBytes(picture, row, 100, 520, 50);
  return picture;
}

TEST(SubpictureUnit, WorkedExampleHeaderAndControlArea) {
  // The size is 4 header bytes + 1600 + 1500 + 30 control bytes = 3134, or 0C3E, and the control
  // area starts at 3104, or 0C20. In it the bottom field starts at 4 + 1600 = 0644, the y range is
  // 480 - 1 - 99 = 17C to 480 - 1 - 40 = 1B7, and the delay is 270000 / 1024 = 263, or 0107.
  const Built unit = build(workedExample(), CropBox{100, 40, 619, 99}, 270000);
  ASSERT_EQ(unit.status, UnitStatus::Built);
  ASSERT_EQ(unit.bytes.size(), 3134u);
  EXPECT_EQ(hex(unit.bytes.data(), 4), "0C 3E 0C 20");
  EXPECT_EQ(hex(unit.bytes.data() + 3104, 30),
            "00 00 0C 38 03 CD EF 04 FF F0 05 06 42 6B 17 C1 B7 06 00 04 06 44 01 FF 01 07 0C 38 02 FF");

  int32_t result = 0;
  std::vector<uint8_t> reassembled;
  int64_t stamp = 0;
  const std::vector<PackView> packs = parsePacks(writePacks(unit.bytes, 90000, &result), reassembled, stamp);
  EXPECT_EQ(result, 4096);
  ASSERT_EQ(packs.size(), 2u);
  EXPECT_EQ(packs[0].pesLength, 2028);
  EXPECT_EQ(packs[1].pesLength, 1119);
  EXPECT_EQ(packs[1].padding, 903);
  EXPECT_EQ(stamp, 90000);
  EXPECT_EQ(reassembled, unit.bytes);
}

// Each lettering colour shows its Font and Antialias pixels through its own
// pair of palette entries, and dark lettering its outline through white
// entry 1; everything else of the unit is the same byte for byte.
TEST(SubpictureUnit, TheColourCommandPicksTheLetteringsPaletteEntries) {
  struct Case {
    int32_t colourIndex;
    bool lightEdge;
    const char* colourCommand;  // the bytes after 03
  };
  // Index 0 gives the same bytes as a build without colour arguments, and so do the indices 6 and
  // -1, which have no entry of their own. The light edge changes only the second byte, from EF to
  // 1F.
  const Case cases[] = {{0, false, "CD EF"}, {1, false, "AB EF"}, {2, false, "89 EF"}, {5, false, "23 EF"},
                        {0, true, "CD 1F"},  {3, true, "67 1F"},  {6, false, "CD EF"}, {-1, false, "CD EF"}};
  const Built plain = build(workedExample(), CropBox{100, 40, 619, 99}, 270000);
  ASSERT_EQ(plain.status, UnitStatus::Built);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colourIndex);
    SubpictureUnit unit{nullptr, 0};
    // The temporary picture lives until the end of this full expression, so its data stays valid
    // during the call.
    ASSERT_EQ(buildSubpictureUnit(workedExample().data(), 720, 480, CropBox{100, 40, 619, 99}, 270000, unit,
                                  c.colourIndex, c.lightEdge),
              UnitStatus::Built);
    std::vector<uint8_t> bytes(unit.bytes, unit.bytes + unit.size);
    releaseSubpictureUnit(unit);
    ASSERT_EQ(bytes.size(), plain.bytes.size());
    EXPECT_EQ(hex(bytes.data() + 3108, 3), std::string("03 ") + c.colourCommand);
    // With the two colour bytes set back to the plain ones, a single comparison shows that no
    // other byte of the unit differs.
    bytes[3109] = plain.bytes[3109];
    bytes[3110] = plain.bytes[3110];
    EXPECT_EQ(bytes, plain.bytes);
  }
}

// The delay is the duration divided by 1024, rounded down and held within 0 to 65535. 65535 x 1024
// + 1023 still gives 65535 by division; one tick more would give 65536, which does not fit in 16
// bits.
TEST(SubpictureUnit, StopDelay) {
  const struct {
    int64_t duration;
    int32_t delay;
  } cases[] = {
      {0, 0},
      {1023, 0},
      {1024, 1},
      {270000, 263},
      {-1, 0},
      {INT64_MIN, 0},
      {int64_t(65535) * 1024 + 1023, 65535},
      {int64_t(65536) * 1024, 65535},
      {int64_t(800) * 90000, 65535},  // 800 s: the longest delay, about 745.6 s
      {INT64_MAX, 65535},
  };
  Picture picture(8, 8);
  for (const auto& c : cases) {
    const Built unit = build(picture, CropBox{0, 0, 7, 7}, c.duration);
    ASSERT_EQ(unit.status, UnitStatus::Built);
    // Bytes 2 and 3 of the unit hold the offset of the control area. The delay is read 24 bytes
    // into it, at the start of the second command sequence.
    const std::size_t control = static_cast<std::size_t>(big16(unit.bytes, 2));
    EXPECT_EQ(big16(unit.bytes, control + 24), c.delay) << c.duration;
  }
}

TEST(SubpictureUnit, BoxWithoutLetteringIsStoredInverted) {
  // The grown start box of a picture without Font pixels.
  const Built unit = build(Picture(720, 480), CropBox{718, 478, 1, 1}, 2048);
  ASSERT_EQ(unit.status, UnitStatus::Built);
  EXPECT_EQ(hex(unit.bytes.data(), unit.bytes.size()),
            "00 22 00 04 "
            "00 00 00 1C 03 CD EF 04 FF F0 05 2C E0 01 1D E0 01 06 00 04 00 04 01 FF 00 02 00 1C 02 FF");
  int32_t result = 0;
  std::vector<uint8_t> reassembled;
  int64_t stamp = 0;
  const std::vector<PackView> packs = parsePacks(writePacks(unit.bytes, 0, &result), reassembled, stamp);
  EXPECT_EQ(result, 2048);
  ASSERT_EQ(packs.size(), 1u);
  EXPECT_EQ(packs[0].padding, 1979);
}

TEST(SubpictureUnit, InvertedBoxOfAThreeRowFrameCodesOnePixel) {
  // 8 x 3 without lettering: the box is columns 6 to 1, rows 1 to 1, so one
  // top-field line holds the pixel at column 6 alone.
  Picture picture(8, 3);
  picture.at(1, 6) = Antialias;
  const Built unit = build(picture, CropBox{6, 1, 1, 1});
  ASSERT_EQ(unit.status, UnitStatus::Built);
  ASSERT_EQ(unit.bytes.size(), 36u);
  EXPECT_EQ(hex(unit.bytes.data(), 6), "00 24 00 06 00 03");
  EXPECT_EQ(big16(unit.bytes, 6 + 20), 6) << "empty bottom field starts at the control area";
}

TEST(SubpictureUnit, OneRowBox) {
  Picture picture(64, 32);
  for (int32_t c = 10; c < 20; ++c) picture.at(7, c) = Font;
  // The box spans 12 columns, one Background pixel on each side of the ten Font pixels. The 28
  // bits of the line are filled up to 4 bytes, so the unit has 34 + 4 = 38 bytes, or 26 in hex.
  const Built unit = build(picture, CropBox{9, 7, 20, 7});
  ASSERT_EQ(unit.status, UnitStatus::Built);
  // Background 1, Font 10, last run Background: 4 + 8 + 16 bits.
  EXPECT_EQ(hex(unit.bytes.data(), 8), "00 26 00 08 42 A0 00 00");
  const std::size_t control = 8;
  EXPECT_EQ(big16(unit.bytes, control + 20), 8) << "bottom field offset equals the control area's";
  // y start = y end = 32 - 1 - 7.
  EXPECT_EQ(hex(unit.bytes.data() + control + 11, 6), "00 90 14 01 80 18");
}

TEST(SubpictureUnit, NarrowFramesOutgrowTheirPixelCount) {
  // 1 and 2 pixels wide, 100 rows, full frame: the lines take more bytes
  // than the frame has pixels. The classes change from row to row so the
  // field order shows in the bytes.
  for (int32_t width : {1, 2}) {
    SCOPED_TRACE("width " + std::to_string(width));
    Picture picture(width, 100);
    for (int32_t row = 0; row < 100; ++row) {
      picture.at(row, 0) = kClassColour[row % 4];
      // The neighbour has the next class, so the two pixels differ in each row and cannot merge
      // into one run, which would shorten the line to 2 bytes.
      if (width == 2) picture.at(row, 1) = kClassColour[(row + 1) % 4];
    }
    const Built unit = build(picture, CropBox{0, 0, width - 1, 99});
    ASSERT_EQ(unit.status, UnitStatus::Built);
    const int32_t lineBytes = width == 1 ? 2 : 3;
    // The 34 bytes are the 4-byte header and the 30-byte control area.
    ASSERT_EQ(unit.bytes.size(), static_cast<std::size_t>(34 + 100 * lineBytes));
    // One pixel: the end-of-line code; two: a 1-pixel run and the end code.
    auto lineOfRow = [&](int32_t row) {
      const uint8_t a = static_cast<uint8_t>(row % 4), b = static_cast<uint8_t>((row + 1) % 4);
      return width == 1 ? std::vector<uint8_t>{0x00, a}
                        : std::vector<uint8_t>{static_cast<uint8_t>(0x40 | (a << 4)), 0x00, static_cast<uint8_t>(b << 4)};
    };
    auto lineAt = [&](int32_t offset) {
      return std::vector<uint8_t>(unit.bytes.begin() + offset, unit.bytes.begin() + offset + lineBytes);
    };
    const int32_t control = big16(unit.bytes, 2);
    // Bytes 20 and 21 of the control area hold the offset at which the bottom field starts.
    const int32_t bottom = big16(unit.bytes, static_cast<std::size_t>(control) + 20);
    EXPECT_EQ(bottom, 4 + 50 * lineBytes);
    EXPECT_EQ(control, bottom + 50 * lineBytes);
    // Top field rows 99, 97, ..., 1; bottom field rows 98, 96, ..., 0.
    for (int32_t i = 0; i < 50; ++i) {
      EXPECT_EQ(lineAt(4 + i * lineBytes), lineOfRow(99 - 2 * i)) << "top field line " << i;
      EXPECT_EQ(lineAt(bottom + i * lineBytes), lineOfRow(98 - 2 * i)) << "bottom field line " << i;
    }
    // Display area 0..width-1, 0..99.
    EXPECT_EQ(hex(unit.bytes.data() + control + 11, 6), width == 1 ? "00 00 00 00 00 63" : "00 00 01 00 00 63");
  }
}

TEST(SubpictureUnit, FullFrameDisplayArea) {
  const Built unit = build(Picture(720, 480), CropBox{0, 0, 719, 479});
  ASSERT_EQ(unit.status, UnitStatus::Built);
  const std::size_t control = static_cast<std::size_t>(big16(unit.bytes, 2));
  // A blank line is a single run to its end and takes 2 bytes, whatever its width.
  EXPECT_EQ(control, 4u + 480 * 2);
  EXPECT_EQ(hex(unit.bytes.data() + control + 11, 6), "00 02 CF 00 01 DF");
}

// Each end of the display area is stored in 12 bits, so 4095 is the largest column or line. Lines
// count from the top: with 4098 rows and lastRow 1, the y start is 4098 - 1 - 1 = 4096 and the box
// is refused. Inverted boxes are held to the same limit, and a refused box must leave the file
// empty.
TEST(SubpictureUnit, RefusedBoxes) {
  const struct {
    const char* name;
    int32_t width, height;
    CropBox box;
    UnitStatus status;
  } cases[] = {
      {"x end 4095", 4096, 1, {0, 0, 4095, 0}, UnitStatus::Built},
      {"x end 4096", 4097, 1, {0, 0, 4096, 0}, UnitStatus::AreaOutOfRange},
      {"x start 4096", 4100, 1, {4096, 0, 4099, 0}, UnitStatus::AreaOutOfRange},
      {"y end 4095", 1, 4096, {0, 0, 0, 4095}, UnitStatus::Built},
      {"y end 4096", 1, 4097, {0, 0, 0, 4096}, UnitStatus::AreaOutOfRange},
      {"y start 4096", 1, 4098, {0, 0, 0, 1}, UnitStatus::AreaOutOfRange},
      {"negative left", 16, 16, {-1, 0, 15, 15}, UnitStatus::AreaOutOfRange},
      {"top row above the frame", 16, 16, {0, 0, 15, 16}, UnitStatus::AreaOutOfRange},
      {"right beyond the frame", 16, 16, {0, 0, 16, 15}, UnitStatus::AreaOutOfRange},
      {"bottom row below the frame", 16, 16, {0, -1, 15, 15}, UnitStatus::AreaOutOfRange},
      {"inverted box within 4095", 4096, 8, {4094, 6, 1, 1}, UnitStatus::Built},
      {"inverted box with x start 4098", 4100, 8, {4098, 6, 1, 1}, UnitStatus::AreaOutOfRange},
      {"inverted box with y start 4098", 8, 4100, {6, 4098, 1, 1}, UnitStatus::AreaOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Picture picture(c.width, c.height);
    EXPECT_EQ(build(picture, c.box).status, c.status);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int32_t written = writeSubpicture(picture.data(), c.width, c.height, c.box, 0, 0, file);
    const std::size_t stored = contentOf(file).size();
    std::fclose(file);
    if (c.status == UnitStatus::Built) {
      EXPECT_GT(written, 0);
      EXPECT_EQ(written % kPackSize, 0);
    } else {
      EXPECT_EQ(written, 0);
    }
    EXPECT_EQ(stored, static_cast<std::size_t>(written));
  }
}

// 29 columns and one row per entry of `lineBytes`, from the top row down.
Picture pictureOfLines(const std::vector<int32_t>& lineBytes) {
  // 29 columns are just enough for lines of 16 bytes, since 2 x 16 - 3 = 29; a larger entry fails
  // the assertion in drawLineOfBytes.
  Picture picture(29, static_cast<int32_t>(lineBytes.size()));
  for (std::size_t i = 0; i < lineBytes.size(); ++i) {
    drawLineOfBytes(picture, picture.height - 1 - static_cast<int32_t>(i), 0, 29, lineBytes[i]);
  }
  return picture;
}

TEST(SubpictureUnit, LargestStorableUnit) {
  // 4093 lines of 16 bytes and one more give T + B = 65501 (S = 65535) or
  // 65502 (S = 65536).
  for (int32_t lastLine : {13, 14}) {
    // 4093 x 16 = 65488 bytes, and 13 more make 65501; with the 34 fixed bytes that is 65535, the
    // largest size two bytes can hold. The picture has 4094 rows, so its last line is 4093 and the
    // display area is still in range: only the size decides.
    std::vector<int32_t> lines(4093, 16);
    lines.push_back(lastLine);
    const Picture picture = pictureOfLines(lines);
    const CropBox box{0, 0, 28, picture.height - 1};
    const Built unit = build(picture, box);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int32_t written =
        writeSubpicture(picture.data(), picture.width, picture.height, CropBox{0, 0, 28, box.lastRow}, 0, 0, file);
    const std::size_t stored = contentOf(file).size();
    std::fclose(file);
    if (lastLine == 13) {
      ASSERT_EQ(unit.status, UnitStatus::Built);
      EXPECT_EQ(unit.bytes.size(), 65535u);
      EXPECT_EQ(big16(unit.bytes, 0), 65535);
      EXPECT_EQ(big16(unit.bytes, 2), 65505);
      // The first pack takes 2019 bytes, 31 more take 2024 each and the last one takes the
      // remaining 772.
      EXPECT_EQ(written, 33 * kPackSize);
    } else {
      EXPECT_EQ(unit.status, UnitStatus::TooLarge);
      EXPECT_EQ(written, 0);
    }
    EXPECT_EQ(stored, static_cast<std::size_t>(written));
  }
}

TEST(SubpictureUnit, BusyFullFrameIsTooLarge) {
  // Every pixel its own run: 480 lines of 362 bytes.
  Picture picture(720, 480);
  // 720 is a multiple of 4, so the rows are alike and neighbours always differ. A line takes 719 x
  // 4 + 16 = 2892 bits, rounded up to 362 bytes, and 480 of them far exceed 65535.
  for (std::size_t i = 0; i < picture.words.size(); ++i) picture.words[i] = kClassColour[i % 4];
  EXPECT_EQ(build(picture, CropBox{0, 0, 719, 479}).status, UnitStatus::TooLarge);
}

// The unit and packs written in one pass, as the original writer does: a
// buffer of width x height + 50 bytes (enough from 3 pixels wide), 32-bit
// presentation times.
std::vector<uint8_t> oneStepReference(const Picture& picture, CropBox box, int32_t pts, int32_t duration) {
  // A line of 3 single pixels takes 4 + 4 + 16 bits = 3 bytes and so fits its pixel count, whereas
  // 2 pixels also need 3 bytes. The extra 50 bytes hold the 34 of header and control area.
  std::vector<uint8_t> unit(static_cast<std::size_t>(picture.width) * picture.height + 50);
  const int32_t count = box.right - box.left + 1;
  int32_t t = 0;
  // The check is needed because division rounds towards zero: with lastRow one below firstRow, -1
  // / 2 is 0 and the loop would still code one line.
  if (box.lastRow >= box.firstRow) {
    for (int32_t i = 0; i <= (box.lastRow - box.firstRow) / 2; ++i) {
      const int32_t row = box.lastRow - 2 * i;
      t += encodeSubpictureLine(unit.data() + 4 + t, picture.data() + row * picture.width + box.left, count);
    }
  }
  int32_t b = 0;
  // For a box of one row the difference below is -1, which halves to 0, so without this check the
  // row under the box would be coded as a bottom field.
  if (box.lastRow - 1 >= box.firstRow) {
    for (int32_t i = 0; i <= (box.lastRow - 1 - box.firstRow) / 2; ++i) {
      const int32_t row = box.lastRow - 1 - 2 * i;
      b += encodeSubpictureLine(unit.data() + 4 + t + b, picture.data() + row * picture.width + box.left, count);
    }
  }
  // Offset of the control area. k + 24 is its second command sequence, which the first points to
  // and which points to itself.
  const int32_t k = 4 + t + b;
  const int32_t s = k + 30;
  const int32_t xs = box.left, xe = box.right, ys = picture.height - 1 - box.lastRow,
                ye = picture.height - 1 - box.firstRow;
  // Not limited to 65535, so callers must keep the duration below 65536 x 1024 ticks.
  const int32_t delay = duration / 1024;
  const uint8_t header[4] = {uint8_t(s >> 8), uint8_t(s), uint8_t(k >> 8), uint8_t(k)};
  const uint8_t control[30] = {0, 0, uint8_t((k + 24) >> 8), uint8_t(k + 24), 0x03, 0xCD, 0xEF, 0x04, 0xFF, 0xF0, 0x05,
                               uint8_t(xs >> 4), uint8_t((xs << 4) | (xe >> 8)), uint8_t(xe), uint8_t(ys >> 4),
                               uint8_t((ys << 4) | (ye >> 8)), uint8_t(ye), 0x06, 0x00, 0x04, uint8_t((4 + t) >> 8),
                               uint8_t(4 + t), 0x01, 0xFF, uint8_t(delay >> 8), uint8_t(delay),
                               uint8_t((k + 24) >> 8), uint8_t(k + 24), 0x02, 0xFF};
  std::copy(header, header + 4, unit.begin());
  std::copy(control, control + 30, unit.begin() + k);

  std::vector<uint8_t> out;
  int32_t r = s;
  int32_t offset = 0;
  while (r > 0) {
    const int32_t a = offset == 0 ? 29 : 24;
    int32_t d, l = -1;
    // The order of the tests matters. A remainder larger than the room fills the pack; one that
    // leaves fewer than 6 bytes free is cut to make room for an empty padding packet; a smaller
    // one ends here with padding. l stays -1 when the pack has no padding packet.
    if (r > 2048 - a) {
      d = 2048 - a;
    } else if (r > 2042 - a) {
      d = 2042 - a;
      l = 0;
    } else {
      d = r;
      l = 2042 - a - r;
    }
    const int32_t pesLength = a + d - 20;
    const uint8_t fixed[23] = {0, 0, 1, 0xBA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xBD,
                               uint8_t(pesLength >> 8), uint8_t(pesLength), 0x81, uint8_t(offset == 0 ? 0x80 : 0),
                               uint8_t(offset == 0 ? 5 : 0)};
    out.insert(out.end(), fixed, fixed + 23);
    if (offset == 0) {
      const uint8_t stamp[5] = {uint8_t(0x21 | ((pts >> 29) & 0x0E)), uint8_t(pts >> 22), uint8_t((pts >> 14) | 1),
                                uint8_t(pts >> 7), uint8_t((pts << 1) | 1)};
      out.insert(out.end(), stamp, stamp + 5);
    }
    out.push_back(0x20);
    out.insert(out.end(), unit.begin() + offset, unit.begin() + offset + d);
    if (l >= 0) {
      const uint8_t pad[6] = {0, 0, 1, 0xBE, uint8_t(l >> 8), uint8_t(l)};
      out.insert(out.end(), pad, pad + 6);
      out.insert(out.end(), static_cast<std::size_t>(l), 0xFF);
    }
    offset += d;
    r -= d;
  }
  return out;
}

// Compares the packs of writeSubpicture with the reference for 300 random pictures. The fixed seed
// makes a failing trial number repeatable.
TEST(SubpictureUnit, SameBytesAsTheOneStepWriter) {
  std::mt19937 random(7u);
  for (int trial = 0; trial < 300; ++trial) {
    // Widths start at 3 because the reference's buffer is too small for narrower frames. At the
    // upper end, 302 x 150, a line takes at most 153 bytes and the fields 22950, so no picture is
    // refused for its size.
    const int32_t width = 3 + static_cast<int32_t>(random() % 300);
    const int32_t height = 1 + static_cast<int32_t>(random() % 150);
    Picture picture(width, height);
    // Runs of random classes and lengths, some long, some single pixels.
    const uint32_t maxRun = 1 + random() % 400;
    std::size_t i = 0;
    while (i < picture.words.size()) {
      const Pixel32 colour = kClassColour[random() % 4];
      // Runs pass over row ends, and two in a row may draw the same colour and so merge.
      for (uint32_t n = 1 + random() % maxRun; n > 0 && i < picture.words.size(); --n) picture.words[i++] = colour;
    }
    CropBox box;
    if (trial % 10 == 0) {
      box = CropBox{width - 2, height - 2, 1, height >= 2 ? 1 : 0};  // no lettering, grown
      // With a single row, height - 2 would be -1, outside the frame.
      if (height < 2) box.firstRow = 0;
    } else {
      box.left = static_cast<int32_t>(random() % width);
      // The remainder is taken over the columns still to the right, so the box stays inside the
      // frame and is never inverted; the rows below work the same way.
      box.right = box.left + static_cast<int32_t>(random() % (width - box.left));
      box.firstRow = static_cast<int32_t>(random() % height);
      box.lastRow = box.firstRow + static_cast<int32_t>(random() % (height - box.firstRow));
    }
    // Keeps 31 bits, so the time is never negative and never reaches the 33-bit wrap, neither of
    // which the reference handles.
    const int32_t pts = static_cast<int32_t>(random() & 0x7FFFFFFF);
    // At most 59999999 / 1024 = 58593, so the delay stays under the limit that the reference does
    // not apply.
    const int32_t duration = static_cast<int32_t>(random() % 60000000);

    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int32_t written =
        writeSubpicture(picture.data(), width, height, box, pts, duration, file);
    const std::vector<uint8_t> stored = contentOf(file);
    std::fclose(file);
    const std::vector<uint8_t> expected = oneStepReference(picture, box, pts, duration);
    ASSERT_EQ(static_cast<std::size_t>(written), expected.size()) << "trial " << trial;
    ASSERT_EQ(stored, expected) << "trial " << trial << ", " << width << " x " << height << ", box " << box.left
                                << ".." << box.right << ", rows " << box.firstRow << ".." << box.lastRow;
  }
}

}  // namespace
