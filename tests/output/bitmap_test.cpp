/*
 * Writes pictures with writeBitmap into a temporary directory, reads the files back and compares
 * them with BMP bytes put together here, so the expected layout does not come from the writer. The
 * byte comparisons take their expected colours from the same packed words that were handed to the
 * writer, row 0 being the bottom line. Other cases cover sizes and names that must be refused, and
 * files replaced by shorter ones. The last two tests give the file to ImageMagick and ffprobe, run
 * through a shell, as a judgement independent of the layout assumed here.
 */
#include "output/bitmap.h"

#include <stdio.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

// Each byte passes through uint8_t first because char may be signed: 0x86 would otherwise widen to
// 0xFFFFFF86 and spoil the higher bytes. No bound is checked, so at + 3 must lie inside the
// string.
uint32_t le32(const std::string& bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3])) << 24;
}

uint32_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

// Pixels that differ from their neighbours, each with its top byte set.
std::vector<Pixel32> numberedPicture(int32_t width, int32_t height) {
  std::vector<Pixel32> picture(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    // Pixel 0 is 0xE0010203 and pixel 5 is 0xE0244394. In larger pictures the terms outgrow eight
    // bits and run into the byte above, which does no harm, since the tests take the expected
    // bytes from the finished word.
    picture[i] = 0xE0000000u | (n * 7u + 1u) << 16 | (n * 13u + 2u) << 8 | (n * 29u + 3u);
  }
  return picture;
}

// The 54 header bytes of a 24-bit upright BMP of this size.
std::string expectedHeaders(uint32_t width, uint32_t height, uint32_t fileSize) {
  std::string h;
  // Low byte first, whatever the byte order of the machine: 0x1234 is appended as 34 12. put32
  // builds on it with the low half first.
  auto put16 = [&h](uint32_t v) {
    h += static_cast<char>(v & 0xFF);
    h += static_cast<char>(v >> 8 & 0xFF);
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  h += "BM";
  put32(fileSize);
  put32(0);
  // The pixels start at byte 54, after the 14-byte file header and the 40-byte information header,
  // whose own size comes next.
  put32(54);
  put32(40);
  put32(width);
  // A positive height means that the rows are stored from the bottom line up, which is why packed
  // row 0 can come first in the file.
  put32(height);
  put16(1);
  put16(24);
  put32(0);
  // The image size may be left at 0 in an uncompressed BMP, so the file size above is the field
  // that varies with the amount of pixel data.
  put32(0);
  put32(3780);
  put32(3780);
  put32(0);
  put32(0);
  return h;
}

TEST(Bitmap, RowsAreFilledToAMultipleOfFourBytes) {
  struct Case {
    int32_t width, height;
    uint32_t fill, fileSize;
  };
  // Width 5 has 15 pixel bytes and 1 of fill, 16 a row, so two rows give 54 + 32 = 86. Widths 4
  // and 8 already end on a multiple of four and take no fill.
  const Case cases[] = {
      {1, 3, 1, 54 + 3 * 4},  {2, 3, 2, 54 + 3 * 8},  {3, 3, 3, 54 + 3 * 12},
      {4, 3, 0, 54 + 3 * 12}, {5, 2, 1, 86},          {8, 1, 0, 54 + 24},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string name = dir.file("w" + std::to_string(c.width) + ".bmp");
    const std::vector<Pixel32> picture = numberedPicture(c.width, c.height);
    ASSERT_TRUE(writeBitmap(picture.data(), c.width, c.height, name.c_str()));
    const std::string bytes = readFile(name);

    std::string expected = expectedHeaders(c.width, c.height, c.fileSize);
    for (int32_t row = 0; row < c.height; ++row) {
      for (int32_t column = 0; column < c.width; ++column) {
        const Pixel32 word = picture[static_cast<std::size_t>(row) * c.width + column];
        // Blue, green, red: the low byte of the word goes first and the top byte is left out.
        expected += static_cast<char>(word & 0xFF);
        expected += static_cast<char>(word >> 8 & 0xFF);
        expected += static_cast<char>(word >> 16 & 0xFF);
      }
      expected.append(c.fill, '\0');
    }
    EXPECT_EQ(bytes.size(), c.fileSize) << "width " << c.width;
    EXPECT_EQ(bytes, expected) << "width " << c.width;
    EXPECT_EQ(le32(bytes, 2), c.fileSize) << "width " << c.width;
  }
}

TEST(Bitmap, FiveByTwoFileIs86BytesWithItsSizeInTheHeader) {
  TempDir dir;
  const std::string name = dir.file("five.bmp");
  const std::vector<Pixel32> picture = numberedPicture(5, 2);
  ASSERT_TRUE(writeBitmap(picture.data(), 5, 2, name.c_str()));
  const std::string bytes = readFile(name);
  // Stops the test on a short file, as the checks below index up to the last byte, 85.
  ASSERT_EQ(bytes.size(), 86u);
  EXPECT_EQ(le32(bytes, 2), 86u);
  EXPECT_EQ(le32(bytes, 10), 54u);
  EXPECT_EQ(le32(bytes, 18), 5u);
  EXPECT_EQ(le32(bytes, 22), 2u);
  EXPECT_EQ(le16(bytes, 28), 24u);
  // Row 0 (the bottom line) first: 15 pixel bytes, then one fill byte.
  EXPECT_EQ(static_cast<uint8_t>(bytes[54]), picture[0] & 0xFF);
  EXPECT_EQ(bytes[54 + 15], '\0');
  // The second row starts 16 bytes after the first, with picture[5], the first pixel of packed row
  // 1.
  EXPECT_EQ(static_cast<uint8_t>(bytes[54 + 16]), picture[5] & 0xFF);
  EXPECT_EQ(bytes[54 + 31], '\0');
}

// With either side 0 there are no pixel bytes and no fill, yet the headers still carry the width
// and height as given. The cases share one name, so the later ones also write over an existing
// file.
TEST(Bitmap, EmptyPicturesAreTheHeadersAlone) {
  struct Case {
    int32_t width, height;
  };
  const Case cases[] = {{720, 0}, {0, 0}, {0, 5}};
  TempDir dir;
  for (const Case& c : cases) {
    const std::string name = dir.file("empty.bmp");
    const Pixel32 unused = 0;
    ASSERT_TRUE(writeBitmap(&unused, c.width, c.height, name.c_str()));
    EXPECT_EQ(readFile(name), expectedHeaders(c.width, c.height, 54)) << c.width << "x" << c.height;
  }
}

TEST(Bitmap, TopByteNeverReachesTheFile) {
  // Colour bytes that never take the value of the top byte.
  const int32_t width = 7, height = 3;
  std::vector<Pixel32> picture(width * height);
  // The index runs to 20, so the colour bytes stay between 0x00 and 0x14 and a 0xA5 among the
  // pixels could come only from the top byte.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = 0xA5000000u | static_cast<uint32_t>(i) * 0x010101u;
  TempDir dir;
  const std::string name = dir.file("top.bmp");
  ASSERT_TRUE(writeBitmap(picture.data(), width, height, name.c_str()));
  const std::string bytes = readFile(name);
  // 7 pixels take 21 bytes and 3 of fill, 24 a row.
  ASSERT_EQ(bytes.size(), 54u + height * 24u);
  EXPECT_EQ(bytes.find('\xA5', 54), std::string::npos);
}

TEST(Bitmap, ReplacesAnExistingFile) {
  TempDir dir;
  const std::string name = dir.file("again.bmp");
  const std::vector<Pixel32> large = numberedPicture(40, 30);
  ASSERT_TRUE(writeBitmap(large.data(), 40, 30, name.c_str()));
  const std::vector<Pixel32> small = numberedPicture(2, 1);
  ASSERT_TRUE(writeBitmap(small.data(), 2, 1, name.c_str()));
  // 54 + 6 pixel bytes + 2 of fill. Were the old file not cut, its 3654 bytes would remain.
  EXPECT_EQ(readFile(name).size(), 62u);
}

TEST(Bitmap, LargePictureCrossesTheWriteBlocksIntact) {
  // 1366 pixels a row: 4098 bytes and 2 of fill, more than one block of the
  // writer, and rows that do not line up with its blocks.
  const int32_t width = 1366, height = 5;
  const std::vector<Pixel32> picture = numberedPicture(width, height);
  TempDir dir;
  const std::string name = dir.file("wide.bmp");
  ASSERT_TRUE(writeBitmap(picture.data(), width, height, name.c_str()));
  const std::string bytes = readFile(name);
  const uint32_t rowBytes = 3 * width + 2;
  ASSERT_EQ(bytes.size(), 54u + height * rowBytes);
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t column = 0; column < width; ++column) {
      const Pixel32 word = picture[static_cast<std::size_t>(row) * width + column];
      const std::size_t at = 54 + row * rowBytes + column * 3;
      // ASSERT ends the test at the first wrong byte; a shifted row would otherwise report
      // thousands of failures.
      ASSERT_EQ(static_cast<uint8_t>(bytes[at]), word & 0xFF) << row << "," << column;
      ASSERT_EQ(static_cast<uint8_t>(bytes[at + 1]), word >> 8 & 0xFF) << row << "," << column;
      ASSERT_EQ(static_cast<uint8_t>(bytes[at + 2]), word >> 16 & 0xFF) << row << "," << column;
    }
    EXPECT_EQ(bytes.substr(54 + row * rowBytes + 3 * width, 2), std::string(2, '\0'));
  }
}

// At the limit, 1073741810 * 4 + 54 = 4294967294 still fits in 32 bits; one more row gives
// 4294967298. For 65536 x 65536 the pixel bytes are 3 * 2^32, which would wrap to 0 in 32-bit
// arithmetic and look like an empty picture.
TEST(Bitmap, RefusalsLeaveNoFile) {
  struct Case {
    const char* what;
    int32_t width, height;
  };
  // Each exceeds the 32-bit size field (a column of 4-byte rows fits up to
  // 1073741810 rows and passes it with one more); no pixel is read before the
  // size is checked, so one word stands in for the picture.
  const Case cases[] = {
      {"one past the limit", 1, 1073741811},
      {"too large", 65536, 65536},
      {"one huge row", 2147483647, 1},
      {"wide and high", 2147483647, 2147483647},
      {"negative width", -4, 2},
      {"negative height", 4, -2},
  };
  TempDir dir;
  const Pixel32 unused = 0;
  for (const Case& c : cases) {
    const std::string name = dir.file("refused.bmp");
    EXPECT_FALSE(writeBitmap(&unused, c.width, c.height, name.c_str())) << c.what;
    // An empty listing shows that not even an empty or partial file stays behind after a refusal.
    EXPECT_EQ(dir.listing(), "") << c.what;
  }
}

// The picture is valid, so the name alone causes the failure: a missing parent directory, a path
// that is itself a directory, and a null pointer.
TEST(Bitmap, UncreatableFileIsReported) {
  TempDir dir;
  const std::vector<Pixel32> picture = numberedPicture(2, 2);
  EXPECT_FALSE(writeBitmap(picture.data(), 2, 2, dir.file("no/such/dir/x-0.bmp").c_str()));
  EXPECT_FALSE(writeBitmap(picture.data(), 2, 2, dir.path().c_str()));
  EXPECT_FALSE(writeBitmap(picture.data(), 2, 2, nullptr));
}

// Runs a command and returns what it printed; empty when it failed.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char chunk[4096];
  std::size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
  // pclose waits for the command and gives its status. Output from a failed command is dropped, so
  // callers cannot tell failure from a command that printed nothing.
  if (pclose(pipe) != 0) out.clear();
  return out;
}

bool onPath(const char* tool) {
  // The shell's own lookup prints something when it finds the tool and fails otherwise, so a
  // non-empty answer means found.
  return !commandOutput(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

// Pictures as other programs see them: ImageMagick lists pixels from the top
// left corner, so packed row 0 must come out as its bottom line.
TEST(Bitmap, ImageMagickSeesTheUprightPicture) {
  ASSERT_TRUE(onPath("convert")) << "ImageMagick's convert is not on PATH (scripts/install-deps installs it)";
  const int32_t width = 5, height = 3;
  // The background has three different colour bytes, so swapped channels would show there too. The
  // marked pixels below carry differing top bytes, which must not affect the colours seen.
  std::vector<Pixel32> picture(width * height, 0x00102030u);
  picture[0 * width + 0] = 0xFFFF0000u;  // bottom left: red
  picture[0 * width + 4] = 0x0000FF00u;  // bottom right: green
  picture[2 * width + 0] = 0x770000FFu;  // top left: blue
  picture[1 * width + 2] = 0x00FFFFFFu;  // the middle: white
  TempDir dir;
  const std::string name = dir.file("upright.bmp");
  ASSERT_TRUE(writeBitmap(picture.data(), width, height, name.c_str()));

  const std::string listing = commandOutput("convert '" + name + "' -depth 8 txt:- 2>/dev/null");
  ASSERT_FALSE(listing.empty()) << "convert could not read the bitmap";
  std::istringstream lines(listing);
  std::string line;
  std::getline(lines, line);
  // Just the start of the heading is compared, up to the size; what follows it is left open.
  EXPECT_EQ(line.rfind("# ImageMagick pixel enumeration: 5,3,", 0), 0u) << line;
  int seen = 0;
  while (std::getline(lines, line)) {
    int x = -1, y = -1;
    unsigned r = 0, g = 0, b = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d: (%u,%u,%u", &x, &y, &r, &g, &b), 5) << line;
    ASSERT_TRUE(x >= 0 && x < width && y >= 0 && y < height) << line;
    // Turns the row over: y = 0 is packed row 2 here, so 0,0 must be the blue of picture[10].
    const Pixel32 word = picture[static_cast<std::size_t>(height - 1 - y) * width + x];
    EXPECT_EQ(r, word >> 16 & 0xFF) << line;
    EXPECT_EQ(g, word >> 8 & 0xFF) << line;
    EXPECT_EQ(b, word & 0xFF) << line;
    ++seen;
  }
  // Without the count, a listing cut short would pass, since the loop checks just the lines it
  // gets.
  EXPECT_EQ(seen, width * height);
}

TEST(Bitmap, FfprobeReportsA24BitPicture) {
  ASSERT_TRUE(onPath("ffprobe")) << "ffprobe is not on PATH (scripts/install-deps installs it)";
  const std::vector<Pixel32> picture = numberedPicture(5, 2);
  TempDir dir;
  const std::string name = dir.file("probe.bmp");
  ASSERT_TRUE(writeBitmap(picture.data(), 5, 2, name.c_str()));
  const std::string report = commandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                           "stream=codec_name,pix_fmt,width,height -of default=nw=1 '" +
                                           name + "'");
  // The lines follow ffprobe's own order, not that of the request, and nw=1 leaves out the section
  // wrappers. bgr24 means three bytes a pixel, blue first.
  EXPECT_EQ(report, "codec_name=bmp\nwidth=5\nheight=2\npix_fmt=bgr24\n");
}

}  // namespace
