// The change scores of a run: the events read from the filter's instance
// after each frame, the CSV table and the SVG plot as an XML reader sees it.
#include "detection/scores.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>

#include "cli/svg_summary.h"
#include "process/cli_error.h"
#include "detection/filter_host.h"
#include "args/options.h"
#include "support/temp_dir.h"

namespace {

using lumire_test::readSvg;
using lumire_test::SvgShade;
using lumire_test::SvgSummary;

// Checks the score code in process, from the decision on one score to the files and options around
// it. The ScoreLog test drives a real FilterHost frame by frame and compares the frames and
// subtitles the log gathered; the CSV and plot tests start from hand-made FrameScore lists
// instead, so their numbers do not depend on the filter. Plots are written to a temporary
// directory and read back through readSvg, which gives positions to compare with the scale the
// plot itself shows. The last tests cover failing writes and the command line.
TEST(EventOfScore, FollowsTheFiltersDecisionRule) {
  struct Case {
    int32_t score, noise;
    ScoreEvent event;
  };
  // Both limits are strict: at noise 5 a score of 5 or -5 is no event, 6 and -6 are. INT32_MIN has
  // no negative in 32 bits; negated there with wrap-around it would stay INT32_MIN, and a score of
  // 0 would come out as an appearance.
  const Case cases[] = {
      {6, 5, ScoreEvent::appear},     {5, 5, ScoreEvent::none},  {-5, 5, ScoreEvent::none},
      {-6, 5, ScoreEvent::disappear}, {0, 0, ScoreEvent::none},  {1, 0, ScoreEvent::appear},
      {-1, 0, ScoreEvent::disappear}, {3000, 100, ScoreEvent::appear},
      // The filter asks for a disappearance first: with a negative noise
      // both hold, and a disappearance it is.
      {0, -3, ScoreEvent::disappear}, {0, INT32_MIN, ScoreEvent::disappear},
  };
  for (const Case& c : cases)
    EXPECT_EQ(eventOfScore(c.score, c.noise), c.event) << c.score << " against noise " << c.noise;
}

// A 32x16 dark picture, top-down BGRA, with a white box when `box` is set.
constexpr int32_t kW = 32, kH = 16;
// The box covers 4 rows of 24 pixels, 96 in all. Both fills write the same value to the four bytes
// of a pixel, so the channel order does not matter.
std::vector<uint8_t> picture(bool box) {
  std::vector<uint8_t> bgra(static_cast<std::size_t>(kW) * kH * 4, 30);
  if (box)
    for (int32_t y = 10; y < 14; ++y)
      for (int32_t x = 4; x < 28; ++x) std::memset(&bgra[(static_cast<std::size_t>(y) * kW + x) * 4], 255, 4);
  return bgra;
}

// One run of the filter and what the log must hold after it. setUp changes the settings after the
// common ones are in place and before the host is made, so a case names only what differs.
struct LogCase {
  const char* what;
  std::function<void(ExtractorInstance&, const TempDir&)> setUp;
  std::string boxFrames;                   // one character a frame: '#' the box, '.' none
  // Keys are frame numbers as the log reports them, so with the source numbering they start at
  // 100.
  std::map<int32_t, std::string> events;   // frame -> event, every other frame has none
  std::vector<ScoredSubtitle> subtitles;
};

TEST(ScoreLog, ReadsEachFramesScoreAndWhatTheFilterDecided) {
  // Frames run 40 ms apart; the source numbering is 100 ahead of the output's.
  const auto none = [](ExtractorInstance&, const TempDir&) {};
  // A subtitle's end frame is the last one with the box, but its end time is that of the frame
  // after. In the first case the box fills frames 2 to 7 and is gone at frame 8, so the end is
  // frame 7 and 8 * 40 = 320 ms.
  const LogCase cases[] = {
      {"a subtitle that stays long enough is written", none, "..######..",
       {{2, "appear"}, {8, "written"}},
       {{2, 7, 80, 320, ScoreEvent::written}}},
      {"one shorter than --min-frames is only a disappearance",
       [](ExtractorInstance& i, const TempDir&) { i.timeThreshold = 5; }, "..###.....",
       {{2, "appear"}, {5, "disappear"}}, {}},
      {"lettering below the font threshold is written empty",
       [](ExtractorInstance& i, const TempDir&) { i.fontThreshold = i.antialiasThreshold = 256; }, ".####.",
       {{1, "appear"}, {5, "empty"}},
       {{1, 4, 40, 200, ScoreEvent::empty}}},
      {"a bitmap that cannot be written is not stored",
       [](ExtractorInstance& i, const TempDir& dir) {
         // A directory already bearing the bitmap's name makes creating the file fail, whatever
         // rights the test runs with.
         i.vobSubOutput = 0;
         ASSERT_EQ(mkdir(dir.file("out-0.bmp").c_str(), 0755), 0);
       },
       ".####.", {{1, "appear"}, {5, "unstored"}}, {{1, 4, 40, 200, ScoreEvent::unstored}}},
      {"scores within the noise are no events", [](ExtractorInstance& i, const TempDir&) { i.noiseThreshold = 1000; },
       "..####..", {}, {}},
      {"the source numbering counts frames and times from the file's start",
       [](ExtractorInstance& i, const TempDir&) { i.indexFromFrameZero = 0; }, ".###..",
       {{101, "appear"}, {104, "written"}}, {{101, 103, 4040, 4160, ScoreEvent::written}}},
  };
  for (const LogCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ExtractorInstance settings;
    // extractorInit gets the zeroed settings through the activation. The test's own values are
    // assigned after that call, so nothing it sets there can override them.
    std::memset(&settings, 0, sizeof settings);
    FilterActivation activation{};
    activation.instanceData = &settings;
    extractorInit(&activation, nullptr);
    settings.preprocessLevel = 600;
    settings.timeThreshold = 1;
    settings.indexFromFrameZero = 1;
    std::snprintf(settings.outputPath, sizeof settings.outputPath, "%s", dir.file("out").c_str());
    // Last of the settings, so that a case can override the common values, as the second does with
    // timeThreshold.
    c.setUp(settings, dir);

    FilterHost host(kW, kH, settings);
    host.start();
    // The log is built on the started instance before the first frame, and then record() follows
    // each frame before the next one runs: what the filter decided for a frame is read from the
    // instance's state, which the next frame changes.
    ScoreLog log(host.instance());
    for (std::size_t n = 0; n < c.boxFrames.size(); ++n) {
      // A new picture for each frame, as the host is handed a writable buffer.
      std::vector<uint8_t> bgra = picture(c.boxFrames[n] == '#');
      FrameState state{};
      state.outputFrame = static_cast<int32_t>(n);
      state.outputFrameMs = static_cast<int32_t>(n) * 40;
      // The two numberings differ by 100 frames and 4000 ms, so a log that mixed them up would
      // show it.
      state.sourceFrame = state.outputFrame + 100;
      state.sourceFrameMs = state.outputFrameMs + 4000;
      host.runDiscardingOutput(bgra.data(), kW * 4, state);
      log.record(host.instance(), state);
    }
    host.end();

    ASSERT_EQ(log.frames().size(), c.boxFrames.size());
    // 100 frames of 40 ms are the 4000 ms added above, so one offset serves for both number and
    // time.
    const int32_t offset = settings.indexFromFrameZero != 0 ? 0 : 100;
    for (std::size_t n = 0; n < log.frames().size(); ++n) {
      const FrameScore& f = log.frames()[n];
      EXPECT_EQ(f.frame, static_cast<int32_t>(n) + offset);
      EXPECT_EQ(f.timeMs, static_cast<int32_t>(n) * 40 + offset * 40);
      // A frame without an entry must have no event, whose name is the empty string.
      const auto expected = c.events.find(f.frame);
      EXPECT_STREQ(scoreEventName(f.event), expected == c.events.end() ? "" : expected->second.c_str())
          << "frame " << f.frame << " score " << f.score;
      // The box is 96 of 512 pixels, three channels each: 562 per mille.
      const bool changed = n > 0 ? c.boxFrames[n] != c.boxFrames[n - 1] : c.boxFrames[0] == '#';
      // The score does not depend on the settings: even with a noise of 1000 the box gives 562 and
      // -562, only without events. 96 * 3000 / 512 is 562.5, cut towards zero for both signs. The
      // first frame has a blank one before it, so a box there would count as a change.
      EXPECT_EQ(f.score, !changed ? 0 : c.boxFrames[n] == '#' ? 562 : -562) << "frame " << f.frame;
    }
    ASSERT_EQ(log.subtitles().size(), c.subtitles.size());
    for (std::size_t k = 0; k < c.subtitles.size(); ++k) {
      // The index is good for both lists only because the sizes were asserted equal above.
      const ScoredSubtitle &got = log.subtitles()[k], &want = c.subtitles[k];
      EXPECT_EQ(got.startFrame, want.startFrame);
      EXPECT_EQ(got.endFrame, want.endFrame);
      EXPECT_EQ(got.startMs, want.startMs);
      EXPECT_EQ(got.endMs, want.endMs);
      EXPECT_EQ(got.how, want.how);
    }
  }
}

// Times are plain seconds with three decimals, not split into minutes: 3723004 ms is 3723.004. A
// frame without an event keeps its last comma, so each line has four columns. The jump from frame
// 2 to 37 shows that the number comes from the record, not from its place in the list.
TEST(ScoresCsv, HoldsAHeaderAndOneLinePerFrame) {
  const std::vector<FrameScore> frames = {{0, 0, 0, ScoreEvent::none},
                                          {1, 41, 120, ScoreEvent::appear},
                                          {2, 1005, -3, ScoreEvent::none},
                                          {37, 3723004, -120, ScoreEvent::written},
                                          {38, 3723044, -9, ScoreEvent::disappear}};
  EXPECT_EQ(scoresCsv(frames),
            "frame,time,score,event\n"
            "0,0.000,0,\n"
            "1,0.041,120,appear\n"
            "2,1.005,-3,\n"
            "37,3723.004,-120,written\n"
            "38,3723.044,-9,disappear\n");
  // No frames still give a table with its header.
  EXPECT_EQ(scoresCsv({}), "frame,time,score,event\n");
}

// The leading unit is not padded, those after it are, to two digits, and the milliseconds to
// three. 36125042 ms is 10 hours, leaving 125042 ms, which is 2 minutes and 5.042 seconds:
// 10:02:05.042.
TEST(ClockText, CountsMinutesAndFromAnHourOnHours) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, "0:00.000"}, {1005, "0:01.005"}, {59999, "0:59.999"}, {60000, "1:00.000"},
      {3599999, "59:59.999"}, {3600000, "1:00:00.000"}, {36125042, "10:02:05.042"}};
  for (const auto& c : cases) EXPECT_EQ(clockText(c.first), c.second);
}

// A run of `count` frames 40 ms apart, all scoring 0 but for `spikes`.
std::vector<FrameScore> flatRun(std::size_t count, const std::map<std::size_t, int32_t>& spikes) {
  std::vector<FrameScore> frames;
  for (std::size_t n = 0; n < count; ++n) {
    const auto spike = spikes.find(n);
    // The event stays none even at a spike: the plot tests give subtitles separately, so the line
    // is drawn from the scores alone.
    frames.push_back(FrameScore{static_cast<int32_t>(n), static_cast<int32_t>(n) * 40,
                                spike == spikes.end() ? 0 : spike->second, ScoreEvent::none});
  }
  return frames;
}

// Draws a plot, writes it and reads it back, so these tests also pass through writeWholeFile. The
// caller must check `parsed` before using the other values.
SvgSummary plotted(const std::vector<FrameScore>& frames, const std::vector<ScoredSubtitle>& subtitles,
                   int32_t noise, const std::string& title) {
  TempDir dir;
  const std::string file = dir.file("plot.svg");
  writeWholeFile(file, scoresSvg(frames, subtitles, noise, title));
  return readSvg(file, dir.path());
}

TEST(ScoresSvg, ShadesEachSubtitleOverItsTimeAndDrawsTheNoiseLines) {
  // 10 s of frames; subtitles at 1-3 s, 4.2-4.24 s (one frame) and 8-9.96 s.
  const std::vector<FrameScore> frames = flatRun(250, {{25, 40}, {75, -40}, {105, 30}, {106, -30}});
  const std::vector<ScoredSubtitle> subtitles = {{25, 74, 1000, 3000, ScoreEvent::written},
                                                 {105, 105, 4200, 4240, ScoreEvent::empty},
                                                 {200, 248, 8000, 9960, ScoreEvent::unstored}};
  const SvgSummary svg = plotted(frames, subtitles, 7, "film.mkv");
  ASSERT_TRUE(svg.parsed) << svg.report;
  EXPECT_EQ(svg.title, "Change score per frame: film.mkv");
  ASSERT_EQ(svg.shades.size(), 3u);
  const char* kinds[] = {"written", "empty", "unstored"};
  for (std::size_t k = 0; k < 3; ++k) {
    const SvgShade& shade = svg.shades[k];
    EXPECT_EQ(shade.kind, kinds[k]);
    EXPECT_EQ(shade.startMs, subtitles[k].startMs);
    EXPECT_EQ(shade.endMs, subtitles[k].endMs);
    EXPECT_NEAR(shade.x, svg.xOf(subtitles[k].startMs, 0, 9960), 0.1) << kinds[k];
    // A shade is at least 1 unit wide, so that a very short subtitle stays visible; the one-frame
    // subtitle takes only 40 of 9960 ms.
    const double width = svg.xOf(subtitles[k].endMs, 0, 9960) - shade.x;
    EXPECT_NEAR(shade.width, std::max(1.0, width), 0.15) << kinds[k];
  }
  EXPECT_NEAR(svg.noisePlusY, svg.yOf(7), 0.1);
  EXPECT_NEAR(svg.noiseMinusY, svg.yOf(-7), 0.1);
  EXPECT_GE(svg.yMax, 40) << "the axis holds the highest score";
  // The highest score has the smallest y and the lowest score the largest, as y grows downwards in
  // SVG.
  EXPECT_NEAR(svg.lowestY, svg.yOf(40), 0.1);
  EXPECT_NEAR(svg.highestY, svg.yOf(-40), 0.1);
  // A point per frame while they fit, each at its frame's time.
  ASSERT_EQ(svg.points, frames.size());
  // Frame 105 lies at 105 * 40 = 4200 ms and scores 30. Its index is its frame number only while
  // the plot has a point for each frame, as just asserted.
  EXPECT_NEAR(svg.pointList[105].first, svg.xOf(4200, 0, 9960), 0.1);
  EXPECT_NEAR(svg.pointList[105].second, svg.yOf(30), 0.1);
  // Time labels at whole seconds, each where its time lies.
  ASSERT_GE(svg.ticks.size(), 5u);
  for (const auto& tick : svg.ticks) {
    // A tick is a pair of its time in ms and its x position.
    EXPECT_EQ(tick.first % 1000, 0);
    EXPECT_NEAR(tick.second, svg.xOf(tick.first, 0, 9960), 0.1);
  }
}

TEST(ScoresSvg, ALongRunIsDrawnByEachColumnsExtremesSoThatSpikesStay) {
  // Two hours at 25 frames a second, flat but for two one-frame spikes.
  const std::size_t count = 180000;
  // Taking only some of the frames would most likely miss a spike one frame wide, so a column must
  // keep its highest and lowest score.
  const std::vector<FrameScore> frames = flatRun(count, {{123457, 900}, {50001, -700}});
  const SvgSummary svg = plotted(frames, {}, 5, "long.mkv");
  ASSERT_TRUE(svg.parsed) << svg.report;
  EXPECT_LE(svg.points, static_cast<std::size_t>(plotPointLimit()));
  // A lower bound too, or a plot of a few points that happened to include the spikes would pass.
  EXPECT_GE(svg.points, static_cast<std::size_t>(plotPointLimit()) / 2) << "every column is drawn";
  EXPECT_NEAR(svg.lowestY, svg.yOf(900), 0.1) << "the highest spike is drawn";
  EXPECT_NEAR(svg.highestY, svg.yOf(-700), 0.1) << "the lowest spike is drawn";
  // The axis ends at the last frame's time, 179999 * 40 = 7199960 ms, just short of two hours.
  const long long lastMs = static_cast<long long>(count - 1) * 40;
  EXPECT_NEAR(svg.pointList.front().first, svg.xOf(0, 0, lastMs), 0.1);
  EXPECT_NEAR(svg.pointList.back().first, svg.xOf(lastMs, 0, lastMs), 0.1);
  // A column's two extremes must be put in the order of their times, not highest first, or the
  // line would run backwards.
  for (std::size_t i = 1; i < svg.pointList.size(); ++i)
    ASSERT_LE(svg.pointList[i - 1].first, svg.pointList[i].first) << "the line runs forward in time";
  // Ticks an hour's readable distance apart: not more than a dozen.
  EXPECT_LE(svg.ticks.size(), 12u);
  // With ticks from 0, a step of ten minutes gives 12 (0 to 110 minutes) and one of half an hour
  // gives 4, so both bounds leave room for a choice of step.
  EXPECT_GE(svg.ticks.size(), 4u);
}

TEST(ScoresSvg, ParsesWithAnyTitleAndWithoutFrames) {
  struct Case {
    const char* what;
    std::vector<FrameScore> frames;
    std::string title;
  };
  // The French name is written as two literals because a hex escape takes in all hex digits that
  // follow: the 'd' would become part of \xa9. With a single frame the time axis has no length,
  // and without frames there is no highest score, yet both must give a readable plot.
  const Case cases[] = {
      {"markup in the name", flatRun(10, {}), "a & b <c> \"d\" 'e'.mkv"},
      {"a non-ASCII name", flatRun(3, {{1, 12}}), "Fr\xc3\xa9" "d\xc3\xa9ric \xe6\x98\xa0\xe7\x94\xbb.mkv"},
      {"a control character in the name", flatRun(2, {}), std::string("tab\tand\x01.mkv")},
      {"a single frame", flatRun(1, {{0, 55}}), "one.mkv"},
      {"no frame at all", {}, "none.mkv"},
  };
  for (const Case& c : cases) {
    const SvgSummary svg = plotted(c.frames, {}, 5, c.title);
    ASSERT_TRUE(svg.parsed) << c.what << ": " << svg.report;
    EXPECT_EQ(svg.points, c.frames.size()) << c.what;
    // XML 1.0 has no way to write the character U+0001, not even as a reference, so that title
    // cannot come back unchanged; for it only the parsing and the points are checked.
    if (c.title.find('\x01') == std::string::npos)
      EXPECT_EQ(svg.title, "Change score per frame: " + c.title) << c.what;
  }
}

TEST(WriteWholeFile, ReportsTheSystemsReasonAndLeavesNoPartialFile) {
  TempDir dir;
  try {
    writeWholeFile(dir.file("missing/plot.svg"), "x");
    // Reached only when nothing was thrown.
    ADD_FAILURE() << "a file in a missing directory was written";
  } catch (const CliError& error) {
    EXPECT_NE(std::string(error.what()).find("missing/plot.svg: cannot create (No such file or directory)"),
              std::string::npos)
        << error.what();
  }

  // A file-size limit stands in for a full disk.
  signal(SIGXFSZ, SIG_IGN);
  // By default SIGXFSZ ends the process; ignored, it leaves the write to fail with EFBIG, the
  // "File too large" expected below.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct rlimit limited = old;
  // The 100000 bytes below go well past this, so the file is created and partly filled before the
  // failure, which is what puts the removal to the test.
  limited.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The message is kept for later, as the limit holds for the whole test process and should be
  // lifted before a check reports anything. It stays empty if nothing is thrown, and then the
  // search below fails.
  std::string message;
  try {
    writeWholeFile(dir.file("plot.svg"), std::string(100000, 'x'));
  } catch (const CliError& error) {
    message = error.what();
  }
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_NE(message.find("plot.svg: the write failed (File too large)"), std::string::npos) << message;
  EXPECT_FALSE(fileExists(dir.file("plot.svg"))) << "the cut-short file is removed";
}

// Parses arguments as main would get them, with a program name put in first. The pointers refer to
// the strings in `args`, so that vector must not change once they are taken.
CliOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lumire-extract");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(ScoreOptions, TakeAFileNameAfterAnEqualsSignOrAsANameOfTheirKind) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    bool scores;
    std::string scoresPath;
    bool plot;
    std::string plotPath;
  };
  // After an equals sign any name is taken. A separate argument is taken only if it ends in .csv
  // for --scores or .svg for --plot, in either case of letters, with something before the dot;
  // ".svg" alone is therefore the input. An empty path with the flag set means that no name was
  // given.
  const Case cases[] = {
      {{"in.mkv"}, "in.mkv", false, "", false, ""},
      {{"--scores", "--plot", "in.mkv"}, "in.mkv", true, "", true, ""},
      {{"--plot", "in.mkv", "--scores"}, "in.mkv", true, "", true, ""},
      {{"--scores=s.txt", "--plot=p", "in.mkv"}, "in.mkv", true, "s.txt", true, "p"},
      {{"--scores", "dir/s.csv", "--plot", "P.SVG", "in.mkv"}, "in.mkv", true, "dir/s.csv", true, "P.SVG"},
      // A name of the other kind is no value: it is the input.
      {{"--scores", "in.svg"}, "in.svg", true, "", false, ""},
      {{"--plot", ".svg"}, ".svg", false, "", true, ""},
  };
  for (const Case& c : cases) {
    // The change score is the filter's detection's.
    std::vector<std::string> args = {"--detector", "filter"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliOptions o = parse(args);
    const std::string shown = ::testing::PrintToString(c.args);
    // Exactly one input: a file name taken as an option's value must not be listed here as well.
    EXPECT_EQ(o.inputs, std::vector<std::string>{c.input}) << shown;
    EXPECT_EQ(o.scores, c.scores) << shown;
    EXPECT_EQ(o.scoresPath, c.scoresPath) << shown;
    EXPECT_EQ(o.plot, c.plot) << shown;
    EXPECT_EQ(o.plotPath, c.plotPath) << shown;
  }
  // The two options are settled separately: a table without a name takes it from the base, while
  // the plot keeps the one given.
  const ScoreFiles named = scoreFilesOf(parse({"--detector", "filter", "--scores", "--plot=x.svg", "in.mkv"}), "out/base");
  EXPECT_EQ(named.csv, "out/base-scores.csv");
  EXPECT_EQ(named.svg, "x.svg");
  // Without either option no files are named, though a base is there to make names from.
  EXPECT_TRUE(scoreFilesOf(parse({"in.mkv"}), "base").names().empty());
}

// An empty path already stands for the name made from the base, so an empty value after the equals
// sign is refused instead of being taken for that.
TEST(ScoreOptions, AnEmptyNameIsABadCommandLine) {
  for (const char* arg : {"--scores=", "--plot="}) {
    try {
      parse({"--detector", "filter", arg, "in.mkv"});
      ADD_FAILURE() << arg << " was taken";
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage) << arg;
      EXPECT_NE(std::string(error.what()).find("an empty file name"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
