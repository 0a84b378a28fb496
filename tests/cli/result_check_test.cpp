#include "result_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

// A report that disagrees with the files it describes: a count or a length
// the files do not bear out is found.
TEST_F(ResultCheck, AReportTheFilesDoNotBearOutIsFound) {
  struct Tamper {
    bool vobSub;
    void (*change)(RunReport&);
  };
  const Tamper cases[] = {
      {true, [](RunReport& r) { r.subFilePos += 2048; }},
      {true, [](RunReport& r) { r.listFileBytes -= 1; }},
      {false, [](RunReport& r) { r.listFileBytes += 46; }},
      {false, [](RunReport& r) { r.storedCount = 3; }},
  };
  for (const Tamper& t : cases) {
    RunReport report = extractTwoSubtitles(base_, t.vobSub);
    ASSERT_TRUE(checkOutputFiles(report).empty());
    t.change(report);
    EXPECT_FALSE(checkOutputFiles(report).empty()) << (t.vobSub ? "vobsub" : "framelist");
  }
}

// A write that fails as it happens (a device that is always full in place of
// one output file): the store notes which write and why, the check names the
// file, and the other files hold what was stored.
TEST_F(ResultCheck, AWriteThatFailsIsNamedByTheStore) {
  struct Case {
    bool vobSub;
    const char* suffix;
    StoreWrite write;
  };
  const Case cases[] = {
      {true, ".sub", StoreWrite::Pack},
      {true, ".idx", StoreWrite::ListLine},
      {false, ".sif", StoreWrite::ListLine},
      {false, "-1.bmp", StoreWrite::Bitmap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    for (const char* suffix : {".idx", ".sub", ".sif", "-0.bmp", "-1.bmp"}) unlink((base_ + suffix).c_str());
    const std::string name = base_ + c.suffix;
    ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
    const RunReport report = extractTwoSubtitles(base_, c.vobSub);
    EXPECT_EQ(report.storeError.write, c.write);
    EXPECT_EQ(report.storeError.errorNumber, ENOSPC);
    if (c.write == StoreWrite::Bitmap) EXPECT_EQ(report.storeError.bitmapNumber, 1);
    EXPECT_EQ(failedFile(report), name);
    EXPECT_EQ(report.storedCount + report.unstoredCount, 2);
    EXPECT_LT(report.storedCount, 2);
    const std::vector<std::string> problems = checkOutputFiles(report);
    ASSERT_EQ(problems.size(), 1u) << problems[0];
    EXPECT_EQ(problems[0].rfind(name + ": the write failed", 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find(std::strerror(ENOSPC)), std::string::npos) << problems[0];
    ASSERT_EQ(unlink(name.c_str()), 0);
  }
}

}  // namespace
