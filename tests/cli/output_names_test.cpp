// The names of a run's files: the output base made of -o and the input, the
// bitmap names, the refusal of outputs that are an input under any name, and
// the refusal of a range without frames.
#include "outputs/output_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process/cli_error.h"
#include "args/frame_position.h"
#include "support/temp_dir.h"

namespace {

// An ASSERT in a helper returns from the helper only, so when the file cannot be opened the
// failure is recorded but the calling test carries on. ASSERT also needs a function that returns
// void, so this cannot return the path or the handle.
void touch(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fputs("video", f);
  std::fclose(f);
}

// The exit status and message of a CliError thrown by `call`, or -1 and "".
template <typename Call>
std::pair<int, std::string> failureOf(Call call) {
  // Only a CliError is turned into a result. An exception of another type leaves this function and
  // fails the test, so -1 means that the call returned normally, not merely that it raised
  // something else.
  try {
    call();
  } catch (const CliError& error) {
    return {error.exitStatus(), error.what()};
  }
  return {-1, std::string()};
}

TEST(OutputNames, DefaultOutputBaseDropsTheLastExtensionOnly) {
  // A dot counts only inside the last path component and not as its first character. That is why
  // "dir.d/film" keeps its directory's dot and ".hidden" stays whole, while "film.part1.mkv" loses
  // just ".mkv".
  const std::pair<const char*, const char*> cases[] = {
      {"film.mkv", "film"},         {"dir/film.part1.mkv", "dir/film.part1"},
      {"dir.d/film", "dir.d/film"}, {".hidden", ".hidden"},
      {"a/.hidden", "a/.hidden"},   {"/abs/x.mp4", "/abs/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultOutputBase(c.first), c.second) << c.first;
}

TEST(OutputNames, TheBaseOfOutputDropsAKnownSuffixAndPutsTheInputsNameInADirectory) {
  TempDir temp;
  // This directory must really exist: the case that uses it gives no trailing slash, so only the
  // file system can tell that the input's name belongs inside it.
  ASSERT_EQ(mkdir(temp.file("existing").c_str(), 0755), 0);
  const std::string d = temp.path();
  struct Case {
    std::string given, input, base;
  };
  // An empty output falls back to the input's own base, directory included. A known suffix is
  // matched without regard to case and dropped whole, so "film-scores.csv" gives "film" and not
  // "film-scores". For a directory, extra slashes collapse to one, yet "/" still gives "/clip".
  const Case cases[] = {
      {"", "dir/film.mkv", "dir/film"},
      {"film.idx", "v.mkv", "film"},
      {"out/film.SUB", "v.mkv", "out/film"},
      {"film.sif", "v.mkv", "film"},
      {"film.srt", "v.mkv", "film"},
      {"film-scores.csv", "v.mkv", "film"},
      {"film-keyed.png", "v.mkv", "film"},
      {"film.mkv", "v.mkv", "film.mkv"},        // no output suffix: a base as given
      {"film.idx.idx", "v.mkv", "film.idx"},    // one suffix only
      {".idx", "v.mkv", ".idx"},                // nothing would be left
      {"dir/.idx", "v.mkv", "dir/.idx"},
      {"outdir/", "in/clip.of.film.mkv", "outdir/clip.of.film"},
      {"outdir//", "clip.mkv", "outdir/clip"},
      {"/", "a/clip.mkv", "/clip"},
      {d + "/existing", "a/clip.mkv", d + "/existing/clip"},
      {"-", "clip.mkv", "-"},
      {"piped", "-", "piped"},
  };
  for (const Case& c : cases) EXPECT_EQ(outputBase(c.given, c.input), c.base) << c.given << " for " << c.input;
}

TEST(OutputNames, StandardInputNeedsAnOutputBaseWithAName) {
  TempDir temp;
  // Three ways to leave the outputs without a name of their own: no output at all, a trailing
  // slash, and an existing directory. Each would take the name from the input, and "-" has none to
  // give.
  for (const std::string given : {std::string(), std::string("outdir/"), temp.path()}) {
    const auto failure = failureOf([&] { outputBase(given, "-"); });
    EXPECT_EQ(failure.first, kExitUsage) << given;
    EXPECT_NE(failure.second.find("-o"), std::string::npos) << failure.second;
    EXPECT_NE(failure.second.find("standard input"), std::string::npos) << failure.second;
  }
  // "pipe:0" is FFmpeg's name for standard input. Only the bare "-" is translated, so a file that
  // is really called "-" can still be reached as "./-".
  EXPECT_EQ(decoderInput("-"), "pipe:0");
  EXPECT_EQ(decoderInput("./-"), "./-");
}

TEST(OutputNames, BitmapNumbersAreReadAsTheFilterWritesThem) {
  struct Case {
    const char* name;
    bool matches;
    int32_t number;
  };
  // A number matches only in its plain decimal form and within int32_t: 2147483647 is the largest
  // accepted and 2147483648 is refused. Leading zeros, signs, an upper-case extension and trailing
  // text do not match either.
  const Case cases[] = {
      {"film-0.bmp", true, 0},          {"film-12.bmp", true, 12},   {"film-2147483647.bmp", true, 2147483647},
      {"film-2147483648.bmp", false, 0}, {"film-007.bmp", false, 0}, {"film--1.bmp", false, 0},
      {"film-.bmp", false, 0},          {"film-1.BMP", false, 0},   {"film-1a.bmp", false, 0},
      {"films-1.bmp", false, 0},        {"film-1.bmp.x", false, 0}, {"film.bmp", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 exposes a match that never stores its number; a start of 0 would let
    // "film-0.bmp" pass by accident.
    int32_t number = -1;
    EXPECT_EQ(bitmapNumber(c.name, "film", number), c.matches) << c.name;
    if (c.matches) EXPECT_EQ(number, c.number) << c.name;
  }
}

TEST(OutputNames, ExistingBitmapsAreListedInOrder) {
  TempDir temp;
  for (const char* name : {"out-10.bmp", "out-2.bmp", "out-0.bmp", "out-01.bmp", "other-3.bmp", "out.sif"})
    touch(temp.file(name));
  // The order is numeric: sorted as text, "out-10.bmp" would come before "out-2.bmp". "out-01.bmp"
  // is left out because of its leading zero.
  EXPECT_EQ(existingBitmaps(temp.file("out")), (std::vector<int32_t>{0, 2, 10}));
  EXPECT_TRUE(existingBitmaps(temp.file("none")).empty());
  // A directory that does not exist counts as one without bitmaps, not as an error.
  EXPECT_TRUE(existingBitmaps(temp.file("missing/out")).empty());
}

// Each case makes the input, then names the outputs' base; the run is
// refused exactly when one output is the input.
TEST(OutputNames, AnOutputThatIsAnInputUnderAnyNameIsRefused) {
  struct Case {
    const char* name;
    const char* input;       // made in the directory
    const char* otherName;   // "" or a second name made for the input
    bool hardLink;           // the second name is a hard link, else a symbolic one
    const char* runInput;    // the input as given, relative to the directory
    const char* base;        // the output base, relative to the directory
    const char* overwritten; // the output named in the message, "" when none
  };
  // Comparing path text is not enough here, since a link or a detour through "sub/.." reaches the
  // same file under other words. "film-4711.bmp" must be found although no lower number exists. In
  // the last case the output would have the input's very path, but there is no such file to
  // overwrite, so the run passes.
  const Case cases[] = {
      {"the VobSub file", "v.sub", "", false, "v.sub", "v", "v.sub"},
      {"the index", "film.idx", "", false, "film.idx", "film", "film.idx"},
      {"the frame list", "film.sif", "", false, "film.sif", "film", "film.sif"},
      {"a text subtitle", "film.srt", "", false, "film.srt", "film", "film.srt"},
      {"the plot", "film.svg", "", false, "film.svg", "film", "film.svg"},
      {"a preview picture", "film-keyed.png", "", false, "film-keyed.png", "film", "film-keyed.png"},
      {"a bitmap", "film-0.bmp", "", false, "film-0.bmp", "film", "film-0.bmp"},
      {"a far bitmap", "film-4711.bmp", "", false, "film-4711.bmp", "film", "film-4711.bmp"},
      {"another spelling", "v.sub", "", false, "./v.sub", "sub/../v", "sub/../v.sub"},
      {"a symbolic link as output", "v.mkv", "out.idx", false, "v.mkv", "out", "out.idx"},
      {"a symbolic link as input", "out.sub", "link.mkv", false, "link.mkv", "out", "out.sub"},
      {"a hard link", "v.mkv", "out.sif", true, "v.mkv", "out", "out.sif"},
      {"a hard-linked bitmap", "v.mkv", "out-3.bmp", true, "v.mkv", "out", "out-3.bmp"},
      {"a different file", "v.mkv", "", false, "v.mkv", "v", ""},
      {"a bitmap with a leading zero", "film-01.bmp", "", false, "film-01.bmp", "film", ""},
      {"a missing input", "v.mkv", "", false, "missing.sub", "missing", ""},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps the files and links of one case from colliding with
    // the next.
    TempDir temp;
    // The spelling "sub/../v" resolves only if "sub" is there.
    ASSERT_EQ(mkdir(temp.file("sub").c_str(), 0755), 0);
    touch(temp.file(c.input));
    if (c.otherName[0] != '\0') {
      const int made = c.hardLink ? link(temp.file(c.input).c_str(), temp.file(c.otherName).c_str())
                                  : symlink(temp.file(c.input).c_str(), temp.file(c.otherName).c_str());
      ASSERT_EQ(made, 0) << c.name;
    }
    const std::string input = temp.file(c.runInput);
    const auto failure = failureOf([&] { refuseOutputsOverInputs({{input, temp.file(c.base)}}); });
    if (c.overwritten[0] == '\0') {
      EXPECT_EQ(failure.first, -1) << c.name << ": " << failure.second;
      continue;
    }
    EXPECT_EQ(failure.first, kExitUsage) << c.name;
    // The message must show both paths as they were spelled for the run, such as "sub/../v.sub"
    // and "./v.sub", not in a resolved form.
    EXPECT_NE(failure.second.find("output " + temp.file(c.overwritten)), std::string::npos)
        << c.name << ": " << failure.second;
    EXPECT_NE(failure.second.find("input " + input), std::string::npos) << c.name << ": " << failure.second;
  }
}

TEST(OutputNames, EveryOutputOfEveryInputOfABatchIsChecked) {
  TempDir temp;
  for (const char* name : {"a.mkv", "b.mkv", "c.mkv"}) touch(temp.file(name));
  const auto runOf = [&](const char* input, const char* base) { return RunFiles{temp.file(input), temp.file(base)}; };
  // Without the link the same two runs pass, which ties the refusal below to the link alone.
  EXPECT_EQ(failureOf([&] { refuseOutputsOverInputs({runOf("a.mkv", "a"), runOf("b.mkv", "b")}); }).first, -1);

  // The second run's frame list is the first run's input.
  ASSERT_EQ(link(temp.file("a.mkv").c_str(), temp.file("b.sif").c_str()), 0);
  // Run b's output hits run a's input, so checking each run against its own input would miss it.
  const auto failure =
      failureOf([&] { refuseOutputsOverInputs({runOf("a.mkv", "a"), runOf("b.mkv", "b"), runOf("c.mkv", "c")}); });
  EXPECT_EQ(failure.first, kExitUsage);
  EXPECT_NE(failure.second.find("output " + temp.file("b.sif") + " is the input " + temp.file("a.mkv")),
            std::string::npos)
      << failure.second;
}

// A range of no frame is refused in either units; a frame and a time only
// once the frame duration is known.
TEST(OutputNames, ARangeWithoutFramesIsABadCommandLine) {
  // The second flag selects the unit: false reads the frame number, true reads the milliseconds.
  const auto frame = [](int64_t n) { return FramePosition{true, false, n, 0}; };
  const auto time = [](int64_t ms) { return FramePosition{true, true, 0, ms}; };
  const FramePosition none;
  struct Case {
    FramePosition start, end;
    // Zero stands for a duration that is not known yet.
    int64_t microsecondsPerFrame;
    bool refused;
  };
  // The end is exclusive and a missing start counts as the beginning, so 50 to 51 holds one frame
  // and 50 to 50 none. With mixed units a frame belongs to the range if its time is at or after
  // the start and before the end. At 40000 microseconds, frame 250 is at 250 * 40000 = 10000000,
  // or 10 s: an end of 10000 ms shuts it out and 10001 ms lets it in.
  const Case cases[] = {
      {none, frame(0), 0, true},
      {none, time(0), 0, true},
      {none, frame(1), 0, false},
      {none, time(1), 0, false},
      {frame(50), frame(50), 0, true},
      {frame(50), frame(49), 0, true},
      {frame(50), frame(51), 0, false},
      {time(10000), time(10000), 0, true},
      {time(10000), time(10001), 0, false},
      {frame(5), none, 0, false},
      // 25 fps: frame 250 is at 10 s.
      {time(10000), frame(100), 0, false},  // undecided before the video is open
      {time(10000), frame(100), 40000, true},
      {time(10000), frame(250), 40000, true},
      {time(10000), frame(251), 40000, false},
      {time(9999), frame(250), 40000, true},   // frame 249 is at 9.960 s
      {time(9960), frame(250), 40000, false},
      {frame(250), time(10000), 40000, true},
      {frame(250), time(10001), 40000, false},
      {frame(0), time(0), 40000, true},
      {time(0), frame(0), 40000, true},
      {none, frame(1), 40000, false},
  };
  for (const Case& c : cases) {
    const auto failure = failureOf([&] { checkRangeHoldsFrames(c.start, c.end, c.microsecondsPerFrame); });
    const std::string shown = (c.start.given ? describe(c.start) : std::string("-")) + " .. " +
                              (c.end.given ? describe(c.end) : std::string("-")) + " at " +
                              std::to_string(c.microsecondsPerFrame);
    EXPECT_EQ(failure.first, c.refused ? kExitUsage : -1) << shown << ": " << failure.second;
    // Every refused case has an end, so describing it here is valid.
    if (c.refused) EXPECT_NE(failure.second.find("--end " + describe(c.end)), std::string::npos) << failure.second;
  }
}

}  // namespace
