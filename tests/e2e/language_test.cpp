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

// A short video of one line burnt in by libass: `dir`/`name`.mkv.
std::string burntVideo(const std::string& dir, const std::string& name, const std::string& font,
                       const std::string& text) {
  const std::string ass = dir + "/" + name + "-burnt.ass", video = dir + "/" + name + ".mkv";
  writeFile(ass, assScript(font, false, text));
  const ProgramResult made =
      runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                  "color=c=0x304050:s=800x180:r=25:d=2,format=yuv420p,subtitles=" + ass, "-c:v", "libx264",
                  "-preset", "veryfast", "-crf", "18", video},
                 dir);
  return made.status == 0 ? video : std::string();
}

// With no option at all the language is found from the script of the first
// subtitles and told on the settings-found line; Simplified Chinese is read
// by PP-OCR, Traditional by PP-OCR with Tesseract's chi_tra beside it (the
// model lacks 說), English by Tesseract, as the proofreading page says.
TEST(LanguagesAndItalics, WithNoLanguageTheScriptIsFoundAndItsEngineReadsIt) {
  const std::string dir = lumire_test::scratchDirectory("e2e-language-found");
  ASSERT_FALSE(dir.empty());
  const struct {
    const char* name;
    const char* font;
    const char* text;
    const char* lang;
    const char* engine;
  } cases[] = {
      {"simplified", "Noto Sans CJK SC", "江南塞北别离，我们明天见。", "chi_sim", "PP-OCR"},
      {"traditional", "Noto Sans CJK TC", "我們這裡說話，國破山河在", "chi_tra", "PP-OCR and Tesseract"},
      {"english", "DejaVu Sans", "Where were you last night?", "eng", "Tesseract"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = burntVideo(dir, c.name, c.font, c.text);
    ASSERT_FALSE(video.empty());
    const std::string base = dir + "/" + c.name;
    const ProgramResult r = runProgram({kExtract, "-f", "srt", "--review", "-o", base, video}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t line = r.err.find("settings found: --key ");
    ASSERT_NE(line, std::string::npos) << r.err;
    const std::string found = r.err.substr(line, r.err.find('\n', line) - line);
    EXPECT_NE(found.find(std::string(" --lang ") + c.lang), std::string::npos) << found;
    EXPECT_EQ(r.err.find("settings found", line + 1), std::string::npos) << "told twice: " << r.err;
    EXPECT_EQ(cueText(readFile(base + ".srt")), c.text);
    EXPECT_NE(readFile(base + ".html").find(std::string("<td class=\"engine\">") + c.engine + "</td>"),
              std::string::npos);
  }
}

// Without the PP-OCR engine's files the program still reads with Tesseract:
// Chinese by its chi_sim data, and with no --lang as English, saying what is
// missing; asking for PP-OCR by name is a bad command line naming what to
// install. A damaged model is an error of the run, not a crash, and no text
// file is left.
TEST(LanguagesAndItalics, WithoutPpOcrTesseractReadsAndADamagedModelIsAnError) {
  const std::string dir = lumire_test::scratchDirectory("e2e-language-no-ppocr");
  ASSERT_FALSE(dir.empty());
  const std::string video = burntVideo(dir, "chinese", "Noto Sans CJK SC", "我们明天去北京看电影。");
  ASSERT_FALSE(video.empty());
  const std::string none = "LUMIRE_PPOCR_DIR=" + dir + "/no-such-folder";
  {
    const ProgramResult r = runProgram({"env", none, kExtract, "-q", "-f", "srt", "--ocr-engine", "ppocr", "-o",
                                        dir + "/forced", video},
                                       dir);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("scripts/install-deps"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("onnxruntime-node"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir + "/forced.srt"));
  }
  {
    const ProgramResult r = runProgram({"env", none, kExtract, "-q", "-f", "srt", "--review", "--lang", "chi_sim",
                                        "-o", dir + "/tesseract", video},
                                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(readFile(dir + "/tesseract.html").find("<td class=\"engine\">Tesseract</td>"), std::string::npos);
  }
  {
    const ProgramResult r =
        runProgram({"env", none, kExtract, "-q", "-f", "srt", "-o", dir + "/english", video}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("read as English"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not installed"), std::string::npos) << r.err;
  }
  {
    // The runtime and symbols as installed, the model cut to half.
    const std::string damaged = dir + "/damaged";
    ASSERT_EQ(runProgram({"mkdir", "-p", damaged}, dir).status, 0);
    const std::string installed = LUMIRE_PPOCR_DIR;
    for (const char* file : {"libonnxruntime.so.1", "ppocr_keys_v1.txt"})
      ASSERT_EQ(runProgram({"ln", "-s", installed + "/" + file, damaged + "/" + file}, dir).status, 0);
    const std::string model = readFile(installed + "/ch_PP-OCRv4_rec_infer.onnx");
    ASSERT_GT(model.size(), 1000000u);
    writeFile(damaged + "/ch_PP-OCRv4_rec_infer.onnx", model.substr(0, model.size() / 2));
    const ProgramResult r = runProgram({"env", "LUMIRE_PPOCR_DIR=" + damaged, kExtract, "-q", "-f", "srt", "--lang",
                                        "chi_sim", "-o", dir + "/damaged-out", video},
                                       dir);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot load this model"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(dir + "/damaged-out.srt"));
  }
}

}  // namespace
