// The run callback's keying pass and plain output frame, on frames laid out
// with every pitch a host may use.
#include <gtest/gtest.h>

#include <vector>

#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

Pixel32 rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t top = 0) { return top << 24 | r << 16 | g << 8 | b; }

// A picture whose every pixel differs, some near white and some far from it.
std::vector<Pixel32> patterned(int32_t w, int32_t h, uint64_t seed) {
  TestRandom random(seed);
  std::vector<Pixel32> picture(static_cast<std::size_t>(w) * h);
  for (Pixel32& p : picture) p = (random.next() & 1) ? (random.next() | 0x00C0C0C0u) : random.next();
  return picture;
}

std::vector<Pixel32> keyedWhite(const std::vector<Pixel32>& picture, int32_t level) {
  std::vector<Pixel32> keyed(picture.size());
  for (std::size_t i = 0; i < picture.size(); ++i) {
    const Pixel32 p = picture[i];
    const int d = (255 - static_cast<int>((p >> 16) & 255)) + (255 - static_cast<int>((p >> 8) & 255)) +
                  (255 - static_cast<int>(p & 255));
    keyed[i] = d <= 765 - level ? p : 0;
  }
  return keyed;
}

}  // namespace

struct Layout {
  const char* what;
  int32_t sourcePitch;  // in words, at least the width
  bool sourcePositive;
  int32_t outputPitch;
  bool outputPositive;
};

class RunLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(RunLayouts, OutputShowsThePreviousKeyedPictureOneFrameBehind) {
  const Layout& l = GetParam();
  const int32_t w = 7, h = 5;
  TestHost host(w, h, l.sourcePitch, l.sourcePositive, l.outputPitch, l.outputPositive);
  host.init();
  host.instance().preprocessLevel = 600;
  // Preview off, VobSub on, but no path: the files cannot be created in a
  // missing directory, so nothing is written and only keying is seen.
  std::snprintf(host.instance().outputPath, sizeof host.instance().outputPath, "/nonexistent-dir/x");
  ASSERT_EQ(host.start(), 0);

  const std::vector<Pixel32> first = patterned(w, h, 1), second = patterned(w, h, 2);
  ASSERT_EQ(host.runPicture(first, 0), 0);
  EXPECT_EQ(host.output().packed(), std::vector<Pixel32>(w * h, 0u)) << "the first frame compares against black";
  ASSERT_EQ(host.runPicture(second, 1), 0);
  EXPECT_EQ(host.output().packed(), keyedWhite(first, 600)) << l.what;
  ASSERT_EQ(host.runPicture(second, 2), 0);
  EXPECT_EQ(host.output().packed(), keyedWhite(second, 600)) << l.what;
  EXPECT_TRUE(host.source().guardsIntact()) << l.what;
  EXPECT_TRUE(host.output().guardsIntact()) << l.what;
  const std::vector<Pixel32> previous(host.instance().previousKeyed, host.instance().previousKeyed + w * h);
  EXPECT_EQ(previous, keyedWhite(second, 600)) << "previousKeyed is packed, without gaps";
  host.end();
}

INSTANTIATE_TEST_SUITE_P(Pitches, RunLayouts,
                         ::testing::Values(Layout{"packed rows", 7, true, 7, true},
                                           Layout{"source pitch wider than the picture", 12, true, 7, true},
                                           Layout{"output pitch wider than the picture", 7, true, 9, true},
                                           Layout{"negative source pitch", 7, false, 7, true},
                                           Layout{"negative output pitch", 7, true, 10, false},
                                           Layout{"both negative and padded", 11, false, 8, false}));

TEST(Run, WithoutAStartTheSourcePassesThroughUntouched) {
  const int32_t w = 4, h = 3;
  TestHost host(w, h, 5, false, 6, true);
  host.init();
  const std::vector<Pixel32> picture = patterned(w, h, 7);
  ASSERT_EQ(host.runPicture(picture, 0), 0);
  EXPECT_EQ(host.output().packed(), picture);
  EXPECT_EQ(host.instance().previousKeyed, nullptr);
  EXPECT_TRUE(host.output().guardsIntact());
}

TEST(Run, AFrameOfAnotherSizeThanTheRunPreparedForPassesThrough) {
  TestHost host(4, 4);
  host.init();
  std::snprintf(host.instance().outputPath, sizeof host.instance().outputPath, "/nonexistent-dir/x");
  host.start();
  // The host shrinks the frame without a new start callback: the kept
  // frames are too small for it, so the picture is shown unchanged.
  host.source().frame().height = 3;
  host.output().frame().height = 3;
  host.source().fill(rgb(1, 2, 3));
  ASSERT_EQ(host.run(0), 0);
  for (int32_t r = 0; r < 3; ++r)
    for (int32_t c = 0; c < 4; ++c) EXPECT_EQ(host.output().at(r, c), rgb(1, 2, 3));
  host.end();
}

// The score a host of our own reads after each call: per mille of the
// picture, three channels to a pixel, signed, against the frame before.
TEST(Run, EachCallLeavesItsChangeScoreInTheInstance) {
  const int32_t w = 10, h = 10;
  TestHost host(w, h);
  host.init();
  host.instance().preprocessLevel = 600;
  std::snprintf(host.instance().outputPath, sizeof host.instance().outputPath, "/nonexistent-dir/x");
  host.instance().lastChangeScore = 12345;
  ASSERT_EQ(host.start(), 0);
  EXPECT_EQ(host.instance().lastChangeScore, 0) << "the start clears the score of an earlier run";

  auto withWhite = [&](int count) {
    std::vector<Pixel32> picture(static_cast<std::size_t>(w) * h, rgb(30, 30, 30));
    for (int i = 0; i < count; ++i) picture[static_cast<std::size_t>(i) * 7] = rgb(255, 255, 255);
    return picture;
  };
  struct Step {
    int white;
    int32_t score;
  };
  const Step steps[] = {{0, 0}, {5, 150}, {5, 0}, {0, -150}, {2, 60}, {1, -30}};
  int32_t frame = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(host.runPicture(withWhite(step.white), frame), 0);
    EXPECT_EQ(host.instance().lastChangeScore, step.score) << "frame " << frame << " with " << step.white << " white";
    ++frame;
  }
  host.end();
}
