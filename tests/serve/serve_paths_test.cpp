// The names a --serve page may use: only regular files under the served
// directory, by their resolved paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "process/cli_error.h"
#include "serve_paths.h"
#include "support/temp_dir.h"
#include "token.h"

namespace {

// Writes a one-byte file. The stream is a temporary, so it is closed at the end of the statement
// and the file is complete on disk before the caller goes on.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

TEST(ServeRoot, ResolvesOnlyRegularFilesInsideTheDirectory) {
  TempDir dir, outside;
  ::mkdir(dir.file("served").c_str(), 0777);
  ::mkdir(dir.file("served/inner").c_str(), 0777);
  touch(dir.file("served/film.mkv"));
  touch(dir.file("served/inner/ep1.mkv"));
  touch(outside.file("secret.mkv"));
  ASSERT_EQ(::symlink(outside.file("secret.mkv").c_str(), dir.file("served/link-out.mkv").c_str()), 0);
  ASSERT_EQ(::symlink((dir.file("served") + "/inner/ep1.mkv").c_str(), dir.file("served/link-in.mkv").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), dir.file("served/folder-out").c_str()), 0);
  // The root is given with a ".." in it on purpose: real() must be the resolved directory, or the
  // prefix check on the resolved paths below would not match.
  const ServeRoot root(dir.file("served/inner/.."));

  struct Case {
    std::string name;
    bool allowed;
    const char* why;  // part of the refusal's reason
  };
  // An inner ".." is refused even where it would lead back inside, as with "inner/../film.mkv".
  // The NUL case passes its length, 8 + 1 + 4 = 13; without it the string would end at the zero
  // byte and become the allowed "film.mkv".
  const Case cases[] = {
      {"film.mkv", true, ""},
      {"inner/ep1.mkv", true, ""},
      {"./inner//ep1.mkv", true, ""},
      {"link-in.mkv", true, ""},
      {"inner/../film.mkv", false, ".."},
      {"../served/film.mkv", false, ".."},
      {"..", false, ".."},
      {dir.file("served/film.mkv"), false, "absolute"},
      {"/etc/passwd", false, "absolute"},
      {"link-out.mkv", false, "outside"},
      {"folder-out/secret.mkv", false, "outside"},
      {"inner", false, "regular"},
      {"missing.mkv", false, "no such file"},
      {"", false, "no file"},
      {std::string("film.mkv\0.txt", 13), false, "NUL"},
  };
  for (const Case& c : cases) {
    std::string problem;
    const std::string path = root.resolve(c.name, problem);
    // An empty path is how resolve() refuses a name; the reason is then in problem.
    EXPECT_EQ(!path.empty(), c.allowed) << c.name << ": " << problem;
    if (c.allowed) {
      EXPECT_EQ(path.rfind(root.real() + "/", 0), 0u) << c.name << " -> " << path;
    } else {
      EXPECT_NE(problem.find(c.why), std::string::npos) << c.name << ": " << problem;
    }
  }
  // The list names what resolves inside, and not the link out.
  std::string listed;
  for (const std::string& name : root.files()) listed += name + " ";
  EXPECT_EQ(listed, "film.mkv inner/ep1.mkv link-in.mkv ");
}

TEST(ServeRoot, RefusesWhatIsNoDirectory) {
  TempDir dir;
  touch(dir.file("file"));
  for (const std::string& given : {dir.file("file"), dir.file("missing")}) {
    try {
      ServeRoot root(given);
      // Reached only if the constructor did not throw, which is itself the failure.
      ADD_FAILURE() << given;
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage);
      EXPECT_NE(std::string(error.what()).find(given), std::string::npos) << error.what();
    }
  }
}

TEST(ServeToken, IsRandomHexAndComparedWhole) {
  const std::string a = newServeToken(), b = newServeToken();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(sameToken(a, a));
  // The last case ends in "x", which is no hex digit, so it differs from the token whatever its
  // last digit is.
  const std::string cases[] = {b, a.substr(0, 31), a + "0", "", std::string(32, '0'), a.substr(0, 31) + "x"};
  for (const std::string& other : cases) EXPECT_FALSE(sameToken(other, a)) << other;
  // Two empty strings do not match, although they are equal.
  EXPECT_FALSE(sameToken("", ""));
}

}  // namespace
