// Reading a subtitle from a copy of its crop box gives what reading the
// whole frame gives: the same pages, lines, boxes in frame terms, slant and
// placement, so the copy the sink makes loses nothing.
#include "text/recognise.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "output/classified_picture.h"

namespace {

// Reads a page as a fingerprint of its pixels: its size and its ink, so
// that two readers agree exactly when they were shown the same pages.
class FingerprintReader : public LineReader {
 public:
  OcrLine read(const GreyPicture& page) override {
    uint64_t sum = 0;
    for (std::size_t i = 0; i < page.pixels.size(); ++i) sum += (255 - page.pixels[i]) * (i % 251 + 1);
    ++calls;
    return {std::to_string(page.width) + "x" + std::to_string(page.height) + ":" + std::to_string(sum),
            static_cast<int32_t>(sum % 101)};
  }
  int calls = 0;
};

// Strokes leaning right by `lean` pixels over their height, in top-down
// frame terms, with an Antialias edge on their right.
void drawLine(Picture& p, int32_t left, int32_t top, int32_t bottom, int32_t count, int32_t lean) {
  for (int32_t s = 0; s < count; ++s)
    for (int32_t y = top; y <= bottom; ++y) {
      const int32_t x0 = left + 9 * s + lean * (bottom - y) / (bottom - top);
      for (int32_t x = x0; x < x0 + 3; ++x) p.at(p.height - 1 - y, x) = Font;
      p.at(p.height - 1 - y, x0 + 3) = Antialias;
    }
}

void expectSameRect(const FrameRect& a, const FrameRect& b) {
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.top, b.top);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.bottom, b.bottom);
}

struct CropCase {
  const char* name;
  CropBox box;  // packed-frame terms
};

TEST(RecogniseCrop, GivesWhatTheWholeFrameGives) {
  Picture p(320, 180);
  drawLine(p, 30, 20, 45, 12, 0);    // a plain line near the top
  drawLine(p, 60, 120, 150, 15, 6);  // a leaning one near the bottom
  const CropCase cases[] = {
      {"whole frame", {0, 0, 319, 179}},
      {"crop box of both lines", {28, 25, 200, 162}},
      {"the lower line alone", {50, 25, 250, 62}},
      {"box beyond the frame", {-40, -10, 400, 300}},
  };
  for (const CropCase& c : cases) {
    SCOPED_TRACE(c.name);
    DecidedSubtitle subtitle{p.data(), p.width, p.height, c.box, 10, 20, 400, 840, true, 0, p.height};
    FingerprintReader whole, cropped;
    std::vector<LinePicture> wholePages, cropPages;
    const OcrResult expected = recognise(whole, p.data(), p.width, p.height, c.box, PageSettings(), &wholePages);
    const SubtitleCrop crop = cropOf(subtitle);
    const OcrResult got = recognise(cropped, crop, PageSettings(), &cropPages);
    ASSERT_GT(expected.lines.size(), 0u);
    ASSERT_EQ(got.lines.size(), expected.lines.size());
    for (std::size_t i = 0; i < got.lines.size(); ++i) {
      EXPECT_EQ(got.lines[i].text, expected.lines[i].text) << i;
      EXPECT_EQ(got.lines[i].confidence, expected.lines[i].confidence) << i;
      EXPECT_DOUBLE_EQ(got.lines[i].slant, expected.lines[i].slant) << i;
      EXPECT_EQ(got.lines[i].italic, expected.lines[i].italic) << i;
      expectSameRect(got.lines[i].box, expected.lines[i].box);
    }
    expectSameRect(got.box, expected.box);
    EXPECT_EQ(got.top, expected.top);
    EXPECT_EQ(got.letteringHeight, expected.letteringHeight);
    EXPECT_EQ(got.confidence, expected.confidence);
    ASSERT_EQ(cropPages.size(), wholePages.size());
    for (std::size_t i = 0; i < cropPages.size(); ++i) {
      EXPECT_TRUE(cropPages[i].page.pixels == wholePages[i].page.pixels) << i;
      expectSameRect(cropPages[i].box, wholePages[i].box);
    }
  }
}

TEST(RecogniseCrop, TheLeaningLineIsItalicAndThePlainOneIsNot) {
  Picture p(320, 180);
  drawLine(p, 30, 20, 45, 12, 0);
  drawLine(p, 60, 120, 150, 15, 6);
  FingerprintReader reader;
  const OcrResult r = recognise(reader, cropOf({p.data(), p.width, p.height, {0, 0, 319, 179}, 0, 1, 0, 40, true, 0, p.height}));
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_FALSE(r.lines[0].italic);
  EXPECT_TRUE(r.lines[1].italic);
}

TEST(RecogniseCrop, CopiesTheBoxWordsAndItsCorner) {
  Picture p(40, 30);
  for (int32_t row = 0; row < p.height; ++row)
    for (int32_t column = 0; column < p.width; ++column) p.at(row, column) = static_cast<Pixel32>(row * 1000 + column);
  // The whole frame, and only the rows 2 to 10 of it, as the stroke tracker
  // hands them.
  for (const int32_t from : {0, 2}) {
    SCOPED_TRACE(from);
    const int32_t rows = from == 0 ? p.height : 9;
    const SubtitleCrop crop = cropOf(
        {p.data() + static_cast<std::size_t>(from) * p.width, p.width, p.height, {5, 3, 14, 9}, 0, 1, 0, 40, true,
         from, rows});
    ASSERT_EQ(crop.width, 10);
    ASSERT_EQ(crop.height, 7);
    EXPECT_EQ(crop.left, 5);
    EXPECT_EQ(crop.top, 30 - 1 - 9);
    for (int32_t row = 0; row < crop.height; ++row)
      for (int32_t column = 0; column < crop.width; ++column)
        ASSERT_EQ(crop.words[static_cast<std::size_t>(row) * crop.width + column], p.at(row + 3, column + 5));
  }
}

// The subtitle's grey lettering comes along with the crop, over the crop's
// pixels: its own where it reaches, paper beyond.
TEST(RecogniseCrop, TheGreyLetteringComesAlongOverTheCrop) {
  Picture p(40, 30);
  // The grey over frame columns 3..12, rows 18..24 (top-left terms), each
  // byte its column plus ten times its row.
  std::vector<uint8_t> grey(10 * 7);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 10; ++x) grey[static_cast<std::size_t>(y) * 10 + x] = static_cast<uint8_t>(x + 10 * y);
  DecidedSubtitle subtitle{p.data(), p.width, p.height, {5, 3, 14, 9}, 0, 1, 0, 40, true, 0, p.height};
  subtitle.grey = grey.data();
  subtitle.greyLeft = 3;
  subtitle.greyTop = 18;
  subtitle.greyWidth = 10;
  subtitle.greyHeight = 7;
  const SubtitleCrop crop = cropOf(subtitle);
  // The crop: columns 5..14, rows 20..26 of the frame.
  ASSERT_EQ(crop.grey.size(), crop.words.size());
  for (int32_t y = 0; y < crop.height; ++y)
    for (int32_t x = 0; x < crop.width; ++x) {
      const int32_t gx = crop.left + x - 3, gy = crop.top + y - 18;
      const uint8_t expected = gx < 10 && gy < 7 ? static_cast<uint8_t>(gx + 10 * gy) : 255;
      EXPECT_EQ(crop.grey[static_cast<std::size_t>(y) * crop.width + x], expected) << x << "," << y;
    }
  subtitle.grey = nullptr;
  EXPECT_TRUE(cropOf(subtitle).grey.empty());
}

// A subtitle without a picture or without any of its box in the frame
// gives an empty crop, and an empty crop is never shown to the engine.
TEST(RecogniseCrop, NothingToReadGivesNoLinesAndNoPages) {
  Picture p(40, 30);
  drawLine(p, 2, 2, 20, 3, 0);
  const DecidedSubtitle cases[] = {
      {nullptr, 40, 30, {0, 0, 39, 29}, 0, 1, 0, 40, false, 0, 30},
      {p.data(), 40, 30, {50, 0, 60, 29}, 0, 1, 0, 40, true, 0, 30},
      {p.data(), 40, 30, {10, 20, 5, 10}, 0, 1, 0, 40, true, 0, 30},
      {p.data(), 0, 0, {0, 0, 39, 29}, 0, 1, 0, 40, true, 0, 0},
  };
  for (const DecidedSubtitle& subtitle : cases) {
    const SubtitleCrop crop = cropOf(subtitle);
    EXPECT_TRUE(crop.words.empty());
    FingerprintReader reader;
    std::vector<LinePicture> pages(3);
    const OcrResult r = recognise(reader, crop, PageSettings(), &pages);
    EXPECT_TRUE(r.lines.empty());
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(reader.calls, 0);
  }
}

// Reads each page as the next of `lines` (text and confidence), top line
// first.
class ScriptedReader : public LineReader {
 public:
  explicit ScriptedReader(std::vector<OcrLine> lines) : lines_(std::move(lines)) {}
  OcrLine read(const GreyPicture&) override { return next_ < lines_.size() ? lines_[next_++] : OcrLine{}; }

 private:
  std::vector<OcrLine> lines_;
  std::size_t next_ = 0;
};

// A line far lower than the subtitle's tallest that the engine reads with
// little confidence is scenery the picture took in and is left out, and so
// is a line of ASCII marks alone beside one with words; a low line read with
// confidence, and a line of the same size read with little, stay.
TEST(Recognise, ALowLineReadWithLittleConfidenceIsLeftOut) {
  struct Case {
    const char* name;
    int32_t topRows;     // rows of the upper line's strokes
    int32_t confidence;  // the engine's confidence in the upper line
    const char* upper;   // and its text
    std::size_t lines;   // lines that stay
  };
  const Case cases[] = {
      {"low line, little confidence", 18, 40, "upper", 1},
      {"low line, read with confidence", 18, 90, "upper", 2},
      {"line of the same size, little confidence", 30, 40, "upper", 2},
      {"line of marks alone, read with confidence", 30, 90, "} -", 1},
  };
  for (const Case& c : cases) {
    Picture p(320, 180);
    drawLine(p, 40, 40, 40 + c.topRows - 1, 8, 0);
    drawLine(p, 40, 110, 139, 12, 0);
    ScriptedReader reader({{c.upper, c.confidence, {}}, {"lower", 95, {}}});
    const OcrResult r = recognise(reader, p.data(), p.width, p.height, CropBox{0, 0, 319, 179});
    ASSERT_EQ(r.lines.size(), c.lines) << c.name;
    EXPECT_EQ(r.lines.back().text, "lower") << c.name;
  }
}

// A line whose page (made of the subtitle's grey lettering) is a solid
// patch of ink about as tall as wide, a dark patch of scenery the picture
// took in, is no line and is not read; a solid bar many times as wide as
// tall (a dash, 一) and a ring (口) are lines like any other. The classes
// show each shape as strokes, so that the lines are found alike.
TEST(Recognise, ASolidPatchOfInkIsNoLine) {
  struct Case {
    const char* name;
    int32_t width, height, ring;  // the upper shape in the grey; ring 0: solid
    std::vector<OcrLine> script;  // what the engine reads, in turn
    std::size_t lines;
  };
  const Case cases[] = {
      {"a solid patch", 60, 30, 0, {{"lower", 95, {}}}, 1},
      {"a solid bar", 150, 30, 0, {{"\u4e00", 95, {}}, {"lower", 95, {}}}, 2},
      {"a ring", 30, 30, 4, {{"\u53e3", 95, {}}, {"lower", 95, {}}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p(320, 180);
    drawLine(p, 60, 40, 40 + c.height - 1, c.width / 9, 0);
    drawLine(p, 40, 110, 139, 12, 0);
    // The grey: the lower line's strokes, and the upper shape.
    std::vector<uint8_t> grey(static_cast<std::size_t>(p.width) * p.height, 255);
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) {
        const bool upper = y >= 40 && y < 40 + c.height && x >= 60 && x < 60 + c.width;
        const bool hole = c.ring > 0 && y >= 40 + c.ring && y < 40 + c.height - c.ring && x >= 60 + c.ring &&
                          x < 60 + c.width - c.ring;
        const bool lower = y >= 110 && isInk(p.at(p.height - 1 - y, x), true);
        if ((upper && !hole) || lower) grey[static_cast<std::size_t>(y) * p.width + x] = 30;
      }
    const GreyLettering lettering{grey.data(), FrameRect{0, 0, p.width - 1, p.height - 1}};
    ScriptedReader reader(c.script);
    const OcrResult r =
        recognise(reader, p.data(), p.width, p.height, CropBox{0, 0, 319, 179}, PageSettings{}, nullptr, &lettering);
    ASSERT_EQ(r.lines.size(), c.lines);
    EXPECT_EQ(r.lines.back().text, "lower");
    EXPECT_EQ(r.lines.back().box.top, 110) << "the lower line's own reading";
  }
}

}  // namespace
