// The text mask of one picture of pixel kinds: strokes in, scenery out, and
// the junctions where two strokes meet kept in the letter.
#include "track/strokes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A picture of kinds drawn from text rows: '#' key colour, '.' dark, ' ' other.
struct Kinds {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

Kinds kindsOf(const std::vector<std::string>& rows) {
  Kinds k;
  k.height = static_cast<int32_t>(rows.size());
  k.width = static_cast<int32_t>(rows.front().size());
  for (const std::string& row : rows)
    for (char c : row) k.bytes.push_back(c == '#' ? kKeyPixel : c == '.' ? kDarkPixel : kOtherPixel);
  return k;
}

std::vector<std::string> maskOf(const Kinds& k, int32_t maxStroke) {
  std::vector<uint8_t> stroke(k.bytes.size(), 7);
  StrokeScratch scratch;
  markStrokes(k.bytes.data(), k.width, k.height, maxStroke, 1, stroke.data(), scratch);
  std::vector<std::string> rows;
  for (int32_t y = 0; y < k.height; ++y) {
    std::string row;
    for (int32_t x = 0; x < k.width; ++x) {
      const uint8_t m = stroke[static_cast<std::size_t>(y) * k.width + x];
      EXPECT_TRUE(m == 0 || m == 1) << "mask bytes are 0 or 1";
      row += m != 0 ? '#' : ' ';
    }
    rows.push_back(row);
  }
  return rows;
}

// An h: a stem and an arch that meets it. Along the junction's lines the
// key run is stem and arch together, down its columns the whole stem, both
// longer than a stroke: without closing the junction the letter would be
// an l beside an n.
TEST(Strokes, TheJunctionOfTwoStrokesStaysInTheLetter) {
  const Kinds h = kindsOf({
      "..........",
      ".###......",
      ".###......",
      ".###......",
      ".######...",
      ".######...",
      ".###..###.",
      ".###..###.",
      ".###..###.",
      ".###..###.",
      "..........",
  });
  const std::vector<std::string> mask = maskOf(h, 4);
  EXPECT_EQ(mask[4].substr(1, 6), "######") << "the junction line";
  EXPECT_EQ(mask[5].substr(1, 6), "######") << "the junction line";
  for (int32_t y : {1, 2, 3, 6, 7, 8, 9}) EXPECT_EQ(mask[y].substr(1, 3), "###") << "the stem, line " << y;
}

// A bright area without an outline is no stroke, and the closing of the
// junctions does not grow the mask into it beyond a pixel or so.
TEST(Strokes, ABrightAreaBesideAStrokeStaysOut) {
  std::vector<std::string> rows(16, std::string(30, ' '));
  for (int32_t y = 2; y < 14; ++y) rows[y].replace(2, 5, ".###.");
  for (int32_t y = 0; y < 16; ++y) rows[y].replace(12, 18, std::string(18, '#'));
  const std::vector<std::string> mask = maskOf(kindsOf(rows), 4);
  int32_t inArea = 0;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 12; x < 30; ++x) inArea += mask[y][x] == '#';
  EXPECT_EQ(inArea, 0);
  for (int32_t y = 3; y < 13; ++y) EXPECT_EQ(mask[y].substr(3, 3), "###") << "the stroke, line " << y;
}

// Two outlined letters over a bright box that reaches above them: between
// the outlines the box makes short key runs closed by dark pixels, as a
// stroke does, but they join the box above, which is no stroke; they stay
// out while the letters' own strokes, closed all round, stay in.
TEST(Strokes, ABrightBoxBetweenOutlinedLettersStaysOut) {
  const Kinds k = kindsOf({
      "##############",
      "##############",
      "##############",
      "#.....##.....#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.....##.....#",
  });
  const std::vector<std::string> mask = maskOf(k, 4);
  for (int32_t y = 4; y < 9; ++y) {
    EXPECT_EQ(mask[y].substr(2, 3), "###") << "the left letter, line " << y;
    EXPECT_EQ(mask[y].substr(9, 3), "###") << "the right letter, line " << y;
    EXPECT_EQ(mask[y].substr(6, 2), "  ") << "the box between them, line " << y;
  }
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(mask[y], std::string(14, ' ')) << "the box, line " << y;
}

}  // namespace
