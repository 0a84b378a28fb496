/*
 * Checks that mergeFlicker joins cues of the same text parted by at most two missing frames, and
 * that isTopCue judges a cue by the middle of its box. One helper builds the cues and derives
 * their times from the frame numbers.
 */
#include "text/cue.h"

#include <gtest/gtest.h>

namespace {

Cue cue(int32_t startFrame, int32_t endFrame, const std::string& text, int32_t confidence = 90) {
  Cue c;
  c.startFrame = startFrame;
  c.endFrame = endFrame;
  // 25 fps: frame n starts at 40 n ms; the end is the frame that saw it gone.
  c.startMs = 40 * startFrame;
  c.endMs = 40 * (endFrame + 1);
  c.lines = {{text, false}};
  c.confidence = confidence;
  c.box = {100, 600, 300, 640};
  c.frameWidth = 1280;
  c.frameHeight = 720;
  return c;
}

struct MergeCase {
  const char* name;
  int32_t secondStart;
  const char* secondText;
  bool merged;
};

class FlickerMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(FlickerMerge, JoinsTheSameTextAcrossAShortGap) {
  const MergeCase& c = GetParam();
  Cue second = cue(c.secondStart, c.secondStart + 20, c.secondText, 97);
  second.box = {90, 610, 310, 650};
  const std::vector<Cue> out = mergeFlicker({cue(10, 30, "Hello"), second});
  if (!c.merged) {
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].startFrame, c.secondStart);
    return;
  }
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].startFrame, 10);
  EXPECT_EQ(out[0].startMs, 400);
  EXPECT_EQ(out[0].endFrame, c.secondStart + 20);
  // With a second start of 32 the last frame is 52, so the end is 40 * 53 = 2120 ms.
  EXPECT_EQ(out[0].endMs, 40 * (c.secondStart + 21));
  EXPECT_EQ(out[0].confidence, 97);
  // The smallest rectangle that holds both boxes: the top comes from the first cue, the other
  // three sides from the second.
  EXPECT_EQ(out[0].box, (FrameRect{90, 600, 310, 650}));
}

// The first cue ends at frame 30: a start at 33 leaves frames 31 and 32 without text and still
// joins, while 34 leaves three and does not.
INSTANTIATE_TEST_SUITE_P(Cases, FlickerMerge,
                         testing::Values(MergeCase{"Adjacent", 31, "Hello", true},
                                         MergeCase{"OneFrameGone", 32, "Hello", true},
                                         MergeCase{"TwoFramesGone", 33, "Hello", true},
                                         MergeCase{"ThreeFramesGone", 34, "Hello", false},
                                         MergeCase{"OtherText", 31, "Hello!", false},
                                         MergeCase{"Overlapping", 25, "Hello", false}),
                         [](const testing::TestParamInfo<MergeCase>& info) { return info.param.name; });

// Eleven frames lie between the first cue's end and the third's start, so the third joins only if
// the gap is measured from the end of the cue merged so far. The last cue is near enough too, but
// its second line keeps it apart.
TEST(FlickerMerge, ChainsThroughSeveralFlickersAndComparesEveryLine) {
  Cue twoLines = cue(52, 60, "Hello");
  twoLines.lines.push_back({"there", false});
  const std::vector<Cue> out =
      mergeFlicker({cue(10, 20, "Hello"), cue(22, 30, "Hello"), cue(32, 50, "Hello"), twoLines});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].endFrame, 50);
  EXPECT_EQ(out[1].startFrame, 52);
}

TEST(TopCue, IsTheUpperHalfByTheMiddleOfTheBox) {
  Cue c = cue(0, 1, "x");
  c.box = {0, 10, 100, 60};
  EXPECT_TRUE(isTopCue(c));
  c.box = {0, 340, 100, 379};  // middle 359.5 of 720: upper half
  EXPECT_TRUE(isTopCue(c));
  c.box = {0, 340, 100, 380};  // middle 360: not above the half
  EXPECT_FALSE(isTopCue(c));
  c.box = FrameRect{};
  EXPECT_FALSE(isTopCue(c));
}

}  // namespace
