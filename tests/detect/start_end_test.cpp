/*
 * Checks what the start and end callbacks do to a run's files, counters and kept frames. Each test
 * builds a fixture with its own temporary directory and a small host, picks an output form and
 * path, then calls start and end in various orders and inspects the instance, the directory and
 * the process's descriptor count. Frames are not run here; tests that need content write straight
 * through the instance's open handles. File contents are read after end, when the buffered streams
 * have been closed.
 */
#include "detect/start_end.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "output/index_file.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;

// Open file descriptors of this process: a start callback that leaks or a
// callback that closes twice shows up here.
int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  // The -1 cannot pass for a count: tests that compare descriptors first assert that their
  // baseline is at least 0.
  if (dir == nullptr) return -1;
  while (const dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

// Builds the expected header with the project's own writer on an unnamed temporary file. The
// position after writing gives the length, and the count returned by fread trims the string if
// less comes back. A failed tmpfile is reported with EXPECT and an early return, because ASSERT
// cannot be used in a function that returns a value.
std::string indexHeader(int32_t width, int32_t height) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  writeIndexHeader(file, width, height);
  std::string out(static_cast<std::size_t>(std::ftell(file)), '\0');
  std::rewind(file);
  out.resize(std::fread(&out[0], 1, out.size(), file));
  std::fclose(file);
  return out;
}

enum class Form { VobSub, FrameList, Preview, FrameListWithPreviewFlag };

// Members are destroyed in reverse order, so the host goes before the directory its files lie in.
// The constructor stops short of start, which leaves a test free to change path, form or counters
// first.
struct RunFixture {
  TempDir dir;
  TestHost host{kWidth, kHeight};

  explicit RunFixture(Form form) {
    host.init();
    setForm(form);
    setPath(dir.file("film"));
  }
  ExtractorInstance& instance() { return host.instance(); }
  void setPath(const std::string& path) {
    // Strictly less, because strcpy also writes the terminating zero.
    ASSERT_LT(path.size(), sizeof instance().outputPath);
    std::strcpy(instance().outputPath, path.c_str());
  }
  void setForm(Form form) {
    // Preview sets both flags, while FrameListWithPreviewFlag sets only the second. That pair
    // shows that the preview flag suppresses files only together with VobSub output.
    instance().vobSubOutput = form == Form::VobSub || form == Form::Preview;
    instance().showPostProcessing = form == Form::Preview || form == Form::FrameListWithPreviewFlag;
  }
  // Run state a previous run could have left behind.
  void dirtyCounters() {
    // Every value is nonzero, so a counter that start forgets to clear fails expectCountersReset.
    instance().bitmapCount = 9;
    instance().startFrame = 120;
    instance().startTimeMs = 4800;
    instance().subFilePos = 4096;
    instance().storedCount = 3;
    instance().unstoredCount = 1;
  }
  void expectCountersReset() {
    EXPECT_EQ(instance().bitmapCount, 0);
    EXPECT_EQ(instance().startFrame, 0);
    EXPECT_EQ(instance().startTimeMs, 0);
    EXPECT_EQ(instance().subFilePos, 0);
    EXPECT_EQ(instance().storedCount, 0);
    EXPECT_EQ(instance().unstoredCount, 0);
  }
  void expectFramesReady() {
    // Fatal because the loop below reads through the pointer. A failure leaves this helper only,
    // and the calling test goes on.
    ASSERT_NE(instance().previousKeyed, nullptr);
    EXPECT_NE(instance().keyedWork, nullptr);
    EXPECT_EQ(instance().runWidth, kWidth);
    EXPECT_EQ(instance().runHeight, kHeight);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) ASSERT_EQ(instance().previousKeyed[i], 0u) << "word " << i;
  }
};

TEST(RunFiles, EachFormCreatesItsFilesAndNoOthers) {
  struct Case {
    const char* what;
    Form form;
    const char* listing;
    bool listOpen, subOpen;
  };
  const Case cases[] = {
      {"VobSub", Form::VobSub, "film.idx film.sub", true, true},
      {"frame list", Form::FrameList, "film.sif", true, false},
      {"frame list with the preview flag", Form::FrameListWithPreviewFlag, "film.sif", true, false},
      {"post-processing preview", Form::Preview, "", false, false},
  };
  for (const Case& c : cases) {
    RunFixture run(c.form);
    run.dirtyCounters();
    EXPECT_EQ(run.host.start(), 0) << c.what;
    run.expectCountersReset();
    run.expectFramesReady();
    // Handles are compared before end, which sets them to null.
    EXPECT_EQ(run.instance().listFile != nullptr, c.listOpen) << c.what;
    EXPECT_EQ(run.instance().subFile != nullptr, c.subOpen) << c.what;
    EXPECT_EQ(run.dir.listing(), c.listing) << c.what;
    EXPECT_EQ(run.host.end(), 0) << c.what;
  }
}

TEST(RunFiles, StartThenEndWithNoFrameLeavesOnlyTheHeader) {
  {
    RunFixture run(Form::VobSub);
    run.host.start();
    run.host.end();
    const std::string index = readFile(run.dir.file("film.idx"));
    EXPECT_EQ(index, indexHeader(kWidth, kHeight));
    // The comparison above uses the same writer on both sides, so this literal pins the size line
    // independently.
    EXPECT_NE(index.find("\r\nsize: 64x48\r\n\r\n"), std::string::npos);
    bool exists = false;
    EXPECT_EQ(readFile(run.dir.file("film.sub"), &exists), "");
    EXPECT_TRUE(exists);
  }
  {
    RunFixture run(Form::FrameList);
    run.host.start();
    run.host.end();
    bool exists = false;
    EXPECT_EQ(readFile(run.dir.file("film.sif"), &exists), "");
    EXPECT_TRUE(exists);
  }
}

TEST(RunFiles, EndReleasesEverythingAndASecondEndClosesNothing) {
  RunFixture run(Form::VobSub);
  const int before = openDescriptors();
  ASSERT_GE(before, 0);
  run.host.start();
  // One descriptor for the .idx and one for the .sub.
  EXPECT_EQ(openDescriptors(), before + 2);
  EXPECT_EQ(run.host.end(), 0);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(run.instance().listFile, nullptr);
  EXPECT_EQ(run.instance().subFile, nullptr);
  EXPECT_EQ(run.instance().previousKeyed, nullptr);
  EXPECT_EQ(run.instance().keyedWork, nullptr);
  EXPECT_EQ(run.instance().classified, nullptr);

  EXPECT_EQ(run.host.end(), 0);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(run.instance().listFile, nullptr);
  EXPECT_EQ(run.instance().previousKeyed, nullptr);

  // A start after an end finds null handles and opens the run afresh.
  EXPECT_EQ(run.host.start(), 0);
  EXPECT_EQ(openDescriptors(), before + 2);
  run.host.end();
  EXPECT_EQ(openDescriptors(), before);
}

TEST(RunFiles, StartWithoutEndClosesTheEarlierFilesFirst) {
  RunFixture run(Form::VobSub);
  const int before = openDescriptors();
  run.host.start();
  // Puts a line after the header of the first run. The header-only comparison below then holds
  // only if the second start empties the file.
  writeTimestampLine(run.instance().listFile, 1000, 0);
  run.host.start();
  // Two more than the baseline, not four: the first pair was closed by the second start.
  EXPECT_EQ(openDescriptors(), before + 2);
  run.host.end();
  EXPECT_EQ(readFile(run.dir.file("film.idx")), indexHeader(kWidth, kHeight));

  // Switching to the preview closes the run's files and opens none.
  run.host.start();
  // The form changes while the VobSub files are still open, so start has to close by the handles
  // it finds and not by the form now set.
  run.setForm(Form::Preview);
  run.host.start();
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(run.instance().listFile, nullptr);
  EXPECT_EQ(run.instance().subFile, nullptr);
  run.host.end();
  EXPECT_EQ(readFile(run.dir.file("film.idx")), indexHeader(kWidth, kHeight));
}

TEST(RunFiles, SecondRunOverTheSamePathReplacesTheFirstRunsFiles) {
  {
    RunFixture run(Form::VobSub);
    run.host.start();
    writeTimestampLine(run.instance().listFile, 4000, 0);
    // Bytes written directly to the handle stand for a stored subtitle. The size check after end
    // proves they reached the file, so the empty .sub later is the second run's doing.
    const std::string pack(2048, '\x5A');
    std::fwrite(pack.data(), 1, pack.size(), run.instance().subFile);
    run.host.end();
    ASSERT_EQ(readFile(run.dir.file("film.sub")).size(), 2048u);

    run.host.start();
    run.host.end();
    EXPECT_EQ(readFile(run.dir.file("film.idx")), indexHeader(kWidth, kHeight));
    EXPECT_EQ(readFile(run.dir.file("film.sub")), "");
  }
  {
    RunFixture run(Form::FrameList);
    run.host.start();
    std::fputs("{1}{5}old-0.bmp\r\n", run.instance().listFile);
    run.instance().bitmapCount = 1;
    run.host.end();
    run.host.start();
    EXPECT_EQ(run.instance().bitmapCount, 0);
    run.host.end();
    EXPECT_EQ(readFile(run.dir.file("film.sif")), "");
  }
}

TEST(RunFiles, PreviousKeyedIsBlackOnEveryRun) {
  RunFixture run(Form::FrameList);
  // Pass 0 ends normally, pass 1 skips the end, and pass 2 therefore starts over frames that are
  // still allocated and filled with 0xFF and 0xEE.
  for (int pass = 0; pass < 3; ++pass) {
    run.host.start();
    run.expectFramesReady();
    // What a run leaves in its frames must not reach the next run.
    std::memset(run.instance().previousKeyed, 0xFF, sizeof(Pixel32) * kWidth * kHeight);
    std::memset(run.instance().keyedWork, 0xEE, sizeof(Pixel32) * kWidth * kHeight);
    if (pass == 1) continue;  // a start without an end in between
    run.host.end();
  }
}

TEST(RunFiles, UnopenablePathLeavesHandlesNullAndTheRunReady) {
  struct Case {
    const char* what;
    Form form;
  };
  const Case cases[] = {{"VobSub", Form::VobSub}, {"frame list", Form::FrameList}};
  for (const Case& c : cases) {
    RunFixture run(c.form);
    // The directory "missing" is not created, so opening fails for either form.
    run.setPath(run.dir.file("missing/film"));
    run.dirtyCounters();
    EXPECT_EQ(run.host.start(), 0) << c.what;
    EXPECT_EQ(run.instance().listFile, nullptr) << c.what;
    EXPECT_EQ(run.instance().subFile, nullptr) << c.what;
    run.expectCountersReset();
    run.expectFramesReady();
    EXPECT_EQ(run.dir.listing(), "") << c.what;
    EXPECT_EQ(run.host.end(), 0) << c.what;
  }
}

TEST(RunFiles, FramesThatCannotBeAllocatedOpenNoFile) {
  RunFixture run(Form::VobSub);
  // A frame of 2^31 - 1 squared words is more than any address space holds:
  // the start callback is left without its frames, as when an allocation
  // fails, and opens nothing.
  HostFrame& source = run.host.source().frame();
  // The product is 2^62 - 2^32 + 1 words, or 2^64 - 2^34 + 4 bytes at four bytes a word. That
  // still fits an unsigned 64-bit size, so it does not wrap round to a small request.
  source.width = 2147483647;
  source.height = 2147483647;
  EXPECT_EQ(run.host.start(), 0);
  EXPECT_EQ(run.instance().previousKeyed, nullptr);
  EXPECT_EQ(run.instance().keyedWork, nullptr);
  EXPECT_EQ(run.instance().listFile, nullptr);
  EXPECT_EQ(run.instance().subFile, nullptr);
  EXPECT_EQ(run.dir.listing(), "");
  // The reference points into the host, so the real size is restored before end runs.
  source.width = kWidth;
  source.height = kHeight;
  run.host.end();
}

// A path field that uses all 1023 characters and has no zero byte: the
// names get the whole path and nothing is written outside them. A single
// file name component that long is refused by the platform, so no file
// comes of it; the record around the field is left as it was.
TEST(RunFiles, FullPathFieldWithoutZeroByteIsHandledAsAnUnopenableName) {
  RunFixture run(Form::VobSub);
  std::memset(run.instance().outputPath, 'a', sizeof run.instance().outputPath);
  EXPECT_EQ(run.host.start(), 0);
  EXPECT_EQ(run.instance().listFile, nullptr);
  EXPECT_EQ(run.instance().subFile, nullptr);
  for (std::size_t i = 0; i < sizeof run.instance().outputPath; ++i)
    ASSERT_EQ(run.instance().outputPath[i], 'a') << i;
  EXPECT_NE(run.instance().previousKeyed, nullptr);
  run.host.end();
}

// The longest path the field holds, in directories short enough for the
// platform: the files are made from all 1023 characters.
TEST(RunFiles, LongestPathCreatesItsFiles) {
  RunFixture run(Form::VobSub);
  std::string path = run.dir.path();
  // With a field of 1024 bytes, a directory of 201 characters is added while the path is shorter
  // than 813. The loop stops between 813 and 1013, which leaves 209 down to 9 characters for the
  // file name, short enough for the platform even with its suffix.
  while (path.size() + 1 + 200 + 1 < kOutputPathSize - 1 - 8) {
    path += "/" + std::string(200, 'd');
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
  }
  path += "/";
  path += std::string(kOutputPathSize - 1 - path.size(), 'f');
  ASSERT_EQ(path.size(), static_cast<std::size_t>(kOutputPathSize - 1));
  std::memcpy(run.instance().outputPath, path.data(), path.size());
  run.instance().outputPath[path.size()] = '\0';

  run.host.start();
  EXPECT_NE(run.instance().listFile, nullptr);
  EXPECT_NE(run.instance().subFile, nullptr);
  run.host.end();
  EXPECT_EQ(readFile(path + ".idx"), indexHeader(kWidth, kHeight));
  bool exists = false;
  readFile(path + ".sub", &exists);
  EXPECT_TRUE(exists);
}

TEST(RunFiles, EmptyPathNamesFilesInTheCurrentDirectory) {
  RunFixture run(Form::VobSub);
  run.instance().outputPath[0] = '\0';
  // The working directory belongs to the whole process, so it is saved here and restored before
  // the results are checked.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(run.dir.path().c_str()), 0);
  run.host.start();
  run.host.end();
  run.setForm(Form::FrameList);
  run.host.start();
  run.host.end();
  ASSERT_EQ(chdir(previous), 0);
  // Both forms ran in one directory, and the frame list run left the earlier .idx and .sub in
  // place.
  EXPECT_EQ(run.dir.listing(), ".idx .sif .sub");
  EXPECT_EQ(readFile(run.dir.file(".idx")), indexHeader(kWidth, kHeight));
}

}  // namespace
