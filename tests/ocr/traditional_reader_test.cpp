// Traditional Chinese as lumire-extract reads it: PP-OCR's reading in
// Traditional forms (OpenCC) and, beside it, Tesseract's chi_tra for the
// characters the model lacks, on lines that libass drew in a Traditional
// font (which sets its comma and full stop in the middle of the cell).
#include "text/traditional_reader.h"

#include <gtest/gtest.h>

#include "text/ocr_engine.h"
#include "text/rendered_subtitle.h"

namespace {

const PpOcrFiles kInstalled = ppocrFiles(LUMIRE_PPOCR_DIR);

TEST(TraditionalForms, SimplifiedFormsBecomeTraditionalOnesInTheirWords) {
  const TraditionalForms forms;
  ASSERT_TRUE(forms.ready()) << forms.error();
  const struct {
    const char* read;
    const char* written;
  } cases[] = {
      {"长风破浪会有时", "長風破浪會有時"},
      // One Simplified form, two Traditional ones: the word decides.
      {"头发白了", "頭髮白了"},
      {"我发现了", "我發現了"},
      {"以后再说", "以後再說"},
      {"皇后来了", "皇后來了"},
      // Taiwan's forms.
      {"里面的人", "裡面的人"},
      // A reading that mixes the forms: the Traditional ones the reader read
      // stay, the words are seen whole (萬里 keeps its 里, 長征 its 征).
      {"秦時明月漢時關，萬里長征人未還。", "秦時明月漢時關，萬里長征人未還。"},
      {"夜半鐘声到客船", "夜半鐘聲到客船"},
      {"國破山河在，城春草木深。", "國破山河在，城春草木深。"},
      {"Tom 说 OK", "Tom 說 OK"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(forms.convert(std::string(c.read)), c.written) << c.read;

  // A reading keeps its symbols, each in its form.
  OcrLine line;
  line.text = "长风";
  line.symbols = {OcrSymbol{"长", 61, 6, 14}, OcrSymbol{"风", 86, 41, 49}};
  const OcrLine converted = forms.convert(line);
  EXPECT_EQ(converted.text, "長風");
  ASSERT_EQ(converted.symbols.size(), 2u);
  EXPECT_EQ(converted.symbols[0].text, "長");
  EXPECT_EQ(converted.symbols[0].confidence, 61);
  EXPECT_EQ(converted.symbols[1].left, 41);
}

struct Line {
  const char* name;
  const char* font;
  const char* text;
  bool exact;  // read as written by the two engines together, and sure
};

class TraditionalLines : public testing::TestWithParam<Line> {};

// PP-OCR alone leaves out or misreads the characters its model lacks, and
// says so in its confidence (below the default minimum, 75); with Tesseract
// beside it the line is read as written.
TEST_P(TraditionalLines, AreReadAsWrittenOrFlagged) {
  const Line& l = GetParam();
  rendered::Subtitle s;
  s.font = l.font;
  s.fontSize = 44;
  s.text = l.text;
  rendered::Classified c;
  ASSERT_EQ(rendered::render(s, c), "");
  std::string error;
  const std::shared_ptr<PpOcrModel> model = PpOcrModel::open(kInstalled, PpOcrSettings(), error);
  ASSERT_NE(model, nullptr) << error;
  OcrEngine tesseract;
  ASSERT_TRUE(tesseract.open("chi_tra", error)) << error;
  const std::string written = l.text;

  TraditionalChineseReader alone(model, nullptr, PageSettings());
  const OcrResult read = recognise(alone, c.words.data(), c.width, c.height, c.box, ppocrTraditionalPageSettings());
  ASSERT_EQ(read.lines.size(), 1u);
  EXPECT_EQ(read.lines[0].text == written, read.lines[0].confidence >= 75)
      << read.lines[0].text << " " << read.lines[0].confidence;

  TraditionalChineseReader both(model, &tesseract, traditionalSecondPageSettings(PageSettings()));
  const OcrResult merged = recognise(both, c.words.data(), c.width, c.height, c.box, ppocrTraditionalPageSettings());
  ASSERT_EQ(merged.lines.size(), 1u);
  if (!l.exact) return;
  EXPECT_EQ(merged.lines[0].text, written);
  EXPECT_GE(merged.lines[0].confidence, 75);
}

INSTANTIATE_TEST_SUITE_P(
    Rendered, TraditionalLines,
    testing::Values(
        // The comma and full stop in the middle of their cells.
        Line{"CentredMarks", "Noto Sans CJK TC", "國破山河在，城春草木深。", true},
        // 異 and 節: forms the model lacks.
        Line{"MissingForms", "Noto Sans CJK TC", "獨在異鄉為異客，每逢佳節倍思親。", true},
        Line{"Serif", "Noto Serif CJK TC", "誰言寸草心，報得三春暉。", true},
        // 盡 left out by the model, and Tesseract reads 畫 in its place,
        // which the model knows: the two together are not right here.
        Line{"LeftOut", "Noto Sans CJK TC", "野火燒不盡，春風吹又生。", false}),
    [](const testing::TestParamInfo<Line>& info) { return info.param.name; });

}  // namespace
