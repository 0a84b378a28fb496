// The BGRA pictures lumire-extract hands to the filter, for several source
// formats and thread counts: the conversion is split into slices over the
// threads, and every split must give ffmpeg's pixels exactly. With level 0
// the filter keeps every pixel, so the keyed preview picture is the
// converted picture itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/program.h"
#include "media/conversion.h"

namespace {

using lumire_test::fileExists;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::ProgramResult;

const std::string kExtract = LUMIRE_EXTRACT;

struct SourceCase {
  const char* name;
  int width, height;
  const char* scale;                  // more options of the scale filter that makes the size
  std::vector<std::string> encoding;  // more ffmpeg options of the encoding
};

// Odd heights and widths put slice borders between chroma lines; the tagged
// case takes another matrix and the full range.
const SourceCase kSources[] = {
    {"yuv420p", 322, 179, "", {"-pix_fmt", "yuv420p"}},
    {"yuv422p", 333, 201, "", {"-pix_fmt", "yuv422p"}},
    {"yuv444p", 321, 181, "", {"-pix_fmt", "yuv444p"}},
    {"yuv420p10le", 322, 182, "", {"-pix_fmt", "yuv420p10le"}},
    {"bt709_full", 320, 180, ":out_color_matrix=bt709:out_range=full",
     {"-pix_fmt", "yuv420p", "-color_range", "pc", "-colorspace", "bt709"}},
};

class ConvertedPicture : public ::testing::TestWithParam<SourceCase> {
 protected:
  static void SetUpTestSuite() { dir_ = lumire_test::scratchDirectory("e2e-convert"); }
  static std::string dir_;
};

std::string ConvertedPicture::dir_;

TEST_P(ConvertedPicture, IsFfmpegsForEveryThreadCount) {
  const SourceCase& source = GetParam();
  const std::string video = dir_ + "/" + source.name + ".mkv";
  const std::string size = std::to_string(source.width) + ":" + std::to_string(source.height);
  std::vector<std::string> make = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=640x360:rate=25:duration=0.2", "-vf",
                                   "scale=" + size + std::string(source.scale)};
  make.insert(make.end(), source.encoding.begin(), source.encoding.end());
  make.insert(make.end(), {"-c:v", "ffv1", video});
  const ProgramResult made = runProgram(make, dir_);
  ASSERT_EQ(made.status, 0) << made.err;

  // Frame 2 of the stream as ffmpeg converts it, without its alpha bytes.
  const std::string reference = dir_ + "/" + source.name + ".bgra";
  const ProgramResult converted =
      runProgram({"ffmpeg", "-v", "error", "-y", "-i", video, "-vf", "select=eq(n\\,2)", "-frames:v", "1",
                  "-sws_flags", bgraConversionFlagsText(), "-f", "rawvideo", "-pix_fmt", "bgra", reference},
                 dir_);
  ASSERT_EQ(converted.status, 0) << converted.err;
  const std::string bgra = readFile(reference);
  const std::size_t pixels = static_cast<std::size_t>(source.width) * source.height;
  ASSERT_EQ(bgra.size(), pixels * 4);
  std::string expected(pixels * 3, '\0');
  for (std::size_t i = 0; i < pixels; ++i) {
    expected[3 * i + 0] = bgra[4 * i + 2];
    expected[3 * i + 1] = bgra[4 * i + 1];
    expected[3 * i + 2] = bgra[4 * i + 0];
  }

  for (const char* threads : {"1", "2", "7"}) {
    const std::string base = dir_ + "/" + source.name + "-" + threads;
    const ProgramResult r = runProgram(
        {kExtract, "-q", "--threads", threads, "--level", "0", "--preview", "2", "-o", base, video}, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fileExists(base + "-keyed.png"));
    const std::string rgb = base + "-keyed.rgb";
    const ProgramResult unpacked = runProgram(
        {"ffmpeg", "-v", "error", "-y", "-i", base + "-keyed.png", "-f", "rawvideo", "-pix_fmt", "rgb24", rgb}, dir_);
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    const std::string actual = readFile(rgb);
    ASSERT_EQ(actual.size(), expected.size()) << "threads " << threads;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) differing += actual[i] != expected[i];
    EXPECT_EQ(differing, 0u) << source.name << " with " << threads << " threads";
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, ConvertedPicture, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

}  // namespace
