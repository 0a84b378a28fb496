// lumire-extract in its default mode, the scan and the stroke tracker, on
// small videos with lettering drawn by libass: the settings it finds, the
// subtitles and their times on the sizes, depths and frame rates of real
// files, --region in pixels and percentages, a video without subtitles, the
// subtitle still on screen at the end, and the palette of the .idx.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"

namespace {

using lumire_test::crlfLines;
using lumire_test::fileExists;
using lumire_test::fileSize;
using lumire_test::ProgramResult;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::timestampLines;
using lumire_test::writeFile;

const std::string kExtract = LUMIRE_EXTRACT;

// Three lines; the third is still on screen when the video ends at 8 s.
const char* kCues =
    "1\n00:00:00,520 --> 00:00:02,520\nThe first line of text\n\n"
    "2\n00:00:03,000 --> 00:00:05,000\nAnother line replaces it\n\n"
    "3\n00:00:06,000 --> 00:00:09,000\nStill here at the end\n";
constexpr int kVideoMs = 8000;

struct Unit {
  int startMs, endMs;
};

// The "settings found: ..." line of a run's messages, empty when there is none.
std::string settingsLine(const std::string& err) {
  const std::size_t at = err.find("settings found: ");
  return at == std::string::npos ? std::string() : err.substr(at, err.find('\n', at) - at);
}

// The subpictures of an index as FFmpeg's VobSub demuxer and decoder read them.
std::vector<Unit> decodedUnits(const std::string& idx, const std::string& dir) {
  const ProgramResult probe = runProgram({"ffprobe", "-v", "error", "-show_frames", "-of", "csv=p=0", "-show_entries",
                                          "subtitle=pts,start_display_time,end_display_time", idx},
                                         dir);
  std::vector<Unit> units;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    long long pts;
    int start, end;
    if (std::sscanf(line.c_str(), "%lld,%d,%d", &pts, &start, &end) == 3)
      units.push_back({static_cast<int>(pts / 1000) + start, static_cast<int>(pts / 1000) + end});
  }
  return units;
}

std::string paletteLine(const std::string& idx) {
  for (const std::string& line : crlfLines(idx))
    if (line.rfind("palette: ", 0) == 0) return line;
  return std::string();
}

// The sixteen colours of a palette line; false unless it holds all sixteen.
bool paletteEntries(const std::string& palette, unsigned (&entries)[16]) {
  return std::sscanf(palette.c_str(), "palette: %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x, %x",
                     &entries[0], &entries[1], &entries[2], &entries[3], &entries[4], &entries[5], &entries[6],
                     &entries[7], &entries[8], &entries[9], &entries[10], &entries[11], &entries[12], &entries[13],
                     &entries[14], &entries[15]) == 16;
}

class DefaultMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = lumire_test::scratchDirectory("cli-tracker-clips");
    writeFile(shared_ + "/cues.srt", kCues);
  }

  void SetUp() override {
    dir_ = lumire_test::scratchDirectory("cli-tracker");
    ASSERT_FALSE(dir_.empty());
    base_ = dir_ + "/out";
  }

  // A video of `seconds` with the cues in `colour` (ASS &HBBGGRR) over a
  // moving picture, made once per name.
  static std::string clip(const std::string& name, const std::string& size, const std::string& colour,
                          const std::vector<std::string>& encoding, const std::string& extraFilters = "",
                          bool cues = true) {
    const std::string path = shared_ + "/" + name;
    if (fileExists(path)) return path;
    std::string graph = "mandelbrot=s=" + size + ":r=25,trim=duration=8" + extraFilters;
    if (cues)
      graph += ",subtitles=" + shared_ + "/cues.srt:force_style='PrimaryColour=&H00" + colour +
               ",OutlineColour=&H00000000,Outline=2,Shadow=0,Fontsize=22'";
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph};
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.push_back(path);
    const ProgramResult made = runProgram(args, shared_);
    EXPECT_EQ(made.status, 0) << made.err;
    return path;
  }
  static std::string whiteClip() {
    return clip("white.mkv", "480x270", "FFFFFF", {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"});
  }

  ProgramResult extract(std::vector<std::string> args) {
    args.insert(args.begin(), kExtract);
    return runProgram(args, dir_);
  }

  static std::string shared_;
  std::string dir_, base_;
};

std::string DefaultMode::shared_;

// Each kind of stream gives the three cues, each start within a frame of
// its cue and each end within a frame and the 1024-tick step of the unit's
// duration; the last ends with the video.
TEST_F(DefaultMode, FindsEveryCueOnTheSizesDepthsAndRatesOfRealFiles) {
  struct Case {
    const char* name;
    const char* size;
    std::vector<std::string> encoding;
    const char* filters;  // after the background, before the lettering
    int frameMs;          // the longest frame of the video
  };
  const std::vector<Case> cases = {
      {"h264.mkv", "480x270", {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"}, "", 40},
      {"odd.mkv", "481x271", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, "", 40},
      {"ten-bit.mkv", "480x270", {"-c:v", "ffv1", "-pix_fmt", "yuv420p10le"}, "", 40},
      {"uhd.mkv", "480x270", {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "26"}, ",scale=3840:2160", 40},
      // 25 fps for four seconds, then 20 fps: the frames' own times count.
      {"vfr.mkv",
       "480x270",
       {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-vsync", "vfr"},
       ",select='lt(t,4)+not(eq(mod(n,5),0))'",
       50},
  };
  const std::vector<Unit> cues = {{520, 2520}, {3000, 5000}, {6000, kVideoMs}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = clip(c.name, c.size, "FFFFFF", c.encoding, c.filters);
    const ProgramResult r = extract({"-o", base_, video});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("settings found: --key "), std::string::npos) << r.err;
    const std::vector<Unit> units = decodedUnits(base_ + ".idx", dir_);
    ASSERT_EQ(units.size(), cues.size()) << r.err;
    for (std::size_t i = 0; i < cues.size(); ++i) {
      EXPECT_LE(std::abs(units[i].startMs - cues[i].startMs), c.frameMs) << "cue " << i + 1;
      EXPECT_LE(std::abs(units[i].endMs - cues[i].endMs), c.frameMs + 12) << "cue " << i + 1;
    }
  }
}

// The palette shows the lettering in its own colour, antialiasing half of
// it and the outline black.
TEST_F(DefaultMode, ThePaletteShowsTheLetteringInItsOwnColour) {
  struct Case {
    const char* name;
    const char* assColour;  // BBGGRR
    bool red, green, blue;  // which channels of the lettering are bright
  };
  const Case cases[] = {{"white.mkv", "FFFFFF", true, true, true},
                        {"yellow.mkv", "00FFFF", true, true, false},
                        {"green.mkv", "80FF80", false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video =
        clip(c.name, "480x270", c.assColour, {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18"});
    const ProgramResult r = extract({"-q", "-o", base_, video});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string palette = paletteLine(readFile(base_ + ".idx"));
    unsigned entries[16];
    ASSERT_TRUE(paletteEntries(palette, entries)) << palette;
    const unsigned font = entries[13];
    const int channels[3] = {static_cast<int>(font >> 16 & 0xFF), static_cast<int>(font >> 8 & 0xFF),
                             static_cast<int>(font & 0xFF)};
    const bool bright[3] = {c.red, c.green, c.blue};
    for (int k = 0; k < 3; ++k) {
      if (bright[k]) {
        EXPECT_GE(channels[k], 200) << palette;
      } else {
        EXPECT_LE(channels[k], 170) << palette;
      }
    }
    EXPECT_EQ(entries[12], (font >> 1) & 0x7F7F7Fu) << palette;
    EXPECT_EQ(entries[14], 0u) << palette;
  }
}

// The default mode's .sub muxes without a warning, and each pack header is
// an MPEG-2 one with its marker bits.
TEST_F(DefaultMode, MkvmergeMuxesTheTrackWithoutAWarning) {
  const std::string video = whiteClip();
  ASSERT_EQ(extract({"-q", "-o", base_, video}).status, 0);
  const ProgramResult mux = runProgram({"mkvmerge", "-o", dir_ + "/muxed.mkv", video, base_ + ".idx"}, dir_);
  EXPECT_EQ(mux.status, 0) << mux.out << mux.err;
  EXPECT_EQ(mux.out.find("Warning"), std::string::npos) << mux.out;
  const std::string sub = readFile(base_ + ".sub");
  ASSERT_FALSE(sub.empty());
  ASSERT_EQ(sub.size() % 2048, 0u);
  for (std::size_t at = 0; at < sub.size(); at += 2048) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sub[at + i]); };
    EXPECT_EQ(byte(4) & 0xC4, 0x44) << "pack at " << at;
    EXPECT_EQ(byte(6) & 0x04, 0x04);
    EXPECT_EQ(byte(8) & 0x04, 0x04);
    EXPECT_EQ(byte(9) & 0x01, 0x01);
    EXPECT_EQ(byte(12) & 0x03, 0x03);
    EXPECT_NE(byte(10) | byte(11), 0) << "a mux rate";
  }
}

// --region in pixels or in percentages of the frame is used as given and
// printed back in pixels; lettering outside it starts nothing.
TEST_F(DefaultMode, RegionsInPixelsAndPercentages) {
  struct Case {
    std::vector<std::string> options;
    const char* printed;
    size_t units;
  };
  const std::vector<Case> cases = {
      {{"--region", "0,200,480,70"}, "--region 0,200,480,70", 3},
      {{"--region", "0%,74.1%,100%,25.9%"}, "--region 0,200,480,69", 3},
      {{"--region", "10%,0,80%,100"}, "--region 48,0,384,100", 0},  // the top, where nothing is drawn
      {{"--region", "0,0,480,60", "--region", "0,200,480,70"}, "--region 0,0,480,60 --region 0,200,480,70", 3},
  };
  const std::string video = whiteClip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", base_, video});
    const ProgramResult r = extract(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), c.units) << r.err;
  }
}

// A bad rectangle is refused with the value and the reason, exit status 2,
// before any output file is made.
TEST_F(DefaultMode, BadRegionsAreRefusedBeforeAnyOutput) {
  struct Case {
    std::vector<std::string> options;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {{"--region", "0,200,480"}, "expected four values X,Y,W,H"},
      {{"--region", "0,200,480,70,1"}, "expected four values X,Y,W,H"},
      {{"--region", "a,200,480,70"}, "neither whole pixels nor a percentage"},
      {{"--region", "0,200,-4,70"}, "neither whole pixels nor a percentage"},
      {{"--region", "0,200,2.5,70"}, "neither whole pixels nor a percentage"},
      {{"--region", "0,0,101%,10%"}, "more than 100%"},
      {{"--region", "0,200,0,70"}, "has no area"},
      {{"--region", "0,200,481,70"}, "reach outside the 480x270 frame"},
      {{"--region", "50%,0,60%,10%"}, "reach outside the 480x270 frame"},
      {{"--exclude", "400,250,100,30"}, "reach outside the 480x270 frame"},
      {{"--detector", "tracker"}, "the detector is strokes or filter"},
  };
  const std::string video = whiteClip();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[1]);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", base_, video});
    const ProgramResult r = extract(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("'" + c.options[1] + "'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(base_ + ".idx"));
    EXPECT_FALSE(fileExists(base_ + ".sub"));
  }
}

// No lettering anywhere: a message, empty outputs, success.
TEST_F(DefaultMode, AVideoWithoutSubtitlesGivesEmptyOutputsAndAMessage) {
  const std::string video = clip("none.mkv", "480x270", "", {"-c:v", "libx264", "-preset", "ultrafast"}, "", false);
  const ProgramResult r = extract({"-o", base_, video});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("no subtitles found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0 subtitles written"), std::string::npos) << r.err;
  const std::string idx = readFile(base_ + ".idx");
  EXPECT_EQ(crlfLines(idx).front(), "# VobSub index file, v7 (do not modify this line!)");
  EXPECT_TRUE(timestampLines(idx).empty());
  EXPECT_EQ(fileSize(base_ + ".sub"), 0);
}

// Settings given are used as given: the key and level skip that part of the
// scan; the filter's own settings are said to do nothing here; --config
// goes with the filter's detection only.
TEST_F(DefaultMode, GivenSettingsAreUsedAsGiven) {
  const std::string video = whiteClip();
  ProgramResult r = extract({"--key", "250,250,250", "--level", "700", "-o", base_, video});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("settings found: --key 250,250,250 --level 700 --region "), std::string::npos) << r.err;
  EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), 3u);

  r = extract({"-q", "--noise", "4", "-o", base_, video});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("--noise is a setting of the filter's detection"), std::string::npos) << r.err;

  r = extract({"--config", "Config(700, 5, 2, 1, 1, 127, 63, 1, 1, \"\")", "--detector", "strokes", "-o", base_,
               video});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--config takes the filter's settings"), std::string::npos) << r.err;
}

// A phone video stored on its side and turned upright by its display
// rotation: the scan samples the pictures as the run shows them, so it finds
// the same band, key and level as on the upright video, and every cue.
TEST_F(DefaultMode, RotatedVideosAreScannedUpright) {
  const std::string upright = whiteClip();
  ProgramResult r = extract({"-o", base_, upright});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = settingsLine(r.err);
  ASSERT_FALSE(expected.empty()) << r.err;
  // The stored pictures are the upright ones turned clockwise by the angle
  // that the display matrix turns them back by (counterclockwise), without
  // loss.
  const std::pair<const char*, const char*> turns[] = {{"90", "transpose=1"}, {"180", "hflip,vflip"},
                                                      {"270", "transpose=2"}};
  for (const auto& turn : turns) {
    SCOPED_TRACE(std::string(turn.first) + " degrees");
    const std::string stored = shared_ + "/stored" + turn.first + ".mp4";
    const std::string turned = shared_ + "/turned" + turn.first + ".mp4";
    if (!fileExists(turned)) {
      ProgramResult made = runProgram({"ffmpeg", "-v", "error", "-y", "-i", upright, "-vf", turn.second, "-c:v",
                                       "libx264", "-preset", "ultrafast", "-qp", "0", stored},
                                      shared_);
      ASSERT_EQ(made.status, 0) << made.err;
      made = runProgram({"ffmpeg", "-v", "error", "-y", "-i", stored, "-c", "copy", "-metadata:s:v:0",
                         std::string("rotate=") + turn.first, turned},
                        shared_);
      ASSERT_EQ(made.status, 0) << made.err;
    }
    r = extract({"-o", base_, turned});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(settingsLine(r.err), expected);
    EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), 3u);
    EXPECT_NE(readFile(base_ + ".idx").find("size: 480x270"), std::string::npos);
  }
}

// The scan samples key frames on as many threads as --threads allows, each
// marking its own samples, and adds them up in the order of the video: the
// settings and the subtitles are the same on one thread and on eight, on a
// video with a key frame every four frames and on a long one with few key
// frames, where most sampling points fall on a key frame sampled already
// and pass their turn.
TEST_F(DefaultMode, TheScanFindsTheSameOnOneThreadAndOnEight) {
  const std::string videos[] = {
      clip("keyed.mp4", "480x270", "FFFFFF", {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-g", "4"}),
      clip("few-keys.mp4", "480x270", "FFFFFF",
           {"-r", "400", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", "-g", "100"})};
  for (const std::string& video : videos) {
    SCOPED_TRACE(video);
    std::string settings, idx;
    for (const char* threads : {"1", "2", "8"}) {
      SCOPED_TRACE(std::string("--threads ") + threads);
      const ProgramResult r = extract({"--threads", threads, "-f", "vobsub", "-o", base_, video});
      ASSERT_EQ(r.status, 0) << r.err;
      if (settings.empty()) {
        settings = settingsLine(r.err);
        idx = readFile(base_ + ".idx");
        ASSERT_NE(settings.find("--key "), std::string::npos) << r.err;
        EXPECT_EQ(timestampLines(idx).size(), 3u) << r.err;
      } else {
        EXPECT_EQ(settingsLine(r.err), settings);
        EXPECT_EQ(readFile(base_ + ".idx"), idx);
      }
    }
  }
}

// White dialogue at the bottom and a yellow line above it at the same
// time: two keys, two subtitles with their own times, each unit in its own
// colour's palette entries, and an ASS style per colour. The keys given
// twice on the command line are used as given.
TEST_F(DefaultMode, TwoColoursAtOnceAreTwoSubtitlesInTheirOwnColours) {
  const std::string ass = shared_ + "/two.ass";
  writeFile(ass,
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 480\nPlayResY: 270\n\n[V4+ Styles]\n"
            "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
            "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
            "MarginL, MarginR, MarginV, Encoding\n"
            "Style: W,DejaVu Sans,22,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,12,1\n"
            "Style: Y,DejaVu Sans,22,&H0000FFFF,&H0000FFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,40,1\n\n"
            "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
            "Dialogue: 0,0:00:00.52,0:00:03.00,W,,0,0,0,,White words below\n"
            "Dialogue: 0,0:00:01.00,0:00:04.00,Y,,0,0,0,,Yellow words above\n"
            "Dialogue: 0,0:00:05.00,0:00:07.00,W,,0,0,0,,White again alone\n"
            "Dialogue: 0,0:00:05.00,0:00:07.00,Y,,0,0,0,,And yellow with it\n");
  const std::string video = shared_ + "/two.mkv";
  if (!fileExists(video)) {
    const ProgramResult made =
        runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "mandelbrot=s=480x270:r=25,trim=duration=8,ass=" + ass,
                    "-c:v", "libx264", "-preset", "ultrafast", "-crf", "18", video},
                   shared_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "keys given" : "keys scanned");
    std::vector<std::string> args = {"-f", "vobsub,ass", "-o", base_, video};
    if (given) args.insert(args.begin(), {"--key", "250,250,250", "--level", "645", "--key", "250,250,20", "--level", "645"});
    const ProgramResult r = extract(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string idx = readFile(base_ + ".idx");
    const std::string palette = paletteLine(idx);
    unsigned entries[16];
    ASSERT_TRUE(paletteEntries(palette, entries)) << palette;
    // White and yellow in entries 13 and 11, in either order.
    const unsigned a = entries[13], b = entries[11];
    const auto yellow = [](unsigned c) { return (c >> 16 & 0xFF) >= 200 && (c >> 8 & 0xFF) >= 200 && (c & 0xFF) <= 120; };
    const auto white = [](unsigned c) { return (c >> 16 & 0xFF) >= 200 && (c >> 8 & 0xFF) >= 200 && (c & 0xFF) >= 200; };
    EXPECT_TRUE((white(a) && yellow(b)) || (yellow(a) && white(b))) << palette;
    const std::vector<Unit> units = decodedUnits(base_ + ".idx", dir_);
    ASSERT_EQ(units.size(), 4u) << r.err;
    const std::vector<Unit> expected = {{520, 3000}, {1000, 4000}, {5000, 7000}, {5000, 7000}};
    for (std::size_t i = 0; i < units.size(); ++i) {
      EXPECT_LE(std::abs(units[i].startMs - expected[i].startMs), 40) << "unit " << i;
      EXPECT_LE(std::abs(units[i].endMs - expected[i].endMs), 52) << "unit " << i;
    }
    // Each unit's colour command picks its own colour's pair of entries.
    const std::string sub = readFile(base_ + ".sub");
    int lower = 0, upper = 0;
    for (std::size_t at = sub.find("\x03\xCD\xEF"); at != std::string::npos; at = sub.find("\x03\xCD\xEF", at + 1)) ++lower;
    for (std::size_t at = sub.find("\x03\xAB\xEF"); at != std::string::npos; at = sub.find("\x03\xAB\xEF", at + 1)) ++upper;
    EXPECT_EQ(lower, 2);
    EXPECT_EQ(upper, 2);
    const std::string script = readFile(base_ + ".ass");
    EXPECT_NE(script.find("Style: Default,"), std::string::npos);
    EXPECT_NE(script.find("Style: Lettering2,"), std::string::npos) << script;
  }
}

}  // namespace
