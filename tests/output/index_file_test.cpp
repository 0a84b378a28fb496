/*
 * Pins down the bytes of a subtitle index: a fixed header with its palette, then one timestamp
 * line per subtitle. The header is written to a CapturedStream, read back and, in the golden
 * tests, compared with kHeader720x576 joined by crlfLines, after replacing just the lines that the
 * arguments should change. The timestamp cases form one shared table, run through the formatter
 * alone and then through the writer behind a header, so both must give the same text for every
 * row.
 */
#include "output/index_file.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Everything a stream received, read back from a temporary file.
class CapturedStream {
 public:
  // std::tmpfile returns null when it fails, so tests check get() before they write; bytes() needs
  // an open stream.
  CapturedStream() : file_(std::tmpfile()) {}
  ~CapturedStream() {
    if (file_ != nullptr) std::fclose(file_);
  }
  std::FILE* get() { return file_; }
  // Reads from the start up to the current position, which is the end while the stream has only
  // been appended to. C requires a flush or seek between writing and reading on one stream, and a
  // seek before writing again; the last fseek meets that and restores the end position.
  std::string bytes() {
    std::fflush(file_);
    const long end = std::ftell(file_);
    std::string out(static_cast<std::size_t>(end), '\0');
    std::rewind(file_);
    const std::size_t got = std::fread(&out[0], 1, out.size(), file_);
    out.resize(got);
    std::fseek(file_, 0, SEEK_END);
    return out;
  }

 private:
  std::FILE* file_;
};

// The last line gets its \r\n too, and an empty string becomes a blank line.
std::string crlfLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// The index header of a 720 x 576 source, line by line.
const std::vector<std::string> kHeader720x576 = {
    "# VobSub index file, v7 (do not modify this line!)",
    "# Dumped by Lumire Extractor",
    "# ",
    "# To repair desyncronization, you can insert gaps this way:",
    "# (it usually happens after vob id changes)",
    "# ",
    "#\t delay: [sign]hh:mm:ss:ms",
    "# ",
    "# Where:",
    "#\t [sign]: +, - (optional)",
    "#\t hh: hours (0 <= hh)",
    "#\t mm/ss: minutes/seconds (0 <= mm/ss <= 59)",
    "#\t ms: milliseconds (0 <= ms <= 999)",
    "# ",
    "#\t Note: You can't position a sub before the previous with a negative value.",
    "# ",
    "# You can also modify timestamps or delete a few subs you don't like.",
    "# Just make sure they stay in increasing order.",
    "",
    "",
    "# Settings",
    "",
    "# Original frame size",
    "size: 720x576",
    "",
    "# Origin, relative to the upper-left corner, can be overloaded by aligment",
    "org: 0, 0",
    "",
    "# Image scaling (hor,ver), origin is at the upper-left corner or at the alignment coord (x, y)",
    "scale: 100%, 100%",
    "",
    "# Alpha blending",
    "alpha: 100%",
    "",
    "# Smoothing for very blocky images (use OLD for no filtering)",
    "smooth: OFF",
    "",
    "# In millisecs",
    "fadein/out: 0, 0",
    "",
    "# Force subtitle placement relative to (org.x, org.y)",
    "align: OFF at LEFT TOP",
    "",
    "# For correcting non-progressive desync. (in millisecs or hh:mm:ss:ms)",
    "# Note: Not effective in DirectVobSub, use \"delay: ... \" instead.",
    "time offset: 0",
    "",
    "# ON: displays only forced subtitles, OFF: shows everything",
    "forced subs: OFF",
    "",
    "# The original palette of the DVD in PGC#1",
    "palette: 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 808080, ffffff, 000000, 000000",
    "",
    "# Custom colors (transp idxs and the four colors)",
    "custom colors: OFF, tridx: 1110, colors: 808080, ffffff, 000000, 000000",
    "",
    "# Language index in use",
    "langidx: 0",
    "",
    "# Unknown",
    "id: --, index: 0",
    "# Decomment next line to activate alternative name in DirectVobSub / Windows Media Player 6.x",
    "# alt: Unknown",
};

std::string headerFor(int32_t width, int32_t height) {
  CapturedStream stream;
  // A fatal ASSERT returns without a value, which a function returning std::string cannot do,
  // hence EXPECT.
  EXPECT_NE(stream.get(), nullptr);
  writeIndexHeader(stream.get(), width, height);
  return stream.bytes();
}

TEST(IndexHeader, MatchesTheGoldenBytesFor720x576) {
  const std::string header = headerFor(720, 576);
  EXPECT_EQ(header, crlfLines(kHeader720x576));
  // The literal total does not come from the table, so an edit made alike to table and writer
  // still fails here if it alters the length.
  EXPECT_EQ(header.size(), 1799u);
}

TEST(IndexHeader, SizeLineIsFollowedByAnEmptyLineAndTheHeaderEndsWithoutOne) {
  const std::string header = headerFor(720, 576);
  EXPECT_NE(header.find("\r\n# Original frame size\r\nsize: 720x576\r\n\r\n# Origin"), std::string::npos);
  const std::string tail = "\r\n# alt: Unknown\r\n";
  // Keeps the unsigned subtraction below from wrapping when the header is shorter than the tail.
  ASSERT_GE(header.size(), tail.size());
  EXPECT_EQ(header.compare(header.size() - tail.size(), tail.size(), tail), 0);
}

TEST(IndexHeader, EveryLineEndIsCrLfAndNoOtherControlByteButTab) {
  const std::string header = headerFor(720, 576);
  for (std::size_t i = 0; i < header.size(); ++i) {
    // Plain char may be signed; as unsigned char a byte such as 0xE9 is 233, which the message
    // then prints as a positive number.
    const unsigned char c = static_cast<unsigned char>(header[i]);
    if (c == '\n') {
      // LF looks back and CR looks ahead, so either half of a broken pair is reported; the
      // assertion keeps the index inside the string.
      ASSERT_GT(i, 0u);
      EXPECT_EQ(header[i - 1], '\r') << "bare LF at byte " << i;
    } else if (c == '\r') {
      ASSERT_LT(i + 1, header.size());
      EXPECT_EQ(header[i + 1], '\n') << "bare CR at byte " << i;
    } else {
      EXPECT_TRUE(c == '\t' || (c >= 0x20 && c < 0x7F)) << "byte " << static_cast<int>(c) << " at " << i;
    }
  }
}

TEST(IndexHeader, OnlyTheSizeLineDependsOnTheFrameSize) {
  struct Case {
    int32_t width, height;
    const char* sizeLine;
  };
  const Case cases[] = {
      {720, 576, "size: 720x576"},
      {1, 1, "size: 1x1"},
      {1920, 1080, "size: 1920x1080"},
      {2147483647, -2147483647 - 1, "size: 2147483647x-2147483648"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> expected = kHeader720x576;
    for (std::string& line : expected)
      if (line == "size: 720x576") line = c.sizeLine;
    EXPECT_EQ(headerFor(c.width, c.height), crlfLines(expected)) << c.sizeLine;
  }
}

// With a lettering colour only the palette and the custom colour lines
// change: Font takes the colour, Antialias half of it, the outline black.
TEST(IndexHeader, LetteringColourSetsThePaletteLinesOnly) {
  // The low 24 bits are the six hex digits as printed, and bit 24 is set in each case, even for
  // black. Halves round down by component: in 90ee90, 90 gives 48 and ee gives 77, so 487748. The
  // string lists the half first, as entry 12, then the full colour, as entry 13.
  const struct {
    int32_t colour;
    const char* fontAndAntialias;  // entries 12 and 13
  } colours[] = {{0x1FFFF00, "7f7f00, ffff00"}, {0x1FFFFFF, "7f7f7f, ffffff"}, {0x1000000, "000000, 000000"},
                 {0x190EE90, "487748, 90ee90"}};
  for (const auto& c : colours) {
    SCOPED_TRACE(c.fontAndAntialias);
    CapturedStream stream;
    ASSERT_NE(stream.get(), nullptr);
    writeIndexHeader(stream.get(), 720, 576, nullptr, c.colour);
    std::vector<std::string> expected = kHeader720x576;
    for (std::string& line : expected) {
      // With position 0, rfind can match only at the start of the line, so the # line that
      // mentions the palette stays as it is.
      if (line.rfind("palette: ", 0) == 0)
        line = std::string("palette: 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, "
                           "999999, 999999, 999999, ") +
               c.fontAndAntialias + ", 000000, 000000";
      if (line.rfind("custom colors: ", 0) == 0)
        line = std::string("custom colors: OFF, tridx: 1110, colors: ") + c.fontAndAntialias + ", 000000, 000000";
    }
    EXPECT_EQ(stream.bytes(), crlfLines(expected));
  }
}

// Further lettering colours take the pairs of entries below the first, as
// the units of their colour index pick them; dark lettering's antialiasing
// lies halfway to white and entry 1 turns white for its outline.
TEST(IndexHeader, FurtherLetteringColoursTakeTheEntriesBelow) {
  // Entries count from 0. others[0] fills 10 and 11, others[1] fills 8 and 9, and a 0 leaves its
  // pair at 999999. In the last case, halfway between hex 20 and ff is 143.5, expected as 144 or
  // hex 90: it rounds up where plain halving rounds down.
  const struct {
    int32_t first;
    int32_t others[kOtherLetteringColours];
    const char* palette;
  } cases[] = {
      {0x1FFFFFF, {0x1FFFF00, 0, 0, 0, 0},
       "palette: 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 7f7f00, ffff00, "
       "7f7f7f, ffffff, 000000, 000000"},
      {0x1FFFFFF, {0x1FFFF00, 0x140FFFF, 0, 0, 0},
       "palette: 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 207f7f, 40ffff, 7f7f00, ffff00, "
       "7f7f7f, ffffff, 000000, 000000"},
      {0x1FFFFFF, {0x1000000 | kDarkLetteringBit | 0x202020, 0, 0, 0, 0},
       "palette: 999999, ffffff, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 999999, 909090, 202020, "
       "7f7f7f, ffffff, 000000, 000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.palette);
    CapturedStream stream;
    ASSERT_NE(stream.get(), nullptr);
    writeIndexHeader(stream.get(), 720, 576, nullptr, c.first, c.others);
    std::vector<std::string> expected = kHeader720x576;
    for (std::string& line : expected) {
      if (line.rfind("palette: ", 0) == 0) line = c.palette;
      // The custom colours line carries the first colour's pair alone, whatever the others are.
      if (line.rfind("custom colors: ", 0) == 0) line = "custom colors: OFF, tridx: 1110, colors: 7f7f7f, ffffff, 000000, 000000";
    }
    EXPECT_EQ(stream.bytes(), crlfLines(expected));
  }
}

TEST(IndexHeader, NullStreamIsIgnored) { writeIndexHeader(nullptr, 720, 576); }

struct TimestampCase {
  int32_t startTimeMs;
  int32_t filePos;
  const char* line;
};

// Hours take at least two digits and grow as needed: 2147483647 ms is 596 h, 31 min, 23 s and 647
// ms. A negative start shows as zero, while a position prints its 32 bits as unsigned hex in nine
// digits, so -2048 becomes 0fffff800.
const TimestampCase kTimestampCases[] = {
    {0, 0, "timestamp: 00:00:00:000, filepos: 000000000\r\n"},
    {((1 * 60 + 2) * 60 + 3) * 1000 + 4, 2048, "timestamp: 01:02:03:004, filepos: 000000800\r\n"},
    {3599999, 0x1000, "timestamp: 00:59:59:999, filepos: 000001000\r\n"},
    {3600000, static_cast<int32_t>(0xABCDE800u), "timestamp: 01:00:00:000, filepos: 0abcde800\r\n"},
    {24 * 3600000 + 61000, 4096, "timestamp: 24:01:01:000, filepos: 000001000\r\n"},
    {100 * 3600000, 0, "timestamp: 100:00:00:000, filepos: 000000000\r\n"},
    {2147483647, 2147483647, "timestamp: 596:31:23:647, filepos: 07fffffff\r\n"},
    // Negative starts and positions (a clock below zero, a count past 2 GB).
    {-1, -2048, "timestamp: 00:00:00:000, filepos: 0fffff800\r\n"},
    {-2147483647 - 1, 0, "timestamp: 00:00:00:000, filepos: 000000000\r\n"},
};

TEST(TimestampLine, FormatsEachFieldZeroPadded) {
  for (const TimestampCase& c : kTimestampCases) {
    char line[64];
    const int length = formatTimestampLine(line, sizeof line, c.startTimeMs, c.filePos);
    EXPECT_EQ(std::string(line), c.line) << c.startTimeMs;
    // The returned length leaves out the terminating zero byte.
    EXPECT_EQ(length, static_cast<int>(std::string(c.line).size()));
  }
}

TEST(TimestampLine, WriterStoresTheFormattedLineAfterTheHeader) {
  CapturedStream stream;
  ASSERT_NE(stream.get(), nullptr);
  writeIndexHeader(stream.get(), 720, 576);
  std::string expected = crlfLines(kHeader720x576);
  for (const TimestampCase& c : kTimestampCases) {
    EXPECT_TRUE(writeTimestampLine(stream.get(), c.startTimeMs, c.filePos));
    expected += c.line;
  }
  EXPECT_EQ(stream.bytes(), expected);
}

TEST(TimestampLine, ShortBufferIsTruncatedAndTheFullLengthReturned) {
  // One byte more than the size passed below, so a write past the limit shows. Size 11 leaves room
  // for the ten characters of "timestamp:" and the zero byte, while the result is the untruncated
  // length: 43 characters plus \r\n.
  char line[12];
  std::memset(line, 'x', sizeof line);
  EXPECT_EQ(formatTimestampLine(line, 11, 3723004, 2048), 45);
  EXPECT_EQ(std::string(line), "timestamp:");
  EXPECT_EQ(line[11], 'x');
}

TEST(TimestampLine, NullStreamWritesNothing) { EXPECT_FALSE(writeTimestampLine(nullptr, 1000, 2048)); }

}  // namespace
