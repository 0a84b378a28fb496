#include "run/result_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "cli/program.h"
#include "support/test_host.h"

namespace {

using lumire_test::crlfLines;
using lumire_test::fileSize;
using lumire_test::readFile;
using lumire_test::writeFile;

constexpr int32_t kWidth = 61;  // odd: the bitmap rows carry fill bytes
constexpr int32_t kHeight = 32;

// Two boxes shown one after the other: two subtitles in either form. White
// boxes keyed on white unless told otherwise.
RunReport extractTwoSubtitles(const std::string& base, bool vobSub, Pixel32 boxColour = 0x00FFFFFF,
                              Pixel32 key = 0x00FFFFFF, int32_t level = 0) {
  TestHost host(kWidth, kHeight);
  host.init();
  host.instance().vobSubOutput = vobSub ? 1 : 0;
  host.instance().keyRed = static_cast<int32_t>((key >> 16) & 0xFF);
  host.instance().keyGreen = static_cast<int32_t>((key >> 8) & 0xFF);
  host.instance().keyBlue = static_cast<int32_t>(key & 0xFF);
  host.instance().preprocessLevel = level;
  std::strcpy(host.instance().outputPath, base.c_str());
  host.start();
  const std::vector<Pixel32> black = solidPicture(kWidth, kHeight, 0);
  std::vector<Pixel32> first = black, second = black;
  fillRect(first, kWidth, 5, 4, 40, 10, boxColour);
  fillRect(second, kWidth, 10, 12, 50, 20, boxColour);
  int32_t frame = 0;
  const std::vector<Pixel32>* const sequence[] = {&black, &first, &black, &second, &black};
  for (const std::vector<Pixel32>* picture : sequence)
    for (int i = 0; i < 6; ++i) host.runPicture(*picture, frame++);
  host.end();
  return reportOf(host.instance(), host.instance(), kWidth, kHeight);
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

// Subtitles whose pictures hold no lettering are stored, but no player shows
// them: the summary counts them apart. A subpicture has lettering when its
// box holds a Font or Antialias pixel (yellow keyed on yellow never reaches
// the font threshold in blue, so its box stays empty); a frame-list bitmap
// when any keyed pixel would classify as either (yellow reaches the
// antialias sum, a dim blue reaches neither).
TEST_F(ResultCheck, SubtitlesWithoutLetteringAreCountedApart) {
  struct Case {
    const char* name;
    bool vobSub;
    Pixel32 box;
    Pixel32 key;
    int32_t level;
    int32_t unlettered;
    const char* counts;
  };
  const Case cases[] = {
      {"white vobsub", true, 0xFFFFFF, 0xFFFFFF, 0, 0, "2 subtitles written, 0 could not be stored"},
      {"yellow vobsub", true, 0xFFFF00, 0xFFFF00, 0, 2,
       "0 subtitles written, 2 written without lettering, 0 could not be stored"},
      {"yellow framelist", false, 0xFFFF00, 0xFFFF00, 0, 0, "2 subtitles written, 0 could not be stored"},
      {"dim blue framelist", false, 0x0000B0, 0x0000B0, 700, 2,
       "0 subtitles written, 2 written without lettering, 0 could not be stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunReport report = extractTwoSubtitles(base_, c.vobSub, c.box, c.key, c.level);
    ASSERT_EQ(report.storedCount, 2);
    EXPECT_EQ(report.unletteredCount, c.unlettered);
    EXPECT_EQ(summaryCounts(report), c.counts);
    EXPECT_TRUE(checkOutputFiles(report).empty());
  }
}

// A subtitle written after a write of the .idx fell short sits behind a cut
// line, and one without lettering that could not be written is not counted
// as written without lettering either.
TEST_F(ResultCheck, NothingBehindAFailedWriteCountsAsWritten) {
  for (const char* suffix : {".idx", ".sub"}) {
    SCOPED_TRACE(suffix);
    for (const char* any : {".idx", ".sub"}) unlink((base_ + any).c_str());
    ASSERT_EQ(symlink("/dev/full", (base_ + suffix).c_str()), 0);
    const RunReport report = extractTwoSubtitles(base_, true, 0xFFFF00, 0xFFFF00);
    EXPECT_EQ(report.storedCount, 0);
    EXPECT_EQ(report.unletteredCount, 0);
    EXPECT_EQ(report.unstoredCount, 2);
    EXPECT_EQ(summaryCounts(report), "0 subtitles written, 2 could not be stored");
  }
}

// Subtitles found but not stored: each reason is told with what to change,
// and the crop is suggested only when it is off.
TEST_F(ResultCheck, SubtitlesNotStoredSayWhyAndWhatToChange) {
  struct Case {
    const char* name;
    int32_t width;
    int32_t height;
    bool noise;   // a full frame of random pixels, else a box at the right edge
    bool crop;
    int32_t tooLarge;
    int32_t outside;
    std::vector<std::string> said;
    std::vector<std::string> notSaid;
  };
  const Case cases[] = {
      {"wide, cropped", 4200, 24, false, true, 0, 1, {"beyond the 4095-pixel limit", "4096 pixels wide and high"},
       {"--no-crop", "--level"}},
      {"wide, uncropped", 4200, 24, false, false, 0, 1, {"beyond the 4095-pixel limit", "leave out --no-crop"}, {}},
      {"noise, uncropped", 720, 576, true, false, 1, 0,
       {"larger than a subpicture can hold", "leave out --no-crop", "higher --level", "smaller picture"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host(c.width, c.height);
    host.init();
    host.instance().autoCrop = c.crop ? 1 : 0;
    std::strcpy(host.instance().outputPath, base_.c_str());
    host.start();
    const std::vector<Pixel32> black = solidPicture(c.width, c.height, 0);
    std::vector<Pixel32> shown = black;
    if (c.noise) {
      std::mt19937 random(7);
      for (Pixel32& word : shown) word = random() & 0xFFFFFFu;
    } else {
      fillRect(shown, c.width, c.width - 100, 4, c.width - 2, 18, 0xFFFFFF);
    }
    int32_t frame = 0;
    const std::vector<Pixel32>* const sequence[] = {&black, &shown, &black};
    for (const std::vector<Pixel32>* picture : sequence)
      for (int i = 0; i < 5; ++i) host.runPicture(*picture, frame++);
    host.end();
    const RunReport report = reportOf(host.instance(), host.instance(), c.width, c.height);
    EXPECT_EQ(report.unstoredCount, 1);
    EXPECT_EQ(report.tooLargeCount, c.tooLarge);
    EXPECT_EQ(report.outsideAreaCount, c.outside);
    const std::vector<std::string> reasons = unstoredReasons(report);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].rfind("1 subtitle was found but could not be stored: ", 0), 0u) << reasons[0];
    for (const std::string& text : c.said) EXPECT_NE(reasons[0].find(text), std::string::npos) << reasons[0];
    for (const std::string& text : c.notSaid) EXPECT_EQ(reasons[0].find(text), std::string::npos) << reasons[0];
  }
}

// A bitmap that could not be written whole is removed when the host asks;
// its line stays, and the check says so with the system's reason.
TEST_F(ResultCheck, ABitmapThatFellShortIsRemovedWhenTheHostAsks) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "kept, as the plug-in keeps it");
    const std::string dir = lumire_test::scratchDirectory("result-check-rlimit");
    const std::string base = dir + "/out";
    TestHost host(kWidth, kHeight);
    host.init();
    host.instance().vobSubOutput = 0;
    host.instance().removeShortBitmaps = remove ? 1 : 0;
    std::strcpy(host.instance().outputPath, base.c_str());
    host.start();
    // The first bitmap goes to a device that takes nothing.
    ASSERT_EQ(symlink("/dev/full", (base + "-0.bmp").c_str()), 0);
    const std::vector<Pixel32> black = solidPicture(kWidth, kHeight, 0);
    std::vector<Pixel32> box = black;
    fillRect(box, kWidth, 5, 4, 40, 10, 0xFFFFFF);
    int32_t frame = 0;
    const std::vector<Pixel32>* const sequence[] = {&black, &box, &black};
    for (const std::vector<Pixel32>* picture : sequence)
      for (int i = 0; i < 5; ++i) host.runPicture(*picture, frame++);
    host.end();
    const RunReport report = reportOf(host.instance(), host.instance(), kWidth, kHeight);
    EXPECT_EQ(report.storedCount, 0);
    EXPECT_EQ(report.removedBitmapCount, remove ? 1 : 0);
    struct stat st;
    EXPECT_EQ(lstat((base + "-0.bmp").c_str(), &st) == 0, !remove);
    EXPECT_EQ(crlfLines(readFile(base + ".sif")).size(), 1u) << "the line stays";
    if (!remove) continue;
    const std::vector<std::string> problems = checkOutputFiles(report);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_NE(problems[1].find(base + ".sif: 1 bitmap that could not be written whole was removed (" +
                               std::strerror(ENOSPC) + "); its line stays"),
              std::string::npos)
        << problems[1];
  }
}

}  // namespace
