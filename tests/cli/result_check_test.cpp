#include "result_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "cli/program.h"
#include "support/test_host.h"

namespace {

using lumire_test::fileSize;
using lumire_test::readFile;
using lumire_test::writeFile;

constexpr int32_t kWidth = 61;  // odd: the bitmap rows carry fill bytes
constexpr int32_t kHeight = 32;

// Two white boxes shown one after the other: two subtitles in either form.
RunReport extractTwoSubtitles(const std::string& base, bool vobSub) {
  TestHost host(kWidth, kHeight);
  host.init();
  host.instance().vobSubOutput = vobSub ? 1 : 0;
  std::strcpy(host.instance().outputPath, base.c_str());
  host.start();
  const std::vector<Pixel32> black = solidPicture(kWidth, kHeight, 0);
  std::vector<Pixel32> first = black, second = black;
  fillRect(first, kWidth, 5, 4, 40, 10, 0x00FFFFFF);
  fillRect(second, kWidth, 10, 12, 50, 20, 0x00FFFFFF);
  int32_t frame = 0;
  const std::vector<Pixel32>* const sequence[] = {&black, &first, &black, &second, &black};
  for (const std::vector<Pixel32>* picture : sequence)
    for (int i = 0; i < 6; ++i) host.runPicture(*picture, frame++);
  host.end();
  return reportOf(host.instance(), kWidth, kHeight);
}

class ResultCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = lumire_test::scratchDirectory("result-check");
    ASSERT_FALSE(directory_.empty());
    base_ = directory_ + "/out";
  }
  std::string directory_, base_;
};

TEST_F(ResultCheck, CompleteVobSubFilesPass) {
  const RunReport report = extractTwoSubtitles(base_, true);
  ASSERT_EQ(report.storedCount, 2);
  EXPECT_TRUE(checkOutputFiles(report).empty());
  EXPECT_EQ(outputFiles(report), (std::vector<std::string>{base_ + ".idx", base_ + ".sub"}));
}

TEST_F(ResultCheck, CompleteFrameListPasses) {
  const RunReport report = extractTwoSubtitles(base_, false);
  ASSERT_EQ(report.storedCount, 2);
  EXPECT_TRUE(checkOutputFiles(report).empty());
  EXPECT_EQ(fileSize(base_ + "-1.bmp"), bitmapFileSize(kWidth, kHeight));
  EXPECT_EQ(bitmapFileSize(5, 2), 86);
}

// A file cut short, as a full disk leaves it: every damage is found and the
// message names the damaged file.
struct Damage {
  bool vobSub;
  const char* suffix;
  long cutBytes;  // bytes taken off the end; -1 removes the file
};

TEST_F(ResultCheck, FilesCutShortAreReportedByName) {
  const Damage cases[] = {
      {true, ".sub", 1},    {true, ".sub", 2048}, {true, ".sub", -1}, {true, ".idx", 1},
      {true, ".idx", 60},   {true, ".idx", -1},   {false, ".sif", 1}, {false, ".sif", 40},
      {false, "-1.bmp", 1}, {false, ".sif", -1},
  };
  for (const Damage& d : cases) {
    const std::string name = base_ + d.suffix;
    const RunReport report = extractTwoSubtitles(base_, d.vobSub);
    if (d.cutBytes < 0) {
      ASSERT_EQ(unlink(name.c_str()), 0) << name;
    } else {
      const std::string bytes = readFile(name);
      ASSERT_GT(static_cast<long>(bytes.size()), d.cutBytes);
      writeFile(name, bytes.substr(0, bytes.size() - d.cutBytes));
    }
    const std::vector<std::string> problems = checkOutputFiles(report);
    ASSERT_FALSE(problems.empty()) << name << " cut by " << d.cutBytes;
    EXPECT_NE(problems[0].find(name), std::string::npos) << problems[0];
  }
}

TEST_F(ResultCheck, AnIndexLineForASubtitleTheFilterDidNotStoreIsFound) {
  RunReport report = extractTwoSubtitles(base_, true);
  report.storedCount = 1;
  EXPECT_FALSE(checkOutputFiles(report).empty());
}

}  // namespace
