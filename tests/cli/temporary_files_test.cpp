// The hidden temporary files of lumire-extract: names that tell which
// process on which machine made them, and the removal of those whose maker
// has ended, as a run killed outright leaves them, while the files of a run
// that goes on, or of another machine, stay.
#include "outputs/temporary_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

void touch(const std::string& name) { std::ofstream(name, std::ios::binary) << "x"; }

// The name with one of its fields (1 pid, 2 start, 3 host) replaced.
std::string withField(const std::string& name, int field, const std::string& value) {
  std::vector<std::size_t> dashes;
  for (std::size_t at = name.find('-'); at != std::string::npos; at = name.find('-', at + 1)) dashes.push_back(at);
  const std::size_t from = dashes[static_cast<std::size_t>(field) - 1] + 1;
  return name.substr(0, from) + value + name.substr(dashes[static_cast<std::size_t>(field)]);
}

// A child process that makes a temporary file in `dir` and then either ends
// or waits until the pipe `release` is closed. Returns its pid; `name` gets
// the file's name.
pid_t childMaking(const std::string& dir, bool ends, const int release[2], std::string& name) {
  int made[2];
  if (pipe(made) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(release[1]);
    const std::string path = temporaryName(dir, ".idx");
    touch(path);
    const std::string own = path.substr(dir.size() + 1);
    if (write(made[1], own.data(), own.size()) < 0) _exit(1);
    close(made[1]);
    char c;
    if (!ends)
      while (read(release[0], &c, 1) > 0) {
      }
    _exit(0);
  }
  close(made[1]);
  char buffer[256];
  const ssize_t n = read(made[0], buffer, sizeof buffer);
  close(made[0]);
  name.assign(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  return pid;
}

TEST(TemporaryFiles, ANameIsHiddenShortAndTellsItsMaker) {
  const std::string a = temporaryName("out/sub", ".idx"), b = temporaryName("out/sub", ".idx");
  EXPECT_EQ(a.rfind("out/sub/.lumire-", 0), 0u) << a;
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(a.size() - 4), ".idx");
  EXPECT_LE(a.size() - 8 - 4, 40u) << "at most 40 characters before the suffix: " << a;
  EXPECT_EQ(temporaryName(".").rfind(".lumire-", 0), 0u);
  TemporaryOwner owner;
  ASSERT_TRUE(parseTemporaryName(a.substr(8), owner)) << a;
  EXPECT_EQ(owner.pid, static_cast<long>(getpid()));
  EXPECT_TRUE(ownerMayRun(owner));
  for (const char* other : {".lumire-notes", "ep1.idx", ".ep1.lumire-12-ab", ".lumire-12-ab-0123abcd",
                            ".lumire-12-ab-0123abcd-1x", ".lumire-12-AB-0123abcd-1.idx"})
    EXPECT_FALSE(parseTemporaryName(other, owner)) << other;
}

TEST(TemporaryFiles, OnlyTheFilesOfMakersThatEndedAreRemoved) {
  TempDir dir;
  int release[2];
  ASSERT_EQ(pipe(release), 0);
  std::string endedName, runningName;
  const pid_t ended = childMaking(dir.path(), true, release, endedName);
  ASSERT_GT(ended, 0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  const pid_t running = childMaking(dir.path(), false, release, runningName);
  ASSERT_GT(running, 0);
  close(release[0]);

  const std::string own = temporaryName(dir.path(), ".srt").substr(dir.path().size() + 1);
  struct Case {
    const char* name;
    std::string file;
    bool folder;  // a picture folder with one picture
    bool removed;
  };
  const Case cases[] = {
      {"this process's own", own, false, false},
      {"of a process that ended", endedName, false, true},
      {"of a process that runs", runningName, false, false},
      {"of a process with this id that started at another time", withField(own, 2, "zz"), false, true},
      {"of another machine", withField(endedName, 3, endedName.find("-00000000-") == std::string::npos ? "00000000"
                                                                                                     : "11111111"),
       false, false},
      {"a picture folder of a process that ended", endedName.substr(0, endedName.size() - 4) + "-review", true, true},
      {"a name of another form", ".lumire-notes", false, false},
  };
  for (const Case& c : cases) {
    if (c.file == endedName) continue;  // made by the child
    if (c.folder) {
      ASSERT_EQ(mkdir(dir.file(c.file).c_str(), 0755), 0) << c.file;
      touch(dir.file(c.file) + "/0001.png");
    } else {
      touch(dir.file(c.file));
    }
  }
  const std::vector<std::string> removed = removeStaleTemporaries(dir.path());
  for (const Case& c : cases) {
    struct stat st;
    EXPECT_EQ(lstat(dir.file(c.file).c_str(), &st) != 0, c.removed) << c.name << ": " << c.file;
    EXPECT_EQ(std::count(removed.begin(), removed.end(), c.file), c.removed ? 1 : 0) << c.name;
  }
  close(release[1]);
  waitpid(running, nullptr, 0);
  // Once its maker has ended, the running one's file goes too.
  EXPECT_EQ(removeStaleTemporaries(dir.path()), std::vector<std::string>{runningName});
}

}  // namespace
