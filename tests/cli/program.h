// Running lumire-extract, ffmpeg and the other tools from a test: a child
// process with its output in files, and a scratch directory per test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace lumire_test {

using ::readFile;
using ::fileExists;

inline void writeFile(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
}


inline long long fileSize(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The scratch directories of this test program: removed when it ends with
// every test passed, kept for a look when one failed.
inline std::vector<std::string>& scratchDirectories() {
  static std::vector<std::string> made;
  return made;
}

inline void removeScratchDirectories() {
  if (!::testing::UnitTest::GetInstance()->Passed()) return;
  std::error_code ignored;
  for (const std::string& dir : scratchDirectories()) std::filesystem::remove_all(dir, ignored);
}

// A fresh directory under the test's working directory (the build tree).
inline std::string scratchDirectory(const std::string& stem) {
  std::string pattern = "./" + stem + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    // An empty directory would put every file of the test at the root of
    // the file system (a full disk did that once): stop the program here.
    std::fprintf(stderr, "cannot make a scratch directory %s in the working directory: %s\n", pattern.c_str(),
                 std::strerror(errno));
    std::abort();
  }
  char resolved[4096];
  const std::string made = realpath(pattern.c_str(), resolved) != nullptr ? std::string(resolved) : pattern;
  if (scratchDirectories().empty()) std::atexit(removeScratchDirectories);
  scratchDirectories().push_back(made);
  return made;
}

struct ProgramResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

class Program {
 public:
  // Starts `argv` with stdin from `standardInput` (/dev/null unless given)
  // and stdout and stderr into files in `directory`.
  Program(const std::vector<std::string>& argv, const std::string& directory,
          const std::string& standardInput = "/dev/null") {
    static int serial = 0;
    const std::string stem = directory + "/.program-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    outName_ = stem + ".out";
    errName_ = stem + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, standardInput.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errName_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
    std::remove(outName_.c_str());
    std::remove(errName_.c_str());
  }

  pid_t pid() const { return pid_; }
  void signal(int number) {
    if (pid_ > 0) kill(pid_, number);
  }
  // Whether it is still running.
  bool running() {
    if (pid_ <= 0 || waited_) return false;
    int status;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      waited_ = true;
      status_ = decode(status);
      return false;
    }
    return true;
  }
  ProgramResult wait() {
    ProgramResult result;
    if (pid_ > 0 && !waited_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      waited_ = true;
      status_ = decode(status);
    }
    result.status = status_;
    result.out = readFile(outName_);
    result.err = readFile(errName_);
    return result;
  }

 private:
  static int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }
  pid_t pid_ = -1;
  bool waited_ = false;
  int status_ = -1;
  std::string outName_, errName_;
};

inline ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& directory,
                                const std::string& standardInput = "/dev/null") {
  Program program(argv, directory, standardInput);
  return program.wait();
}

// Lines of a text, split at CR LF (the filter's line end).
inline std::vector<std::string> crlfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

// The timestamp lines of an index file.
inline std::vector<std::string> timestampLines(const std::string& idx) {
  std::vector<std::string> lines;
  for (const std::string& line : crlfLines(idx))
    if (line.rfind("timestamp: ", 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace lumire_test
