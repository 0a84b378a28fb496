// Text subtitles end to end: the bundled sample (samples/make-sample from
// samples/sample.srt) through lumire-extract -f with srt, vtt and ass, the
// files read back by FFmpeg, the ASS drawn by libass over a black frame where
// the burnt-in lettering was, and the command line's refusals.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"

namespace {

using lumire_test::fileExists;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::ProgramResult;

const std::string kExtract = LUMIRE_EXTRACT;
constexpr int kWidth = 1280, kHeight = 720;
const std::vector<std::string> kDemoSettings = {"--level", "700", "--key", "255,255,255", "--noise", "5"};

struct TimedText {
  int startMs = 0, endMs = 0;
  std::string text;  // lines joined by one space
};

// Cues of an SRT or WebVTT file (',' or '.' before the milliseconds).
std::vector<TimedText> readCues(const std::string& file) {
  std::vector<TimedText> cues;
  std::istringstream in(file);
  std::string line;
  bool inCue = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int h1, m1, s1, ms1, h2, m2, s2, ms2;
    char a, b;
    if (std::sscanf(line.c_str(), "%d:%d:%d%c%d --> %d:%d:%d%c%d", &h1, &m1, &s1, &a, &ms1, &h2, &m2, &s2, &b, &ms2) ==
        10) {
      cues.push_back({((h1 * 60 + m1) * 60 + s1) * 1000 + ms1, ((h2 * 60 + m2) * 60 + s2) * 1000 + ms2, ""});
      inCue = true;
    } else if (line.empty()) {
      inCue = false;
    } else if (inCue) {
      cues.back().text += (cues.back().text.empty() ? "" : " ") + line;
    }
  }
  return cues;
}

// Start and end of every subtitle packet FFmpeg reads from a file, in ms.
std::vector<std::pair<int, int>> probedTimes(const std::string& file, const std::string& dir) {
  const ProgramResult probe =
      runProgram({"ffprobe", "-v", "error", "-show_entries", "packet=pts_time,duration_time", "-of", "csv=p=0", file},
                 dir);
  std::vector<std::pair<int, int>> times;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    double pts, duration;
    if (std::sscanf(line.c_str(), "%lf,%lf", &pts, &duration) == 2)
      times.push_back({static_cast<int>(pts * 1000 + 0.5), static_cast<int>((pts + duration) * 1000 + 0.5)});
  }
  return times;
}

// Start and end of every subpicture FFmpeg's VobSub demuxer and decoder read
// from an .idx, in ms.
std::vector<std::pair<int, int>> vobSubTimes(const std::string& idx, const std::string& dir) {
  const ProgramResult probe =
      runProgram({"ffprobe", "-v", "error", "-show_frames", "-of", "csv=p=0", "-show_entries",
                  "subtitle=pts,start_display_time,end_display_time", idx},
                 dir);
  std::vector<std::pair<int, int>> times;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    long long pts;  // microseconds
    int start, end;
    if (std::sscanf(line.c_str(), "%lld,%d,%d", &pts, &start, &end) == 3)
      times.push_back({static_cast<int>(pts / 1000) + start, static_cast<int>(pts / 1000) + end});
  }
  return times;
}

std::vector<std::string> filesIn(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

class SampleText : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = lumire_test::scratchDirectory("e2e-text");
    video_ = dir_ + "/sample.mkv";
    const ProgramResult made =
        runProgram({std::string(LUMIRE_SOURCE_DIR) + "/samples/make-sample", "--output", video_}, dir_);
    ASSERT_EQ(made.status, 0) << made.err << made.out;
    const ProgramResult frames = runProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                             "stream=nb_read_packets", "-of", "csv=p=0", video_},
                                            dir_);
    ASSERT_EQ(frames.out, "1000\n") << "make-sample made a short video";
    // The demo's run: pictures and every text form from the same subtitles.
    both_ = extract("both", {"-f", "vobsub,srt,vtt,ass"});
  }

  void SetUp() override {
    ASSERT_TRUE(fileExists(video_)) << "the sample could not be made";
    ASSERT_EQ(both_.status, 0) << both_.err;
  }

  static ProgramResult extract(const std::string& stem, const std::vector<std::string>& extra) {
    // The filter's detection with the hand settings: the text read from its
    // pictures (the default mode's own reading is measured by the accuracy
    // benchmark).
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "-o", dir_ + "/" + stem};
    args.insert(args.end(), kDemoSettings.begin(), kDemoSettings.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(video_);
    return runProgram(args, dir_);
  }

  static std::string dir_, video_;
  static ProgramResult both_;
};

std::string SampleText::dir_;
std::string SampleText::video_;
ProgramResult SampleText::both_;

// Every subtitle of the sample reads back as the text it was drawn from
// (libass wraps the long ones: the line breaks are the picture's), with
// the times of the VobSub output.
TEST_F(SampleText, TheSampleReadsAsItsTextsWithTheVobSubTimes) {
  const std::vector<TimedText> truth = readCues(readFile(std::string(LUMIRE_SOURCE_DIR) + "/samples/sample.srt"));
  const std::vector<TimedText> read = readCues(readFile(dir_ + "/both.srt"));
  ASSERT_EQ(truth.size(), 7u);
  ASSERT_EQ(read.size(), truth.size()) << readFile(dir_ + "/both.srt");
  const std::vector<std::pair<int, int>> units = vobSubTimes(dir_ + "/both.idx", dir_);
  ASSERT_EQ(units.size(), read.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].text, truth[i].text) << "cue " << i + 1;
    EXPECT_EQ(read[i].startMs, units[i].first) << "cue " << i + 1;
    // The subpicture's end is a delay counted in units of 1024/90 ms, the
    // whole units of the duration: at most one unit before the cue's end.
    EXPECT_LE(units[i].second, read[i].endMs) << "cue " << i + 1;
    EXPECT_GT(units[i].second * 90 + 1024, read[i].endMs * 90) << "cue " << i + 1;
  }
  EXPECT_NE(both_.err.find("7 subtitles written, 0 could not be stored, 7 text cues (0 subtitles without text"),
            std::string::npos)
      << both_.err;
}

// FFmpeg's SubRip, WebVTT and ASS demuxers read the same cues with the same
// times from the three files, and their decoders take every event.
TEST_F(SampleText, FfmpegReadsTheSrtVttAndAssFiles) {
  const std::vector<TimedText> srt = readCues(readFile(dir_ + "/both.srt"));
  for (const char* suffix : {".srt", ".vtt", ".ass"}) {
    SCOPED_TRACE(suffix);
    const std::string file = dir_ + "/both" + suffix;
    const std::vector<std::pair<int, int>> times = probedTimes(file, dir_);
    ASSERT_EQ(times.size(), srt.size());
    // ASS holds centiseconds.
    const int tolerance = std::string(suffix) == ".ass" ? 10 : 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_LE(std::abs(times[i].first - srt[i].startMs), tolerance) << i;
      EXPECT_LE(std::abs(times[i].second - srt[i].endMs), tolerance) << i;
    }
    // Decoded and written again as ASS: one event per cue.
    const std::string again = dir_ + "/again.ass";
    const ProgramResult decoded =
        runProgram({"ffmpeg", "-v", "error", "-y", "-i", file, "-c:s", "ass", "-f", "ass", again}, dir_);
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    EXPECT_EQ(decoded.err, "");
    std::size_t events = 0;
    for (std::size_t at = 0; (at = readFile(again).find("\nDialogue:", at)) != std::string::npos; ++at) ++events;
    EXPECT_EQ(events, srt.size());
  }
  EXPECT_EQ(readCues(readFile(dir_ + "/both.vtt")).size(), srt.size());
  EXPECT_EQ(readFile(dir_ + "/both.vtt").rfind("WEBVTT", 0), 0u);
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// The bounding box of the near-white pixels of one RGB frame: the lettering
// (the sample's background stays below 60 % brightness).
Box letteringBox(const std::string& rgb) {
  Box box;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * kWidth + x) * 3;
      if (p[0] < 200 || p[1] < 200 || p[2] < 200) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  return box;
}

std::string rgbFrame(const std::vector<std::string>& input, const std::string& dir) {
  std::vector<std::string> args = {"ffmpeg", "-v", "error"};
  args.insert(args.end(), input.begin(), input.end());
  const std::string out = dir + "/frame.rgb";
  for (const char* a : {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y"}) args.push_back(a);
  args.push_back(out);
  const ProgramResult r = runProgram(args, dir);
  return r.status == 0 ? readFile(out) : std::string();
}

// libass draws the ASS file (through FFmpeg's subtitles filter) over a
// black frame of the video's size where the burnt-in lettering was: the
// lettering's top and bottom within 4 pixels, its middle within 4 pixels.
// Its width is the player's face's, not the burnt-in one's.
TEST_F(SampleText, TheAssDrawnByLibassCoversTheBurntInLettering) {
  const std::vector<TimedText> cues = readCues(readFile(dir_ + "/both.srt"));
  ASSERT_EQ(cues.size(), 7u);
  for (const TimedText& cue : cues) {
    const std::string at = std::to_string((cue.startMs + cue.endMs) / 2 / 1000.0);
    SCOPED_TRACE(cue.text + " at " + at + " s");
    const std::string burnt = rgbFrame({"-ss", at, "-i", video_}, dir_);
    const std::string drawn = rgbFrame({"-f", "lavfi", "-i", "color=black:size=1280x720:rate=25:duration=40", "-ss",
                                        at, "-vf", "subtitles=filename=" + dir_ + "/both.ass"},
                                       dir_);
    ASSERT_EQ(burnt.size(), static_cast<std::size_t>(kWidth) * kHeight * 3);
    ASSERT_EQ(drawn.size(), burnt.size());
    const Box a = letteringBox(burnt), b = letteringBox(drawn);
    ASSERT_GE(a.right, 0);
    ASSERT_GE(b.right, 0) << "nothing drawn";
    EXPECT_LE(std::abs(a.top - b.top), 4) << a.top << " " << b.top;
    EXPECT_LE(std::abs(a.bottom - b.bottom), 4) << a.bottom << " " << b.bottom;
    EXPECT_LE(std::abs((a.left + a.right) - (b.left + b.right)), 8) << a.left << "-" << a.right << " " << b.left
                                                                      << "-" << b.right;
  }
}

// -f srt alone: the same text file and no picture file.
TEST_F(SampleText, SrtAloneWritesTheSameTextAndNoPictures) {
  const ProgramResult r = extract("alone", {"-f", "srt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir_ + "/alone.srt"), readFile(dir_ + "/both.srt"));
  for (const char* suffix : {".idx", ".sub", ".sif", "-0.bmp", ".vtt", ".ass"})
    EXPECT_FALSE(fileExists(dir_ + "/alone" + suffix)) << suffix;
  EXPECT_NE(r.err.find("7 subtitles read, 7 text cues"), std::string::npos) << r.err;
  // No temporary file is left beside the final ones.
  EXPECT_EQ(filesIn(dir_, "alone").size(), 1u);
  EXPECT_EQ(filesIn(dir_, "both.").size(), 5u);
}

// The text as the proofreading page holds it: & < > " ' as references.
std::string asHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// -f srt --review: BASE.html beside the SRT, with a row per subtitle that
// holds its text line by line, and a PNG in BASE-review/ for each row, named
// by the page under the final base (the run is staged under a hidden one).
TEST_F(SampleText, ReviewWritesThePageAndAPictureOfEverySubtitle) {
  const ProgramResult r = extract("proof", {"-f", "srt", "--review"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(dir_ + "/proof.html, " + dir_ + "/proof-review/"), std::string::npos) << r.err;
  const std::string page = readFile(dir_ + "/proof.html");
  ASSERT_FALSE(page.empty());
  const std::string srt = readFile(dir_ + "/proof.srt");
  ASSERT_EQ(srt, readFile(dir_ + "/both.srt"));
  // Each cue's lines, as the SRT has them, stand in the page joined by <br>.
  std::istringstream in(srt);
  std::vector<std::string> rows;
  std::string line, text;
  bool inCue = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find(" --> ") != std::string::npos) {
      inCue = true;
      text.clear();
    } else if (line.empty() && inCue) {
      rows.push_back(text);
      inCue = false;
    } else if (inCue) {
      text += (text.empty() ? "" : "<br>") + asHtml(line);
    }
  }
  if (inCue) rows.push_back(text);
  ASSERT_EQ(rows.size(), 7u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("subtitle " + std::to_string(i + 1));
    EXPECT_NE(page.find("<div>" + rows[i] + "</div>"), std::string::npos) << rows[i];
    char name[16];
    std::snprintf(name, sizeof name, "%04zu.png", i + 1);
    EXPECT_NE(page.find("src=\"proof-review/" + std::string(name) + "\""), std::string::npos);
    const std::string png = readFile(dir_ + "/proof-review/" + name);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Beside it the crop of the video frame as the viewer saw it.
    std::snprintf(name, sizeof name, "%04zu-frame.png", i + 1);
    EXPECT_NE(page.find("src=\"proof-review/" + std::string(name) + "\""), std::string::npos);
    EXPECT_EQ(readFile(dir_ + "/proof-review/" + name).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
  // ".", ".." and two pictures of each subtitle.
  EXPECT_EQ(filesIn(dir_ + "/proof-review", "").size(), 2u + 2 * 7u);
  EXPECT_EQ(page.find(".lumire-"), std::string::npos) << "the page names the staging base";
  // Nothing hidden or temporary is left beside the outputs.
  EXPECT_EQ(filesIn(dir_, ".proof").size(), 0u);
  EXPECT_EQ(filesIn(dir_, "proof").size(), 3u);
}

// A second run over the page of the first replaces it, folder and all; a
// folder that holds files of the user's is left alone and the run refused
// before it reads the video.
TEST_F(SampleText, ReviewReplacesAnEarlierPageButNotAFolderOfOtherFiles) {
  ProgramResult r = extract("again", {"-f", "srt", "--review", "--end", "300"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t firstPictures = filesIn(dir_ + "/again-review", "").size();
  r = extract("again", {"-f", "srt", "--review"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(filesIn(dir_ + "/again-review", "").size(), 2u + 2 * 7u);
  EXPECT_LT(firstPictures, 2u + 2 * 7u);
  EXPECT_TRUE(filesIn(dir_, ".again").empty());

  const std::string folder = dir_ + "/mine-review";
  ASSERT_EQ(runProgram({"mkdir", folder}, dir_).status, 0);
  ASSERT_EQ(runProgram({"touch", folder + "/notes.txt"}, dir_).status, 0);
  r = extract("mine", {"-f", "srt", "--review"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(folder + ": holds notes.txt"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(dir_ + "/mine.srt"));
  EXPECT_FALSE(fileExists(dir_ + "/mine.html"));
  EXPECT_TRUE(fileExists(folder + "/notes.txt"));
}

// Refused before the video is opened, with exit status 2 and nothing
// written: a language without data (the package to install is named), and
// lists of outputs that cannot be.
TEST_F(SampleText, BadTextRequestsAreUsageErrorsBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> args;
    const char* inMessage;
  } cases[] = {
      {{"-f", "srt", "--lang", "xyz"}, "apt-get install tesseract-ocr-xyz"},
      {{"-f", "vobsub,vtt", "--lang", "eng+qqq_zz"}, "tesseract-ocr-qqq-zz"},
      {{"-f", "vobsub,framelist"}, "exclude each other"},
      {{"-f", "srt,srt"}, "given twice"},
      {{"-f", "srt,"}, "empty name"},
      {{"-f", "txt"}, "'txt'"},
      {{"--min-confidence", "101"}, "--min-confidence"},
      {{"--ocr-threads", "-1"}, "--ocr-threads"},
      {{"-f", "vobsub", "--review"}, "--review shows the text read by OCR"},
      {{"--review", "-f", "framelist"}, "--review shows the text read by OCR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const ProgramResult r = extract("refused", c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_TRUE(filesIn(dir_, "refused").empty());
  }
}

}  // namespace
