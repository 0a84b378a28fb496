/*
 * Runs the OCR path end to end on subtitles drawn for the purpose, then probes its edges. Known
 * text is rendered into a classified picture, an opened OcrEngine and that picture go to
 * recognise, and the lines, slant, confidence and box that come back are compared with what was
 * drawn. Further tests cover unusable pages and random pictures, which must give empty results
 * instead of errors, and language checks, which must name the packages to install. The engine
 * needs a successful open() before it reads, and the last test changes TESSDATA_PREFIX for the
 * whole process until it puts it back.
 */
#include "text/ocr_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "support/temp_dir.h"
#include "text/rendered_subtitle.h"

namespace {

struct Reading {
  const char* name;
  const char* lang;
  const char* font;
  int fontSize;
  int height;
  bool italic;
  const char* text;      // ASS event text
  // A hard break, \N in text, shows up here as '|', so a subtitle merged into one line or split in
  // the wrong place fails the comparison.
  const char* expected;  // the lines read, joined by '|'
};

class ReadsRenderedSubtitles : public testing::TestWithParam<Reading> {};

TEST_P(ReadsRenderedSubtitles, Exactly) {
  const Reading& r = GetParam();
  rendered::Subtitle s;
  s.font = r.font;
  s.fontSize = r.fontSize;
  s.height = r.height;
  // Integer 16:9 width: 720 gives 1280 and 1080 gives 1920, both exact.
  s.width = r.height * 16 / 9;
  s.italic = r.italic;
  s.text = r.text;
  rendered::Classified c;
  // render reports failure through its returned string, and an empty one means success. ASSERT
  // stops here, since c would hold no usable picture.
  ASSERT_EQ(rendered::render(s, c), "");
  OcrEngine engine;
  std::string error;
  ASSERT_TRUE(engine.open(r.lang, error)) << error;
  const OcrResult result = recognise(engine, c.words.data(), c.width, c.height, c.box);
  std::string read;
  for (const RecognisedLine& line : result.lines) {
    read += (read.empty() ? "" : "|") + line.text;
    EXPECT_EQ(line.italic, r.italic) << line.text << ": slant " << line.slant;
    EXPECT_GT(line.confidence, 50) << line.text;
  }
  EXPECT_EQ(read, r.expected);
  EXPECT_FALSE(result.top);
  // The lettering lies in the lower part of the frame, inside the crop box.
  ASSERT_FALSE(result.box.empty());
  // Row numbers grow downwards, so at height 720 the box has to start below row 360.
  EXPECT_GT(result.box.top, c.height / 2);
  // Lettering height depends on the font and the glyphs drawn, so it is held to a band, not a
  // value: font size 40 allows 21 to 59.
  EXPECT_GT(result.letteringHeight, r.fontSize / 2);
  EXPECT_LT(result.letteringHeight, r.fontSize * 3 / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadsRenderedSubtitles,
    testing::Values(
        Reading{"English", "eng", "DejaVu Sans", 40, 720, false, "Where were you last night, Jack?",
                "Where were you last night, Jack?"},
        Reading{"EnglishTwoLines", "eng", "Liberation Sans", 56, 1080, false,
                "Don't move.\\NStay right where you are.", "Don't move.|Stay right where you are."},
        Reading{"EnglishItalic", "eng", "DejaVu Sans", 44, 720, true, "I told you, it's not what you think!",
                "I told you, it's not what you think!"},
        Reading{"German", "deu", "DejaVu Sans", 48, 720, false, "Größere Füße für Bären",
                "Größere Füße für Bären"},
        Reading{"Chinese", "chi_sim", "Noto Sans CJK SC", 48, 720, false, "我们明天早上见面", "我们明天早上见面"}),
    [](const testing::TestParamInfo<Reading>& info) { return info.param.name; });

TEST(OcrEngine, ReadsNothingBeforeOpenNorFromEmptyOrTinyPages) {
  OcrEngine engine;
  std::string error;
  // Before open() the engine reads nothing.
  GreyPicture blank;
  blank.width = 100;
  blank.height = 40;
  // One byte per pixel: 100 x 40 = 4000, all white.
  blank.pixels.assign(4000, 255);
  EXPECT_EQ(engine.read(blank).text, "");
  ASSERT_TRUE(engine.open("eng", error)) << error;
  // A second open() on an engine that is already open is refused, even for the same language.
  EXPECT_FALSE(engine.open("eng", error));
  EXPECT_EQ(engine.read(blank).text, "");
  EXPECT_EQ(engine.read(GreyPicture{}).text, "");
  GreyPicture shortBuffer = blank;
  // Width and height still claim 4000 pixels while 10 are present; the size mismatch must yield
  // empty text.
  shortBuffer.pixels.resize(10);
  EXPECT_EQ(engine.read(shortBuffer).text, "");
  GreyPicture onePixel;
  onePixel.width = onePixel.height = 1;
  onePixel.pixels = {0};
  EXPECT_EQ(engine.read(onePixel).text, "");
}

TEST(Recognise, HostileClassifiedPicturesGiveNoText) {
  OcrEngine engine;
  std::string error;
  ASSERT_TRUE(engine.open("eng", error)) << error;
  // The fixed seed makes the noise repeat from run to run, so a failure can be reproduced.
  std::mt19937 random(3);
  const Pixel32 classes[] = {Background, Emphasis, Font, Antialias};
  struct Case {
    int32_t width, height;
    CropBox box;
  };
  // Box edges are inclusive, hence 639 for a width of 640. The last two boxes are malformed: one
  // has its right and bottom before its left and top, the other starts at column 700, beyond the
  // picture.
  for (const Case& c : {Case{1, 1, {0, 0, 0, 0}}, Case{8192, 4, {0, 0, 8191, 3}}, Case{640, 120, {0, 0, 639, 119}},
                        Case{640, 120, {600, 100, 10, 10}}, Case{640, 120, {700, 0, 900, 119}}}) {
    std::vector<Pixel32> words(static_cast<std::size_t>(c.width) * c.height);
    for (Pixel32& w : words) w = classes[random() % 4];
    const OcrResult result = recognise(engine, words.data(), c.width, c.height, c.box);
    EXPECT_TRUE(result.lines.empty()) << c.width << "x" << c.height;
    EXPECT_TRUE(result.box.empty());
  }
}

TEST(Languages, MissingDataNamesThePackage) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // checks. One byte is enough for eng to count as present, which shows that the check does not
  // load the data.
  std::ofstream(dir.file("eng.traineddata")) << "x";
  struct Case {
    const char* lang;
    bool ok;
    const char* packages;
  };
  // In the combined case eng is present, so just fra and chi_tra are reported, in the order
  // requested.
  for (const Case& c : {Case{"eng", true, ""}, Case{"deu", false, "tesseract-ocr-deu"},
                        Case{"chi_sim", false, "tesseract-ocr-chi-sim"},
                        Case{"eng+fra+chi_tra", false, "tesseract-ocr-fra tesseract-ocr-chi-tra"}}) {
    const LanguageCheck check = checkLanguages(c.lang, dir.path());
    EXPECT_EQ(check.ok, c.ok) << c.lang;
    std::string packages;
    for (const std::string& p : check.packages) packages += (packages.empty() ? "" : " ") + p;
    EXPECT_EQ(packages, c.packages) << c.lang;
    if (!c.ok) EXPECT_NE(check.message.find("apt-get install " + packages), std::string::npos) << check.message;
  }
  // An empty code, an empty part after '+', a path and a space. Since eng exists in this
  // directory, the refusals come from the form of the code.
  for (const char* bad : {"", "eng+", "../eng", "e ng"}) {
    const LanguageCheck check = checkLanguages(bad, dir.path());
    EXPECT_FALSE(check.ok) << bad;
    EXPECT_NE(check.message.find("not a language code"), std::string::npos) << check.message;
  }
  EXPECT_EQ(languagePackage("chi_sim"), "tesseract-ocr-chi-sim");
  EXPECT_EQ(languagePackage("DEU"), "tesseract-ocr-deu");
}

TEST(Languages, OpenFailsWithThePackageWhenDataIsMissing) {
  TempDir dir;
  const char* old = std::getenv("TESSDATA_PREFIX");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  setenv("TESSDATA_PREFIX", dir.path().c_str(), 1);
  OcrEngine engine;
  std::string error;
  // EXPECT rather than ASSERT: a failure must not leave the test before the variable is restored
  // below.
  EXPECT_FALSE(engine.open("deu", error));
  // A variable that was unset is removed again, not set to an empty string. This has to precede
  // the final check, which looks for the installed data and not the empty directory.
  if (old) setenv("TESSDATA_PREFIX", saved.c_str(), 1); else unsetenv("TESSDATA_PREFIX");
  EXPECT_NE(error.find("apt-get install tesseract-ocr-deu"), std::string::npos) << error;
  // The installed data (the suite installs eng, deu and chi_sim) is found.
  EXPECT_TRUE(checkLanguages("eng+deu+chi_sim").ok) << checkLanguages("eng+deu+chi_sim").message;
}

}  // namespace
