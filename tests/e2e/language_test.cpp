// Languages and italics through the whole program: one line burnt in by
// libass (from an ASS file with the font and slant of the case) on a short
// video, read back by lumire-extract -f srt,ass with the case's --lang, and
// the SRT and ASS compared with the line that was drawn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/program.h"

namespace {

using lumire_test::fileExists;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::writeFile;
using lumire_test::ProgramResult;

const std::string kExtract = LUMIRE_EXTRACT;

// One event from 0.4 s to 1.6 s, bottom centre, white with a black outline.
std::string assScript(const std::string& font, bool italic, const std::string& text) {
  return "[Script Info]\nScriptType: v4.00+\nPlayResX: 800\nPlayResY: 180\n\n[V4+ Styles]\n"
         "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
         "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
         "MarginL, MarginR, MarginV, Encoding\n"
         "Style: Default," +
         font + ",44,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0," + (italic ? "-1" : "0") +
         ",0,0,100,100,0,0,1,2,0,2,20,20,40,1\n\n[Events]\n"
         "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
         "Dialogue: 0,0:00:00.40,0:00:01.60,Default,,0,0,0,," +
         text + "\n";
}

// The text lines of the one cue of an SRT file (CR LF or LF).
std::string cueText(const std::string& srt) {
  std::string text, line;
  bool inCue = false;
  for (std::size_t at = 0; at < srt.size();) {
    std::size_t end = srt.find('\n', at);
    if (end == std::string::npos) end = srt.size();
    line = srt.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.find(" --> ") != std::string::npos) {
      inCue = true;
    } else if (inCue && !line.empty()) {
      text += (text.empty() ? "" : "\n") + line;
    } else if (inCue) {
      break;
    }
  }
  return text;
}

// The text of the one Dialogue line of an ASS file, after the nine commas
// of its fields.
std::string dialogueText(const std::string& ass) {
  const std::size_t at = ass.find("\nDialogue:");
  if (at == std::string::npos) return std::string();
  std::size_t field = at;
  for (int commas = 0; commas < 9 && field != std::string::npos; ++commas) field = ass.find(',', field + 1);
  if (field == std::string::npos) return std::string();
  const std::size_t end = ass.find_first_of("\r\n", field);
  return ass.substr(field + 1, end - field - 1);
}

TEST(LanguagesAndItalics, ALineBurntInByLibassReadsBackExactlyWithItsSlant) {
  const struct {
    const char* name;
    const char* lang;
    const char* font;
    bool italic;
    const char* text;
  } cases[] = {
      {"german", "deu", "DejaVu Sans", false, "Größere Äpfel, süße Öle: Übermaß!"},
      {"chinese", "chi_sim", "Noto Sans CJK SC", false, "我们明天去北京看电影。"},
      {"italic", "eng", "DejaVu Sans", true, "She said it was over."},
      {"upright", "eng", "DejaVu Sans", false, "She said it was over."},
  };
  const std::string dir = lumire_test::scratchDirectory("e2e-language");
  ASSERT_FALSE(dir.empty());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ass = dir + "/" + c.name + "-burnt.ass", video = dir + "/" + c.name + ".mkv";
    writeFile(ass, assScript(c.font, c.italic, c.text));
    const ProgramResult made =
        runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0x304050:s=800x180:r=25:d=2,format=yuv420p,subtitles=" + ass, "-c:v", "libx264",
                    "-preset", "veryfast", "-crf", "18", video},
                   dir);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string base = dir + "/" + c.name;
    const ProgramResult r = runProgram({kExtract, "-q", "-f", "srt,ass", "--lang", c.lang, "--level", "700", "--key",
                                        "255,255,255", "--noise", "2", "-o", base, video},
                                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string srt = cueText(readFile(base + ".srt"));
    const std::string event = dialogueText(readFile(base + ".ass"));
    if (c.italic) {
      EXPECT_EQ(srt, std::string("<i>") + c.text + "</i>");
      EXPECT_NE(event.find(std::string("{\\i1}") + c.text), std::string::npos) << event;
    } else {
      EXPECT_EQ(srt, c.text);
      EXPECT_EQ(event.find("\\i1"), std::string::npos) << event;
      EXPECT_EQ(event.substr(event.size() - std::string(c.text).size()), c.text) << event;
    }
  }
}

// A language whose data is not installed is a bad command line, told before
// the input is even opened (the input here does not exist), with the Debian
// package that brings the data.
TEST(LanguagesAndItalics, AMissingLanguageIsRefusedBeforeTheInputIsOpened) {
  const std::string dir = lumire_test::scratchDirectory("e2e-language-missing");
  ASSERT_FALSE(dir.empty());
  const struct {
    const char* lang;
    const char* package;
  } cases[] = {
      {"xxx", "tesseract-ocr-xxx"},
      {"deu+xxx", "tesseract-ocr-xxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    const ProgramResult r =
        runProgram({kExtract, "-q", "-f", "srt", "--lang", c.lang, "-o", dir + "/out", dir + "/no-such-video.mkv"}, dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.package), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("no-such-video"), std::string::npos) << "the input was opened first: " << r.err;
    EXPECT_FALSE(fileExists(dir + "/out.srt"));
  }
}

}  // namespace
