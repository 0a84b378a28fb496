// lumire-extract over many inputs: a batch of six short videos (one damaged,
// one without a video stream) given as files and as a directory tree, a
// batch stopped by SIGTERM and resumed with --skip-existing, the JSON report
// checked against the files by Python's json module, refusals before any
// work, and GNU parallel running the program over a library with a job log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"

namespace {

using lumire_test::fileExists;
using lumire_test::Program;
using lumire_test::ProgramResult;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::timestampLines;
using lumire_test::writeFile;

const std::string kExtract = LUMIRE_EXTRACT;
const std::string kCheckReport = LUMIRE_SOURCE_DIR "/tests/cli/check_report.py";

// A clip of 96x64 at 25 fps, 100 frames, with white boxes on black in the
// frames of `spans` (first, last): one subtitle per box.
std::string boxesGraph(const std::vector<std::pair<int, int>>& spans) {
  std::string graph = "color=black:s=96x64:r=25:d=4,format=yuv420p";
  int row = 0;
  for (const auto& span : spans)
    graph += ",drawbox=enable='between(n," + std::to_string(span.first) + "," + std::to_string(span.second) +
             ")':x=10:y=" + std::to_string(8 + 14 * (row++ % 3)) + ":w=60:h=10:color=white:t=fill";
  return graph;
}

struct Clip {
  const char* name;
  std::vector<std::pair<int, int>> spans;
};

// The good clips and their subtitles.
const Clip kClips[] = {
    {"ep1", {{10, 29}, {45, 69}}},
    {"ep2", {{5, 20}}},
    {"ep3", {{30, 50}, {60, 70}, {80, 95}}},
    {"ep4", {{12, 40}}},
};

// Names in a directory tree, sorted, hidden ones too.
std::vector<std::string> namesBelow(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    names.push_back(entry.path().string().substr(dir.size() + 1));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> hiddenBelow(const std::string& dir) {
  std::vector<std::string> hidden;
  for (const std::string& name : namesBelow(dir))
    if (name.find("/.") != std::string::npos || name[0] == '.') hidden.push_back(name);
  return hidden;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

class Batch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = lumire_test::scratchDirectory("batch-clips");
    for (const Clip& clip : kClips) {
      const ProgramResult made = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", boxesGraph(clip.spans),
                                             "-c:v", "ffv1", clips_ + "/" + clip.name + ".mkv"},
                                            clips_);
      ASSERT_EQ(made.status, 0) << made.err;
    }
    const ProgramResult audio = runProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "flac", clips_ + "/audio.mkv"}, clips_);
    ASSERT_EQ(audio.status, 0) << audio.err;
    // Bytes that no demuxer takes, under a video's name.
    std::string noise(20000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    writeFile(clips_ + "/damaged.mkv", noise);
  }

  void SetUp() override {
    dir_ = lumire_test::scratchDirectory("batch");
    ASSERT_FALSE(dir_.empty());
    out_ = dir_ + "/out";
    ASSERT_EQ(mkdir(out_.c_str(), 0755), 0);
  }

  static std::string clip(const std::string& name) { return clips_ + "/" + name + ".mkv"; }

  // Runs the program with the working directory `cwd` (the scratch
  // directory's own by default).
  ProgramResult extract(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd.empty() ? dir_ : cwd, kExtract,
                                     "--detector", "filter"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, dir_);
  }

  // Each good clip's VobSub pair under `base` holds its subtitles whole.
  void expectComplete(const std::string& base, const Clip& clip) {
    SCOPED_TRACE(base);
    const std::vector<std::string> stamps = timestampLines(readFile(base + ".idx"));
    ASSERT_EQ(stamps.size(), clip.spans.size());
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      char expected[64];
      const int ms = clip.spans[i].first * 40;
      std::snprintf(expected, sizeof expected, "timestamp: 00:00:%02d:%03d", ms / 1000, ms % 1000);
      EXPECT_EQ(stamps[i].rfind(expected, 0), 0u) << stamps[i];
    }
    EXPECT_GE(lumire_test::fileSize(base + ".sub"), 2048LL * static_cast<long long>(clip.spans.size()));
  }

  static std::string clips_;
  std::string dir_, out_;
};

std::string Batch::clips_;

TEST_F(Batch, SixFilesWithADamagedOneAndOneWithoutVideo) {
  const std::string cwd = dir_ + "/cwd";
  ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
  const std::vector<std::string> clipsBefore = namesBelow(clips_);
  const ProgramResult r = extract({"-q", "--threads", "1", "--report", out_ + "/report.json", "-o", out_ + "/",
                                   clip("ep1"), clip("ep2"), clip("damaged"), clip("audio"), clip("ep3"), clip("ep4")},
                                  cwd);
  EXPECT_EQ(r.status, 1) << r.err;
  // One line per input, then the total naming the failed ones.
  EXPECT_NE(r.err.find("[1/6] " + clip("ep1") + ": 2 subtitles written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[3/6] " + clip("damaged") + ": failed: " + clip("damaged") + ": cannot open"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[4/6] " + clip("audio") + ": failed: " + clip("audio") + ": no video stream"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("[6/6] " + clip("ep4") + ": 1 subtitle written"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lumire-extract: 6 inputs: 4 done, 0 skipped, 2 failed (" + clip("damaged") + ", " +
                       clip("audio") + ")\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(count(r.err, "\n"), 7u) << r.err;

  for (const Clip& c : kClips) expectComplete(out_ + "/" + c.name, c);
  EXPECT_EQ(namesBelow(out_), (std::vector<std::string>{"ep1.idx", "ep1.sub", "ep2.idx", "ep2.sub", "ep3.idx",
                                                        "ep3.sub", "ep4.idx", "ep4.sub", "report.json"}));
  // Nothing anywhere else: not in the working directory, not beside the inputs.
  EXPECT_TRUE(namesBelow(cwd).empty());
  EXPECT_EQ(namesBelow(clips_), clipsBefore);

  const ProgramResult check = runProgram({"python3", kCheckReport, out_ + "/report.json", "done", "done", "failed",
                                          "failed", "done", "done"},
                                         dir_);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The report's subtitles are those of the clip, the crop box from the top
  // left: the box drawn at 10,8 of 60x10 and its one-pixel outline ring.
  const std::string report = readFile(out_ + "/report.json");
  EXPECT_NE(report.find("{\"index\": 0, \"start_frame\": 10, \"end_frame\": 29, \"start_ms\": 400, \"end_ms\": 1200, "
                        "\"box\": {\"x\": 9, \"y\": 7, \"width\": 62, \"height\": 12}, \"stored\": true}"),
            std::string::npos)
      << report;
}

TEST_F(Batch, ADirectoryTreeKeepsItsFoldersAndLeavesOutWhatIsNoVideo) {
  const std::string lib = dir_ + "/lib";
  for (const char* folder : {"", "/season1", "/season2", "/extras", "/.cache"})
    ASSERT_EQ(mkdir((lib + folder).c_str(), 0755), 0);
  const std::pair<const char*, const char*> placed[] = {
      {"ep1", "/season1/ep1.mkv"}, {"ep2", "/season1/ep2.mkv"}, {"ep3", "/season2/ep1.mkv"},
      {"ep4", "/ep4.webm.mkv"},    {"ep1", "/.cache/ep1.mkv"},  {"damaged", "/season2/damaged.mkv"},
      {"audio", "/extras/audio.mkv"},
  };
  for (const auto& p : placed) ASSERT_EQ(link(clip(p.first).c_str(), (lib + p.second).c_str()), 0);
  writeFile(lib + "/season1/notes.txt", "not a video\n");

  const ProgramResult r = extract({"-q", "--report", "-", "-o", out_, lib});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(lib + "/extras/audio.mkv: left out, no video stream"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(lib + "/season2/damaged.mkv: left out, not a file FFmpeg can open"), std::string::npos)
      << r.err;
  // In byte order of the paths below the directory, hidden folders left out.
  const std::size_t first = r.err.find("[1/4] " + lib + "/ep4.webm.mkv: ");
  const std::size_t second = r.err.find("[2/4] " + lib + "/season1/ep1.mkv: ");
  const std::size_t third = r.err.find("[3/4] " + lib + "/season1/ep2.mkv: ");
  const std::size_t fourth = r.err.find("[4/4] " + lib + "/season2/ep1.mkv: ");
  EXPECT_TRUE(first < second && second < third && third < fourth && fourth != std::string::npos) << r.err;
  EXPECT_NE(r.err.find("lumire-extract: 4 inputs: 4 done, 0 skipped, 0 failed\n"), std::string::npos) << r.err;
  expectComplete(out_ + "/season1/ep1", kClips[0]);
  expectComplete(out_ + "/season1/ep2", kClips[1]);
  expectComplete(out_ + "/season2/ep1", kClips[2]);
  expectComplete(out_ + "/ep4.webm", kClips[3]);
  EXPECT_EQ(namesBelow(out_), (std::vector<std::string>{"ep4.webm.idx", "ep4.webm.sub", "season1", "season1/ep1.idx",
                                                        "season1/ep1.sub", "season1/ep2.idx", "season1/ep2.sub",
                                                        "season2", "season2/ep1.idx", "season2/ep1.sub"}));
  // The report went to standard output.
  const std::string report = dir_ + "/report.json";
  writeFile(report, r.out);
  const ProgramResult check = runProgram({"python3", kCheckReport, report, "done", "done", "done", "done"}, dir_);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Refused before any work: nothing is made, not even a folder.
TEST_F(Batch, CollidingNamesAndUnwritableDirectoriesAreRefusedBeforeAnyWork) {
  const std::string lib = dir_ + "/lib";
  for (const char* folder : {"", "/a", "/b"}) ASSERT_EQ(mkdir((lib + folder).c_str(), 0755), 0);
  ASSERT_EQ(link(clip("ep1").c_str(), (lib + "/a/ep1.mkv").c_str()), 0);
  ASSERT_EQ(link(clip("ep2").c_str(), (lib + "/b/ep1.mkv").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"one name from two folders", {"-o", out_ + "/", lib + "/a/ep1.mkv", lib + "/b/ep1.mkv"}, 2,
       lib + "/a/ep1.mkv and " + lib + "/b/ep1.mkv would both write their outputs as " + out_ + "/ep1"},
      {"two directories into one", {"-o", out_ + "/", lib + "/a", lib + "/b"}, 2, "would both write their outputs as"},
      {"a base for several inputs", {"-o", out_ + "/x", clip("ep1"), clip("ep2")}, 2, "give a directory: -o DIR/"},
      {"an output directory not writable", {"-o", "/sys/", clip("ep1"), clip("ep2")}, 1,
       "/sys: output directory is not writable"},
      {"folders in a directory not writable", {"-o", "/proc/", lib}, 1, "/proc: output directory is not writable"},
      {"an output directory missing", {"-o", dir_ + "/nowhere/", lib}, 1, "output directory does not exist"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = extract(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << c.name << ": " << r.err;
    EXPECT_TRUE(namesBelow(out_).empty()) << c.name;
  }
  EXPECT_FALSE(fileExists(dir_ + "/nowhere"));
}

// SIGTERM while the third input is read: the two before are complete under
// their names, the third leaves nothing under its names and no staging file,
// the fourth is not started. --skip-existing then skips the two and finishes
// the rest. The third input comes through a pipe that the test feeds, so
// the run is surely in its middle when the signal comes.
TEST_F(Batch, ABatchStoppedBySigtermIsResumedWithSkipExisting) {
  const std::string longClip = clips_ + "/long.mkv";
  if (!fileExists(longClip)) {
    const ProgramResult made = lumire_test::makeBlinkingClip(longClip, 60, clips_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const std::string video = readFile(longClip);
  signal(SIGPIPE, SIG_IGN);
  const std::string fifo = dir_ + "/feed.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "--report", out_ + "/report.json", "-o", out_ + "/",
                                         clip("ep1"), clip("ep2"), fifo, clip("ep3")};
  const auto feed = [&](int fd, std::size_t from, std::size_t to) {
    for (std::size_t sent = from; sent < to;) {
      const ssize_t n = write(fd, video.data() + sent, std::min<std::size_t>(65536, to - sent));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  };
  {
    Program program(args, dir_);
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits until the batch reaches the pipe
    ASSERT_GE(fd, 0);
    feed(fd, 0, video.size() / 2);
    // The staging files of the third input are there: its start callback ran.
    for (int i = 0; i < 200 && hiddenBelow(out_).size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    ASSERT_EQ(hiddenBelow(out_).size(), 2u) << "the staged .idx and .sub";
    ASSERT_TRUE(program.running());
    program.signal(SIGTERM);
    const ProgramResult r = program.wait();
    close(fd);
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_NE(r.err.find("[3/4] " + fifo + ": stopped, its files removed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 inputs: 2 done, 0 skipped, 0 failed, 1 stopped, 1 not started"), std::string::npos)
        << r.err;
    expectComplete(out_ + "/ep1", kClips[0]);
    expectComplete(out_ + "/ep2", kClips[1]);
    EXPECT_EQ(namesBelow(out_), (std::vector<std::string>{"ep1.idx", "ep1.sub", "ep2.idx", "ep2.sub", "report.json"}));
    const ProgramResult check = runProgram({"python3", kCheckReport, out_ + "/report.json", "done", "done", "stopped"}, dir_);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
  }
  std::vector<std::string> resumed = args;
  resumed.insert(resumed.begin() + 1, "--skip-existing");
  Program program(resumed, dir_);
  const int fd = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  feed(fd, 0, video.size());
  close(fd);
  const ProgramResult r = program.wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[1/4] " + clip("ep1") + ": skipped, its outputs are there: " + out_ + "/ep1.idx, " + out_ +
                       "/ep1.sub"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("4 inputs: 2 done, 2 skipped, 0 failed\n"), std::string::npos) << r.err;
  for (const Clip& c : kClips)
    if (std::string(c.name) != "ep4") expectComplete(out_ + "/" + c.name, c);
  // 60 s with the box on for 20 of every 40 frames: 37 subtitles that end,
  // and a 38th still on screen when the video ends.
  EXPECT_EQ(timestampLines(readFile(out_ + "/feed.idx")).size(), 37u);
  EXPECT_TRUE(hiddenBelow(out_).empty()) << "no staging file left";
  const ProgramResult check =
      runProgram({"python3", kCheckReport, out_ + "/report.json", "skipped", "skipped", "done", "done"}, dir_);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Several runs into one directory at once, as GNU parallel starts them: each
// output whole, the job log with one successful line per input; a failed
// input is run again by --resume-failed alone.
TEST_F(Batch, GnuParallelRunsTheProgramOverALibraryWithAJobLog) {
  std::vector<std::string> inputs;
  for (int copy = 0; copy < 6; ++copy) {
    const Clip& c = kClips[copy % 4];
    const std::string name = dir_ + "/v" + std::to_string(copy) + ".mkv";
    ASSERT_EQ(link(clip(c.name).c_str(), name.c_str()), 0);
    inputs.push_back(name);
  }
  const std::string joblog = dir_ + "/jobs.log";
  std::vector<std::string> argv = {"parallel", "--will-cite", "-j", "3", "--joblog", joblog, kExtract,
                                   "--detector", "filter", "-q", "--threads", "1", "-o", out_ + "/", "{}", ":::"};
  argv.insert(argv.end(), inputs.begin(), inputs.end());
  const ProgramResult r = runProgram(argv, dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  for (int copy = 0; copy < 6; ++copy) expectComplete(out_ + "/v" + std::to_string(copy), kClips[copy % 4]);
  EXPECT_TRUE(hiddenBelow(out_).empty());
  const auto jobLines = [&] {
    std::vector<std::string> lines;
    const std::string text = readFile(joblog);
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(text.substr(at, end - at));
    return lines;
  };
  std::vector<std::string> lines = jobLines();
  ASSERT_EQ(lines.size(), 7u) << readFile(joblog);
  EXPECT_EQ(lines[0].rfind("Seq\tHost\tStarttime\tJobRuntime\tSend\tReceive\tExitval\tSignal\tCommand", 0), 0u);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Exitval and Signal are the 7th and 8th columns.
    std::vector<std::string> columns;
    std::size_t at = 0;
    for (std::size_t tab; (tab = lines[i].find('\t', at)) != std::string::npos; at = tab + 1)
      columns.push_back(lines[i].substr(at, tab - at));
    columns.push_back(lines[i].substr(at));
    ASSERT_EQ(columns.size(), 9u) << lines[i];
    EXPECT_EQ(columns[6], "0") << lines[i];
    EXPECT_EQ(columns[7], "0") << lines[i];
  }

  // A damaged input fails its job; once it is mended --resume-failed runs it
  // again, and only it.
  const std::string broken = dir_ + "/broken.mkv";
  writeFile(broken, readFile(clip("damaged")));
  std::vector<std::string> again = {"parallel", "--will-cite", "-j", "3", "--joblog", joblog, "--resume-failed",
                                    kExtract, "--detector", "filter", "-q", "--threads", "1", "-o", out_ + "/", "{}", ":::"};
  again.insert(again.end(), inputs.begin(), inputs.end());
  again.push_back(broken);
  const ProgramResult failed = runProgram(again, dir_);
  EXPECT_EQ(failed.status, 1) << "one job failed: " << failed.err;
  EXPECT_EQ(jobLines().size(), 8u) << readFile(joblog);
  ASSERT_EQ(unlink(broken.c_str()), 0);
  ASSERT_EQ(link(clip("ep2").c_str(), broken.c_str()), 0);
  const ProgramResult mended = runProgram(again, dir_);
  EXPECT_EQ(mended.status, 0) << mended.err;
  lines = jobLines();
  ASSERT_EQ(lines.size(), 9u) << readFile(joblog);
  EXPECT_NE(lines.back().find("\t0\t0\t"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(broken), std::string::npos) << lines.back();
  expectComplete(out_ + "/broken", kClips[1]);
}

}  // namespace
