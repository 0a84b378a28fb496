// Appearance, disappearance and the writing of finished subtitles, driven
// through the real callbacks over sequences of small synthetic frames.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/post_process.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/vobsub_reader.h"

namespace {

// Checks which frame runs become subtitles by feeding 16 x 8 frames through a host and comparing
// both its live state and the files it leaves behind. ExtractionRun ties a TestHost to a temporary
// directory; picture() supplies both the input frames and the expected bitmaps, and Segment lists
// say which picture is on screen when. Settings are changed between construction and start(), live
// fields and the output picture are read before end(), and files after it. The OutputFrame tests
// compare the host's output with a marked picture that expectedMarked builds separately.
constexpr int32_t kW = 16, kH = 8;
// The top byte stays 0 because readBitmapPixels rebuilds words from 24-bit data and the
// comparisons are on whole words.
constexpr Pixel32 kWhite = 0x00FFFFFF;

enum Pic { Black, LineA, LineB, BothLines, Larger, Moved, Dot };

// Line A covers 20 pixels, line B 16: a frame that turns A into B scores
// (48 - 60) * 1000 / 128 = -93.
std::vector<Pixel32> picture(Pic pic) {
  // Row 0 is the bottom line of the picture, as in a bitmap file, so bitmap pixels can be compared
  // in file order without flipping.
  std::vector<Pixel32> p = solidPicture(kW, kH, 0);
  switch (pic) {
    case Black: break;
    // Both corners are inclusive: columns 2-11 by rows 1-2 make 20 pixels, or 60 channels.
    // Appearing over black scores 60 * 1000 / 128 = 468 after truncation, which the threshold
    // cases rely on.
    case LineA: fillRect(p, kW, 2, 1, 11, 2, kWhite); break;
    case LineB: fillRect(p, kW, 3, 5, 10, 6, kWhite); break;
    case BothLines:
      fillRect(p, kW, 2, 1, 11, 2, kWhite);
      fillRect(p, kW, 3, 5, 10, 6, kWhite);
      break;
    case Larger: fillRect(p, kW, 1, 4, 10, 7, kWhite); break;  // 40 pixels
    case Moved: fillRect(p, kW, 4, 4, 13, 5, kWhite); break;   // 20 pixels, elsewhere
    // A single channel scores 1 * 1000 / 128 = 7, so it is an event at noise 0 but not at noise
    // 10.
    case Dot: p[3 * kW + 5] = 0x00FF0000; break;               // one channel rises
  }
  return p;
}

struct Segment {
  int32_t first, last;
  Pic pic;
};

// A run with its files in a temporary directory, base name "sub".
class ExtractionRun {
 public:
  // The output path is filled in here, before start(), and the noise default of 10 lies below the
  // score of every picture change in these tests except Dot and the balanced swap to Moved.
  explicit ExtractionRun(bool vobSub, int32_t noise = 10) : host_(kW, kH) {
    host_.init();
    in().vobSubOutput = vobSub ? 1 : 0;
    in().noiseThreshold = noise;
    std::snprintf(in().outputPath, sizeof in().outputPath, "%s", base().c_str());
  }
  ExtractorInstance& in() { return host_.instance(); }
  TestHost& host() { return host_; }
  std::string base() const { return dir_.file("sub"); }
  // A failed ASSERT leaves only this helper, not the calling test, so a test carries on after a
  // failed start and may report follow-up failures. The same holds for frames().
  void start() { ASSERT_EQ(host_.start(), 0); }
  // Frames go to the same host on every call, so a later call continues from the state the earlier
  // one left. Numbers are passed on as given, which lets a segment step backwards.
  void frames(const std::vector<Segment>& segments) {
    for (const Segment& s : segments)
      for (int32_t f = s.first; f <= s.last; ++f) ASSERT_EQ(host_.runPicture(picture(s.pic), f), 0);
  }
  void end() { host_.end(); }
  std::string file(const char* suffix) const { return readFile(base() + suffix); }

 private:
  // Declared before the host so that it is destroyed after it: the directory outlasts whatever the
  // host still holds in it.
  TempDir dir_;
  TestHost host_;
};

std::vector<Pixel32> readBitmapPixels(const std::string& bmp) {
  std::vector<Pixel32> pixels;
  // 24-bit rows of 16 pixels need no fill.
  for (std::size_t i = 54; i + 2 < bmp.size(); i += 3) {
    // The cast through uint8_t keeps a byte such as 0xFF from being sign-extended, which would set
    // the bits of the other channels once the three are joined.
    const auto b = [&](std::size_t k) { return static_cast<Pixel32>(static_cast<uint8_t>(bmp[k])); };
    // The file stores blue, green, red, so the third byte goes to the top. The 54 bytes skipped
    // before the loop are the two bitmap headers.
    pixels.push_back(b(i + 2) << 16 | b(i + 1) << 8 | b(i));
  }
  return pixels;
}

}  // namespace

struct ListCase {
  const char* what;
  int32_t noise;
  std::vector<Segment> segments;
  std::vector<std::pair<std::string, Pic>> lines;  // "{first}{last}" and the picture written
  // Both a rise and a fall move the start, so 0 here means that no event fired at all.
  int32_t startFrameAfter;
};

class FrameListEvents : public ::testing::TestWithParam<ListCase> {};

TEST_P(FrameListEvents, WritesTheSubtitlesThatLastedLongEnough) {
  const ListCase& k = GetParam();
  ExtractionRun run(false, k.noise);
  run.start();
  run.frames(k.segments);
  // Read while the run is still open. The time must move together with the frame, at 40 ms per
  // frame.
  EXPECT_EQ(run.in().startFrame, k.startFrameAfter) << k.what;
  EXPECT_EQ(run.in().startTimeMs, k.startFrameAfter * 40) << k.what;
  run.end();

  const std::vector<std::string> lines = splitCrLfLines(run.file(".sif"));
  ASSERT_EQ(lines.size(), k.lines.size()) << k.what;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Bitmaps are numbered by subtitles written, not by subtitles seen: one that is lost or too
    // short leaves no gap in the numbers.
    const std::string name = run.base() + "-" + std::to_string(i) + ".bmp";
    EXPECT_EQ(lines[i], k.lines[i].first + name) << k.what;
    EXPECT_EQ(readBitmapPixels(readFile(name)), picture(k.lines[i].second)) << k.what << ", bitmap " << i;
  }
}

// An event needs a score beyond the noise value, not equal to it. Rising and falling channels
// cancel out: LineA to Larger gives (120 - 60) * 1000 / 128 = 468, a rise, which moves the start
// to 20 without writing, while LineA to Moved gives 60 - 60 = 0, so the start stays at 10 and the
// fall at 30 writes {10}{29} with the last picture. Three frames are enough to be written, two are
// not. In the last case the fall comes at frame 5, before the start at 10.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FrameListEvents,
    ::testing::Values(
        ListCase{"appears at 100, gone at 103", 10, {{0, 99, Black}, {100, 102, LineA}, {103, 110, Black}},
                 {{"{100}{102}", LineA}}, 103},
        ListCase{"gone at 102 is too short but moves the start", 10,
                 {{0, 99, Black}, {100, 101, LineA}, {102, 110, Black}}, {}, 102},
        ListCase{"two lines vanish at different frames", 10,
                 {{0, 9, Black}, {10, 19, BothLines}, {20, 29, LineB}, {30, 35, Black}},
                 {{"{10}{19}", BothLines}, {"{20}{29}", LineB}}, 30},
        ListCase{"replaced by a smaller subtitle: the first is written", 10,
                 {{0, 9, Black}, {10, 19, LineA}, {20, 29, LineB}, {30, 35, Black}},
                 {{"{10}{19}", LineA}, {"{20}{29}", LineB}}, 30},
        ListCase{"replaced by a larger subtitle: the first is lost", 10,
                 {{0, 9, Black}, {10, 19, LineA}, {20, 29, Larger}, {30, 35, Black}}, {{"{20}{29}", Larger}}, 30},
        ListCase{"replaced by a balanced one: both written as one", 10,
                 {{0, 9, Black}, {10, 19, LineA}, {20, 29, Moved}, {30, 35, Black}}, {{"{10}{29}", Moved}}, 30},
        ListCase{"a score exactly at the threshold is no event", 468,
                 {{0, 9, Black}, {10, 19, LineA}, {20, 25, Black}}, {}, 0},
        ListCase{"one below the score is an event", 467, {{0, 9, Black}, {10, 19, LineA}, {20, 25, Black}},
                 {{"{10}{19}", LineA}}, 20},
        ListCase{"noise 0 sees a single channel", 0, {{0, 9, Black}, {10, 19, Dot}, {20, 25, Black}},
                 {{"{10}{19}", Dot}}, 20},
        ListCase{"noise 10 ignores it", 10, {{0, 9, Black}, {10, 19, Dot}, {20, 25, Black}}, {}, 0},
        ListCase{"numbering that goes back writes nothing and moves the start", 10,
                 {{10, 19, LineA}, {5, 5, Black}}, {}, 5}));

TEST(Events, SourceNumberingWhenNotIndexingFromFrameZero) {
  ExtractionRun run(false);
  run.in().indexFromFrameZero = 0;
  run.start();
  for (int32_t f = 0; f < 12; ++f) {
    const Pic pic = (f >= 4 && f < 9) ? LineA : Black;
    // The source runs 1000 frames and 7 s ahead of the output numbering.
    run.host().source().load(picture(pic));
    // Called directly because runPicture takes a single frame number, while here output and source
    // numbering must differ. LineA is up for f = 4 to 8 and gone at 9, hence {1004}{1008} and a
    // start of 1009.
    ASSERT_EQ(run.host().run(f, f + 1000, f * 40, 7000 + f * 40), 0);
  }
  EXPECT_EQ(run.in().startFrame, 1009);
  EXPECT_EQ(run.in().startTimeMs, 7000 + 9 * 40);
  run.end();
  EXPECT_EQ(splitCrLfLines(run.file(".sif")),
            std::vector<std::string>{"{1004}{1008}" + run.base() + "-0.bmp"});
}

TEST(Events, VobSubUnitsCarryTheSubtitleTimesAndChainTheirFilePositions) {
  ExtractionRun run(true);
  run.start();
  run.frames({{0, 99, Black}, {100, 102, LineA}, {103, 150, Black}, {151, 200, BothLines}, {201, 210, Black}});
  EXPECT_EQ(run.in().storedCount, 2);
  EXPECT_EQ(run.in().unstoredCount, 0);
  run.end();

  const std::vector<IndexEntry> entries = readIndexEntries(run.file(".idx"));
  const std::string sub = run.file(".sub");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].timeMs, 4000);
  EXPECT_EQ(entries[0].filePos, 0);
  const ReadUnit first = readUnitAt(sub, entries[0].filePos);
  ASSERT_TRUE(first.valid);
  EXPECT_EQ(first.pts, 4000 * 90);
  // The delay counts units of 1024 ticks of the 90 kHz clock and is truncated: 3 frames are 120 ms
  // or 10800 ticks, giving 10. The 50 frames of the second subtitle are 180000 ticks, giving 175.
  EXPECT_EQ(first.delay, 3 * 40 * 90 / 1024) << "duration runs to the frame that saw it gone";
  EXPECT_EQ(entries[1].timeMs, 151 * 40);
  // Units take whole packs of 2048 bytes, so the second starts exactly where the first one's packs
  // end.
  EXPECT_EQ(entries[1].filePos, first.packs * 2048);
  const ReadUnit second = readUnitAt(sub, entries[1].filePos);
  ASSERT_TRUE(second.valid);
  EXPECT_EQ(second.pts, 151 * 40 * 90);
  EXPECT_EQ(second.delay, 50 * 40 * 90 / 1024);
  // The last unit must also end the file, so nothing may follow its final pack.
  EXPECT_EQ(static_cast<int64_t>(sub.size()), entries[1].filePos + second.packs * 2048);
  // Line A spans columns 2-11 and rows 1-2; grown by one and counted from the
  // picture's top line: x 1 to 12, y (8 - 1 - 3) to (8 - 1 - 0).
  EXPECT_EQ(first.xStart, 1);
  EXPECT_EQ(first.xEnd, 12);
  EXPECT_EQ(first.yStart, 4);
  EXPECT_EQ(first.yEnd, 7);
}

TEST(Events, WithoutASubFileNothingIsStoredAndTheIndexStaysConsistent) {
  ExtractionRun run(true);
  run.start();
  // Closed before the pointer is cleared, since the handle could not be reached through the
  // instance afterwards.
  std::fclose(run.in().subFile);
  run.in().subFile = nullptr;
  run.frames({{0, 9, Black}, {10, 19, LineA}, {20, 25, Black}});
  EXPECT_EQ(run.in().storedCount, 0);
  // The subtitle still counts as seen and is tallied as unstored, while the file position stays at
  // 0 and no index entry may point to a missing unit.
  EXPECT_EQ(run.in().unstoredCount, 1);
  EXPECT_EQ(run.in().subFilePos, 0);
  EXPECT_EQ(run.in().startFrame, 20) << "the start moves all the same";
  const std::vector<Pixel32> shown = run.host().output().packed();
  run.end();
  EXPECT_TRUE(readIndexEntries(run.file(".idx")).empty());
  EXPECT_EQ(shown, picture(Black)) << "the output stays plain";
}

TEST(Events, PreviewFlagWithoutVobSubIsNoPreview) {
  ExtractionRun run(false);
  run.in().showPostProcessing = 1;
  run.start();
  // Stops at the very frame that sees the subtitle gone. Plain output runs one frame behind, so
  // 103 shows the picture of 102; one more frame would show black.
  run.frames({{0, 99, Black}, {100, 102, LineA}, {103, 103, Black}});
  EXPECT_EQ(run.host().output().packed(), picture(LineA)) << "plain output: the keyed frame of 102";
  run.end();
  EXPECT_EQ(splitCrLfLines(run.file(".sif")), std::vector<std::string>{"{100}{102}" + run.base() + "-0.bmp"});
}

namespace {

// The marked output drawn independently: the classified picture with white
// lines through the box's two columns and two rows, across the whole frame.
std::vector<Pixel32> expectedMarked(const std::vector<Pixel32>& keyed, const ExtractorInstance& in, CropBox* boxOut) {
  std::vector<Pixel32> classified(keyed.size());
  CropBox box{};
  // Uses the instance's own settings, so the expected picture follows changes such as autoCrop
  // being switched off.
  postProcess(keyed.data(), kW, kH, classified.data(), box,
              ClassSettings{in.fontThreshold, in.antialiasThreshold, in.addEmphasis != 0, in.autoCrop != 0});
  for (int32_t r = 0; r < kH; ++r)
    for (int32_t c = 0; c < kW; ++c)
      if (c == box.left || c == box.right || r == box.firstRow || r == box.lastRow) classified[r * kW + c] = kWhite;
  // The box is handed back so that callers can check its edges as numbers; null is accepted when
  // only the picture matters.
  if (boxOut) *boxOut = box;
  return classified;
}

}  // namespace

TEST(OutputFrame, AfterAVobSubWriteShowsTheClassifiedSubtitleThenPlainAgain) {
  ExtractionRun run(true);
  run.start();
  run.frames({{0, 9, Black}, {10, 19, BothLines}, {20, 20, Black}});
  CropBox box{};
  EXPECT_EQ(run.host().output().packed(), expectedMarked(picture(BothLines), run.in(), &box));
  // The two lines together span columns 2-11 and rows 1-6; grown by one on each side, that is 1-12
  // and 0-7.
  EXPECT_EQ(box.left, 1);
  EXPECT_EQ(box.right, 12);
  EXPECT_EQ(box.firstRow, 0);
  EXPECT_EQ(box.lastRow, 7);
  // One further frame is enough to show that the marked picture lasts for a single output frame.
  run.frames({{21, 21, Black}});
  EXPECT_EQ(run.host().output().packed(), picture(Black));
  run.end();
}

TEST(OutputFrame, FrameListWriteShowsThePlainPicture) {
  ExtractionRun run(false);
  run.start();
  run.frames({{0, 9, Black}, {10, 19, LineA}, {20, 20, Black}});
  EXPECT_EQ(run.host().output().packed(), picture(LineA));
  run.end();
}

TEST(OutputFrame, PreviewShowsTheCurrentFrameClassifiedAndWritesNothing) {
  ExtractionRun run(true);
  run.in().showPostProcessing = 1;
  run.start();
  EXPECT_EQ(run.in().listFile, nullptr);
  // Ends on the first LineB frame, where current and previous picture differ: output running one
  // frame behind would still be black here.
  run.frames({{0, 9, Black}, {10, 10, LineB}});
  EXPECT_EQ(run.host().output().packed(), expectedMarked(picture(LineB), run.in(), nullptr));
  run.frames({{11, 30, Black}});
  // LineB scores 48 * 1000 / 128 = 375, well above the noise, so a start still at 0 shows that
  // preview handles no events.
  EXPECT_EQ(run.in().startFrame, 0);
  EXPECT_EQ(run.in().storedCount, 0);
  run.end();
  EXPECT_FALSE(fileExists(run.base() + ".idx"));
}

TEST(OutputFrame, PreviewLinesWithoutLetteringAndWithoutAutoCrop) {
  for (int32_t autoCrop : {1, 0}) {
    ExtractionRun run(true);
    run.in().showPostProcessing = 1;
    run.in().autoCrop = autoCrop;
    run.start();
    run.frames({{0, 0, Black}});
    CropBox box{};
    EXPECT_EQ(run.host().output().packed(), expectedMarked(picture(Black), run.in(), &box));
    if (autoCrop) {
      // With no lettering the box is inverted, left 14 beyond right 1 and first row 6 beyond last
      // row 1. Its lines are drawn all the same, so code using this box must not assume left <=
      // right.
      EXPECT_EQ(box.left, kW - 2);
      EXPECT_EQ(box.right, 1);
      EXPECT_EQ(box.firstRow, kH - 2);
      EXPECT_EQ(box.lastRow, 1);
    } else {
      EXPECT_EQ(box.left, 0);
      EXPECT_EQ(box.right, kW - 1);
      EXPECT_EQ(box.firstRow, 0);
      EXPECT_EQ(box.lastRow, kH - 1);
    }
    // Compared with the constant rather than with expectedMarked, so a line must really be there
    // even if both drawings went wrong in the same way.
    const Pixel32 lineAt = autoCrop ? run.host().output().at(1, 5) : run.host().output().at(0, 5);
    EXPECT_EQ(lineAt, kWhite);
    run.end();
  }
}
