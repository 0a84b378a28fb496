// Size and time limits, through the real callbacks: frames from 1 x 1 to
// 8192 x 4320; display areas beyond the 12-bit DVD coordinates and units
// beyond the 16-bit size field, which are not stored but counted; times
// beyond 6 h 37 min (where a 32-bit tick count ends) and beyond 24 h; and
// durations beyond the 16-bit delay.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "robust/run_file_checks.h"
#include "settings/instance.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/vobsub_reader.h"

namespace {

constexpr Pixel32 kWhite = 0x00FFFFFF;

struct Lettering {
  int32_t left, firstRow, right, lastRow;
  bool checkerboard;  // every other pixel: a unit of one-pixel runs
};

struct Area {
  int32_t xStart, xEnd, yStart, yEnd;
};

struct SizeCase {
  const char* name;
  int32_t width, height;
  int32_t autoCrop;
  std::vector<Lettering> subtitles;
  int32_t storedVobSub;  // the rest are counted as not stored
  Area firstStoredArea;
  bool frameListToo;  // bitmaps of every subtitle in the frame-list form
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

void draw(TestFrame& frame, const Lettering* lettering) {
  frame.fill(0);
  if (lettering == nullptr) return;
  for (int32_t r = lettering->firstRow; r <= lettering->lastRow; ++r)
    for (int32_t c = lettering->left; c <= lettering->right; ++c)
      if (!lettering->checkerboard || (r + c) % 2 == 0) frame.at(r, c) = kWhite;
}

// Frame 0 is empty; subtitle k is shown in frame 2k + 1 and gone in frame
// 2k + 2. With a time threshold of 0 each one lasts long enough.
void runSubtitles(TestHost& host, const std::vector<Lettering>& subtitles) {
  ASSERT_EQ(host.start(), 0);
  int32_t frame = 0;
  draw(host.source(), nullptr);
  EXPECT_EQ(host.run(frame++), 0);
  for (const Lettering& lettering : subtitles) {
    draw(host.source(), &lettering);
    EXPECT_EQ(host.run(frame++), 0);
    draw(host.source(), nullptr);
    EXPECT_EQ(host.run(frame++), 0);
  }
  EXPECT_TRUE(host.output().guardsIntact());
  EXPECT_EQ(host.end(), 0);
}

class FrameSizes : public ::testing::TestWithParam<std::tuple<SizeCase, bool>> {};

TEST_P(FrameSizes, StoreWhatFitsAndCountTheRest) {
  const SizeCase& c = std::get<0>(GetParam());
  const bool vobSub = std::get<1>(GetParam());
  TempDir dir;
  const std::string base = dir.file("limits");
  TestHost host(c.width, c.height);
  host.init();
  ExtractorInstance& in = host.instance();
  std::snprintf(in.outputPath, sizeof in.outputPath, "%s", base.c_str());
  in.timeThreshold = 0;
  // Small lettering in a huge frame changes only a few per mille of it.
  in.noiseThreshold = 0;
  in.autoCrop = c.autoCrop;
  in.vobSubOutput = vobSub ? 1 : 0;
  runSubtitles(host, c.subtitles);

  const int32_t total = static_cast<int32_t>(c.subtitles.size());
  const int32_t stored = vobSub ? c.storedVobSub : total;
  EXPECT_EQ(in.storedCount, stored);
  EXPECT_EQ(in.unstoredCount, total - stored);
  const RunFilesSeen files = checkRunFiles(base, vobSub, in, c.width, c.height);
  if (vobSub && !files.units.empty()) {
    const ReadUnit& unit = files.units[0];
    EXPECT_EQ(unit.xStart, c.firstStoredArea.xStart);
    EXPECT_EQ(unit.xEnd, c.firstStoredArea.xEnd);
    EXPECT_EQ(unit.yStart, c.firstStoredArea.yStart);
    EXPECT_EQ(unit.yEnd, c.firstStoredArea.yEnd);
  }
}

// The frame where a subtitle is gone shows its classified picture with the
// crop lines when it is stored, and the plain previous keyed frame when it
// cannot be; the same whether the output frame is laid out like a packed
// frame (where the picture is classified straight into it), has padding, or
// runs top-down.
TEST(FrameSizes, TheFrameOfAnUnstoredSubtitleShowsThePlainKeyedPicture) {
  constexpr int32_t kWidth = 1024, kHeight = 256;
  struct Layout {
    int32_t pitchWords;
    bool positive;
  };
  const Layout layouts[] = {{kWidth, true}, {kWidth + 3, true}, {kWidth, false}};
  const Lettering busy{0, 0, kWidth - 1, kHeight - 1, true};  // too many runs for one unit
  const Lettering plain{100, 50, 400, 90, false};
  for (const Lettering* lettering : {&busy, &plain}) {
    const bool storable = lettering == &plain;
    std::vector<std::vector<Pixel32>> shown;
    for (const Layout& layout : layouts) {
      SCOPED_TRACE(std::string(storable ? "stored" : "not stored") + ", pitch " +
                   std::to_string(layout.pitchWords) + (layout.positive ? "" : " top-down"));
      TempDir dir;
      TestHost host(kWidth, kHeight, kWidth, true, layout.pitchWords, layout.positive);
      host.init();
      ExtractorInstance& in = host.instance();
      std::snprintf(in.outputPath, sizeof in.outputPath, "%s", dir.file("shown").c_str());
      in.timeThreshold = 0;
      in.noiseThreshold = 0;
      in.vobSubOutput = 1;
      ASSERT_EQ(host.start(), 0);
      draw(host.source(), nullptr);
      host.run(0);
      draw(host.source(), lettering);
      const std::vector<Pixel32> picture = host.source().packed();
      host.run(1);
      draw(host.source(), nullptr);
      host.run(2);
      EXPECT_EQ(in.storedCount, storable ? 1 : 0);
      EXPECT_EQ(in.unstoredCount, storable ? 0 : 1);
      // The lettering is white, which the key passes unchanged.
      if (storable) {
        EXPECT_NE(host.output().packed(), picture);
      } else {
        EXPECT_EQ(host.output().packed(), picture);
      }
      EXPECT_TRUE(host.output().guardsIntact());
      shown.push_back(host.output().packed());
      EXPECT_EQ(host.end(), 0);
    }
    for (const std::vector<Pixel32>& other : shown) EXPECT_EQ(other, shown[0]);
  }
}

std::vector<SizeCase> sizeCases() {
  // Auto-crop grows the lettering's box by one pixel where the frame allows;
  // display lines count from the top: y = height - 1 - row.
  return {
      {"1x1", 1, 1, 1, {{0, 0, 0, 0, false}}, 1, {0, 0, 0, 0}, true},
      {"1x4000", 1, 4000, 1, {{0, 1000, 0, 2999, false}}, 1, {0, 0, 999, 3000}, true},
      {"4000x1", 4000, 1, 1, {{100, 0, 3899, 0, false}}, 1, {99, 3900, 0, 0}, true},
      {"2x100", 2, 100, 1, {{0, 10, 1, 89, false}}, 1, {0, 1, 9, 90}, true},
      // Column 4096 of the box does not fit the display area; lettering
      // further in does.
      {"4097x64", 4097, 64, 1, {{4000, 10, 4096, 20, false}, {100, 10, 200, 20, false}}, 1, {99, 201, 42, 54}, true},
      {"4097x64NoCrop", 4097, 64, 0, {{100, 10, 200, 20, false}}, 0, {}, true},
      // A busy box of one-pixel runs needs more than the 65535 bytes of the
      // unit's size field.
      {"1024x256Busy", 1024, 256, 1, {{0, 0, 1023, 255, true}}, 0, {}, false},
      // Beyond column 4095; stored; below display line 4095 (the bottom
      // rows); too busy for 65535 bytes.
      {"8192x4320",
       8192,
       4320,
       1,
       {{5000, 3000, 6000, 3100, false},
        {100, 1000, 3000, 1100, false},
        {100, 50, 1000, 100, false},
        {100, 1000, 1100, 1300, true}},
       1,
       {99, 3001, 3218, 3320},
       false},
  };
}

// Every case in the VobSub form; the frame-list form where its bitmaps stay
// small.
std::vector<std::tuple<SizeCase, bool>> sizeRuns() {
  std::vector<std::tuple<SizeCase, bool>> runs;
  for (const SizeCase& c : sizeCases()) {
    runs.emplace_back(c, true);
    if (c.frameListToo) runs.emplace_back(c, false);
  }
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Limits, FrameSizes, ::testing::ValuesIn(sizeRuns()),
                         [](const ::testing::TestParamInfo<std::tuple<SizeCase, bool>>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_VobSub" : "_FrameList");
                         });

struct TimeCase {
  const char* name;
  int32_t startMs, endMs;
  const char* indexTime;  // hh:mm:ss:mmm of the timestamp line
  int64_t pts;            // the 33-bit stamp
  int32_t delay;          // the stop sequence's start, 1024-tick units
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class SubtitleTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(SubtitleTimes, IndexLineStampAndDelay) {
  const TimeCase& c = GetParam();
  TempDir dir;
  const std::string base = dir.file("times");
  TestHost host(16, 8);
  host.init();
  ExtractorInstance& in = host.instance();
  std::snprintf(in.outputPath, sizeof in.outputPath, "%s", base.c_str());
  in.timeThreshold = 0;
  ASSERT_EQ(host.start(), 0);
  const Lettering lettering{4, 2, 11, 5, false};
  draw(host.source(), nullptr);
  host.run(0, 0, c.startMs - 40, c.startMs - 40);
  draw(host.source(), &lettering);
  host.run(1, 1, c.startMs, c.startMs);
  draw(host.source(), nullptr);
  host.run(2, 2, c.endMs, c.endMs);
  ASSERT_EQ(host.end(), 0);

  EXPECT_EQ(in.storedCount, 1);
  const RunFilesSeen files = checkRunFiles(base, true, in, 16, 8);
  ASSERT_EQ(files.units.size(), 1u);
  const std::vector<std::string> lines = splitCrLfLines(readFile(base + ".idx"));
  EXPECT_EQ(lines.back(), std::string("timestamp: ") + c.indexTime + ", filepos: 000000000");
  EXPECT_EQ(files.units[0].pts, c.pts);
  EXPECT_EQ(files.units[0].delay, c.delay);
}

constexpr int64_t kStampWrap = int64_t{1} << 33;

INSTANTIATE_TEST_SUITE_P(
    Limits, SubtitleTimes,
    ::testing::Values(
        TimeCase{"ThreeSeconds", 1000, 4000, "00:00:01:000", 90000, 263},
        // The first millisecond whose tick count no longer fits 31 bits.
        TimeCase{"Beyond6h37m", 23860930, 23863930, "06:37:40:930", int64_t{23860930} * 90, 263},
        TimeCase{"SevenHours", 25200000, 25203000, "07:00:00:000", int64_t{25200000} * 90, 263},
        TimeCase{"TwentyFiveHours", 90000000, 90003000, "25:00:00:000", int64_t{90000000} * 90, 263},
        // Beyond 2^33 ticks (26.5 h) the stamp wraps as the 90 kHz clock does.
        TimeCase{"ThirtyHours", 108000000, 108003000, "30:00:00:000", int64_t{108000000} * 90 % kStampWrap, 263},
        TimeCase{"LastMillisecondsOf32Bits", INT32_MAX - 5000, INT32_MAX - 2000, "596:31:18:647",
                 int64_t{INT32_MAX - 5000} * 90 % kStampWrap, 263},
        // 65535 delay units are 745.64 s: the last durations below, at and
        // beyond the field's end.
        TimeCase{"Delay65534", 0, 745642, "00:00:00:000", 0, 65534},
        TimeCase{"Delay65535", 0, 745643, "00:00:00:000", 0, 65535},
        TimeCase{"EightHundredSecondsClamped", 1000, 801000, "00:00:01:000", 90000, 65535},
        TimeCase{"WholeClockClamped", 0, INT32_MAX, "00:00:00:000", 0, 65535},
        // A clock that goes back gives a negative duration, stored as 0.
        TimeCase{"BackwardsClock", 5000, 1000, "00:00:05:000", 450000, 0}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

}  // namespace
