// lumire-extract's change scores as a user gets them: --scores and --plot
// on a small generated video, and the score --preview prints.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"
#include "cli/svg_summary.h"

namespace {

using lumire_test::crlfLines;
using lumire_test::fileExists;
using lumire_test::Program;
using lumire_test::ProgramResult;
using lumire_test::readFile;
using lumire_test::readSvg;
using lumire_test::runProgram;
using lumire_test::SvgSummary;
using lumire_test::timestampLines;

// Runs the built extractor as a child process on the fixture's clip and checks what it leaves
// behind: exit status, error text, the CSV table, the SVG plot and the .idx. The clip has 100
// frames 40 ms apart, with one box in frames 10 to 29 and a second in frames 45 to 69, and the
// expected numbers follow from that. Two tests go beyond the normal path, one by limiting the size
// of files the child may write, the other by asking for a preview instead of a run.
const std::string kExtract = LUMIRE_EXTRACT;

class ScoresProgram : public lumire_test::BoxesClipTest {};

// Splits on '\n' and drops it. A newline at the end of the text gives no extra empty line, so a
// header and 100 frames count as 101.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST_F(ScoresProgram, TheTableAndThePlotShowEveryFrameAndTheSubtitles) {
  const ProgramResult r = extract({"-q", "--level", "600", "--scores", "--plot", "-o", base_, boxes_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("change scores of 100 frames: " + base_ + "-scores.csv, " + base_ + "-scores.svg"),
            std::string::npos)
      << r.err;
  // One timestamp line for each of the two boxes: asking for scores must not change the subtitle
  // output.
  EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), 2u) << "the subtitles are written as without";

  const std::vector<std::string> csv = lines(readFile(base_ + "-scores.csv"));
  ASSERT_EQ(csv.size(), 101u);
  // The score sums the changed share over the channels and drops the fraction: 60 * 12 = 720
  // pixels, 720 * 3000 / 6144 = 351.6, so 351. It is negative when the box goes.
  EXPECT_EQ(csv[0], "frame,time,score,event");
  // 60x12 of 96x64 pixels, three channels: 351 per mille; 50x10: 244.
  const std::pair<int, std::string> events[] = {
      {10, "10,0.400,351,appear"}, {30, "30,1.200,-351,written"}, {45, "45,1.800,244,appear"},
      {70, "70,2.800,-244,written"}};
  for (const auto& e : events) EXPECT_EQ(csv[static_cast<std::size_t>(e.first) + 1], e.second);
  int quiet = 0;
  for (std::size_t n = 1; n < csv.size(); ++n) {
    const std::string& line = csv[n];
    // The commas on both sides make this match a score of exactly 0 with an empty event; a score
    // of 10 would end in ",10," and not count.
    if (line.size() >= 3 && line.compare(line.size() - 3, 3, ",0,") == 0) ++quiet;
  }
  EXPECT_EQ(quiet, 96) << "every other frame scores 0 and has no event";

  const SvgSummary svg = readSvg(base_ + "-scores.svg", dir_);
  ASSERT_TRUE(svg.parsed) << svg.report;
  EXPECT_EQ(svg.title, "Change score per frame: boxes.mkv");
  ASSERT_EQ(svg.shades.size(), 2u);
  // Start and end in ms: the first box appears at frame 10 (10 * 40 = 400) and is gone at frame 30
  // (1200). The end is the time of the first frame without the box, not of the last one with it.
  const long long spans[2][2] = {{400, 1200}, {1800, 2800}};
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(svg.shades[k].kind, "written");
    EXPECT_EQ(svg.shades[k].startMs, spans[k][0]);
    EXPECT_EQ(svg.shades[k].endMs, spans[k][1]);
    // The frames run from 0 to 3.96 s across the plot area.
    EXPECT_NEAR(svg.shades[k].x, svg.xOf(spans[k][0], 0, 3960), 0.1);
    // The right edge is the sum of two values read from the file, hence the wider tolerance.
    EXPECT_NEAR(svg.shades[k].x + svg.shades[k].width, svg.xOf(spans[k][1], 0, 3960), 0.15);
  }
  EXPECT_NEAR(svg.noisePlusY, svg.yOf(10), 0.1) << "the default noise";
  EXPECT_EQ(svg.points, 100u);
  // SVG's y grows downwards, so the smallest y belongs to the highest score.
  EXPECT_NEAR(svg.lowestY, svg.yOf(351), 0.1);
}

TEST_F(ScoresProgram, NamesTheFilesAsGiven) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> made;
  };
  // '@' stands for the case's directory, known only at run time. The last case gives no name, so
  // the plot's is made from the -o base.
  const Case cases[] = {
      {{"--scores=@/table.txt"}, {"table.txt"}},
      {{"--plot", "@/picture.svg", "--scores", "@/numbers.CSV"}, {"numbers.CSV", "picture.svg"}},
      {{"--plot"}, {"out-scores.svg"}},
  };
  for (const Case& c : cases) {
    const std::string dir = lumire_test::scratchDirectory("scores-names");
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "-o", dir + "/out"};
    for (std::string option : c.options) {
      const std::size_t at = option.find('@');
      if (at != std::string::npos) option.replace(at, 1, dir);
      args.push_back(option);
    }
    args.push_back(boxes_);
    const ProgramResult r = runProgram(args, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing;
    for (const std::string& name : c.made) {
      EXPECT_TRUE(fileExists(dir + "/" + name)) << name << "; " << r.err;
      // The table comes before the plot whatever the order of the options, which the second case
      // shows by giving --plot first.
      listing += (listing.empty() ? "" : ", ") + dir + "/" + name;
    }
    // The newline closes the list: a file reported beyond those asked for would fail here.
    EXPECT_NE(r.err.find("frames: " + listing + "\n"), std::string::npos) << r.err;
  }
}

TEST_F(ScoresProgram, APlotThatCannotBeWrittenIsAnErrorAndTheSubtitlesStay) {
  // A file-size limit stands in for a full disk: the .sub, the .idx and the
  // table fit, the plot does not.
  signal(SIGXFSZ, SIG_IGN);
  // An ignored SIGXFSZ stays ignored in the child, so a write past the limit fails with EFBIG
  // there instead of ending the process.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit limited = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. The table takes
  // about 1250 bytes, well below 4500.
  limited.rlim_cur = 4500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  Program program({kExtract, "--detector", "filter", "-q", "--level", "600", "--scores", "--plot", "-o", base_, boxes_},
                  dir_);
  // The child inherited the limit when it was started; the test process takes its own back at
  // once, before it writes anything else.
  setrlimit(RLIMIT_FSIZE, &old);
  const ProgramResult r = program.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(base_ + "-scores.svg: the write failed (File too large)"), std::string::npos) << r.err;
  EXPECT_FALSE(fileExists(base_ + "-scores.svg"));
  EXPECT_EQ(lines(readFile(base_ + "-scores.csv")).size(), 101u);
  EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), 2u);
}

TEST_F(ScoresProgram, ThePreviewTellsTheScoreAgainstTheFrameBefore) {
  struct Case {
    const char* frame;
    std::string line;
  };
  const Case cases[] = {
      {"10", "frame 10: change score 351 against frame 9, above +10: something appears here"},
      {"20", "frame 20: change score 0 against frame 19, within the noise of 10: no change"},
      {"00:00:01.200", "frame 30: change score -351 against frame 29, below -10: something disappears here"},
      {"0", "frame 0: change score 0 against a blank frame (the first frame of a run), within the noise of 10"},
  };
  for (const Case& c : cases) {
    // The time 00:00:01.200 must lead to frame 30, as 1200 / 40 = 30.
    const ProgramResult r = extract({"-q", "--level", "600", "--preview", c.frame, "-o", base_, boxes_});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("lumire-extract: " + c.line), std::string::npos) << c.frame << ": " << r.err;
  }
  // The pictures are still those of the preview frame, not of the one
  // before: at frame 30 the box has gone.
  const ProgramResult gone = extract({"-q", "--level", "600", "--preview", "30", "-o", base_, boxes_});
  ASSERT_EQ(gone.status, 0) << gone.err;
  const std::string raw = dir_ + "/keyed.rgb";
  ASSERT_EQ(runProgram({"ffmpeg", "-v", "error", "-y", "-i", base_ + "-keyed.png", "-f", "rawvideo", "-pix_fmt",
                        "gray", raw},
                       dir_)
                .status,
            0);
  const std::string keyed = readFile(raw);
  // One gray byte for each pixel. The size is checked first, since an empty file would also pass
  // the comparison with zeros below.
  ASSERT_EQ(keyed.size(), 96u * 64u);
  EXPECT_EQ(keyed, std::string(keyed.size(), '\0')) << "frame 29's box is not in frame 30's keyed picture";

  // A preview makes no run to plot, so the combination is refused as a usage error, status 2, not
  // 1 as for a failed write.
  const ProgramResult r = extract({"--preview", "10", "--plot", "-o", base_, boxes_});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("--scores and --plot go with an extraction run"), std::string::npos) << r.err;
}

}  // namespace
