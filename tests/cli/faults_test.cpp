// lumire-extract against faults from outside: a disk that fills up, an output
// directory that disappears during the run, damaged and cut-off videos, and
// stop signals at any moment. Whatever happens, the files left behind are
// whole up to the last subtitle, or the failure is reported by file name.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"
#include "support/ffmpeg/vobsub_decoder.h"

namespace {

using lumire_test::crlfLines;
using lumire_test::fileExists;
using lumire_test::fileSize;
using lumire_test::Program;
using lumire_test::ProgramResult;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::timestampLines;
using lumire_test::writeFile;

const std::string kExtract = LUMIRE_EXTRACT;

// The noisy boxes (cli/boxes_clip.h), encoded here as H.264.
const char* const kNoisyBoxes = lumire_test::kNoisyBoxesGraph;

class Faults : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = lumire_test::scratchDirectory("cli-fault-clips");
    noisy_ = shared_ + "/noisy.mkv";
    blinking_ = shared_ + "/blinking.mkv";
    ProgramResult made = runProgram(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", kNoisyBoxes, "-c:v", "libx264", "-g", "25", "-bf", "0",
         noisy_},
        shared_);
    ASSERT_EQ(made.status, 0) << made.err;
    made = lumire_test::makeBlinkingClip(blinking_, 120, shared_);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  void SetUp() override {
    dir_ = lumire_test::scratchDirectory("cli-fault");
    ASSERT_FALSE(dir_.empty());
  }

  // The filter's detection, whose outputs these tests hold to the byte.
  ProgramResult extract(std::vector<std::string> args) {
    args.insert(args.begin(), {kExtract, "--detector", "filter"});
    return runProgram(args, dir_);
  }

  // The {first}{last} part of every frame-list line.
  static std::vector<std::string> spans(const std::string& sif) {
    std::vector<std::string> out;
    for (const std::string& line : crlfLines(sif)) out.push_back(line.substr(0, line.rfind('}') + 1));
    return out;
  }

  static std::string shared_, noisy_, blinking_;
  std::string dir_;
};

std::string Faults::shared_;
std::string Faults::noisy_;
std::string Faults::blinking_;

// A small tmpfs at `point`, unmounted however the case ends, a failed
// assertion included: a mount left behind would outlive the build tree.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& point, const char* size) : point_(point) {
    mounted_ = mkdir(point.c_str(), 0755) == 0 && mount("tmpfs", point.c_str(), "tmpfs", 0, size) == 0;
    if (!mounted_) error_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) umount(point_.c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string point_;
  bool mounted_ = false;
  std::string error_;
};

// A small file system of its own fills up during the run. Mounting needs
// root; elsewhere the same failure is made with a file-size limit by the
// program tests.
TEST_F(Faults, AFullDiskIsReportedByFileNameAndEarlierSubtitlesStayWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Case {
    const char* form;
    const char* size;         // of the tmpfs
    const char* failedSuffix;  // the file the message must name
  };
  // A bitmap of 160 x 96 takes 46,134 bytes, more than 64 KiB leaves after
  // the first; the index header and two packs fill the two pages of 8 KiB.
  const Case cases[] = {{"framelist", "size=64k", "-1.bmp"}, {"vobsub", "size=8k", ".sub"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string mountPoint = dir_ + "/" + c.form;
    const SmallTmpfs disk(mountPoint, c.size);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const std::string base = mountPoint + "/out";
    const ProgramResult r = extract({"-q", "--level", "690", "-f", c.form, "-o", base, noisy_});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("lumire-extract: " + base + c.failedSuffix + ":"), std::string::npos) << r.err;
    if (std::string(c.form) == "framelist") {
      EXPECT_EQ(fileSize(base + "-0.bmp"), 46134) << "the first bitmap is whole";
      const std::vector<std::string> lines = crlfLines(readFile(base + ".sif"));
      ASSERT_GE(lines.size(), 1u);
      EXPECT_EQ(lines[0], "{10}{39}" + base + "-0.bmp");
    } else {
      EXPECT_EQ(fileSize(base + ".sub") % 2048, 0) << "only whole packs";
    }
  }
}

// A full disk that cuts more than one file: each file the disk cut says the
// system's reason, the summary counts only the subtitles whole on disk, and
// a bitmap that could not be written whole is gone while its line stays.
TEST_F(Faults, EveryFileAFullDiskCutNamesTheReasonAndOnlyWholeSubtitlesCount) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Case {
    const char* form;
    const char* size;  // of the tmpfs
    bool longVideo;    // the two-minute blinking boxes, else the three noisy boxes
    std::vector<const char*> cutSuffixes;
  };
  // 75 one-pack units: the .sub fills the pages first, then the index's next
  // line finds none. Three bitmaps of 46,134 bytes: the second and the third
  // find no room.
  const Case cases[] = {{"vobsub", "size=76k", true, {".sub", ".idx"}},
                        {"framelist", "size=64k", false, {"-1.bmp", ".sif"}}};
  const std::string reason = std::strerror(ENOSPC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string mountPoint = dir_ + "/" + c.form + "-cut";
    const SmallTmpfs disk(mountPoint, c.size);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const std::string base = mountPoint + "/out";
    const ProgramResult r =
        extract({"-q", "--level", "690", "-f", c.form, "-o", base, c.longVideo ? blinking_ : noisy_});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* suffix : c.cutSuffixes) {
      const std::size_t at = r.err.find("lumire-extract: " + base + suffix + ":");
      ASSERT_NE(at, std::string::npos) << suffix << ": " << r.err;
      const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
      EXPECT_NE(line.find(reason), std::string::npos) << line;
    }
    int written = -1;
    ASSERT_EQ(std::sscanf(r.err.c_str(), "lumire-extract: %d subtitle", &written), 1) << r.err;
    if (std::string(c.form) == "vobsub") {
      EXPECT_EQ(written, fileSize(base + ".sub") / 2048) << r.err;
      EXPECT_LE(written, static_cast<int>(timestampLines(readFile(base + ".idx")).size()));
    } else {
      const std::vector<std::string> lines = crlfLines(readFile(base + ".sif"));
      EXPECT_EQ(lines.size(), 3u) << "every line stays";
      int whole = 0;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const long long size = fileSize(base + "-" + std::to_string(i) + ".bmp");
        EXPECT_TRUE(size == -1 || size == 46134) << i << ": " << size << " bytes";
        if (size == 46134) ++whole;
      }
      EXPECT_EQ(written, whole) << r.err;
    }
  }
}

// A full disk that cuts the .sub short while the .idx, in a page of its own,
// lists every unit (or that leaves a frame list's bitmap unwritten): the run
// fails, keeps what it found, and a later run with --skip-existing does not
// take those files for complete; it runs the input again.
TEST_F(Faults, FilesAFullDiskCutAreNotTakenForCompleteByALaterRun) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Case {
    const char* form;
    const char* size;  // of the tmpfs
  };
  const Case cases[] = {{"vobsub", "size=8k"}, {"framelist", "size=64k"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string mountPoint = dir_ + "/" + c.form + "-cut-short";
    const SmallTmpfs disk(mountPoint, c.size);
    ASSERT_TRUE(disk.mounted()) << disk.error();
    const std::string base = mountPoint + "/out";
    const std::vector<std::string> args = {"-q", "--level", "690", "-f", c.form, "-o", base, noisy_};
    const ProgramResult cut = extract(args);
    ASSERT_EQ(cut.status, 1) << cut.err;
    if (std::string(c.form) == "vobsub") {
      ASSERT_EQ(timestampLines(readFile(base + ".idx")).size(), 3u) << "the index lists every unit";
      ASSERT_LT(fileSize(base + ".sub"), 3 * 2048) << "the .sub holds fewer";
    }
    std::vector<std::string> again = args;
    again.insert(again.begin(), "--skip-existing");
    const ProgramResult rerun = extract(again);
    EXPECT_EQ(rerun.err.find("skipped"), std::string::npos) << rerun.err;
    EXPECT_EQ(rerun.status, 1) << "run again on the disk that is still full: " << rerun.err;
  }
}

// Each writer of the program on a full disk: the run fails and the message
// names the file and the system's reason, read where the write, the flush
// or the close failed. A proofreading page and a frame list whose final
// names are links into the full disk are written there on the way into
// place; the report on standard output goes to /dev/full.
TEST_F(Faults, EveryWriterNamesTheReasonOfAFullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const std::string full = dir_ + "/full";
  const SmallTmpfs disk(full, "size=64k");
  ASSERT_TRUE(disk.mounted()) << disk.error();
  {
    const int fd = open((full + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  // A line of lettering OCR reads, so that the text files hold something.
  const std::string words = dir_ + "/words.mkv";
  writeFile(dir_ + "/words.ass",
            "[Script Info]\nScriptType: v4.00+\nPlayResX: 480\nPlayResY: 96\n\n[V4+ Styles]\n"
            "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, "
            "Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, "
            "MarginL, MarginR, MarginV, Encoding\n"
            "Style: Default,DejaVu Sans,36,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,"
            "10,10,20,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
            "Text\nDialogue: 0,0:00:00.40,0:00:02.00,Default,,0,0,0,,A full disk\n");
  const ProgramResult made = runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "color=c=0x304050:s=480x96:r=25:d=3,format=yuv420p,subtitles=" + dir_ +
                                             "/words.ass",
                                         "-c:v", "libx264", "-preset", "ultrafast", words},
                                        dir_);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(symlink((full + "/page.html").c_str(), (dir_ + "/page.html").c_str()), 0);
  ASSERT_EQ(symlink((full + "/list.sif").c_str(), (dir_ + "/list.sif").c_str()), 0);
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@FULL" is the full disk, "@DIR" the test's directory
    std::string failed;             // the name the message begins with
  };
  const Case cases[] = {
      {"the report", {"--report", "@FULL/report.json", "-o", "@DIR/a"}, "@FULL/report.json"},
      {"the report on standard output", {"--report", "-", "-o", "@DIR/b"}, "standard output"},
      {"the change scores", {"--scores=@FULL/scores.csv", "-o", "@DIR/c"}, "@FULL/scores.csv"},
      {"the plot", {"--plot=@FULL/plot.svg", "-o", "@DIR/d"}, "@FULL/plot.svg"},
      {"a text file", {"-f", "srt", "-o", "@FULL/text"}, "@FULL/text.srt"},
      {"the proofreading page", {"-f", "vobsub,srt", "--review", "-o", "@DIR/page"}, "@DIR/page.html"},
      {"a frame list", {"-f", "framelist", "-o", "@DIR/list"}, "@DIR/list.sif"},
  };
  const std::string reason = std::strerror(ENOSPC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto placed = [&](std::string text) {
      for (std::size_t at; (at = text.find("@FULL")) != std::string::npos;) text.replace(at, 5, full);
      for (std::size_t at; (at = text.find("@DIR")) != std::string::npos;) text.replace(at, 4, dir_);
      return text;
    };
    std::vector<std::string> args = {"sh",     "-c",    "exec \"$@\" >/dev/full", "sh",    kExtract,
                                     "--detector", "filter", "-q",  "--level", "700", "--key", "255,255,255"};
    for (const std::string& a : c.args) args.push_back(placed(a));
    args.push_back(words);
    const ProgramResult r = runProgram(args, dir_);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::size_t at = r.err.find("lumire-extract: " + placed(c.failed) + ": ");
    if (at == std::string::npos) {
      ADD_FAILURE() << "no message names " << placed(c.failed) << ": " << r.err;
      continue;
    }
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    EXPECT_NE(line.find(reason), std::string::npos) << line;
  }
}

// A stop signal while the input is still being opened (its first bytes not
// yet in the pipe it is read from) ends the program by the signal, and no
// output file is made.
TEST_F(Faults, AStopWhileTheInputOpensEndsByTheSignalAndMakesNoFile) {
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    const std::string fifo = dir_ + "/opening-" + std::to_string(number) + ".mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string base = dir_ + "/opened-" + std::to_string(number);
    Program program({kExtract, "-q", "-o", base, fifo}, dir_);
    // Opening the pipe for writing waits for the program to open it for
    // reading, which it does while opening the input, with its stop
    // handlers already in place.
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    program.signal(number);
    // Whether the stop breaks off the read or comes just before it, the
    // end of the pipe lets the read return.
    close(fd);
    const ProgramResult r = program.wait();
    EXPECT_EQ(r.status, 128 + number) << r.err;
    EXPECT_NE(r.err.find(number == SIGINT ? "interrupted" : "terminated"), std::string::npos) << r.err;
    EXPECT_FALSE(fileExists(base + ".idx"));
    EXPECT_FALSE(fileExists(base + ".sub"));
  }
}

// The output directory is removed while the run goes on: the files the run
// still holds open are gone with it, and the end check says so.
TEST_F(Faults, AnOutputDirectoryThatDisappearsMidRunIsReported) {
  const std::string video = readFile(blinking_);
  signal(SIGPIPE, SIG_IGN);
  const std::string outDir = dir_ + "/vanishing";
  ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
  const std::string fifo = dir_ + "/feed.mkv";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string base = outDir + "/out";
  for (const char* form : {"vobsub", "framelist"}) {
    SCOPED_TRACE(form);
    if (!fileExists(outDir)) ASSERT_EQ(mkdir(outDir.c_str(), 0755), 0);
    Program program({kExtract, "--detector", "filter", "-q", "-f", form, "-o", base, fifo}, dir_);
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const auto feed = [&](std::size_t from, std::size_t to) {
      for (std::size_t sent = from; sent < to;) {
        const ssize_t n = write(fd, video.data() + sent, std::min<std::size_t>(65536, to - sent));
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    };
    feed(0, video.size() / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::error_code ignored;
    std::filesystem::remove_all(outDir, ignored);
    feed(video.size() / 2, video.size());
    close(fd);
    const ProgramResult r = program.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("lumire-extract: " + base), std::string::npos) << r.err;
  }
}

// Bytes overwritten in the middle of the H.264 stream: the damaged frame is
// skipped with a warning, and every subtitle keeps the frame numbers of the
// stream.
TEST_F(Faults, ACorruptedVideoWarnsAndKeepsTheStreamNumbering) {
  const ProgramResult intact = extract({"-q", "--level", "690", "-f", "framelist", "-o", dir_ + "/intact", noisy_});
  ASSERT_EQ(intact.status, 0) << intact.err;
  const std::vector<std::string> expected = {"{10}{39}", "{80}{119}", "{160}{189}"};
  ASSERT_EQ(spans(readFile(dir_ + "/intact.sif")), expected);

  // Overwrite part of a frame inside the second subtitle, between key frames.
  const ProgramResult packets = runProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=pos,size", "-of", "csv=p=0", noisy_},
      dir_);
  ASSERT_EQ(packets.status, 0) << packets.err;
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::size_t at = 0;
    for (std::size_t end; (end = packets.out.find('\n', at)) != std::string::npos; at = end + 1)
      out.push_back(packets.out.substr(at, end - at));
    return out;
  }();
  ASSERT_GT(lines.size(), 110u);
  long size = 0, pos = 0;
  ASSERT_EQ(std::sscanf(lines[109].c_str(), "%ld,%ld", &size, &pos), 2) << lines[109];
  ASSERT_GT(size, 1000);
  std::string video = readFile(noisy_);
  for (long i = 200; i < 800; ++i) video[static_cast<std::size_t>(pos + i)] = 0x55;
  const std::string damaged = dir_ + "/damaged.mkv";
  writeFile(damaged, video);

  const ProgramResult r = extract({"--level", "690", "-f", "framelist", "-o", dir_ + "/damaged", damaged});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + damaged + ": frame 109 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" damaged frames skipped"), std::string::npos) << "the summary reports them: " << r.err;
  EXPECT_EQ(spans(readFile(dir_ + "/damaged.sif")), expected);
}

// A video cut off after 60 % of its bytes: the run finishes with what is
// there, says that the file ends early, and the subtitles before the cut keep
// their frames.
TEST_F(Faults, ATruncatedVideoFinishesAndSaysItEndsEarly) {
  const std::string video = readFile(noisy_);
  const std::string cut = dir_ + "/cut.mkv";
  writeFile(cut, video.substr(0, video.size() * 6 / 10));
  const ProgramResult r = extract({"--level", "690", "-f", "framelist", "-o", dir_ + "/cut", cut});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + cut + ": the video ends after frame "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of the 200 it announces"), std::string::npos) << r.err;
  const std::vector<std::string> found = spans(readFile(dir_ + "/cut.sif"));
  ASSERT_GE(found.size(), 1u);
  EXPECT_EQ(found[0], "{10}{39}");
}

// A stop signal at a random moment of a long run: the program ends by it (or
// has already finished) and leaves an index and a sub file that FFmpeg's
// VobSub demuxer and decoder read whole, one unit per index line, or no
// file at all when the stop came before the files were made (while the
// program starts or opens the input).
TEST_F(Faults, StopSignalsAtRandomMomentsLeaveReadableVobSubFiles) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> delayMs(20, 1500);
  for (int round = 0; round < 6; ++round) {
    const int number = round % 2 == 0 ? SIGINT : SIGTERM;
    const int delay = delayMs(random);
    SCOPED_TRACE("round " + std::to_string(round) + ", signal after " + std::to_string(delay) + " ms");
    const std::string base = dir_ + "/stopped-" + std::to_string(round);
    Program program({kExtract, "--detector", "filter", "-q", "-o", base, blinking_}, dir_);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    program.signal(number);
    const ProgramResult r = program.wait();
    EXPECT_TRUE(r.status == 128 + number || r.status == 0) << r.status << ": " << r.err;
    if (r.status != 0 && !fileExists(base + ".idx")) {
      EXPECT_FALSE(fileExists(base + ".sub")) << "both files or neither";
      continue;
    }
    const std::vector<std::string> stamps = timestampLines(readFile(base + ".idx"));
    EXPECT_EQ(fileSize(base + ".sub") % 2048, 0);
    if (stamps.empty()) continue;  // stopped before the first subtitle ended
    const std::vector<Decoded> units = decodeVobSub(base + ".idx");
    ASSERT_EQ(units.size(), stamps.size());
    for (const Decoded& unit : units) EXPECT_TRUE(unit.shown);
  }
}

// A long run with text output stopped by Ctrl-C. A 300 s clip with a line
// of lettering every two seconds ("Line number N", 150 of them) is read
// once whole; then runs are stopped once the decoder has read 40 % of the
// file (the read position of the input seen in /proc), so well inside the
// run. A single input keeps what was read: each text file under its final
// name, whole, its cues the first ones of the whole run's, and the
// proofreading page beside them. In a batch and with --skip-existing the
// stopped input leaves nothing at all, so a later --skip-existing run does
// it again. No temporary or hidden file is left in any case.
class TextStops : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = lumire_test::scratchDirectory("cli-text-stop-clip");
    video_ = shared_ + "/lines.mkv";
    std::string ass =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 480\nPlayResY: 96\n\n[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,36,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,2,0,2,10,10,"
        "20,1\n\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (int i = 0; i < 150; ++i) {
      const int start = i * 200 + 40, end = start + 120;  // centiseconds
      char line[128];
      std::snprintf(line, sizeof line, "Dialogue: 0,0:%02d:%02d.%02d,0:%02d:%02d.%02d,Default,,0,0,0,,Line number %d\n",
                    start / 6000, start / 100 % 60, start % 100, end / 6000, end / 100 % 60, end % 100, i + 1);
      ass += line;
    }
    writeFile(shared_ + "/lines.ass", ass);
    const ProgramResult made =
        runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "color=c=0x304050:s=480x96:r=25:d=300,format=yuv420p,subtitles=" + shared_ + "/lines.ass", "-c:v",
                    "libx264", "-preset", "ultrafast", "-g", "50", video_},
                   shared_);
    ASSERT_EQ(made.status, 0) << made.err;
    const ProgramResult whole = runProgram(command(shared_ + "/whole", {"-f", "srt,vtt"}), shared_);
    ASSERT_EQ(whole.status, 0) << whole.err;
    wholeSrt_ = readFile(shared_ + "/whole.srt");
    wholeVtt_ = readFile(shared_ + "/whole.vtt");
  }

  void SetUp() override {
    ASSERT_FALSE(wholeSrt_.empty()) << "the clip could not be made or read";
    dir_ = lumire_test::scratchDirectory("cli-text-stop");
    ASSERT_FALSE(dir_.empty());
  }

  static std::vector<std::string> command(const std::string& base, const std::vector<std::string>& extra,
                                          const std::string& input = std::string()) {
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "--level", "700", "--key", "255,255,255",
                                     "--noise", "2"};
    args.insert(args.end(), extra.begin(), extra.end());
    if (!base.empty()) {
      args.push_back("-o");
      args.push_back(base);
    }
    args.push_back(input.empty() ? video_ : input);
    return args;
  }

  // The read position of the program's open file `path`, -1 when it has
  // none open.
  static long long readPosition(pid_t pid, const std::string& path) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    long long position = -1;
    DIR* d = opendir(fds.c_str());
    if (d == nullptr) return -1;
    while (dirent* e = readdir(d)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0 || std::string(target, static_cast<std::size_t>(n)) != path) continue;
      std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
      std::string key;
      long long value;
      if (info >> key >> value && key == "pos:") position = std::max(position, value);
    }
    closedir(d);
    return position;
  }

  // Runs `args`, sends SIGINT once 40 % of the video has been read (or at
  // once when the run ends first) and waits for the end.
  ProgramResult stopped(const std::vector<std::string>& args) {
    Program program(args, dir_);
    const long long size = fileSize(video_);
    while (program.running() && readPosition(program.pid(), video_) < size * 4 / 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    program.signal(SIGINT);
    return program.wait();
  }

  // The names in the run's directory, but the test's own program logs.
  std::vector<std::string> namesLeft() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".program-", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The cues of an SRT or WebVTT file: every block after a blank line that
  // holds a " --> " line, as text.
  static std::vector<std::string> cues(const std::string& file) {
    std::vector<std::string> blocks;
    std::size_t at = file.find(" --> ");
    at = at == std::string::npos ? file.size() : file.rfind('\n', at) + 1;
    for (; at < file.size();) {
      const std::size_t end = file.find("\n\n", at) == std::string::npos ? file.size() : file.find("\n\n", at);
      const std::size_t crEnd = file.find("\r\n\r\n", at);
      const std::size_t cut = std::min(end, crEnd == std::string::npos ? file.size() : crEnd);
      std::string block = file.substr(at, cut - at);
      while (!block.empty() && (block.back() == '\r' || block.back() == '\n')) block.pop_back();
      blocks.push_back(block);
      at = cut + (cut == crEnd ? 4 : 2);
    }
    return blocks;
  }

  static std::string shared_, video_, wholeSrt_, wholeVtt_;
  std::string dir_;
};

std::string TextStops::shared_;
std::string TextStops::video_;
std::string TextStops::wholeSrt_;
std::string TextStops::wholeVtt_;

TEST_F(TextStops, ASingleInputKeepsWholeTextFilesOfWhatWasReadSoFar) {
  const std::vector<std::string> whole = cues(wholeSrt_), wholeVtt = cues(wholeVtt_);
  ASSERT_EQ(whole.size(), 150u);
  ASSERT_EQ(wholeVtt.size(), 150u);
  const ProgramResult r = stopped(command(dir_ + "/film", {"-f", "srt,vtt", "--review"}));
  ASSERT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted, "), std::string::npos) << r.err;
  const std::vector<std::string> srt = cues(readFile(dir_ + "/film.srt"));
  const std::vector<std::string> vtt = cues(readFile(dir_ + "/film.vtt"));
  // The decoder had read 40 % of the file: at least a third of the lines
  // were decided, and not the last of them.
  EXPECT_GE(srt.size(), 50u);
  EXPECT_LT(srt.size(), 150u);
  ASSERT_EQ(vtt.size(), srt.size());
  for (std::size_t i = 0; i < srt.size(); ++i) {
    EXPECT_EQ(srt[i], whole[i]) << "cue " << i + 1;
    EXPECT_EQ(vtt[i], wholeVtt[i]) << "cue " << i + 1;
  }
  EXPECT_EQ(readFile(dir_ + "/film.srt").substr(srt.empty() ? 0 : readFile(dir_ + "/film.srt").size() - 2), "\r\n");
  EXPECT_EQ(readFile(dir_ + "/film.vtt").rfind("WEBVTT", 0), 0u);
  const std::string page = readFile(dir_ + "/film.html");
  EXPECT_NE(page.find(std::to_string(srt.size()) + " subtitles: "), std::string::npos);
  EXPECT_EQ(namesLeft(), (std::vector<std::string>{"film-review", "film.html", "film.srt", "film.vtt"}));
}

TEST_F(TextStops, AStoppedInputOfABatchOrOfSkipExistingLeavesNothingAndIsDoneAgainLater) {
  const struct {
    const char* name;
    bool batch;
  } cases[] = {{"--skip-existing", false}, {"a batch", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dir_ = lumire_test::scratchDirectory("cli-text-stop");
    ASSERT_FALSE(dir_.empty());
    std::string input = video_, base = dir_ + "/film";
    if (c.batch) {
      // A directory of inputs that holds a copy of the video.
      std::filesystem::create_directory(dir_ + "/in");
      std::filesystem::copy_file(video_, dir_ + "/in/film.mkv");
      input = dir_ + "/in";
      base = dir_ + "/out/";
      std::filesystem::create_directory(dir_ + "/out");
    }
    const std::vector<std::string> extra = {"-f", "srt,vtt", "--review", "--skip-existing"};
    if (c.batch) {
      const std::vector<std::string> args = command(base, extra, input);
      Program program(args, dir_);
      const std::string copy = dir_ + "/in/film.mkv";
      const long long size = fileSize(copy);
      while (program.running() && readPosition(program.pid(), copy) < size * 4 / 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      program.signal(SIGINT);
      const ProgramResult r = program.wait();
      ASSERT_EQ(r.status, 130) << r.err;
      EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/out")) << r.err;
    } else {
      const ProgramResult r = stopped(command(base, extra, input));
      ASSERT_EQ(r.status, 130) << r.err;
      EXPECT_NE(r.err.find("stopped, its files removed"), std::string::npos) << r.err;
      EXPECT_TRUE(namesLeft().empty()) << namesLeft().front();
    }
    // Done again by the next run, then skipped as complete.
    const std::string finalBase = c.batch ? dir_ + "/out/film" : base;
    ProgramResult r = runProgram(command(base, extra, input), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(finalBase + ".srt"), wholeSrt_);
    r = runProgram(command(base, extra, input), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("skipped, its outputs are there: " + finalBase + ".srt, " + finalBase + ".vtt, " +
                         finalBase + ".html, " + finalBase + "-review"),
              std::string::npos)
        << r.err;
  }
}

}  // namespace
