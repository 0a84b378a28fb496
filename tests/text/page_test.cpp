#include "text/page.h"

#include <gtest/gtest.h>

#include <random>

#include "output/classified_picture.h"

namespace {

// Draws, in top-down frame terms, a line of "lettering": vertical strokes
// 3 pixels wide, every 8 pixels, from column `left` for `count` strokes,
// rows top..bottom; the bar of the first stroke's top is widened to an L
// turned over (a mark that tells top from bottom).
void drawLine(Picture& p, int32_t left, int32_t top, int32_t bottom, int32_t count, Pixel32 cls = Font) {
  for (int32_t s = 0; s < count; ++s) {
    for (int32_t y = top; y <= bottom; ++y) {
      for (int32_t x = left + 8 * s; x < left + 8 * s + 3; ++x) p.at(p.height - 1 - y, x) = cls;
    }
  }
  for (int32_t y = top; y < top + 3; ++y) {
    for (int32_t x = left; x < left + 7; ++x) p.at(p.height - 1 - y, x) = cls;
  }
}

CropBox wholeFrame(const Picture& p) { return {0, 0, p.width - 1, p.height - 1}; }

// Rows of the page that hold any pixel darker than paper.
std::pair<int32_t, int32_t> inkRows(const GreyPicture& page) {
  int32_t first = -1, last = -1;
  for (int32_t y = 0; y < page.height; ++y) {
    for (int32_t x = 0; x < page.width; ++x) {
      if (page.at(x, y) < 255) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

TEST(PrepareLines, SplitsLinesTopFirstWithTheirBoxesInFrameTerms) {
  Picture p(200, 120);
  drawLine(p, 20, 30, 49, 10);  // upper line: rows 30-49
  drawLine(p, 40, 70, 89, 12);  // lower line: rows 70-89
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].box, (FrameRect{20, 30, 20 + 8 * 9 + 2, 49}));
  EXPECT_EQ(lines[1].box, (FrameRect{40, 70, 40 + 8 * 11 + 2, 89}));
  EXPECT_EQ(lines[0].inkHeight, 20);
}

TEST(PrepareLines, OneBlockPageHoldsEveryLine) {
  Picture p(200, 120);
  drawLine(p, 20, 30, 49, 10);
  drawLine(p, 40, 70, 89, 12);
  PageSettings settings;
  settings.splitLines = false;
  settings.lineHeight = 20;  // scale 1: the page is the box plus the margin
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].box, (FrameRect{20, 30, 40 + 8 * 11 + 2, 89}));
  EXPECT_EQ(lines[0].page.height, 60 + 2 * settings.margin);
}

TEST(PrepareLines, ScalesTheLineToTheTargetHeightInsideAWhiteMargin) {
  for (int32_t target : {10, 20, 48, 60}) {
    Picture p(200, 60);
    drawLine(p, 20, 20, 39, 10);
    PageSettings settings;
    settings.lineHeight = target;
    settings.margin = 7;
    const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings);
    ASSERT_EQ(lines.size(), 1u) << target;
    const GreyPicture& page = lines[0].page;
    const double scale = target / 20.0;
    EXPECT_EQ(page.height, target + 14) << target;
    EXPECT_NEAR(page.width, 75 * scale + 14, 1) << target;
    const auto rows = inkRows(page);
    EXPECT_EQ(rows.first, 7) << target;
    EXPECT_EQ(rows.second, 7 + target - 1) << target;
    for (int32_t x = 0; x < page.width; ++x) {
      EXPECT_EQ(page.at(x, 0), 255);
      EXPECT_EQ(page.at(x, page.height - 1), 255);
    }
  }
}

TEST(PrepareLines, PageIsTopDownBlackOnWhite) {
  Picture p(100, 40);
  drawLine(p, 10, 10, 29, 3);
  PageSettings settings;
  settings.lineHeight = 20;
  settings.margin = 0;
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings);
  ASSERT_EQ(lines.size(), 1u);
  const GreyPicture& page = lines[0].page;
  // The widened bar is at the top of the line: page row 0, columns 3-6, is ink.
  EXPECT_EQ(page.at(5, 0), 0);
  EXPECT_EQ(page.at(5, page.height - 1), 255);
  EXPECT_EQ(page.at(1, page.height - 1), 0);
}

TEST(PrepareLines, AntialiasTakesItsShadeAndOutlineIsPaper) {
  struct Case {
    int32_t shade;
    uint8_t expected;
    bool found;
  };
  for (const Case& c : {Case{0, 0, true}, Case{128, 128, true}, Case{255, 255, false}}) {
    Picture p(100, 40);
    drawLine(p, 10, 10, 29, 6, Antialias);
    drawLine(p, 11, 10, 29, 6, Font);  // strokes: Antialias left column, Font right two
    p.at(p.height - 1 - 20, 9) = Emphasis;
    PageSettings settings;
    settings.lineHeight = 20;
    settings.margin = 0;
    settings.antialiasShade = c.shade;
    const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings);
    ASSERT_EQ(lines.size(), 1u) << c.shade;
    const GreyPicture& page = lines[0].page;
    const int32_t left = lines[0].box.left;
    EXPECT_EQ(left, c.found ? 10 : 11) << c.shade;
    if (c.found) EXPECT_EQ(page.at(10 - left, 15), c.expected) << c.shade;
    EXPECT_EQ(page.at(12 - left, 15), 0) << c.shade;
  }
}

TEST(PrepareLines, AccentsJoinTheirLineAndSpecksAreLeftOut) {
  Picture p(200, 100);
  drawLine(p, 20, 40, 59, 10);
  for (int32_t y = 36; y <= 38; ++y) {  // an accent 1 row above the line
    for (int32_t x = 30; x <= 33; ++x) p.at(p.height - 1 - y, x) = Font;
  }
  for (int32_t y = 80; y <= 81; ++y) {  // a speck far below
    for (int32_t x = 150; x <= 151; ++x) p.at(p.height - 1 - y, x) = Font;
  }
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].box, (FrameRect{20, 36, 20 + 8 * 9 + 2, 59}));
}

TEST(PrepareLines, TheBoxIsClippedToTheFrameAndLimitsTheLettering) {
  Picture p(200, 100);
  drawLine(p, 20, 20, 39, 10);
  drawLine(p, 20, 60, 79, 10);
  // Packed rows 0-45 are the frame's lines 54-99: only the lower line, and
  // the box reaches far past the frame's right and bottom.
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, CropBox{-50, -10, 5000, 45});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].box.top, 60);
  EXPECT_EQ(frameRectOf(CropBox{-50, -10, 5000, 45}, 200, 100), (FrameRect{0, 54, 199, 99}));
}

// Small lettering (a 480p frame) has strokes one pixel wide: a line of
// them is lettering, not specks, while a field of random pixels stays out
// (the hostile pictures below).
TEST(PrepareLines, OnePixelStrokesOfSmallLetteringMakeALine) {
  Picture p(200, 60);
  for (int32_t s = 0; s < 16; ++s)
    for (int32_t y = 20; y <= 35; ++y) p.at(p.height - 1 - y, 10 + 6 * s) = Font;
  for (int32_t x = 10; x < 100; ++x) p.at(p.height - 1 - 20, x) = (x % 6 < 3) ? Font : Background;
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].box, (FrameRect{10, 20, 10 + 6 * 15, 35}));
}

// Lettering of 360p video: letters of a stroke one pixel wide and six rows
// high with a dot above, two columns apart (about 2.5 edges per ink pixel,
// as measured on such lines), are a line.
TEST(PrepareLines, TheSmallLetteringOf360pVideoMakesALine) {
  Picture p(200, 40);
  for (int32_t s = 0; s < 30; ++s) {
    const int32_t x = 10 + 3 * s;
    for (int32_t y = 20; y <= 25; ++y) p.at(p.height - 1 - y, x) = Font;
    if (s % 3 != 2) p.at(p.height - 1 - 18, x) = Font;
  }
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].box, (FrameRect{10, 18, 10 + 3 * 29, 25}));
}

struct Hostile {
  const char* name;
  int32_t width;
  int32_t height;
  double inkShare;  // share of random lettering pixels
  CropBox box;
  bool nullPicture;
};

class HostilePicture : public testing::TestWithParam<Hostile> {};

TEST_P(HostilePicture, GivesNoLines) {
  const Hostile& h = GetParam();
  Picture p(h.width, h.height);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> share(0, 1);
  const Pixel32 classes[] = {Font, Antialias, Emphasis};
  for (Pixel32& w : p.words) {
    if (share(random) < h.inkShare) w = classes[random() % 2];
    else if (share(random) < 0.3) w = classes[2];
  }
  const Pixel32* data = h.nullPicture ? nullptr : p.data();
  for (bool split : {true, false}) {
    PageSettings settings;
    settings.splitLines = split;
    EXPECT_TRUE(prepareLines(data, h.width, h.height, h.box, settings).empty()) << h.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostilePicture,
    testing::Values(Hostile{"OnePixel", 1, 1, 1.0, {0, 0, 0, 0}, false},
                    Hostile{"WideAndFlat", 8192, 3, 0.5, {0, 0, 8191, 2}, false},
                    Hostile{"RandomHalf", 300, 120, 0.5, {0, 0, 299, 119}, false},
                    Hostile{"RandomQuarter", 300, 120, 0.25, {0, 0, 299, 119}, false},
                    Hostile{"RandomDense", 300, 120, 0.8, {0, 0, 299, 119}, false},
                    Hostile{"Specks", 300, 120, 0.02, {0, 0, 299, 119}, false},
                    Hostile{"Solid", 300, 120, 1.0, {0, 0, 299, 119}, false},
                    Hostile{"EmptyBox", 300, 120, 0.3, {298, 118, 1, 1}, false},
                    Hostile{"BoxOutsideTheFrame", 300, 120, 0.3, {400, 0, 500, 119}, false},
                    Hostile{"BoxBelowTheFrame", 300, 120, 0.3, {0, -40, 299, -1}, false},
                    Hostile{"NoRows", 300, 0, 0.3, {0, 0, 299, 0}, false},
                    Hostile{"NullPicture", 300, 120, 0.3, {0, 0, 299, 119}, true}),
    [](const testing::TestParamInfo<Hostile>& info) { return info.param.name; });

}  // namespace

namespace {

// A box of the line's full height, 3-pixel strokes round it (a character
// such as 口), columns left..left+27, rows top..bottom.
void drawBox(Picture& p, int32_t left, int32_t top, int32_t bottom) {
  for (int32_t y = top; y <= bottom; ++y)
    for (int32_t x = left; x < left + 28; ++x)
      if (y < top + 3 || y > bottom - 3 || x < left + 3 || x > left + 24) p.at(p.height - 1 - y, x) = Font;
}

void fill(Picture& p, int32_t left, int32_t top, int32_t width, int32_t height) {
  for (int32_t y = top; y < top + height; ++y)
    for (int32_t x = left; x < left + width; ++x) p.at(p.height - 1 - y, x) = Font;
}

// The rows of ink on the page within columns left..right.
std::pair<int32_t, int32_t> inkRowsIn(const GreyPicture& page, int32_t left, int32_t right) {
  int32_t first = -1, last = -1;
  for (int32_t y = 0; y < page.height; ++y)
    for (int32_t x = std::max(0, left); x <= right && x < page.width; ++x)
      if (page.at(x, y) < 128) {
        if (first < 0) first = y;
        last = y;
        break;
      }
  return {first, last};
}

// A scaler that records what it was asked and fills the page with one grey.
struct ScaleCall {
  int32_t fromWidth = 0, fromHeight = 0, toWidth = 0, toHeight = 0;
  std::vector<uint8_t> from;
};
ScaleCall lastScale;
void recordScale(const uint8_t* from, int32_t fromWidth, int32_t fromHeight, uint8_t* to, int32_t toWidth,
                 int32_t toHeight) {
  lastScale = ScaleCall{fromWidth, fromHeight, toWidth, toHeight,
                        std::vector<uint8_t>(from, from + static_cast<std::size_t>(fromWidth) * fromHeight)};
  std::fill(to, to + static_cast<std::size_t>(toWidth) * toHeight, 77);
}

}  // namespace

TEST(PrepareLines, MarksSetInTheMiddleOfTheirCellGoToTheFootOfTheLine) {
  // A line 30 rows high (15-44): a box, then in the next cell what the case
  // draws, then a box. Page at scale 1 without a margin: page row = line row.
  const struct {
    const char* name;
    int32_t left, top, width, height;  // what is drawn, in line rows
    bool lowered;
  } cases[] = {
      {"a comma-sized mark alone in its cell, in the middle", 48, 11, 7, 8, true},
      {"a mark one column from the character before it", 29, 11, 7, 8, false},
      {"a bar as wide as a character (one)", 34, 13, 24, 3, false},
      {"a dot smaller than a mark (middle dot)", 50, 13, 3, 3, false},
      {"a mark at the foot already", 48, 21, 7, 8, false},
      {"a mark high in the cell (a quote)", 48, 1, 7, 8, false},
  };
  for (const auto& c : cases) {
    for (const bool setting : {false, true}) {
      Picture p(140, 60);
      drawBox(p, 10, 15, 44);
      fill(p, 10 + c.left, 15 + c.top, c.width, c.height);
      drawBox(p, 76, 15, 44);
      PageSettings settings;
      settings.lineHeight = 30;
      settings.margin = 0;
      settings.lowerCentredMarks = setting;
      const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings);
      ASSERT_EQ(lines.size(), 1u) << c.name;
      const GreyPicture& page = lines[0].page;
      ASSERT_EQ(page.height, 30) << c.name;
      // The drawing's columns, and up to 8 to their left where a lowered
      // mark moves, less the boxes' columns.
      const int32_t from = std::max(c.left - 8, 28), to = std::min(c.left + c.width - 1, 65);
      const auto rows = inkRowsIn(page, from, to);
      if (setting && c.lowered) {
        EXPECT_EQ(rows.second, 27) << c.name;  // its foot 6 % of the line above the line's foot
        EXPECT_EQ(rows.second - rows.first + 1, c.height) << c.name;
        // Moved left into the space before it, by a quarter of the line's height.
        EXPECT_EQ(page.at(c.left - 8, rows.second), 0) << c.name;
        EXPECT_EQ(page.at(c.left + c.width - 1, rows.second), 255) << c.name;
      } else {
        EXPECT_EQ(rows.first, c.top) << c.name << (setting ? " (set)" : "");
        EXPECT_EQ(rows.second, c.top + c.height - 1) << c.name << (setting ? " (set)" : "");
      }
    }
  }
}

// With the subtitle's grey lettering the page is made of that grey, within
// the line's rectangle and paper beyond the grey's own rectangle; the lines
// and their boxes still come from the pixel classes. A lent scaler gets the
// line's grey at its size and makes the page's lettering at the page's.
TEST(PrepareLines, APageIsMadeOfTheGreyLetteringWhereTheSubtitleBringsIt) {
  Picture p(100, 40);
  drawLine(p, 10, 10, 29, 3);
  // The grey: 40 ink where the strokes are, 200 between them, over columns
  // 8..40 of rows 5..34 (the line's rectangle is columns 10..28).
  const FrameRect rect{8, 5, 40, 34};
  std::vector<uint8_t> grey(static_cast<std::size_t>(rect.width()) * rect.height(), 200);
  for (int32_t y = 10; y <= 29; ++y)
    for (int32_t s = 0; s < 3; ++s)
      for (int32_t x = 10 + 8 * s; x < 13 + 8 * s; ++x)
        grey[static_cast<std::size_t>(y - rect.top) * rect.width() + x - rect.left] = 40;
  const GreyLettering lettering{grey.data(), rect};
  PageSettings settings;
  settings.lineHeight = 20;  // scale 1
  settings.margin = 0;
  const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings, &lettering);
  ASSERT_EQ(lines.size(), 1u);
  const GreyPicture& page = lines[0].page;
  ASSERT_EQ(lines[0].box, (FrameRect{10, 10, 28, 29}));
  EXPECT_EQ(page.at(1, 10), 40) << "a stroke: the grey's ink";
  EXPECT_EQ(page.at(4, 10), 200) << "between strokes: the grey's paper-ish grey, not the classes' white";
  // Without it, or with the grey turned off, the classes make the page.
  settings.fromGrey = false;
  const std::vector<LinePicture> classes = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings, &lettering);
  ASSERT_EQ(classes.size(), 1u);
  EXPECT_EQ(classes[0].page.at(1, 10), 0);
  EXPECT_EQ(classes[0].page.at(4, 10), 255);
  // A grey that reaches only part of the line: paper beyond it.
  const FrameRect part{8, 5, 20, 34};
  std::vector<uint8_t> partGrey(static_cast<std::size_t>(part.width()) * part.height(), 40);
  const GreyLettering partLettering{partGrey.data(), part};
  settings.fromGrey = true;
  const std::vector<LinePicture> partial = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings, &partLettering);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].page.at(1, 10), 40);
  EXPECT_EQ(partial[0].page.at(17, 10), 255);
  // The lent scaler: from the line's grey to the page's lettering.
  settings.lineHeight = 60;
  settings.margin = 5;
  settings.scaleGrey = recordScale;
  const std::vector<LinePicture> scaled = prepareLines(p.data(), p.width, p.height, wholeFrame(p), settings, &lettering);
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_EQ(lastScale.fromWidth, 19);
  EXPECT_EQ(lastScale.fromHeight, 20);
  EXPECT_EQ(lastScale.toWidth, 57);
  EXPECT_EQ(lastScale.toHeight, 60);
  EXPECT_EQ(lastScale.from[0], 40);
  EXPECT_EQ(lastScale.from[4], 200);
  EXPECT_EQ(scaled[0].page.width, 57 + 10);
  EXPECT_EQ(scaled[0].page.at(5, 5), 77);
  EXPECT_EQ(scaled[0].page.at(4, 5), 255) << "the margin stays paper";
}

// Shapes of the scenery the box cut into above a line: a short band at the
// box's top edge, inked in a few columns spread across the line's width
// (the legs of a tripod) or a solid patch (paper on the grass), is left
// out; a short line of lettering at the same place, or scattered shapes
// clear of the edge, are kept.
TEST(PrepareLines, ScenerySetAgainstTheBoxEdgeIsLeftOut) {
  enum Shape { Scattered, Solid, Lettering };
  struct Case {
    const char* name;
    int32_t top;        // first row of the upper band
    Shape shape;
    std::size_t lines;  // lines returned
  };
  for (const Case& c : {Case{"shapes at the edge", 1, Scattered, 1}, Case{"shapes clear of the edge", 8, Scattered, 2},
                        Case{"solid patch at the edge", 1, Solid, 1}, Case{"short line at the edge", 1, Lettering, 2}}) {
    Picture p(260, 70);
    if (c.shape == Scattered) {
      for (int32_t left : {12, 120, 230}) fill(p, left, c.top, 4, 12);
    } else if (c.shape == Solid) {
      fill(p, 10, c.top, 30, 6);  // a thick bar and a post: half its box inked
      fill(p, 10, c.top + 6, 8, 8);
    } else {
      drawLine(p, 40, c.top, c.top + 11, 12);
    }
    drawLine(p, 10, 40, 67, 30);  // the line of lettering, 28 rows high
    const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    EXPECT_EQ(lines.back().box.top, 40) << c.name;
  }
}

// A shape far to the side of a line with little of its ink (a patch of
// paper on the grass beside the lettering) is left out of the line's box,
// and of its rows; a dash before the speech, close to it, stays.
TEST(PrepareLines, AStrayShapeFarBesideALineIsLeftOutOfItsBox) {
  struct Case {
    const char* name;
    int32_t left;  // first column of the shape
    int32_t top;   // its first row: above the line's rows, or within them
    FrameRect box;
  };
  const int32_t lineRight = 100 + 8 * 19 + 2;
  for (const Case& c : {Case{"far left, above the line", 10, 22, {100, 30, lineRight, 49}},
                        Case{"far right, within the line", 320, 36, {100, 30, lineRight, 49}},
                        Case{"a dash close before", 88, 38, {88, 30, lineRight, 49}}}) {
    Picture p(360, 70);
    drawLine(p, 100, 30, 49, 20);
    fill(p, c.left, c.top, 8, 4);
    const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].box, c.box) << c.name;
    EXPECT_EQ(lines[0].inkHeight, c.box.height()) << c.name;
  }
}

// A solid shape alone in the box (a patch of paper, a coat): strokes over
// a quarter of its height thick, half its box inked, is no line; lettering
// of a bold face (strokes a sixth of the line's height) is.
TEST(PrepareLines, ASolidShapeIsNoLineAndBoldLetteringIs) {
  struct Case {
    const char* name;
    int32_t stroke;  // width of the strokes of a 20-row band
    int32_t pitch;   // columns from one stroke to the next
    std::size_t lines;
  };
  for (const Case& c : {Case{"bold lettering", 4, 9, 1}, Case{"solid shape", 8, 15, 0}}) {
    Picture p(200, 40);
    for (int32_t s = 0; s < 6; ++s) fill(p, 10 + c.pitch * s, 10, c.stroke, 20);
    const std::vector<LinePicture> lines = prepareLines(p.data(), p.width, p.height, wholeFrame(p));
    EXPECT_EQ(lines.size(), c.lines) << c.name;
  }
}
