// lumire-extract as a program: numbering of the range, the error paths with
// their messages and exit statuses, files left whole by a full disk and by a
// stop signal, the preview pictures and the script line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"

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

class ExtractProgram : public lumire_test::BoxesClipTest {};

// The {first}{last} part of every frame-list line.
std::vector<std::string> frameSpans(const std::string& sif) {
  std::vector<std::string> spans;
  for (const std::string& line : crlfLines(sif)) spans.push_back(line.substr(0, line.rfind('}') + 1));
  return spans;
}

struct RangeCase {
  std::vector<std::string> options;
  std::vector<std::string> spans;
};

TEST_F(ExtractProgram, FrameNumbersFollowTheRangeOrTheStream) {
  const RangeCase cases[] = {
      {{}, {"{10}{29}", "{45}{69}"}},
      {{"--start", "5"}, {"{5}{24}", "{40}{64}"}},
      {{"--start", "0.2"}, {"{5}{24}", "{40}{64}"}},  // 200 ms is frame 5
      {{"--start", "5", "--source-numbering"}, {"{10}{29}", "{45}{69}"}},
      // The first frame is compared with black: a box already on screen appears there.
      {{"--start", "20"}, {"{0}{9}", "{25}{49}"}},
      {{"--end", "60"}, {"{10}{29}"}},
      {{"--start", "0:00.400", "--end", "00:00:02.900", "--source-numbering"}, {"{10}{29}", "{45}{69}"}},
  };
  for (const RangeCase& c : cases) {
    std::vector<std::string> args = {"-f", "framelist", "-q", "-o", base_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(boxes_);
    const ProgramResult r = extract(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(frameSpans(readFile(base_ + ".sif")), c.spans) << r.err;
  }
}

TEST_F(ExtractProgram, SummaryCountsTheSubtitlesAndNamesTheFiles) {
  const ProgramResult r = extract({"-o", base_, boxes_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2 subtitles written, 0 could not be stored, 100 frames"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(base_ + ".idx"), std::string::npos) << r.err;
  EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), 2u);
  EXPECT_EQ(fileSize(base_ + ".sub") % 2048, 0);
  EXPECT_TRUE(r.out.empty()) << "results go to files, messages to stderr";
}

// The files at the end of the summary line, every name whole: a range of
// bitmaps names its first and its last in full.
TEST_F(ExtractProgram, TheSummaryNamesEachFileInFull) {
  const struct {
    std::vector<std::string> options;
    std::string files;  // "@" is the base
  } cases[] = {
      {{}, "@.idx, @.sub\n"},
      {{"-f", "framelist"}, "@.sif, @-0.bmp .. @-1.bmp\n"},
      {{"-f", "framelist", "--end", "40"}, "@.sif, @-0.bmp\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-q", "-o", base_};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(boxes_);
    const ProgramResult r = extract(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string files = c.files;
    for (std::size_t at; (at = files.find('@')) != std::string::npos;) files.replace(at, 1, base_);
    EXPECT_EQ(r.err.substr(r.err.find(" s: ") + 4), files) << r.err;
  }
}

TEST_F(ExtractProgram, TheDefaultOutputBaseIsTheInputWithoutItsExtension) {
  const std::string input = dir_ + "/clip.of.film.mkv";
  ASSERT_EQ(symlink(boxes_.c_str(), input.c_str()), 0);
  ASSERT_EQ(extract({"-q", input}).status, 0);
  EXPECT_TRUE(fileExists(dir_ + "/clip.of.film.idx"));
  EXPECT_TRUE(fileExists(dir_ + "/clip.of.film.sub"));
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;  // "@DIR" and "@BOXES" are replaced
  int status;
  const char* message;  // must appear in the one-line message
};

std::string substitute(std::string text, const std::string& dir, const std::string& boxes) {
  for (std::size_t at; (at = text.find("@DIR")) != std::string::npos;) text.replace(at, 4, dir);
  for (std::size_t at; (at = text.find("@BOXES")) != std::string::npos;) text.replace(at, 6, boxes);
  return text;
}

// The names in a directory but the program's own output files, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".program-", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Where -o and the input put the files: the names made, relative to the
// directory, with "@DIR" for it in the arguments.
TEST_F(ExtractProgram, TheOutputBaseComesFromOutputAndTheInput) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool fromStandardInput;
    std::vector<std::string> made;
  };
  const Case cases[] = {
      {"a known suffix", {"-o", "@DIR/film.idx", "@BOXES"}, false, {"film.idx", "film.sub"}},
      {"a directory with a slash", {"-o", "@DIR/outdir/", "@BOXES"}, false, {"outdir"}},
      {"an existing directory", {"-o", "@DIR/outdir", "@BOXES"}, false, {"outdir"}},
      {"standard input", {"-o", "@DIR/piped", "-"}, true, {"piped.idx", "piped.sub"}},
  };
  for (const Case& c : cases) {
    const std::string dir = lumire_test::scratchDirectory("cli-names");
    ASSERT_EQ(mkdir((dir + "/outdir").c_str(), 0755), 0);
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q"};
    for (const std::string& a : c.args) args.push_back(substitute(a, dir, boxes_));
    const ProgramResult r = runProgram(args, dir, c.fromStandardInput ? boxes_ : "/dev/null");
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find("2 subtitles written"), std::string::npos) << c.name << ": " << r.err;
    std::vector<std::string> made = c.made;
    if (c.made == std::vector<std::string>{"outdir"}) {
      EXPECT_EQ(namesIn(dir + "/outdir"), (std::vector<std::string>{"boxes.idx", "boxes.sub"})) << c.name;
    } else {
      made.push_back("outdir");
      std::sort(made.begin(), made.end());
    }
    EXPECT_EQ(namesIn(dir), made) << c.name;
  }
}

// A frame list into a base that holds bitmaps of an earlier run says so:
// those beyond this run's two are not its own, and its own replace the rest.
TEST_F(ExtractProgram, AFrameListOverEarlierBitmapsWarns) {
  for (int earlier : {0, 1, 5}) {
    const std::string dir = lumire_test::scratchDirectory("cli-bitmaps");
    const std::string base = dir + "/out";
    for (int i = 0; i < earlier; ++i) writeFile(base + "-" + std::to_string(i) + ".bmp", "earlier");
    const ProgramResult r = runProgram({kExtract, "-q", "-f", "framelist", "-o", base, boxes_}, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::size_t warning = r.err.find("lumire-extract: warning: " + base + "-0.bmp");
    if (earlier == 0) {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_NE(warning, std::string::npos) << earlier << ": " << r.err;
    const std::string shown = earlier == 1 ? base + "-0.bmp: 1 bitmap of an earlier run"
                                           : base + "-0.bmp .. " + base + "-4.bmp: 5 bitmaps of an earlier run";
    EXPECT_NE(r.err.find(shown), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not its own"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(base + "-4.bmp"), earlier == 5 ? "earlier" : "") << "an earlier bitmap stays as it was";
  }
}

// A range that holds a frame, whatever units its ends use, is run.
TEST_F(ExtractProgram, ARangeOfMixedUnitsHoldingOneFrameIsRun) {
  for (const std::vector<std::string>& range :
       {std::vector<std::string>{"--start", "00:00:02.000", "--end", "51"},
        std::vector<std::string>{"--start", "50", "--end", "00:00:02.001"}}) {
    std::vector<std::string> args = {"-q", "-o", base_};
    args.insert(args.end(), range.begin(), range.end());
    args.push_back(boxes_);
    const ProgramResult r = extract(args);
    EXPECT_EQ(r.status, 0) << range[1] << ": " << r.err;
    EXPECT_NE(r.err.find(", 1 frames"), std::string::npos) << range[1] << ": " << r.err;
  }
}

// An input whose name, spelling or inode is one of its own outputs is
// refused before anything is written: the input stays whole and no output
// file is made. Each case names the input as made in the directory, the
// arguments and the output the message names.
TEST_F(ExtractProgram, AnInputThatIsOneOfItsOutputsIsRefusedAndStaysWhole) {
  struct Case {
    const char* input;               // a copy of the boxes video, in the directory
    const char* otherName;           // "" or a second name: "@" + a hard link, else a symbolic link
    std::vector<std::string> args;   // "@DIR" replaced
    const char* output;              // in the message, "@DIR" replaced
    const char* inputShown;          // in the message
  };
  const Case cases[] = {
      {"v.sub", "", {"--level", "700", "@DIR/v.sub"}, "@DIR/v.sub", "@DIR/v.sub"},
      {"film.idx", "", {"@DIR/film.idx"}, "@DIR/film.idx", "@DIR/film.idx"},
      {"film.sif", "", {"-f", "framelist", "@DIR/film.sif"}, "@DIR/film.sif", "@DIR/film.sif"},
      {"film.srt", "", {"@DIR/film.srt"}, "@DIR/film.srt", "@DIR/film.srt"},
      {"film-0.bmp", "", {"-o", "@DIR/film", "@DIR/film-0.bmp"}, "@DIR/film-0.bmp", "@DIR/film-0.bmp"},
      {"v.sub", "", {"-o", "@DIR/v", "@DIR/./v.sub"}, "@DIR/v.sub", "@DIR/./v.sub"},
      {"v.mkv", "@out.sub", {"-o", "@DIR/out", "@DIR/v.mkv"}, "@DIR/out.sub", "@DIR/v.mkv"},
      {"v.mkv", "out.idx", {"-o", "@DIR/out", "@DIR/v.mkv"}, "@DIR/out.idx", "@DIR/v.mkv"},
      {"v.mkv", "@out-12.bmp", {"-f", "framelist", "-o", "@DIR/out", "@DIR/v.mkv"}, "@DIR/out-12.bmp", "@DIR/v.mkv"},
      {"film.sub", "", {"-o", "@DIR/film.idx", "-"}, "@DIR/film.sub", "standard input"},
      {"film-keyed.png", "", {"--preview", "12", "-o", "@DIR/film", "@DIR/film-keyed.png"}, "@DIR/film-keyed.png",
       "@DIR/film-keyed.png"},
  };
  const std::string video = readFile(boxes_);
  ASSERT_FALSE(video.empty());
  for (const Case& c : cases) {
    const std::string dir = lumire_test::scratchDirectory("cli-over");
    const std::string input = dir + "/" + c.input;
    writeFile(input, video);
    std::string other = c.otherName;
    if (!other.empty()) {
      const bool hard = other[0] == '@';
      if (hard) other.erase(0, 1);
      other = dir + "/" + other;
      ASSERT_EQ(hard ? link(input.c_str(), other.c_str()) : symlink(input.c_str(), other.c_str()), 0) << other;
    }
    std::vector<std::string> args = {kExtract};
    for (const std::string& a : c.args) args.push_back(substitute(a, dir, boxes_));
    const ProgramResult r = runProgram(args, dir, input);
    EXPECT_EQ(r.status, 2) << c.input << ": " << r.err;
    const std::string expected = "lumire-extract: the output " + substitute(c.output, dir, boxes_) + " is the input " +
                                 substitute(c.inputShown, dir, boxes_) + " (the same file)";
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << c.input << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.input << ": " << r.err;
    EXPECT_TRUE(readFile(input) == video) << c.input << " was written: " << fileSize(input) << " bytes";
    std::vector<std::string> made = {c.input};
    if (!other.empty()) made.push_back(other.substr(dir.size() + 1));
    std::sort(made.begin(), made.end());
    EXPECT_EQ(namesIn(dir), made) << c.input << ": an output was made";
  }
}


// Each failure is one clear line naming the file, a non-zero status, and
// the files of an earlier run in the output directory are left as they were.
TEST_F(ExtractProgram, FailuresBeforeTheRunNameTheFileAndLeaveEarlierFilesAlone) {
  writeFile(dir_ + "/junk.mkv", "this is not a video at all, only some text\n");
  const ProgramResult tone = runProgram(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.5", dir_ + "/tone.wav"}, dir_);
  ASSERT_EQ(tone.status, 0) << tone.err;
  ASSERT_EQ(mkdir((dir_ + "/taken.idx").c_str(), 0755), 0);

  const FailureCase cases[] = {
      {"missing input", {"-o", "@DIR/out", "@DIR/missing.mkv"}, 1, "@DIR/missing.mkv"},
      {"unreadable input", {"-o", "@DIR/out", "@DIR/junk.mkv"}, 1, "@DIR/junk.mkv"},
      {"no video stream", {"-o", "@DIR/out", "@DIR/tone.wav"}, 1, "@DIR/tone.wav: no video stream"},
      {"output directory missing", {"-o", "@DIR/nowhere/out", "@BOXES"}, 1, "@DIR/nowhere: output directory does not exist"},
      {"output directory not writable", {"-o", "/sys/out", "@BOXES"}, 1, "/sys: output directory is not writable"},
      {"output name is a directory", {"-o", "@DIR/taken", "@BOXES"}, 1, "@DIR/taken.idx: is a directory"},
      {"preview beyond the end", {"-o", "@DIR/out", "--preview", "500", "@BOXES"}, 1, "the video ends at frame 99"},
      {"empty range", {"-o", "@DIR/out", "--start", "50", "--end", "50", "@BOXES"}, 2, "--end frame 50 is not after"},
      {"range ending at frame 0", {"-o", "@DIR/out", "--end", "0", "@BOXES"}, 2, "--end frame 0 is not after the first"},
      {"range ending at time 0", {"-o", "@DIR/out", "--end", "0.000", "@BOXES"}, 2, "--end 00:00:00.000 is not after"},
      // 25 fps: frame 50 is at 2 s, so the range from 2 s to frame 50 is empty.
      {"range from a time to a frame", {"-o", "@DIR/out", "--start", "00:00:02.000", "--end", "50", "@BOXES"}, 2,
       "--end frame 50 is not after --start 00:00:02.000 (frame 49, the last before it, is at 00:00:01.960 at 25 fps)"},
      {"range from a frame to a time", {"-o", "@DIR/out", "--start", "60", "--end", "00:00:02.400", "@BOXES"}, 2,
       "--end 00:00:02.400 is not after --start frame 60"},
      {"standard input without -o", {"-"}, 2, "reading standard input: give the output base with -o"},
      {"standard input into a directory", {"-o", "@DIR/", "-"}, 2, "standard input has no name"},
      {"output folder that cannot be made", {"-o", "/proc/nowhere/", "@BOXES"}, 1,
       "/proc/nowhere: cannot make the output folder: its file system takes no new files there (No such file or "
       "directory)"},
      {"no input", {"-o", "@DIR/out"}, 2, "no input file"},
      {"bad number", {"--noise", "ten", "@BOXES"}, 2, "'ten' for --noise"},
      {"bad key", {"--key", "255,255", "@BOXES"}, 2, "--key"},
      {"bad format", {"-f", "txt", "@BOXES"}, 2, "'txt' for --format"},
  };
  const std::string earlier = "earlier results\r\n";
  for (const FailureCase& c : cases) {
    writeFile(base_ + ".idx", earlier);
    writeFile(base_ + ".sub", earlier);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(substitute(a, dir_, boxes_));
    const ProgramResult r = extract(args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(substitute(c.message, dir_, boxes_)), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("lumire-extract: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_EQ(readFile(base_ + ".idx"), earlier) << c.name;
    EXPECT_EQ(readFile(base_ + ".sub"), earlier) << c.name;
  }
  EXPECT_FALSE(fileExists(dir_ + "/nowhere"));
}

// A full disk, made with a file-size limit on the program: the filter does
// not examine its writes, the checks after the end callback do, and name the
// file. The files written before the disk filled up stay whole.
TEST_F(ExtractProgram, AFailedWriteIsReportedByNameAndTheOtherFilesStayWhole) {
  struct Case {
    std::vector<std::string> options;
    rlim_t limit;
    const char* failedSuffix;
    const char* wholeSuffix;
  };
  // The index header of this size is 1797 bytes and each line 45, a unit of
  // these boxes one 2048-byte pack,
  // a bitmap 18486 bytes.
  const Case cases[] = {
      {{}, 3000, ".sub", ".idx"},
      {{}, 1850, ".idx", ""},
      {{"-f", "framelist"}, 10000, "-0.bmp", ".sif"},
  };
  signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of ending the program
  for (const Case& c : cases) {
    const std::string dir = lumire_test::scratchDirectory("cli-full");
    const std::string base = dir + "/out";
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "-o", base};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(boxes_);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limited = old;
    limited.rlim_cur = c.limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    Program program(args, dir);
    setrlimit(RLIMIT_FSIZE, &old);
    const ProgramResult r = program.wait();
    EXPECT_EQ(r.status, 1) << c.failedSuffix << ": " << r.err;
    EXPECT_NE(r.err.find("lumire-extract: " + base + c.failedSuffix + ":"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the write failed"), std::string::npos) << r.err;
    const std::string whole = std::string(c.wholeSuffix);
    if (whole == ".idx") EXPECT_EQ(timestampLines(readFile(base + whole)).size(), 2u);
    if (whole == ".sif") EXPECT_EQ(crlfLines(readFile(base + whole)).size(), 2u);
  }
}

// A device in place of an output file holds nothing that can be checked.
TEST_F(ExtractProgram, AnOutputThatIsNoRegularFileIsReported) {
  ASSERT_EQ(symlink("/dev/full", (base_ + ".sub").c_str()), 0);
  const ProgramResult r = extract({"-q", "-o", base_, boxes_});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("lumire-extract: " + base_ + ".sub:"), std::string::npos) << r.err;
  EXPECT_EQ(timestampLines(readFile(base_ + ".idx")).size(), 2u);
}

// A frame whose data is damaged is skipped with a warning that names it; the
// frames after it keep their numbers in the stream.
TEST_F(ExtractProgram, ADamagedFrameIsSkippedAndTheNumberingStaysThatOfTheStream) {
  const ProgramResult packets = runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                            "packet=pos,size", "-of", "csv=p=0:nk=0", boxes_},
                                           dir_);
  ASSERT_EQ(packets.status, 0) << packets.err;
  // Packet 45 is the frame where the second box appears.
  std::istringstream lines(packets.out);
  std::string line;
  long pos = -1, size = -1;
  for (int i = 0; i <= 45 && std::getline(lines, line); ++i) {
    if (i < 45) continue;
    std::sscanf(line.c_str(), "size=%ld,pos=%ld", &size, &pos);
    if (pos < 0) std::sscanf(line.c_str(), "pos=%ld,size=%ld", &pos, &size);
  }
  ASSERT_GT(size, 100) << packets.out;
  std::string video = readFile(boxes_);
  for (long i = 70; i < 90; ++i) video[static_cast<std::size_t>(pos + i)] = 0x13;
  const std::string damaged = dir_ + "/damaged.mkv";
  writeFile(damaged, video);

  const ProgramResult r = extract({"-f", "framelist", "-o", base_, damaged});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + damaged + ": frame 45 could not be decoded and is skipped"), std::string::npos)
      << r.err;
  // The box is first seen in frame 46; it still ends with frame 69.
  EXPECT_EQ(frameSpans(readFile(base_ + ".sif")), (std::vector<std::string>{"{10}{29}", "{46}{69}"}));
}

// A stop signal lets the current frame finish, runs the end callback and
// leaves files that hold every subtitle found so far, whole. The video comes
// through a pipe that the test stops feeding halfway, so the run is surely
// in the middle when the signal arrives.
TEST_F(ExtractProgram, StopSignalsEndTheRunWithConsistentFiles) {
  const std::string longClip = shared_ + "/long.mkv";
  if (!fileExists(longClip)) {
    const ProgramResult made = lumire_test::makeBlinkingClip(longClip, 120, shared_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  const std::string video = readFile(longClip);
  signal(SIGPIPE, SIG_IGN);
  const std::pair<int, int> signalsAndStatuses[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto& s : signalsAndStatuses) {
    const std::string fifo = dir_ + "/pipe-" + std::to_string(s.first) + ".mkv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string base = dir_ + "/stopped-" + std::to_string(s.first);
    Program program({kExtract, "--detector", "filter", "-o", base, fifo}, dir_);
    const int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Half of the video, then silence with the pipe still open.
    std::size_t sent = 0;
    while (sent < video.size() / 2) {
      const ssize_t n = write(fd, video.data() + sent, std::min<std::size_t>(65536, video.size() / 2 - sent));
      ASSERT_GT(n, 0);
      sent += static_cast<std::size_t>(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(program.running());
    program.signal(s.first);
    const ProgramResult r = program.wait();
    close(fd);
    EXPECT_EQ(r.status, s.second) << r.err;
    EXPECT_NE(r.err.find(s.first == SIGINT ? "interrupted, " : "terminated, "), std::string::npos) << r.err;
    int written = -1;
    const std::size_t at = r.err.find("subtitles written");
    ASSERT_NE(at, std::string::npos) << r.err;
    std::sscanf(r.err.c_str() + r.err.rfind(' ', at - 2) + 1, "%d", &written);
    EXPECT_GT(written, 10) << r.err;
    EXPECT_LT(written, 150) << "stopped halfway: " << r.err;
    const std::vector<std::string> stamps = timestampLines(readFile(base + ".idx"));
    EXPECT_EQ(static_cast<int>(stamps.size()), written);
    const long long subSize = fileSize(base + ".sub");
    EXPECT_EQ(subSize % 2048, 0);
    EXPECT_GE(subSize, 2048LL * written);
    unsigned lastPos = 0;
    ASSERT_EQ(std::sscanf(stamps.back().c_str(), "timestamp: %*u:%*u:%*u:%*u, filepos: %x", &lastPos), 1);
    EXPECT_LT(static_cast<long long>(lastPos), subSize);
  }
}

// Decodes a PNG to packed RGB with ffmpeg.
std::string pngPixels(const std::string& png, const std::string& dir) {
  const std::string raw = png + ".rgb";
  const ProgramResult r =
      runProgram({"ffmpeg", "-v", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgb24", raw}, dir);
  return r.status == 0 ? readFile(raw) : std::string();
}

TEST_F(ExtractProgram, PreviewWritesTheKeyedAndTheClassifiedPictureUpright) {
  const ProgramResult r = extract({"--preview", "15", "--level", "600", "-o", base_, boxes_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fileExists(base_ + ".idx")) << "a preview writes no subtitles";
  const std::string keyed = pngPixels(base_ + "-keyed.png", dir_);
  const std::string classified = pngPixels(base_ + "-classified.png", dir_);
  ASSERT_EQ(keyed.size(), 96u * 64u * 3u);
  ASSERT_EQ(classified.size(), keyed.size());
  const auto at = [](const std::string& rgb, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * 96 + x) * 3;
    return (static_cast<unsigned>(static_cast<unsigned char>(rgb[i])) << 16) |
           (static_cast<unsigned>(static_cast<unsigned char>(rgb[i + 1])) << 8) |
           static_cast<unsigned>(static_cast<unsigned char>(rgb[i + 2]));
  };
  // The first box fills x 10..69, y 40..51 counted from the top.
  EXPECT_EQ(at(keyed, 30, 45), 0xFFFFFFu);
  EXPECT_EQ(at(keyed, 30, 20), 0x000000u);
  EXPECT_EQ(at(keyed, 80, 45), 0x000000u);
  // Classified: the lettering in the font class colour, not the keyed white
  // or black, with white crop lines through the columns and rows next to it.
  EXPECT_NE(at(classified, 30, 45), at(classified, 30, 20));
  EXPECT_EQ(at(classified, 9, 20), 0xFFFFFFu);   // column left of the box
  EXPECT_EQ(at(classified, 70, 20), 0xFFFFFFu);  // column right of it
  EXPECT_EQ(at(classified, 80, 39), 0xFFFFFFu);  // row above it
  EXPECT_EQ(at(classified, 80, 52), 0xFFFFFFu);  // row below it
  EXPECT_NE(at(classified, 80, 20), 0xFFFFFFu);
}

TEST_F(ExtractProgram, PrintConfigReadsBackThroughConfig) {
  const ProgramResult first =
      extract({"--level", "700", "--noise", "4", "-f", "framelist", "--no-crop", "-o", "C:\\subs\\film", "--print-config"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "--config 'Config(700, 4, 2, 1, 0, 127, 63, 1, 0, \"C:\\\\subs\\\\film\")'\n");
  const std::string fragment = first.out.substr(0, first.out.size() - 1);
  const ProgramResult second = extract({"--config", fragment, "--print-config"});
  EXPECT_EQ(second.out, first.out);
  const ProgramResult overridden = extract({"--config", fragment, "--min-frames", "5", "--print-config"});
  EXPECT_EQ(overridden.out, "--config 'Config(700, 4, 5, 1, 0, 127, 63, 1, 0, \"C:\\\\subs\\\\film\")'\n");
  // The host's line alone is taken too.
  const ProgramResult line = extract({"--config", "Config(700, 4, 2, 1, 0, 127, 63, 1, 0, \"b\")", "--print-config"});
  EXPECT_EQ(line.out, "--config 'Config(700, 4, 2, 1, 0, 127, 63, 1, 0, \"b\")'\n");
  // Without -o the base path follows the input.
  EXPECT_EQ(extract({"--print-config", "dir/film.mkv"}).out,
            "--config 'Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"dir/film\")'\n");
}

// The shell's two ways of using what --print-config prints, as the help and
// the README show them: one argument of --config, and eval. Each gives back
// what was printed, the key colour and quotes in the output base included.
TEST_F(ExtractProgram, PrintConfigRoundTripsThroughTheShell) {
  const char* asOneArgument = "\"$0\" --config \"$(\"$0\" --print-config \"$@\")\" --print-config";
  const char* throughEval = "eval \"\\\"\\$0\\\" $(\"$0\" --print-config \"$@\") --print-config\"";
  const std::vector<std::vector<std::string>> cases = {
      {"--key", "255,255,0"},
      {"--key", "255,255,0", "--level", "700", "--font", "0", "-f", "framelist", "--no-emphasis"},
      {"--key", "0,128,255", "-o", "it's \"$HOME\" `x` \\ * ;"},
      {},
  };
  // Both detections: the filter's settings travel in a host script line,
  // the default mode's as options.
  for (const std::vector<std::string>& detector :
       std::vector<std::vector<std::string>>{{"--detector", "filter"}, {}})
  for (const auto& given : cases) {
    std::vector<std::string> options = detector;
    options.insert(options.end(), given.begin(), given.end());
    std::vector<std::string> print = {kExtract};
    print.insert(print.end(), options.begin(), options.end());
    print.push_back("--print-config");
    const ProgramResult printed = runProgram(print, dir_);
    ASSERT_EQ(printed.status, 0) << printed.err;
    for (const char* script : {asOneArgument, throughEval}) {
      std::vector<std::string> shell = {"sh", "-c", script, kExtract};
      shell.insert(shell.end(), options.begin(), options.end());
      const ProgramResult again = runProgram(shell, dir_);
      EXPECT_EQ(again.status, 0) << script << ": " << again.err;
      EXPECT_EQ(again.out, printed.out) << script;
    }
  }
  EXPECT_NE(extract({"--detector", "filter", "--key", "255,255,0", "--print-config"}).out.find(" --key 255,255,0\n"),
            std::string::npos);
}

// A setting outside its dialog range is a bad command line: exit 2 with the
// range, before any output file exists.
TEST_F(ExtractProgram, ValuesOutsideTheRangesStopBeforeAnyFileIsWritten) {
  const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--level", "9999"}, "'9999' for --level: outside its range 0-765"},
      {{"--noise", "-1"}, "'-1' for --noise: outside its range 0-100"},
      {{"--min-frames", "-1"}, "'-1' for --min-frames: outside its range 0-15"},
      {{"--font", "999"}, "'999' for --font: outside its range 0-255"},
      {{"--antialias", "256"}, "'256' for --antialias: outside its range 0-255"},
      {{"--key", "300,-20,0"}, "'300,-20,0' for --key: R 300 lies outside its range 0-255"},
      {{"-f", "framelist", "--key", "0,0,-1"}, "B -1 lies outside its range 0-255"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-o", base_, boxes_});
    const ProgramResult r = extract(args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    for (const char* extension : {".idx", ".sub", ".sif", "-0.bmp"})
      EXPECT_FALSE(fileExists(base_ + extension)) << c.message << " " << extension;
  }
}

// Warnings before the run: a key colour whose lettering the thresholds
// cannot classify (only where subpictures are classified), and a host line's
// values outside the ranges. The run goes on and writes its files.
TEST_F(ExtractProgram, SettingsThatCannotWorkAreWarnedBeforeTheRun) {
  const std::string wild = "Config(9999, 10, 2, 1, 1, 127, 63, 1, 1, \"\")";
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> warnings;
  } cases[] = {
      {{}, {}},
      {{"--key", "255,255,0"},
       {"--key 255,255,0: its blue 0 is below --font 127, so lettering of that colour is never font"}},
      {{"--key", "255,255,100"}, {"its blue 100 is below --font 127", "--font 100 lets it through"}},
      {{"--key", "255,255,100", "--font", "100"}, {}},
      {{"--key", "255,255,0", "-f", "framelist"}, {}},
      {{"--config", wild}, {"--config: level 9999 lies outside its range 0-765; the filter takes it as it is"}},
  };
  for (const auto& c : cases) {
    for (const char* extension : {".idx", ".sub", ".sif", "-0.bmp", "-1.bmp"}) std::remove((base_ + extension).c_str());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-q", "-o", base_, boxes_});
    const ProgramResult r = extract(args);
    const std::string shown = c.options.empty() ? "defaults" : c.options[0] + " " + c.options[1];
    EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
    for (const std::string& part : c.warnings) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning:") != std::string::npos, !c.warnings.empty()) << shown << ": " << r.err;
    EXPECT_TRUE(fileExists(base_ + (c.options.size() > 2 && c.options[2] == "-f" ? ".sif" : ".idx"))) << shown;
  }
}

TEST_F(ExtractProgram, HelpAndVersionGoToStandardOutput) {
  const ProgramResult help = extract({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("Usage: lumire-extract [options] INPUT", 0), 0u);
  const ProgramResult version = extract({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("lumire-extract ", 0), 0u);
}

}  // namespace
