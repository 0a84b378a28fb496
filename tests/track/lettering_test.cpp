// The classified rows of a finished subtitle against the whole frame
// classified the same way: word for word, with the same crop box, wherever
// the lettering lies, the frame's edges included.

#include "track/lettering.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "image/post_process.h"
#include "track/scene.h"
#include "track/tracker.h"

namespace {

struct LetteringCase {
  const char* name;
  Rect box;  // frame coordinates, top-left origin
};

TEST(Lettering, HeldRowsAreTheWholeFramesRowsAndEveryOtherRowIsBackground) {
  constexpr int32_t kWidth = 64, kHeight = 48;
  const LetteringCase cases[] = {
      {"middle", {10, 20, 30, 8}},
      {"touching the bottom line", {4, 40, 40, 8}},
      {"one line above the bottom", {4, 39, 40, 8}},
      {"two lines above the bottom", {4, 38, 40, 8}},
      {"touching the top line", {0, 0, 64, 6}},
      {"one line below the top", {3, 1, 20, 5}},
      {"the whole frame", {0, 0, 64, 48}},
      {"a single row", {8, 30, 12, 1}},
  };
  uint32_t seed = 7;
  HeldPicture held;  // reused, as the tracker reuses it
  for (const LetteringCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Core and soft ink in a pattern with gaps, core in every row so that
    // the crop box reaches each edge of the marks.
    std::vector<uint8_t> ink(static_cast<std::size_t>(c.box.width) * c.box.height);
    for (std::size_t i = 0; i < ink.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t r = (seed >> 16) % 4;
      ink[i] = r == 0 ? kNoInk : (r == 1 ? kSoftInk : kCoreInk);
    }
    for (int32_t y = 0; y < c.box.height; ++y) {
      ink[static_cast<std::size_t>(y) * c.box.width] = kCoreInk;
      ink[static_cast<std::size_t>(y) * c.box.width + c.box.width - 1] = kCoreInk;
    }
    std::vector<Pixel32> whole(static_cast<std::size_t>(kWidth) * kHeight, 0);
    for (int32_t y = 0; y < c.box.height; ++y)
      for (int32_t x = 0; x < c.box.width; ++x) {
        const uint8_t mark = ink[static_cast<std::size_t>(y) * c.box.width + x];
        whole[static_cast<std::size_t>(kHeight - 1 - (c.box.y + y)) * kWidth + c.box.x + x] =
            mark == kCoreInk ? 0xFFFFFFu : (mark == kSoftInk ? 0x808080u : 0u);
      }
    CropBox wholeBox{};
    postProcess(whole.data(), kWidth, kHeight, whole.data(), wholeBox, ClassSettings{200, 64, true, true});

    classifyLettering(ink.data(), c.box, kWidth, kHeight, held);
    EXPECT_EQ(held.box.left, wholeBox.left);
    EXPECT_EQ(held.box.right, wholeBox.right);
    EXPECT_EQ(held.box.firstRow, wholeBox.firstRow);
    EXPECT_EQ(held.box.lastRow, wholeBox.lastRow);
    ASSERT_GE(held.fromRow, 0);
    ASSERT_LE(held.fromRow + held.rows, kHeight);
    EXPECT_LE(held.rows, c.box.height + 4) << "no more than the lettering and two rows on either side";
    ASSERT_EQ(held.words.size(), static_cast<std::size_t>(kWidth) * held.rows);

    const std::vector<Pixel32> rebuilt = scene::wholeFramePicture(decidedSubtitleOf(held, kWidth, kHeight));
    ASSERT_EQ(rebuilt.size(), whole.size());
    for (int32_t row = 0; row < kHeight; ++row)
      for (int32_t x = 0; x < kWidth; ++x) {
        const std::size_t i = static_cast<std::size_t>(row) * kWidth + x;
        ASSERT_EQ(rebuilt[i], whole[i]) << "row " << row << " column " << x;
      }
  }
}

}  // namespace
