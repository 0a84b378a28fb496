#include "text/line_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

GreyPicture pictureOf(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
  GreyPicture p;
  p.width = width;
  p.height = height;
  p.pixels = pixels;
  return p;
}

// The page scaled to the model's rows keeps its aspect, maps paper to 1 and
// ink to -1 (or the other way round), and gives the three channels alike.
TEST(LineTensor, ScalesByAreaKeepingTheAspectAndNormalises) {
  // 4 x 2: a black left half, a white right half.
  const GreyPicture page = pictureOf(4, 2, {0, 0, 255, 255, 0, 0, 255, 255});
  LineTensor t;
  lineTensorOf(page, 4, 1, 0, false, t);
  ASSERT_EQ(t.height, 4);
  ASSERT_EQ(t.width, 8);
  ASSERT_EQ(t.values.size(), 3u * 4 * 8);
  for (int32_t c = 0; c < 3; ++c)
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x)
        EXPECT_FLOAT_EQ(t.values[(c * 4 + y) * 8 + x], x < 4 ? -1.0f : 1.0f) << c << " " << y << " " << x;
  lineTensorOf(page, 4, 1, 0, true, t);
  EXPECT_FLOAT_EQ(t.values[0], 1.0f);
  EXPECT_FLOAT_EQ(t.values[7], -1.0f);
  // Halved: each output pixel is the mean of the four it covers.
  const GreyPicture mixed = pictureOf(2, 2, {0, 255, 255, 0});
  lineTensorOf(mixed, 1, 1, 0, false, t);
  ASSERT_EQ(t.width, 1);
  EXPECT_NEAR(t.values[0], 0.0f, 1e-6);
}

TEST(LineTensor, WidthIsHeldWithinItsLimitsAndAnEmptyPageGivesNothing) {
  const GreyPicture narrow = pictureOf(2, 40, std::vector<uint8_t>(80, 255));
  LineTensor t;
  lineTensorOf(narrow, 48, 16, 0, false, t);
  EXPECT_EQ(t.width, 16);
  const GreyPicture wide = pictureOf(1000, 10, std::vector<uint8_t>(10000, 255));
  lineTensorOf(wide, 48, 16, 3200, false, t);
  EXPECT_EQ(t.width, 3200);
  EXPECT_EQ(t.values.size(), 3u * 48 * 3200);
  for (const GreyPicture& bad : {GreyPicture(), pictureOf(10, 10, std::vector<uint8_t>(50, 0))}) {
    lineTensorOf(bad, 48, 16, 0, false, t);
    EXPECT_EQ(t.width, 0);
    EXPECT_TRUE(t.values.empty());
  }
}

TEST(SymbolList, OneSymbolALineInEitherLineEnding) {
  int32_t bad = -1;
  EXPECT_EQ(symbolsFromList("a\n你\r\n，\n\nü", bad), (std::vector<std::string>{"a", "你", "，", "ü"}));
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(symbolsFromList("ab\n\xE4\xBD\n好\n", bad).size(), 3u);
  EXPECT_EQ(bad, 2);
  EXPECT_TRUE(symbolsFromList("", bad).empty());
}

// Steps of probabilities over the classes none, a, b, 你, space.
std::vector<float> steps(const std::vector<std::vector<float>>& rows) {
  std::vector<float> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return flat;
}

TEST(Ctc, GreedyDecodingJoinsRepeatsSplitsOnNoneAndAveragesTheSymbols) {
  const std::vector<std::string> symbols = {"a", "b", "你"};
  const struct {
    const char* name;
    std::vector<std::vector<float>> rows;
    const char* text;
    double confidence;
  } cases[] = {
      {"repeat is one symbol", {{0, .9f, 0, 0, 0}, {0, .7f, 0, 0, 0}, {1, 0, 0, 0, 0}}, "a", 0.9},
      {"none splits a double", {{0, .8f, 0, 0, 0}, {.9f, 0, 0, 0, 0}, {0, .6f, 0, 0, 0}}, "aa", 0.7},
      {"space and wide symbols", {{0, 0, 0, .5f, 0}, {0, 0, 0, 0, .9f}, {0, 0, .7f, 0, 0}}, "你 b", 0.7},
      {"only none", {{1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}, "", 0.0},
  };
  for (const auto& c : cases) {
    const std::vector<float> p = steps(c.rows);
    const CtcReading r = decodeCtc(p.data(), static_cast<int32_t>(c.rows.size()), 5, symbols);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_NEAR(r.confidence, c.confidence, 1e-6) << c.name;
  }
  // Classes that do not match the symbols give nothing.
  const std::vector<float> p(12, 0.5f);
  EXPECT_EQ(decodeCtc(p.data(), 3, 4, symbols).text, "");
  EXPECT_EQ(decodeCtc(nullptr, 3, 5, symbols).text, "");
}

}  // namespace
