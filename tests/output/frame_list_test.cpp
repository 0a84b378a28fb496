/*
 * Checks the text lines that tie a frame range to a bitmap, and the file names built from an
 * output path. The line tests format a name first, hand it to writeFrameListLine on a temporary
 * stream and compare the bytes read back through contents. The name tests need no stream: they
 * format into a fixed array and compare strings. Extreme int32_t numbers and full-length paths
 * push those arrays to their limit.
 */
#include "output/frame_list.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "output/output_names.h"

namespace {

// The stream must stand at its end, since ftell supplies the length to read. std::tmpfile opens in
// binary update mode, so \r\n comes back unchanged, and the closing seek returns to the end, where
// a later write appends.
std::string contents(std::FILE* file) {
  std::fflush(file);
  std::string out(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  out.resize(std::fread(&out[0], 1, out.size(), file));
  std::fseek(file, 0, SEEK_END);
  return out;
}

TEST(FrameList, LineNamesTheFramesAndTheBitmapAsItWasCreated) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  char outputPath[kOutputPathSize] = "D:\\subs\\film";
  char name[kOutputNameSize];
  formatBitmapName(name, outputPath, 7);
  EXPECT_TRUE(writeFrameListLine(file, 120, 174, name));
  EXPECT_EQ(contents(file), "{120}{174}D:\\subs\\film-7.bmp\r\n");
  std::fclose(file);
}

TEST(FrameList, LinesFollowOneAnotherWithNoHeaderOrTrailer) {
  struct Case {
    int32_t first, last, number;
    const char* line;
  };
  // Ranges are written as given, even when the last frame lies before the first. The lowest
  // int32_t is spelled -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit int.
  const Case cases[] = {
      {0, 0, 0, "{0}{0}/out/film-0.bmp\r\n"},
      {100, 102, 1, "{100}{102}/out/film-1.bmp\r\n"},
      {-5, -1, 2, "{-5}{-1}/out/film-2.bmp\r\n"},
      {2147483647, -2147483647 - 1, 2147483647, "{2147483647}{-2147483648}/out/film-2147483647.bmp\r\n"},
      {1, 2, -2147483647 - 1, "{1}{2}/out/film--2147483648.bmp\r\n"},
  };
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  std::string expected;
  for (const Case& c : cases) {
    char name[kOutputNameSize];
    formatBitmapName(name, "/out/film", c.number);
    EXPECT_TRUE(writeFrameListLine(file, c.first, c.last, name));
    expected += c.line;
  }
  EXPECT_EQ(contents(file), expected);
  std::fclose(file);
}

TEST(FrameList, NullStreamWritesNothing) { EXPECT_FALSE(writeFrameListLine(nullptr, 1, 2, "a-0.bmp")); }

TEST(FrameList, LongestBitmapNameIsWrittenWhole) {
  // The path has 1023 characters and the ending --2147483648.bmp adds 16, so 1039 characters and
  // the zero byte fill the name exactly.
  std::string path(kOutputPathSize - 1, 'p');
  char name[kOutputNameSize];
  formatBitmapName(name, path.c_str(), -2147483647 - 1);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(writeFrameListLine(file, -2147483647 - 1, -2147483647 - 1, name));
  EXPECT_EQ(contents(file), "{-2147483648}{-2147483648}" + path + "--2147483648.bmp\r\n");
  std::fclose(file);
}

TEST(OutputNames, SuffixesFollowThePath) {
  struct Case {
    const char* path;
    const char* suffix;
    const char* name;
  };
  const Case cases[] = {
      {"D:\\subs\\film", ".idx", "D:\\subs\\film.idx"},
      {"/tmp/a b/film", ".sub", "/tmp/a b/film.sub"},
      {"film", ".sif", "film.sif"},
      {"", ".idx", ".idx"},
  };
  for (const Case& c : cases) {
    char name[kOutputNameSize];
    formatOutputName(name, c.path, c.suffix);
    EXPECT_STREQ(name, c.name);
  }
}

TEST(OutputNames, BitmapsOfARunAreNumberedFromZero) {
  struct Case {
    const char* path;
    int32_t number;
    const char* name;
  };
  const Case cases[] = {
      {"D:\\subs\\film", 0, "D:\\subs\\film-0.bmp"},
      {"D:\\subs\\film", 7, "D:\\subs\\film-7.bmp"},
      {"film", 10, "film-10.bmp"},
      {"", 3, "-3.bmp"},
      {"x", 2147483647, "x-2147483647.bmp"},
      {"x", -2147483647 - 1, "x--2147483648.bmp"},
  };
  for (const Case& c : cases) {
    char name[kOutputNameSize];
    formatBitmapName(name, c.path, c.number);
    EXPECT_STREQ(name, c.name);
  }
}

// A record may arrive with all 1024 bytes of its path field in use. The path
// field lies at the end of its own heap block here, so a read past it is
// caught by the memory checkers.
TEST(OutputNames, FullPathFieldWithoutZeroByteNeverOverrunsTheName) {
  std::unique_ptr<char[]> field(new char[kOutputPathSize]);
  std::memset(field.get(), 'q', kOutputPathSize);
  // One character fewer than the field holds: the name is expected to drop the field's last byte.
  const std::string path(kOutputPathSize - 1, 'q');

  // Eight spare bytes lie behind the array that the casts below present to the formatters; their #
  // fill reveals a write past its end.
  char name[kOutputNameSize + 8];
  std::memset(name, '#', sizeof name);
  formatOutputName(*reinterpret_cast<char(*)[kOutputNameSize]>(name), field.get(), ".idx");
  EXPECT_EQ(std::string(name), path + ".idx");

  std::memset(name, '#', sizeof name);
  formatBitmapName(*reinterpret_cast<char(*)[kOutputNameSize]>(name), field.get(), -2147483647 - 1);
  EXPECT_EQ(std::string(name), path + "--2147483648.bmp");
  EXPECT_EQ(std::strlen(name), kOutputNameSize - 1);
  for (std::size_t i = kOutputNameSize; i < sizeof name; ++i) EXPECT_EQ(name[i], '#') << i;
}

}  // namespace
