#include "text/slant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "output/classified_picture.h"
#include "text/page.h"
#include "text/rendered_subtitle.h"

namespace {

// Strokes 3 wide and 30 high, leaning `shear` pixels to the right per pixel
// of height, in a 200 x 50 picture; the line's box in frame terms.
FrameRect drawStrokes(Picture& p, double shear) {
  FrameRect box{1000, 10, -1, 39};
  for (int32_t s = 0; s < 12; ++s) {
    for (int32_t y = 10; y <= 39; ++y) {
      const int32_t shift = static_cast<int32_t>(std::lround(shear * (39 - y)));
      for (int32_t x = 20 + 12 * s + shift; x < 23 + 12 * s + shift; ++x) {
        p.at(p.height - 1 - y, x) = Font;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
      }
    }
  }
  return box;
}

TEST(Slant, MeasuresTheShearOfDrawnStrokes) {
  for (double shear : {-0.2, 0.0, 0.1, 0.2, 0.35}) {
    Picture p(200, 50);
    const FrameRect box = drawStrokes(p, shear);
    EXPECT_NEAR(estimateSlant(p.data(), p.width, p.height, box), shear, 0.02) << shear;
  }
}

TEST(Slant, IsZeroWithoutInkOrPicture) {
  Picture p(50, 20);
  EXPECT_EQ(estimateSlant(p.data(), p.width, p.height, FrameRect{0, 0, 49, 19}), 0.0);
  EXPECT_EQ(estimateSlant(nullptr, 50, 20, FrameRect{0, 0, 49, 19}), 0.0);
  EXPECT_EQ(estimateSlant(p.data(), p.width, p.height, FrameRect{}), 0.0);
  EXPECT_EQ(estimateSlant(p.data(), p.width, p.height, FrameRect{60, 0, 90, 19}), 0.0);
}

struct Face {
  const char* font;
  int size;
  int height;
  bool italic;
};

class RenderedSlant : public testing::TestWithParam<Face> {};

// Lines drawn by libass with and without \i1 (an oblique face where the
// family has one, a slanted upright face where not), classified, and split
// into lines: each line's slant tells italic from upright.
TEST_P(RenderedSlant, TellsItalicFromUpright) {
  const Face& f = GetParam();
  rendered::Subtitle s;
  s.font = f.font;
  s.fontSize = f.size;
  s.height = f.height;
  s.width = f.height * 16 / 9;
  s.italic = f.italic;
  s.text = "Where were you last night?\\NIt's all over now, Baby Blue.";
  rendered::Classified c;
  const std::string error = rendered::render(s, c);
  ASSERT_EQ(error, "");
  const std::vector<LinePicture> lines = prepareLines(c.words.data(), c.width, c.height, c.box);
  ASSERT_EQ(lines.size(), 2u);
  for (const LinePicture& line : lines) {
    const double slant = estimateSlant(c.words.data(), c.width, c.height, line.box);
    EXPECT_EQ(isItalicSlant(slant), f.italic) << f.font << " " << f.size << ": slant " << slant;
  }
}

INSTANTIATE_TEST_SUITE_P(Faces, RenderedSlant,
                         testing::Values(Face{"DejaVu Sans", 28, 720, false}, Face{"DejaVu Sans", 28, 720, true},
                                         Face{"Liberation Sans", 48, 720, false},
                                         Face{"Liberation Sans", 48, 720, true},
                                         Face{"FreeSans", 64, 1080, false}, Face{"FreeSans", 64, 1080, true},
                                         Face{"Liberation Serif", 40, 1080, false},
                                         Face{"Liberation Serif", 40, 1080, true}));

}  // namespace
