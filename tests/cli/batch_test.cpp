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
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"
#include "args/options.h"
#include "args/shell_words.h"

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
  // The files left out are named in it too, in the order of their paths.
  const ProgramResult check = runProgram({"python3", kCheckReport, report, "done", "done", "done", "done", "left out",
                                          "left out", "left out"},
                                         dir_);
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
      {"an output folder that cannot be made", {"-o", "/proc/nowhere/", lib}, 1,
       "/proc/nowhere: cannot make the output folder"},
  };
  for (const Case& c : cases) {
    const ProgramResult r = extract(c.args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(count(r.err, "\n"), 1u) << c.name << ": " << r.err;
    EXPECT_TRUE(namesBelow(out_).empty()) << c.name;
  }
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
    const ProgramResult check = runProgram(
        {"python3", kCheckReport, out_ + "/report.json", "done", "done", "stopped", "not started"}, dir_);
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

// The records of a report as lines "STATUS<TAB>NAME<TAB>ERROR", NAME below
// `root` and byte for byte (input_bytes where the readable name lost bytes),
// then a line with the total.
std::vector<std::string> reportLines(const std::string& report, const std::string& root, const std::string& dir) {
  const char* script =
      "import json, sys, urllib.parse\n"
      "r = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "out = sys.stdout.buffer\n"
      "for i in r['inputs']:\n"
      "    name = urllib.parse.unquote_to_bytes(i['input_bytes']) if 'input_bytes' in i else i['input'].encode()\n"
      "    out.write(b'%s\\t%s\\t%s\\n' % (i['status'].encode(), name[len(sys.argv[2]) + 1:],\n"
      "              (i['error'] or '').encode()))\n"
      "out.write(('total %r\\n' % sorted(r['total'].items())).encode())\n";
  const ProgramResult r = runProgram({"python3", "-c", script, report, root}, dir);
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  if (r.status != 0) lines.push_back("python: " + r.err);
  return lines;
}

// A directory holds, beside its videos, what is no video or no regular file
// and names that are no UTF-8: the report names every one of them, the
// files left out with their reasons, and two names that differ only in a
// byte that is no UTF-8 stay apart by their exact bytes.
TEST_F(Batch, TheReportNamesEveryInputOfADirectoryAndEachNamesExactBytes) {
  const std::string lib = dir_ + "/lib";
  ASSERT_EQ(mkdir(lib.c_str(), 0755), 0);
  const std::pair<const char*, std::string> videos[] = {
      {"ep1", "ep1.mkv"}, {"ep2", "x\xfe.mkv"}, {"ep4", "x\xff.mkv"}, {"damaged", "damaged.mkv"}};
  for (const auto& v : videos) ASSERT_EQ(link(clip(v.first).c_str(), (lib + "/" + v.second).c_str()), 0);
  writeFile(lib + "/notes.txt", "not a video\n");
  ASSERT_EQ(mkfifo((lib + "/pipe.mkv").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (lib + "/zero.mkv").c_str()), 0);
  ASSERT_EQ(symlink("loop.mkv", (lib + "/loop.mkv").c_str()), 0);
  ASSERT_EQ(symlink("nowhere.mkv", (lib + "/gone.mkv").c_str()), 0);

  const std::string report = out_ + "/report.json";
  const ProgramResult r = extract({"-q", "--report", report, "-o", out_ + "/", lib});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("lumire-extract: 3 inputs: 3 done, 0 skipped, 0 failed\n"), std::string::npos) << r.err;
  const std::vector<std::string> lines = reportLines(report, lib, dir_);
  ASSERT_EQ(lines.size(), 10u) << r.err;
  // The runs in byte order of their names, then what was left out, in the
  // order of the paths; damaged.mkv and notes.txt as FFmpeg's probe says.
  const std::vector<std::string> expected = {
      "done\tep1.mkv\t",
      "done\tx\xfe.mkv\t",
      "done\tx\xff.mkv\t",
      "left out\tdamaged.mkv\t",
      "left out\tgone.mkv\ta symbolic link to nothing",
      "left out\tloop.mkv\ta loop of symbolic links",
      "left out\tnotes.txt\t",
      "left out\tpipe.mkv\ta FIFO",
      "left out\tzero.mkv\ta symbolic link to a character device",
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected[i].back() == '\t')
      EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    else
      EXPECT_EQ(lines[i], expected[i]);
  }
  EXPECT_GT(lines[3].size(), std::string("left out\tdamaged.mkv\t").size()) << "with the probe's reason";
  EXPECT_EQ(lines[9], "total [('done', 3), ('failed', 0), ('inputs', 9), ('left_out', 6), ('not_started', 0), "
                      "('skipped', 0), ('stopped', 0)]");
  const ProgramResult check = runProgram({"python3", kCheckReport, report, "done", "done", "done", "left out",
                                          "left out", "left out", "left out", "left out", "left out"},
                                         dir_);
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A folder below a directory input that cannot be read (as a user without
// the rights to it) is named with the reason; the walk goes on past it, and
// the total and the report count it. Eight such folders among the eight
// videos leave, whatever the order in which the directory lists its
// entries, hardly a chance that none of them comes before a video. The
// program runs as "nobody" when the tests run as root, whom no folder keeps
// out.
TEST_F(Batch, AFolderThatCannotBeReadIsNamedAndTheWalkGoesOn) {
  const struct {
    const char* name;
    std::vector<std::string> locked;  // below the directory input, in byte order
  } cases[] = {
      {"first in byte order", {"0locked"}},
      {"among the videos", {"m-locked"}},
      {"below another folder", {"sub/locked"}},
      {"eight of them", {"l0", "l1", "l2", "l3", "l4", "l5", "l6", "l7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = lumire_test::scratchDirectory("batch-locked");
    const std::string lib = dir + "/lib", out = dir + "/out";
    for (const std::string& folder : {dir, lib, out, lib + "/sub"}) {
      mkdir(folder.c_str(), 0755);
      ASSERT_EQ(chmod(folder.c_str(), folder == out ? 0777 : 0755), 0) << folder;
    }
    for (char name = 'a'; name <= 'h'; ++name)
      ASSERT_EQ(link(clip(kClips[(name - 'a') % 4].name).c_str(), (lib + "/" + name + ".mkv").c_str()), 0);
    std::string folders;
    for (const std::string& locked : c.locked) {
      const std::string folder = lib + "/" + locked;
      ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
      ASSERT_EQ(link(clip("ep1").c_str(), (folder + "/hidden-away.mkv").c_str()), 0);
      ASSERT_EQ(chmod(folder.c_str(), 0), 0);
      folders += (folders.empty() ? "" : ", ") + folder;
    }
    std::vector<std::string> argv;
    if (geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {kExtract, "--detector", "filter", "-q", "--report", out + "/report.json", "-o",
                             out + "/", lib});
    const ProgramResult r = runProgram(argv, dir);
    for (const std::string& locked : c.locked) chmod((lib + "/" + locked).c_str(), 0755);
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& locked : c.locked)
      EXPECT_NE(r.err.find("warning: " + lib + "/" + locked + ": left out, cannot read the folder (" +
                           std::strerror(EACCES) + ")"),
                std::string::npos)
          << r.err;
    const std::size_t n = c.locked.size();
    EXPECT_NE(r.err.find("lumire-extract: 8 inputs: 8 done, 0 skipped, 0 failed; " + std::to_string(n) +
                         (n == 1 ? " folder" : " folders") + " could not be read (" + folders + ")\n"),
              std::string::npos)
        << r.err;
    for (char name = 'a'; name <= 'h'; ++name) expectComplete(out + "/" + name, kClips[(name - 'a') % 4]);
    const std::vector<std::string> lines = reportLines(out + "/report.json", lib, dir);
    if (lines.size() != 8 + n + 1) {
      ADD_FAILURE() << lines.size() << " report lines: " << r.err;
      continue;
    }
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(lines[8 + i], "left out\t" + c.locked[i] + "\tcannot read the folder (" + std::strerror(EACCES) + ")");
  }
}

// Two runs into one folder, one still running and one killed outright
// (SIGKILL) while its files are staged; a third run into that folder removes
// the temporary files of the killed one, says so, and leaves those of the
// running one, which then finishes whole.
TEST_F(Batch, TemporariesOfAKilledRunAreRemovedLaterAndThoseOfARunningOneStay) {
  const std::string longClip = clips_ + "/long.mkv";
  if (!fileExists(longClip)) {
    const ProgramResult made = lumire_test::makeBlinkingClip(longClip, 60, clips_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const std::string video = readFile(longClip);
  signal(SIGPIPE, SIG_IGN);
  const auto feed = [&](int fd, std::size_t from, std::size_t to) {
    for (std::size_t sent = from; sent < to;) {
      const ssize_t n = write(fd, video.data() + sent, std::min<std::size_t>(65536, to - sent));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  };
  struct Run {
    const char* name;
    bool killed;
    std::unique_ptr<Program> program;
    int fd = -1;
    std::set<std::string> temporaries;  // its hidden names in the output folder
  };
  Run runs[] = {{"running", false, nullptr}, {"killed", true, nullptr}};
  std::set<std::string> seen;
  for (Run& run : runs) {
    const std::string fifo = dir_ + "/" + run.name + ".mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    run.program.reset(new Program(
        {kExtract, "--detector", "filter", "-q", "-f", "vobsub,srt", "-o", out_ + "/", fifo}, dir_));
    run.fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(run.fd, 0);
    feed(run.fd, 0, video.size() / 2);
    // The staged .idx, .sub and .srt.
    for (int i = 0; i < 400 && run.temporaries.size() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      run.temporaries.clear();
      for (const std::string& name : hiddenBelow(out_))
        if (seen.count(name) == 0) run.temporaries.insert(name);
    }
    ASSERT_EQ(run.temporaries.size(), 3u) << run.name;
    seen.insert(run.temporaries.begin(), run.temporaries.end());
    if (run.killed) {
      run.program->signal(SIGKILL);
      EXPECT_EQ(run.program->wait().status, 128 + SIGKILL);
      close(run.fd);
    }
  }
  const ProgramResult later = extract({"-q", "-o", out_ + "/", clip("ep1")});
  EXPECT_EQ(later.status, 0) << later.err;
  EXPECT_NE(later.err.find("lumire-extract: " + out_ + ": removed 3 temporary files of runs that ended without "
                           "finishing"),
            std::string::npos)
      << later.err;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    const std::vector<std::string> hidden = hiddenBelow(out_);
    for (const std::string& name : run.temporaries)
      EXPECT_EQ(std::count(hidden.begin(), hidden.end(), name), run.killed ? 0 : 1) << name;
  }
  Run& running = runs[0];
  feed(running.fd, video.size() / 2, video.size());
  close(running.fd);
  const ProgramResult finished = running.program->wait();
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_EQ(timestampLines(readFile(out_ + "/running.idx")).size(), 37u);
  EXPECT_TRUE(hiddenBelow(out_).empty());
}

// In a batch, a video of which no frame decodes has failed, with the reason
// in the report, and leaves no file; one that decodes in part is done, and
// the report says what of it was damaged.
TEST_F(Batch, AVideoWithoutADecodableFrameFailsAndOneDecodedInPartIsMarkedDamaged) {
  const ProgramResult first = runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
                                          "-show_entries", "packet=pos", "-of", "csv=p=0", clip("ep3")},
                                         dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string video = readFile(clip("ep3"));
  const std::string nothing = dir_ + "/nothing.mkv", half = dir_ + "/half.mkv";
  writeFile(nothing, video.substr(0, std::stoul(first.out) + 10));  // no whole frame
  writeFile(half, video.substr(0, video.size() / 2));
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    // The second record as "status|error|damaged", with the input for "@".
    std::string record;
  };
  const Case cases[] = {
      {"no frame decodes, the default detection", {"-f", "vobsub"}, nothing,
       "failed|lumire-extract: @: no frame could be decoded|None"},
      {"no frame decodes, the filter's detection", {"--detector", "filter"}, nothing,
       "failed|lumire-extract: @: no frame could be decoded|None"},
      {"half of the video", {"--detector", "filter"}, half,
       "done|None|the video ends after frame 47 of the 100 it announces"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = lumire_test::scratchDirectory("batch-damaged");
    std::vector<std::string> args = {kExtract, "-q", "--report", out + "/report.json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", out + "/", clip("ep1"), c.input});
    const ProgramResult r = runProgram(args, dir_);
    const bool fails = c.record.rfind("failed", 0) == 0;
    EXPECT_EQ(r.status, fails ? 1 : 0) << r.err;
    const char* script =
        "import json, sys\n"
        "for i in json.load(open(sys.argv[1]))['inputs']:\n"
        "    print('%s|%s|%s' % (i['status'], i['error'], i.get('damaged', 'no such field')))\n";
    const ProgramResult shown = runProgram({"python3", "-c", script, out + "/report.json"}, dir_);
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::string record = c.record;
    for (std::size_t at; (at = record.find('@')) != std::string::npos;) record.replace(at, 1, c.input);
    EXPECT_EQ(shown.out, "done|None|None\n" + record + "\n");
    if (fails) {
      EXPECT_NE(r.err.find("[2/2] " + c.input + ": failed: " + c.input + ": no frame could be decoded"),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(fileExists(out + "/nothing.idx"));
    }
  }
}

// The report's command line of each input is the program's own: read back
// by its parser it gives the same run, every option that changes what the
// run writes included.
TEST_F(Batch, TheReportsCommandLineGivesTheRunBack) {
  const std::vector<std::vector<std::string>> cases = {
      {"--detector", "filter", "--level", "700", "-f", "vobsub,srt", "--review", "--start", "5", "--end",
       "00:00:03.000"},
      {"--key", "255,255,255", "--level", "600", "-f", "vobsub,vtt", "--region", "0,0,100%,50%", "--exclude",
       "0,0,10,10", "--min-confidence", "60", "--lang", "eng"},
      {"--detector", "filter", "-f", "framelist", "--scores", "--plot=" + dir_ + "/plot.svg", "--no-seek",
       "--stream", "0", "--no-autorotate", "--no-crop"},
      {"-f", "srt", "--review"},
  };
  const auto parse = [](const std::vector<std::string>& words) {
    std::vector<const char*> argv = {"lumire-extract"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    return parseCommandLine(static_cast<int>(argv.size()), argv.data());
  };
  for (const auto& given : cases) {
    std::string shown;
    for (const std::string& w : given) shown += w + " ";
    SCOPED_TRACE(shown);
    const std::string out = lumire_test::scratchDirectory("batch-line");
    std::vector<std::string> args = {kExtract, "-q", "--threads", "2", "--report", out + "/report.json"};
    args.insert(args.end(), given.begin(), given.end());
    args.insert(args.end(), {"-o", out + "/", clip("ep1")});
    const ProgramResult r = runProgram(args, dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    const ProgramResult line = runProgram(
        {"python3", "-c",
         "import json, sys; sys.stdout.write(json.load(open(sys.argv[1]))['inputs'][0]['settings']['command_line'])",
         out + "/report.json"},
        dir_);
    ASSERT_EQ(line.status, 0) << line.err;
    std::vector<std::string> words;
    ASSERT_TRUE(splitShellWords(line.out, words)) << line.out;
    ASSERT_FALSE(words.empty());
    EXPECT_EQ(words[0], "lumire-extract");
    EXPECT_EQ(std::count(words.begin(), words.end(), "-o"), 1) << line.out;
    words.erase(words.begin());
    const CliOptions back = parse(words);
    std::vector<std::string> original = given;
    original.insert(original.end(), {"-o", out + "/ep1", clip("ep1")});
    const CliOptions want = parse(original);
    for (const SettingDescriptor& s : kSettings) EXPECT_EQ(back.settings.*s.field, want.settings.*s.field) << s.name;
    EXPECT_STREQ(back.settings.outputPath, want.settings.outputPath);
    EXPECT_EQ(back.inputs, want.inputs) << line.out;
    EXPECT_EQ(back.detector, want.detector);
    EXPECT_EQ(back.pictureFiles, want.pictureFiles);
    EXPECT_EQ(back.text.srt, want.text.srt);
    EXPECT_EQ(back.text.vtt, want.text.vtt);
    EXPECT_EQ(back.text.ass, want.text.ass);
    EXPECT_EQ(back.review, want.review) << line.out;
    EXPECT_EQ(back.regions, want.regions);
    EXPECT_EQ(back.excludes, want.excludes);
    EXPECT_EQ(back.lang, want.lang);
    EXPECT_EQ(back.minConfidence, want.minConfidence) << line.out;
    EXPECT_EQ(back.stream, want.stream) << line.out;
    EXPECT_EQ(back.seek, want.seek) << line.out;
    EXPECT_EQ(back.autorotate, want.autorotate) << line.out;
    EXPECT_EQ(back.scores, want.scores) << line.out;
    EXPECT_EQ(back.scoresPath, want.scoresPath);
    EXPECT_EQ(back.plot, want.plot) << line.out;
    EXPECT_EQ(back.plotPath, want.plotPath);
    EXPECT_EQ(back.start.given, want.start.given);
    EXPECT_EQ(back.start.isTime, want.start.isTime);
    EXPECT_EQ(back.start.frame, want.start.frame);
    EXPECT_EQ(back.end.given, want.end.given);
    EXPECT_EQ(back.end.isTime, want.end.isTime);
    EXPECT_EQ(back.end.timeMs, want.end.timeMs);
  }
}

}  // namespace
