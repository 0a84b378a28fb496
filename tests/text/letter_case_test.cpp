// The case of c o s u v w x z told by the height of their ink.

#include "text/letter_case.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A page of glyphs drawn as solid blocks on one baseline (row 59): a small
// letter 20 rows high, a tall one (capital, ascender) 28, each 10 columns
// wide with 4 between. `heights` holds 'x' for small, 'T' for tall and ' '
// for a space (no ink, no symbol); the symbols read are `read`, one per
// glyph, their columns widened by `slack` on each side as an engine's rough
// boxes are.
struct Drawn {
  GreyPicture page;
  OcrLine line;
};

Drawn draw(const std::string& heights, const std::string& read, int32_t slack = 0) {
  Drawn d;
  d.page.width = static_cast<int32_t>(heights.size()) * 14 + 8;
  d.page.height = 80;
  d.page.pixels.assign(static_cast<std::size_t>(d.page.width) * d.page.height, 255);
  d.line.text = read;
  std::size_t r = 0;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const int32_t left = 4 + static_cast<int32_t>(i) * 14;
    if (heights[i] == ' ') {
      ++r;
      continue;
    }
    const int32_t top = heights[i] == 'T' ? 32 : 40;
    for (int32_t y = top; y < 60; ++y)
      for (int32_t x = left; x < left + 10; ++x) d.page.pixels[static_cast<std::size_t>(y) * d.page.width + x] = 0;
    OcrSymbol symbol;
    symbol.text = read.substr(r++, 1);
    symbol.confidence = 90;
    symbol.left = left - slack;
    symbol.right = left + 9 + slack;
    d.line.symbols.push_back(symbol);
  }
  return d;
}

TEST(LetterCase, AShapeSharedByBothCasesTakesTheCaseOfItsHeight) {
  struct Case {
    const char* name;
    std::string heights, read, expected;
    int32_t slack;
  };
  const Case cases[] = {
      {"small letters read as capitals", "TTT xTxxxx", "All Change", "All change", 0},
      {"capitals of their height stay", "Txx TxxxT", "Sam Sunak", "Sam Sunak", 0},
      {"rough columns reaching into a tall neighbour", "Txxxxxx xTxx", "Because Slow", "Because slow", 10},
      {"a capital that starts the line stays", "Txxx xxT", "Wait and", "Wait and", 0},
      {"no x-height without two unmistakable small letters", "xx xx", "Ox Ox", "Ox Ox", 0},
      {"other letters are never changed", "xxxx", "Kenn", "Kenn", 0},
  };
  for (const Case& c : cases) {
    Drawn d = draw(c.heights, c.read, c.slack);
    fixLetterCase(d.line, d.page);
    EXPECT_EQ(d.line.text, c.expected) << c.name;
    std::string spelt;
    for (const OcrSymbol& s : d.line.symbols) spelt += s.text;
    std::string expectedSpelt;
    for (char ch : c.expected)
      if (ch != ' ') expectedSpelt += ch;
    EXPECT_EQ(spelt, expectedSpelt) << c.name << ": the symbols change with the text";
  }
}

TEST(LetterCase, SymbolsThatDoNotSpellTheTextLeaveItAsItIs) {
  Drawn d = draw("TTT xTxxxx", "All Change");
  d.line.text = "All Chance";
  fixLetterCase(d.line, d.page);
  EXPECT_EQ(d.line.text, "All Chance");
  EXPECT_EQ(d.line.symbols[3].text, "C");
}

}  // namespace
