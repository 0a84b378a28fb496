/*
 * Checks the SubRip, WebVTT and ASS texts made from lists of cues, first against expected strings
 * and then by letting ffprobe read the files back. The cues come from two helpers, one placing its
 * box low in a 1280 x 720 frame and one near the top, because the box decides both the placement
 * marks and which cues cut each other short. writableCues is tested alone for order and clipping,
 * and writeSrt gets the same unsorted cues to show that it applies those rules itself.
 */
#include "text/subtitle_writers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "image/lettering_picture.h"
#include "support/temp_dir.h"

namespace {

// The box is left, top, right, bottom, with its last row included: the ASS test expects the anchor
// at x (400 + 880) / 2 = 640 and y 659 + 1 = 660.
Cue bottomCue(int64_t startMs, int64_t endMs, std::vector<CueLine> lines) {
  Cue c;
  c.startMs = startMs;
  c.endMs = endMs;
  c.lines = std::move(lines);
  c.box = {400, 600, 880, 659};
  c.letteringHeight = 33;
  c.frameWidth = 1280;
  c.frameHeight = 720;
  return c;
}

// Row 36 of 720 is 5% of the height, which the WebVTT test expects as its line setting. In ASS a
// top cue hangs from this upper edge, where a bottom cue stands on its lower one.
Cue topCue(int64_t startMs, int64_t endMs, std::vector<CueLine> lines) {
  Cue c = bottomCue(startMs, endMs, std::move(lines));
  c.box = {500, 36, 780, 80};
  return c;
}

struct TimeCase {
  int64_t ms;
  const char* srt;
  const char* vtt;
  const char* ass;
};

class Times : public testing::TestWithParam<TimeCase> {};

TEST_P(Times, InEachFormat) {
  EXPECT_EQ(srtTime(GetParam().ms), GetParam().srt);
  EXPECT_EQ(vttTime(GetParam().ms), GetParam().vtt);
  EXPECT_EQ(assTime(GetParam().ms), GetParam().ass);
}

// ASS has hundredths only and the rest is cut off, not rounded: 1999 ms must give 1.99, where
// rounding would give 2.00. Hours widen to three digits at 360000000 ms, and a negative time
// becomes zero.
INSTANTIATE_TEST_SUITE_P(Cases, Times,
                         testing::Values(TimeCase{0, "00:00:00,000", "00:00:00.000", "0:00:00.00"},
                                         TimeCase{1999, "00:00:01,999", "00:00:01.999", "0:00:01.99"},
                                         TimeCase{3723004, "01:02:03,004", "01:02:03.004", "1:02:03.00"},
                                         TimeCase{359999999, "99:59:59,999", "99:59:59.999", "99:59:59.99"},
                                         TimeCase{360000000, "100:00:00,000", "100:00:00.000", "100:00:00.00"},
                                         TimeCase{-5, "00:00:00,000", "00:00:00.000", "0:00:00.00"}));

TEST(Srt, NumbersPlacesAndMarksTheCues) {
  const std::vector<Cue> cues = {
      bottomCue(1000, 2500, {{"Hello there.", false}}),
      topCue(3000, 4000, {{"A sign", false}}),
      bottomCue(3723004, 3725000, {{"- Who are you?", false}, {"- Nobody.", true}}),
      bottomCue(360000000, 360001500, {{"Still here", false}}),
  };
  std::string out;
  writeSrt(cues, out);
  // A blank line parts the cues but none follows the last. Italics are set line by line, so in the
  // third cue only the second speaker gets the tags.
  EXPECT_EQ(out,
            "1\r\n00:00:01,000 --> 00:00:02,500\r\nHello there.\r\n\r\n"
            "2\r\n00:00:03,000 --> 00:00:04,000\r\n{\\an8}A sign\r\n\r\n"
            "3\r\n01:02:03,004 --> 01:02:05,000\r\n- Who are you?\r\n<i>- Nobody.</i>\r\n\r\n"
            "4\r\n100:00:00,000 --> 100:00:01,500\r\nStill here\r\n");
}

TEST(Writers, OrderClipOverlapsAndLeaveOutEmptyCues) {
  const std::vector<Cue> cues = {
      bottomCue(5000, 9000, {{"later", false}}),
      bottomCue(1000, 6000, {{"first", false}}),
      bottomCue(2000, 3000, {{"", false}}),
  };
  const std::vector<Cue> out = writableCues(cues);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].lines[0].text, "first");
  // The empty cue must be dropped before the clipping: it starts at 2000 in the same box, so if it
  // counted, this cue would end there instead of at 5000.
  EXPECT_EQ(out[0].endMs, 5000);
  EXPECT_EQ(out[1].endMs, 9000);
  std::string srt;
  // The numbers are given after the empty cue is gone, so they run 1, 2 without a gap.
  writeSrt(cues, srt);
  EXPECT_EQ(srt, "1\r\n00:00:01,000 --> 00:00:05,000\r\nfirst\r\n\r\n2\r\n00:00:05,000 --> 00:00:09,000\r\nlater\r\n");
}

// A sign at the top and a line at the bottom at once are apart on screen:
// each keeps its own end, and only the next cue at its own place cuts it.
TEST(Writers, CuesAtTheTopAndTheBottomAtOnceKeepTheirTimes) {
  const std::vector<Cue> out = writableCues({
      bottomCue(1000, 6000, {{"bottom one", false}}),
      topCue(2000, 8000, {{"sign", false}}),
      bottomCue(5000, 9000, {{"bottom two", false}}),
      topCue(7000, 9500, {{"second sign", false}}),
  });
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].endMs, 5000) << "cut by the next bottom cue";
  EXPECT_EQ(out[1].endMs, 7000) << "cut by the next sign, not by the bottom line";
  EXPECT_EQ(out[2].endMs, 9000);
  EXPECT_EQ(out[3].endMs, 9500);
}

// Two speakers' lines at the bottom at once, one above the other, keep
// their times; a cue at the same rows as one before it cuts that one.
TEST(Writers, LinesOneAboveTheOtherAtOnceKeepTheirTimes) {
  Cue lower = bottomCue(1000, 5000, {{"lower", false}});
  Cue upper = bottomCue(1000, 5000, {{"upper", false}});
  upper.box = {450, 560, 830, 595};
  Cue next = bottomCue(3000, 7000, {{"next", false}});
  next.box = {420, 610, 860, 655};
  // All three overlap in their columns, so only the rows tell them apart: 560 to 595 for the
  // upper, 600 to 659 for the lower, 610 to 655 for the next. The next cue's rows lie inside the
  // lower's without being equal, so overlapping is enough to cut.
  const std::vector<Cue> out = writableCues({lower, upper, next});
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].endMs, 3000) << "cut by the next cue at its rows";
  EXPECT_EQ(out[1].endMs, 5000) << "above the others: its own end";
  EXPECT_EQ(out[2].endMs, 7000);
}

// One style per lettering colour, in the order the cues bring them, each
// event in its colour's style; dark lettering gets a white outline. Cues
// that know no colour keep the Default white style.
TEST(Ass, AStylePerLetteringColour) {
  Cue white = bottomCue(1000, 2000, {{"white", false}});
  // Each coloured cue here has bit 24 set above its red, green and blue bytes, and that bit must
  // not reach the style. ASS writes alpha, blue, green, red, so 102030 comes out as 00302010.
  white.colour = 0x1FFFFFF;
  Cue yellow = bottomCue(2000, 3000, {{"yellow", false}});
  yellow.colour = 0x1FFFF00;
  Cue dark = bottomCue(3000, 4000, {{"dark", false}});
  dark.colour = 0x1102030;
  dark.darkLettering = true;
  Cue again = bottomCue(4000, 5000, {{"yellow again", false}});
  again.colour = 0x1FFFF00;
  std::string out;
  writeAss({white, yellow, dark, again}, 1280, 720, out);
  // The first colour takes the Default style and later ones are numbered by their place, so the
  // second is Lettering2. The third colour in each style is the outline.
  EXPECT_NE(out.find("Style: Default,Arial,40,&H00FFFFFF,&H000000FF,&H00000000,"), std::string::npos) << out;
  EXPECT_NE(out.find("Style: Lettering2,Arial,40,&H0000FFFF,&H000000FF,&H00000000,"), std::string::npos) << out;
  EXPECT_NE(out.find("Style: Lettering3,Arial,40,&H00302010,&H000000FF,&H00FFFFFF,"), std::string::npos) << out;
  EXPECT_NE(out.find("0:00:01.00,0:00:02.00,Default,"), std::string::npos);
  EXPECT_NE(out.find("0:00:02.00,0:00:03.00,Lettering2,"), std::string::npos);
  EXPECT_NE(out.find("0:00:03.00,0:00:04.00,Lettering3,"), std::string::npos);
  EXPECT_NE(out.find("0:00:04.00,0:00:05.00,Lettering2,"), std::string::npos);
  std::string plain;
  writeAss({bottomCue(1000, 2000, {{"no colour", false}})}, 1280, 720, plain);
  EXPECT_NE(plain.find("Style: Default,Arial,40,&H00FFFFFF,"), std::string::npos);
  EXPECT_EQ(plain.find("Lettering2"), std::string::npos);
}

TEST(WebVtt, HeaderLinePositionItalicsAndEscapes) {
  std::string out;
  writeWebVtt({bottomCue(1000, 2500, {{"Fish & chips <now>", false}, {"Yes", true}}),
               topCue(360000000, 360001000, {{"Top", false}})},
              out);
  // The text's own angle brackets become entities while the writer's italic tags stay, so escaping
  // has to come before the tags are added.
  EXPECT_EQ(out,
            "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.500\r\nFish &amp; chips &lt;now&gt;\r\n<i>Yes</i>\r\n"
            "\r\n100:00:00.000 --> 100:00:01.000 line:5%\r\nTop\r\n");
}

TEST(Ass, ScriptWithPlacedSizedAndEscapedEvents) {
  std::string out;
  writeAss({bottomCue(1000, 2500, {{"Hello", false}, {"{braces} and C:\\Name \\", true}}),
            topCue(3723004, 3725000, {{"Top", false}})},
           1280, 720, out);
  // The script's resolution equals the frame size, so box pixels serve as event positions without
  // scaling.
  const std::string header =
      "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 1280\r\nPlayResY: 720\r\n";
  EXPECT_EQ(out.compare(0, header.size(), header), 0) << out;
  EXPECT_NE(out.find("\r\n[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize,"), std::string::npos);
  EXPECT_NE(out.find("\r\nStyle: Default,Arial,"), std::string::npos);
  EXPECT_NE(out.find("\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                     "Text\r\n"),
            std::string::npos);
  // Asked of assFontSize, so this test ties the event to the lettering height of 33 without fixing
  // the size itself.
  const int32_t fs = assFontSize(33);
  // The bytes E2 81 A0 are U+2060, a word joiner. The one after the last backslash keeps it from
  // joining the brace of the closing italics tag, which would then show as text.
  EXPECT_NE(out.find("Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\an2\\pos(640,660)\\fs" +
                     std::to_string(fs) + "}Hello\\N{\\i1}\\{braces\\} and C:\\\xE2\x81\xA0Name \\\xE2\x81\xA0{\\i0}\r\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Dialogue: 0,1:02:03.00,1:02:05.00,Default,,0,0,0,,{\\an8\\pos(640,36)\\fs" +
                     std::to_string(fs) + "}Top\r\n"),
            std::string::npos)
      << out;
}

TEST(Ass, EscapesLeaveNoOverrideOrLineBreakInTheText) {
  struct Case {
    const char* text;
    const char* escaped;
  };
  // A backslash before N or h, or at the end, gets the joiner. In 50\50 it stays bare, and before
  // b1 too, since with the braces escaped there is no override block left for it to act in.
  for (const Case& c : {Case{"plain", "plain"}, Case{"{\\b1}", "\\{\\b1\\}"},
                        Case{"a\\Nb", "a\\\xE2\x81\xA0Nb"}, Case{"\\h", "\\\xE2\x81\xA0h"},
                        Case{"50\\50", "50\\50"}, Case{"end\\", "end\\\xE2\x81\xA0"}}) {
    EXPECT_EQ(assEscape(c.text), c.escaped) << c.text;
  }
  EXPECT_EQ(assFontSize(0), 1);
  EXPECT_GT(assFontSize(66), assFontSize(33));
}

// Each written file read back by FFmpeg: one packet per cue at its start
// with its duration, in milliseconds (the subtitle demuxers' time base).
struct ReadBack {
  const char* name;
  // Chooses the writer as well as the file's ending, so it must be one of the three names compared
  // in the test; another would leave the text empty.
  const char* file;
};

class FfmpegReadsBack : public testing::TestWithParam<ReadBack> {};

TEST_P(FfmpegReadsBack, EveryCueWithItsTimes) {
  // A machine without ffprobe fails this test; it is not skipped.
  const std::string ffprobe = lettering::findOnPath("ffprobe");
  ASSERT_FALSE(ffprobe.empty()) << "ffprobe not found on PATH";
  const std::vector<Cue> cues = {
      bottomCue(1000, 2500, {{"Hello there.", false}}),
      topCue(3000, 4000, {{"A {sign}", false}, {"two lines", true}}),
      bottomCue(3723004, 3725000, {{"An hour later", false}}),
  };
  std::string text;
  const std::string file = GetParam().file;
  if (file == "x.srt") writeSrt(cues, text);
  if (file == "x.vtt") writeWebVtt(cues, text);
  if (file == "x.ass") writeAss(cues, 1280, 720, text);
  TempDir dir;
  const std::string path = dir.file(file);
  // The unnamed stream closes at the end of this statement, so the whole text is written before
  // ffprobe opens the file. Binary mode keeps the line ends as the writers made them.
  std::ofstream(path, std::ios::binary) << text;
  const std::string command = "'" + ffprobe + "' -v error -show_entries packet=pts,duration -of csv=p=0 '" + path +
                              "' 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string listing;
  char buffer[256];
  // "pts,duration" of each packet; a WebVTT packet with cue settings adds
  // its side data after them.
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    const std::string line = buffer;
    const std::size_t first = line.find(',');
    // Error messages arrive through the same pipe. Lines with no comma, or with nothing before it,
    // are passed over, and the exit status is checked after the loop.
    if (first == std::string::npos || first == 0) continue;
    const std::size_t second = line.find_first_of(",\n", first + 1);
    listing += line.substr(0, second) + "\n";
  }
  EXPECT_EQ(pclose(pipe), 0) << listing;
  // The ASS demuxer counts in centiseconds.
  const std::string expected = file == "x.ass" ? "100,150\n300,100\n372300,200\n"
                                               : "1000,1500\n3000,1000\n3723004,1996\n";
  // The last cue lasts 3725000 - 3723004 = 1996 ms, but 200 hundredths in ASS, because its start
  // was cut to 372300.
  EXPECT_EQ(listing, expected);
}

// The name becomes part of the test's name, so it has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, FfmpegReadsBack,
                         testing::Values(ReadBack{"SubRip", "x.srt"}, ReadBack{"WebVtt", "x.vtt"},
                                         ReadBack{"Ass", "x.ass"}),
                         [](const testing::TestParamInfo<ReadBack>& info) { return info.param.name; });

}  // namespace
