// Where lumire-extract puts its outputs when the names are not plain new
// files: a symbolic link (its target is replaced, the link stays), a FIFO
// or a character device (written to directly), anything else (refused with
// exit status 2 before any work); names as long as a file system takes;
// an output folder given with a slash that is not there yet; and a range or
// a video that gives no frame, which makes no file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"

namespace {

using lumire_test::fileExists;
using lumire_test::ProgramResult;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::timestampLines;
using lumire_test::writeFile;

const std::string kExtract = LUMIRE_EXTRACT;

class OutputPlaces : public lumire_test::BoxesClipTest {};

bool isLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t typeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The names in a directory tree, hidden ones too, but the test's own logs.
std::vector<std::string> namesBelow(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().string().substr(dir.size() + 1);
    if (name.rfind(".program-", 0) != 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A FIFO that the test holds open at both ends, so that the program opens
// it for writing at once and the bytes wait in the pipe until the test
// reads them after the run; whatever the program does, nothing blocks.
class HeldFifo {
 public:
  explicit HeldFifo(const std::string& path) : path_(path) {
    if (mkfifo(path.c_str(), 0644) == 0) fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
  }
  ~HeldFifo() {
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return fd_ >= 0; }
  // What the pipe holds now.
  std::string drained() const {
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// A Unix socket bound at `path`, which no output may replace.
bool bindSocket(const std::string& path, int& fd) {
  fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.size() >= sizeof address.sun_path) return false;
  std::strcpy(address.sun_path, path.c_str());
  return bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Each output a run writes by a rename (the report, the VobSub index, a text
// file, the proofreading page and its folder), with what stands at its name
// before the run, and what must be true after it. The run reads the boxes
// with the filter's detection into DIR/out, with an SRT and the page; the
// report goes to DIR/report.json. "elsewhere" is a folder beside them.
TEST_F(OutputPlaces, AnOutputFollowsALinkWritesIntoAFifoOrADeviceAndRefusesAnythingElse) {
  struct Case {
    const char* name;
    const char* output;  // the name within DIR that is prepared
    enum What { linkToFile, linkToFolder, fifo, device, linkToDevice, socket, standardOutput } what;
    int status;
    const char* message;  // part of the output on stderr, empty for none
  };
  const Case cases[] = {
      {"report: a link to a file elsewhere", "report.json", Case::linkToFile, 0, ""},
      {"report: a FIFO", "report.json", Case::fifo, 0, ""},
      {"report: a character device", "report.json", Case::device, 0, ""},
      {"report: a link to /dev/null", "report.json", Case::linkToDevice, 0, ""},
      {"report: standard output", "-", Case::standardOutput, 0, ""},
      {"report: a socket", "report.json", Case::socket, 2, "report.json: is a socket"},
      {"index: a link to a file elsewhere", "out.idx", Case::linkToFile, 0, ""},
      {"index: a FIFO", "out.idx", Case::fifo, 0, ""},
      {"index: a socket", "out.idx", Case::socket, 2, "out.idx: is a socket"},
      {"text: a link to a file elsewhere", "out.srt", Case::linkToFile, 0, ""},
      {"text: a FIFO", "out.srt", Case::fifo, 0, ""},
      {"text: a socket", "out.srt", Case::socket, 2, "out.srt: is a socket"},
      {"page: a link to a file elsewhere", "out.html", Case::linkToFile, 0, ""},
      {"page's folder: a link to a folder elsewhere", "out-review", Case::linkToFolder, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = lumire_test::scratchDirectory("cli-places");
    const std::string elsewhere = dir + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    const std::string name = dir + "/" + c.output;
    const std::string target = elsewhere + "/" + c.output;
    std::unique_ptr<HeldFifo> fifo;
    int socketFd = -1;
    switch (c.what) {
      case Case::linkToFile:
        writeFile(target, "earlier");
        ASSERT_EQ(symlink(("elsewhere/" + std::string(c.output)).c_str(), name.c_str()), 0);
        break;
      case Case::linkToFolder:
        ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
        writeFile(target + "/0001.png", "earlier");
        ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
        break;
      case Case::fifo:
        fifo.reset(new HeldFifo(name));
        ASSERT_TRUE(fifo->ready());
        break;
      case Case::device:
        if (geteuid() != 0) continue;  // making a device node needs root; the link to /dev/null stands in
        ASSERT_EQ(mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
        break;
      case Case::linkToDevice:
        ASSERT_EQ(symlink("/dev/null", name.c_str()), 0);
        break;
      case Case::socket:
        ASSERT_TRUE(bindSocket(name, socketFd)) << std::strerror(errno);
        break;
      case Case::standardOutput:
        break;
    }
    const std::vector<std::string> before = namesBelow(dir);
    const std::string report = c.what == Case::standardOutput ? "-" : dir + "/report.json";
    const ProgramResult r = runProgram({kExtract, "--detector", "filter", "-q", "-f", "vobsub,srt", "--review",
                                        "--report", report, "-o", dir + "/out", boxes_},
                                       dir);
    if (socketFd >= 0) close(socketFd);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message[0] != '\0') EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(namesBelow(dir), before) << "refused before any work";
      EXPECT_EQ(typeOf(name), static_cast<mode_t>(S_IFSOCK));
      continue;
    }
    // What stood there is still there, of the same kind.
    switch (c.what) {
      case Case::linkToFile:
        EXPECT_TRUE(isLink(name));
        EXPECT_EQ(typeOf(target), static_cast<mode_t>(S_IFREG));
        EXPECT_NE(readFile(target), "earlier") << "the file the link names is replaced";
        break;
      case Case::linkToFolder:
        EXPECT_TRUE(isLink(name));
        EXPECT_EQ(typeOf(target), static_cast<mode_t>(S_IFDIR));
        EXPECT_NE(readFile(target + "/0001.png"), "earlier") << "the folder is the new one";
        break;
      case Case::fifo:
        EXPECT_EQ(typeOf(name), static_cast<mode_t>(S_IFIFO));
        break;
      case Case::device:
        EXPECT_EQ(typeOf(name), static_cast<mode_t>(S_IFCHR));
        break;
      case Case::linkToDevice:
        EXPECT_TRUE(isLink(name));
        break;
      default:
        break;
    }
    // The bytes went where the name leads.
    const std::string written = c.what == Case::fifo            ? fifo->drained()
                                : c.what == Case::linkToFile     ? readFile(target)
                                : c.what == Case::standardOutput ? r.out
                                                                 : std::string();
    const std::string suffix = std::filesystem::path(c.output).extension().string();
    if (suffix == ".json" || c.what == Case::standardOutput) {
      if (c.what != Case::device && c.what != Case::linkToDevice)
        EXPECT_NE(written.find("\"version\": 1"), std::string::npos) << written;
    } else if (suffix == ".idx") {
      EXPECT_EQ(timestampLines(written).size(), 2u) << written;
    } else if (suffix == ".html") {
      EXPECT_EQ(written.rfind("<!DOCTYPE html>", 0), 0u);
    } else if (suffix == ".srt") {
      EXPECT_NE(written, "earlier");
    }
    // No temporary file is left anywhere.
    for (const std::string& left : namesBelow(dir))
      EXPECT_EQ(left.find(".lumire-"), std::string::npos) << left;
  }
}

// A name as long as the file system takes (255 bytes) for the longest final
// name: the temporary names a run makes on the way fit too, in a single run
// and in a batch.
TEST_F(OutputPlaces, ANameAsLongAsTheFinalNamesAllowRuns) {
  struct Case {
    const char* name;
    std::size_t baseLength;  // of the input's name without ".mkv"
    std::vector<std::string> options;
    bool batch;  // the input in a folder given as the input, into -o DIR/
    std::vector<std::string> suffixes;
  };
  const Case cases[] = {
      {"214 characters", 214, {"-f", "vobsub,srt"}, false, {".idx", ".srt", ".sub"}},
      {"as long as .idx allows", 251, {"-f", "vobsub,srt"}, false, {".idx", ".srt", ".sub"}},
      {"as long as the page's folder allows",
       248,
       {"-f", "srt", "--review"},
       false,
       {"-review", "-review/0001-frame.png", "-review/0002-frame.png", ".html", ".srt"}},
      {"as long as a bitmap allows, in a batch", 249, {"-f", "framelist,vtt"}, true,
       {"-0.bmp", "-1.bmp", ".sif", ".vtt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = lumire_test::scratchDirectory("cli-long");
    const std::string name(c.baseLength, 'n');
    std::string input = dir + "/" + name + ".mkv", out = dir + "/out/";
    if (c.batch) {
      ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
      input = dir + "/in/" + name + ".mkv";
    }
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    ASSERT_EQ(symlink(boxes_.c_str(), input.c_str()), 0) << std::strerror(errno);
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.batch ? dir + "/in" : input);
    const ProgramResult r = runProgram(args, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected;
    for (const std::string& suffix : c.suffixes) expected.push_back(name + suffix);
    EXPECT_EQ(namesBelow(out.substr(0, out.size() - 1)), expected);
  }
}

// -o ending in a slash names a folder: one that is not there is made, with
// the folders above it, as mkdir -p makes them. Only when that fails is the
// run refused, with the reason: the system's, and where the system says
// "No such file or directory" of a folder that is there (/proc takes no new
// files), what that means.
TEST_F(OutputPlaces, AnOutputFolderGivenWithASlashIsMadeOrRefusedWithTheRealReason) {
  struct Case {
    const char* name;
    std::string output;  // "@DIR" is the scratch directory
    bool directoryInput;  // a folder of videos, else the clip alone
    int status;
    std::string made;     // the folder that holds the outputs, or the message
  };
  const Case cases[] = {
      {"a new folder", "@DIR/new/", false, 0, "@DIR/new"},
      {"new folders in new folders", "@DIR/a/b/c/", false, 0, "@DIR/a/b/c"},
      {"a new folder for a batch", "@DIR/batch/out/", true, 0, "@DIR/batch/out"},
      {"a file in the way", "@DIR/file/sub/", false, 1, "@DIR/file: cannot make the output folder: File exists"},
      {"a folder /proc cannot take", "/proc/nowhere/", false, 1,
       "/proc/nowhere: cannot make the output folder: its file system takes no new files there (No such file or "
       "directory)"},
      {"a folder in /proc for a batch", "/proc/", true, 1,
       "/proc: output directory is not writable: its file system takes no new files there (No such file or "
       "directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = lumire_test::scratchDirectory("cli-folder");
    const auto at = [&](std::string text) {
      for (std::size_t p; (p = text.find("@DIR")) != std::string::npos;) text.replace(p, 4, dir);
      return text;
    };
    writeFile(dir + "/file", "a file");
    ASSERT_EQ(mkdir((dir + "/in").c_str(), 0755), 0);
    ASSERT_EQ(symlink(boxes_.c_str(), (dir + "/in/boxes.mkv").c_str()), 0);
    const ProgramResult r = runProgram({kExtract, "--detector", "filter", "-q", "-o", at(c.output),
                                        c.directoryInput ? dir + "/in" : boxes_},
                                       dir);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(timestampLines(readFile(at(c.made) + "/boxes.idx")).size(), 2u) << r.err;
    } else {
      EXPECT_NE(r.err.find("lumire-extract: " + at(c.made) + "\n"), std::string::npos) << r.err;
    }
  }
}

// A range that begins beyond the end of the video, or a video of which no
// frame can be decoded, fails (exit status 1) and makes no file; files of
// an earlier run under the same names stay as they were. Both detections.
TEST_F(OutputPlaces, ARunThatDecodesNoFrameFailsAndMakesNoFile) {
  // The clip cut ten bytes into its first packet: the container's header
  // and no whole frame.
  const ProgramResult first = runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-read_intervals", "%+#1",
                                          "-show_entries", "packet=pos", "-of", "csv=p=0", boxes_},
                                         dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string video = readFile(boxes_).substr(0, std::stoul(first.out) + 10);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool cutVideo;
    const char* message;
  };
  const Case cases[] = {
      {"a frame beyond the end", {"--detector", "filter", "--start", "5000"}, false, "no frame in the range"},
      {"a time beyond the end", {"--detector", "filter", "--start", "00:10:00.000"}, false, "no frame in the range"},
      {"a frame beyond the end, strokes", {"-f", "vobsub,srt", "--start", "5000"}, false, "no frame in the range"},
      {"no frame decodes", {"--detector", "filter"}, true, "no frame could be decoded"},
      {"no frame decodes, strokes", {"-f", "vobsub,srt"}, true, "no frame could be decoded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = lumire_test::scratchDirectory("cli-none");
    std::string input = boxes_;
    if (c.cutVideo) {
      input = dir + "/cut.mkv";
      writeFile(input, video);
    }
    writeFile(dir + "/earlier.idx", "earlier");
    std::vector<std::string> args = {kExtract, "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (const char* base : {"/x", "/earlier"}) {
      std::vector<std::string> run = args;
      run.insert(run.end(), {"-o", dir + base, input});
      const ProgramResult r = runProgram(run, dir);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::vector<std::string> left = c.cutVideo ? std::vector<std::string>{"cut.mkv", "earlier.idx"}
                                                     : std::vector<std::string>{"earlier.idx"};
    EXPECT_EQ(namesBelow(dir), left);
    EXPECT_EQ(readFile(dir + "/earlier.idx"), "earlier");
  }
}

}  // namespace
