// The parts of a batch that need no video: the inputs a command line names
// and the bases of their outputs, the refusals before any work, staged
// outputs renamed into place, the completeness check of --skip-existing, the
// report's strings and the command line that runs an input again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "run/batch_inputs.h"
#include "process/cli_error.h"
#include "run/json_report.h"
#include "args/options.h"
#include "args/shell_words.h"
#include "output/packs.h"
#include "settings/script.h"
#include "outputs/staging.h"
#include "support/temp_dir.h"

namespace {

// Binary mode and a length-aware write keep every byte as given, so the "\r\n" line ends and NUL
// bytes that the cases below depend on reach the disk unchanged.
void writeBytes(const std::string& name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
}

// A whole 24-bit bitmap of `width` x `height` black pixels, as the frame
// list's store writes one: its headers, then rows padded to four bytes.
std::string bitmapBytes(int width, int height) {
  // Rounds a row up to a multiple of four: width 3 gives 9 pixel bytes and a 12-byte row, width 5
  // gives 15 and 16, width 4 gives exactly 12 and no padding.
  const int rowBytes = (width * 3 + 3) / 4 * 4;
  // The 54 bytes are the 14-byte file header and the 40-byte info header. A 4 x 3 bitmap is 54 +
  // 12 * 3 = 90 bytes, the figure that the cut and the lengthened bitmaps further down are
  // measured against.
  const uint32_t size = 54 + static_cast<uint32_t>(rowBytes * height);
  std::string bytes(size, '\0');
  // Stores the value low byte first, as the bitmap format wants it, whatever the byte order of the
  // machine.
  const auto put32 = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
  };
  bytes[0] = 'B';
  bytes[1] = 'M';
  // The header gives the length of the whole file here; the completeness cases rely on it matching
  // the bytes really written.
  put32(2, size);
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  bytes[26] = 1;
  bytes[28] = 24;
  return bytes;
}

// Runs the real parser on the arguments alone, adding the program name that stands in argv[0]. The
// pointers in argv borrow from `args`, so the insertion has to come first: it may move the
// strings, and pointers taken earlier would dangle.
CliOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lumire-extract");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// A stand-in for FFmpeg's probe: files named *.vid are videos.
bool fakeProbe(const std::string& path, std::string& reason) {
  // The length test keeps the subtraction from wrapping below zero for short paths; it also means
  // that a path of just ".vid" is no video. `reason` is written only on refusal.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".vid") == 0) return true;
  reason = "no video stream";
  return false;
}

// Collects the output bases in the order of the inputs, so that one comparison checks both the
// names and their order.
std::vector<std::string> bases(const InputSet& set) {
  std::vector<std::string> out;
  for (const BatchInput& input : set.inputs) out.push_back(input.finalBase);
  return out;
}

TEST(BatchOptions, EveryInputIsKeptInOrderAndTheBatchOptionsAreRead) {
  // Inputs and options are mixed on purpose, and "--" ends the options, so "-x.mkv" is taken as an
  // input in spite of its dash.
  const CliOptions o = parse({"a.mkv", "--skip-existing", "dir/", "--report", "r.json", "--", "-x.mkv"});
  EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.mkv", "dir/", "-x.mkv"}));
  EXPECT_EQ(o.inputs.front(), "a.mkv");
  EXPECT_TRUE(o.skipExisting);
  EXPECT_EQ(o.report, "r.json");
}

TEST(BatchOptions, TheReproducingCommandLineParsesBackToTheSameRun) {
  // The cases cover key colours with a time range, a whole script line, plain defaults, and
  // several keys where --level stands both before the first key and between keys, so that the
  // order of the options matters.
  const CliOptions cases[] = {
      parse({"--level", "700", "--key", "16,32,48", "--no-crop", "-f", "framelist", "--start", "12", "--end",
             "00:01:02.500", "in.mkv"}),
      parse({"--config", "Config(800, 4, 7, 0, 0, 100, 50, 0, 0, \"x\")", "in.mkv"}),
      parse({"in.mkv"}),
      parse({"--level", "650", "--key", "255,255,0", "--key", "250,250,250/shadow", "--level", "700", "--key",
             "20,20,20/light", "--key", "200,200,200/dark", "in.mkv"}),
  };
  for (const CliOptions& options : cases) {
    // The spaces and the apostrophe force the command line to quote its words; without correct
    // quoting the split below would give other words.
    const std::string base = "out dir/it's here";
    const std::string input = "vid eo/ep 1.mkv";
    const std::string line = reproducingCommandLine(options, options.settings, base, input);
    std::vector<std::string> words;
    // Both checks are fatal because the lines after them index and erase the first word.
    ASSERT_TRUE(splitShellWords(line, words)) << line;
    ASSERT_GE(words.size(), 4u) << line;
    EXPECT_EQ(words[0], "lumire-extract");
    // parse() puts the program name in front itself, so the one from the printed line has to go or
    // it would be read as an input.
    words.erase(words.begin());
    const CliOptions back = parse(words);
    // The printed line also names the output base, which the original options did not hold, so the
    // expected settings are the original ones with that one field replaced.
    FilterSettings expected = options.settings;
    std::snprintf(expected.outputPath, sizeof expected.outputPath, "%s", base.c_str());
    // Writing both settings out as script lines compares everything such a line carries in one go.
    // The key colours are compared on their own below, so their check does not hang on what the
    // line prints.
    char want[4096], got[4096];
    formatScriptLine(expected, want, sizeof want);
    formatScriptLine(back.settings, got, sizeof got);
    EXPECT_STREQ(got, want) << line;
    EXPECT_EQ(back.settings.keyRed, expected.keyRed) << line;
    EXPECT_EQ(back.settings.keyGreen, expected.keyGreen) << line;
    EXPECT_EQ(back.settings.keyBlue, expected.keyBlue) << line;
    // The input has two spaces in it and must come back as one argument, not three.
    EXPECT_EQ(back.inputs, std::vector<std::string>{input}) << line;
    // Every key with its lettering and level, and the level of every key.
    ASSERT_EQ(back.keys.size(), options.keys.size()) << line;
    // The sizes were asserted equal just before, so indexing both lists with k stays in range.
    for (std::size_t k = 0; k < options.keys.size(); ++k) {
      const CliOptions::GivenKey &a = options.keys[k], &b = back.keys[k];
      // Whether a level was given is compared beside its value, so a key that takes the common
      // level cannot come back as one with a level of its own that happens to be equal.
      EXPECT_EQ(std::make_tuple(b.red, b.green, b.blue, b.polarity, b.dropShadow, b.levelGiven, b.level),
                std::make_tuple(a.red, a.green, a.blue, a.polarity, a.dropShadow, a.levelGiven, a.level))
          << line << ", key " << k;
    }
    EXPECT_EQ(back.levelForEveryKey, options.levelForEveryKey) << line;
    EXPECT_EQ(back.everyKeyLevel, options.everyKeyLevel) << line;
    // In the first case the start is a frame number, 12, and the end a time, 00:01:02.500 or 62500
    // ms, so each end of the range is checked in the form it was given in.
    EXPECT_EQ(back.start.given, options.start.given);
    EXPECT_EQ(back.start.frame, options.start.frame);
    EXPECT_EQ(back.end.isTime, options.end.isTime);
    EXPECT_EQ(back.end.timeMs, options.end.timeMs);
  }
}

TEST(ReportStrings, EscapesWhatJsonNeedsAndPassesUtf8Through) {
  struct Case {
    std::string text, json;
  };
  // The two strings built with an explicit length hold control bytes or a NUL, which would end a
  // plain literal early. Byte 0x7f needs no escape in JSON and passes through. Malformed UTF-8
  // gives one U+FFFD for each bad byte: two for the cut sequence \xE2\x80 and three for the
  // encoded surrogate \xED\xA0\x80.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"a\nb\rc\td\b\f", "\"a\\nb\\rc\\td\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0here", 8), "\"nul\\u0000here\""},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC", "\"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xAC\""},
      {"bad \xFF byte", "\"bad \xEF\xBF\xBD byte\""},
      {"cut \xE2\x80", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

TEST(Staging, TheStagingBaseIsHiddenBesideTheFinalOneAndUnique) {
  const std::string a = stagingBase("out/sub/ep1"), b = stagingBase("out/sub/ep1");
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix;
  // the same idiom is used on the problem texts below.
  EXPECT_EQ(a.rfind("out/sub/.lumire-", 0), 0u) << a;
  // "out/sub/" is 8 characters long, so no slash from index 8 on means that the staged name lies
  // directly in the final directory, where putting it in place is a plain rename.
  EXPECT_EQ(a.find('/', 8), std::string::npos) << a;
  // The same final base gives a new name on each call, so two runs aimed at one output do not
  // share staged files.
  EXPECT_NE(a, b);
  EXPECT_EQ(stagingBase("ep1").rfind(".lumire-", 0), 0u);
}

TEST(Staging, AFrameListIsRenamedIntoPlaceNamingItsBitmapsByTheFinalBase) {
  TempDir dir;
  const std::string finalBase = dir.file("ep1");
  const std::string staged = stagingBase(finalBase);
  // The staged list names its bitmaps by their staged path. Renaming the files alone would leave
  // it pointing at names that no longer exist, so the commit has to rewrite these lines too.
  writeBytes(staged + ".sif", "{10}{29}" + staged + "-0.bmp\r\n{46}{69}" + staged + "-1.bmp\r\n");
  writeBytes(staged + "-0.bmp", bitmapBytes(3, 2));
  writeBytes(staged + "-1.bmp", bitmapBytes(5, 2));
  writeBytes(staged + ".srt", "1\n");
  EXPECT_TRUE(commitStaged(staged, finalBase).empty());
  // Only the base changes in the list: the frame ranges, the suffixes and the "\r\n" ends are the
  // same as before.
  EXPECT_EQ(readFile(finalBase + ".sif"), "{10}{29}" + finalBase + "-0.bmp\r\n{46}{69}" + finalBase + "-1.bmp\r\n");
  EXPECT_EQ(readFile(finalBase + "-1.bmp"), bitmapBytes(5, 2));
  EXPECT_EQ(readFile(finalBase + ".srt"), "1\n");
  EXPECT_EQ(dir.listing(), "ep1-0.bmp ep1-1.bmp ep1.sif ep1.srt");
  std::vector<std::string> files;
  // With false the check asks for a frame list instead of a VobSub pair. It reports the list first
  // and then the bitmaps in the order the list names them; the .srt is there as well but was not
  // asked for.
  EXPECT_TRUE(outputsComplete(finalBase, false, files));
  EXPECT_EQ(files, (std::vector<std::string>{finalBase + ".sif", finalBase + "-0.bmp", finalBase + "-1.bmp"}));
}

TEST(Staging, AFrameListNamingAnotherBaseStaysStagedAndIsReported) {
  TempDir dir;
  const std::string finalBase = dir.file("ep1");
  const std::string staged = stagingBase(finalBase);
  // This line does not start its bitmap name with the staged base, so there is nothing the commit
  // could replace by the final base.
  writeBytes(staged + ".sif", "{10}{29}elsewhere-0.bmp\r\n");
  writeBytes(staged + "-0.bmp", "BM0");
  const std::vector<std::string> problems = commitStaged(staged, finalBase);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind(finalBase + ".sif: ", 0), 0u) << problems[0];
  EXPECT_FALSE(fileExists(finalBase + ".sif"));
  // The bitmap's own name would have been fine, yet it stays staged with its list, so a refused
  // frame list leaves no stray pictures under the final base.
  EXPECT_FALSE(fileExists(finalBase + "-0.bmp"));
  // A failed commit does not clean up after itself; the caller removes what is still staged.
  discardStaged(staged);
  EXPECT_EQ(dir.listing(), "");
}

TEST(Staging, OnlyWholeOutputsCountAsThere) {
  struct Case {
    const char* name;
    bool vobSub;
    std::vector<std::pair<std::string, std::string>> files;  // suffix, bytes ("@" = the base)
    bool complete;
  };
  const std::string header = "# VobSub index file, v7 (do not modify this line!)\r\n";
  // Outputs without any subtitle still count: an .idx of just its header with an empty .sub, and
  // an empty .sif. An empty .idx does not, since even an index of nothing has its header line.
  const Case cases[] = {
      {"vobsub pair", true, {{".idx", header}, {".sub", ""}}, true},
      {"no .sub", true, {{".idx", header}}, false},
      {"no .idx", true, {{".sub", "x"}}, false},
      {"empty .idx", true, {{".idx", ""}, {".sub", ""}}, false},
      {".idx without its header", true, {{".idx", "timestamp: 00:00:00:400, filepos: 000000000\r\n"}, {".sub", ""}}, false},
      {"frame list of nothing", false, {{".sif", ""}}, true},
      {"frame list with its bitmap", false, {{".sif", "{1}{2}@-0.bmp\r\n"}, {"-0.bmp", bitmapBytes(4, 3)}}, true},
      {"a bitmap missing", false, {{".sif", "{1}{2}@-0.bmp\r\n{4}{5}@-1.bmp\r\n"}, {"-0.bmp", bitmapBytes(4, 3)}},
       false},
      {"an empty bitmap", false, {{".sif", "{1}{2}@-0.bmp\r\n"}, {"-0.bmp", ""}}, false},
      {"bitmaps without their list", false, {{"-0.bmp", "BM"}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = dir.file("ep");
    for (const auto& file : c.files) {
      std::string bytes = file.second;
      // Puts the real base in for each "@", since the temporary path is not known when the table
      // is written. The search starts again from the front every time, so the base itself must not
      // contain an "@".
      for (std::size_t at; (at = bytes.find('@')) != std::string::npos;) bytes.replace(at, 1, base);
      writeBytes(base + file.first, bytes);
    }
    std::vector<std::string> files;
    EXPECT_EQ(outputsComplete(base, c.vobSub, files), c.complete) << c.name;
  }
}

// The packs of one subpicture unit of `size` bytes, as the store writes
// them: the first two unit bytes give its size.
std::string unitPacks(int32_t size) {
  std::vector<uint8_t> unit(static_cast<std::size_t>(size), 0x11);
  // High byte first: 5000 is 0x1388 and gives 0x13, 0x88, while 100 gives 0x00, 0x64.
  unit[0] = static_cast<uint8_t>(size >> 8);
  unit[1] = static_cast<uint8_t>(size);
  std::string packs;
  // The loop has no step of its own: formatPack returns how many unit bytes it took, and that
  // moves the offset on. Only the first pack is told that it begins the unit.
  for (int32_t offset = 0; offset < size;) {
    uint8_t pack[kPackSize];
    offset += formatPack(pack, unit.data() + offset, size - offset, offset == 0, 36000);
    // The whole pack is appended even when the unit's last bytes do not fill it, so the result is
    // always a multiple of the pack size.
    packs.append(reinterpret_cast<const char*>(pack), sizeof pack);
  }
  return packs;
}

// --skip-existing judges an earlier run's files by their bytes: a unit the
// index places must lie whole in the .sub, every line must be whole, and
// every bitmap of a frame list must hold the bytes its header gives, as a
// full disk or a crash leave them otherwise.
TEST(Staging, AnIndexOrAFrameListCountsOnlyWhatIsWholeOnDisk) {
  const std::string header = "# VobSub index file, v7 (do not modify this line!)\r\n";
  const std::string first = "timestamp: 00:00:00:400, filepos: 000000000\r\n";
  const std::string one = unitPacks(100), three = unitPacks(5000);
  // The cases below are built on these sizes: the second unit's position and the place where the
  // longer unit is cut both assume packs of 2048 bytes, so a wrong size stops the test here.
  ASSERT_EQ(one.size(), 2048u);
  ASSERT_EQ(three.size(), 3 * 2048u);
  struct Case {
    const char* name;
    bool vobSub;
    std::vector<std::pair<std::string, std::string>> files;  // suffix, bytes ("@" = the base)
    bool complete;
  };
  // filepos is hexadecimal: 000000800 is 2048, the first byte after a unit of one pack. With that
  // unit alone in the .sub, the same position is the end of the file and has nothing to read.
  // Position 000000010 is 16, inside the first pack; the .sub there holds two packs, so the
  // refusal is not for want of bytes. The bitmap cases are 89 and 91 bytes long where 90 are
  // right.
  const Case cases[] = {
      {"a unit of one pack", true, {{".idx", header + first}, {".sub", one}}, true},
      {"units of one and of three packs", true,
       {{".idx", header + first + "timestamp: 00:00:01:000, filepos: 000000800\r\n"}, {".sub", one + three}}, true},
      {"a unit cut short", true, {{".idx", header + first}, {".sub", three.substr(0, 2 * 2048)}}, false},
      {"a unit cut inside a pack", true, {{".idx", header + first}, {".sub", one.substr(0, 1000)}}, false},
      {"a position beyond the .sub", true,
       {{".idx", header + first + "timestamp: 00:00:01:000, filepos: 000000800\r\n"}, {".sub", one}}, false},
      {"a position inside a pack", true, {{".idx", header + "timestamp: 00:00:00:400, filepos: 000000010\r\n"},
                                          {".sub", one + one}}, false},
      {"no pack at the position", true, {{".idx", header + first}, {".sub", std::string(2048, '\0')}}, false},
      {"an index line cut", true, {{".idx", header + "timestamp: 00:00:00:400, filepos: 0000"}, {".sub", one}}, false},
      {"a bitmap cut short", false, {{".sif", "{1}{2}@-0.bmp\r\n"}, {"-0.bmp", bitmapBytes(4, 3).substr(1)}}, false},
      {"a bitmap longer than its header says", false,
       {{".sif", "{1}{2}@-0.bmp\r\n"}, {"-0.bmp", bitmapBytes(4, 3) + "x"}}, false},
      {"a frame-list line cut", false, {{".sif", "{1}{2}@-0.bmp\r\n{4}{5}@-1"}, {"-0.bmp", bitmapBytes(4, 3)}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = dir.file("ep");
    for (const auto& file : c.files) {
      std::string bytes = file.second;
      for (std::size_t at; (at = bytes.find('@')) != std::string::npos;) bytes.replace(at, 1, base);
      writeBytes(base + file.first, bytes);
    }
    std::vector<std::string> files;
    EXPECT_EQ(outputsComplete(base, c.vobSub, files), c.complete) << c.name;
  }
}

// Builds a small library with videos at the top and in two folders, one file that is no video, and
// a hidden folder and a hidden file. Each test gets a fresh fixture and so a tree of its own.
class BatchInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdir makes one level at a time, so a parent has to stand before its children in this list.
    // A fatal failure in SetUp keeps the test body from running on half a tree.
    for (const char* folder : {"/lib", "/lib/b", "/lib/a", "/lib/.hidden", "/out"})
      ASSERT_EQ(mkdir((dir_.path() + folder).c_str(), 0755), 0);
    // The content does not matter, because fakeProbe judges a file by its name alone.
    for (const char* file : {"/lib/b/ep1.vid", "/lib/a/ep2.vid", "/lib/a/ep1.vid", "/lib/a/notes.txt", "/lib/Z.vid",
                             "/lib/.hidden/x.vid", "/lib/a/.ep3.vid", "/lib/top.vid"})
      writeBytes(dir_.path() + file, "x");
  }
  TempDir dir_;
};

TEST_F(BatchInputs, ADirectoryGivesItsVideosInByteOrderWithTheirFoldersBelowTheOutputDirectory) {
  const std::string lib = dir_.file("lib"), out = dir_.file("out");
  // Both paths end in a slash, and the results below must still have single slashes where the
  // parts are joined.
  const InputSet set = expandInputs({lib + "/"}, out + "/", fakeProbe);
  EXPECT_TRUE(set.batch);
  std::vector<std::string> paths;
  for (const BatchInput& input : set.inputs) paths.push_back(input.path);
  // Byte order puts "Z" (0x5A) before "a" (0x61), and files are sorted together with folders:
  // "b/ep1.vid" comes before "top.vid".
  EXPECT_EQ(paths, (std::vector<std::string>{lib + "/Z.vid", lib + "/a/ep1.vid", lib + "/a/ep2.vid", lib + "/b/ep1.vid",
                                             lib + "/top.vid"}));
  // Keeping the folder below the output directory is what lets the two videos named ep1 live side
  // by side, as a/ep1 and b/ep1.
  EXPECT_EQ(bases(set), (std::vector<std::string>{out + "/Z", out + "/a/ep1", out + "/a/ep2", out + "/b/ep1", out + "/top"}));
  // Only notes.txt was looked at and turned down. The hidden file and the hidden folder's video
  // are passed over without a word, neither inputs nor left out.
  ASSERT_EQ(set.leftOut.size(), 1u);
  EXPECT_EQ(set.leftOut[0].path, lib + "/a/notes.txt");
  EXPECT_EQ(set.leftOut[0].reason, "no video stream");

  // The folders are made before any work, inside the output directory.
  prepareOutputDirectories(set, true);
  struct stat st;
  EXPECT_EQ(stat((out + "/a").c_str(), &st), 0);
  EXPECT_EQ(stat((out + "/b").c_str(), &st), 0);
}

TEST_F(BatchInputs, WithoutOutputEachVideoStaysBesideItself) {
  const std::string lib = dir_.file("lib");
  // An empty output means none was given, so each base is the video's own path without its
  // extension. A directory's videos take the place of the directory in the argument order.
  const InputSet set = expandInputs({lib + "/a", lib + "/top.vid"}, "", fakeProbe);
  EXPECT_EQ(bases(set), (std::vector<std::string>{lib + "/a/ep1", lib + "/a/ep2", lib + "/top"}));
}

TEST_F(BatchInputs, RefusalsComeBeforeAnyWork) {
  const std::string lib = dir_.file("lib"), out = dir_.file("out") + "/";
  struct Case {
    const char* name;
    std::vector<std::string> inputs;
    std::string output;
    const char* message;
  };
  // A file named directly keeps none of its folders, so a/ep1.vid and b/ep1.vid both become
  // out/ep1. The same happens for a directory and a file of it, since the folders are counted from
  // the directory given. "out/x" has no slash at its end and is therefore a base, which can serve
  // one video only.
  const Case cases[] = {
      {"one name from two folders into a flat directory", {lib + "/a/ep1.vid", lib + "/b/ep1.vid"}, out,
       "would both write their outputs as"},
      {"one file given twice", {lib + "/top.vid", lib + "/top.vid"}, "", "would both write their outputs as"},
      {"a directory and a file of it", {lib + "/a", lib + "/a/ep1.vid"}, out, "would both write"},
      {"a base for several inputs", {lib + "/top.vid", lib + "/Z.vid"}, dir_.file("out/x"), "give a directory: -o DIR/"},
      {"a base for a directory", {lib}, dir_.file("out/x"), "give a directory: -o DIR/"},
      {"standard input among others", {"-", lib + "/top.vid"}, out, "standard input"},
  };
  for (const Case& c : cases) {
    try {
      expandInputs(c.inputs, c.output, fakeProbe);
      // Reached only if nothing was thrown. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage) << c.name;
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // The temporary directory still holds just the two folders SetUp made.
  EXPECT_EQ(dir_.listing(), "lib out");
}

TEST_F(BatchInputs, AnOutputDirectoryThatCannotTakeTheOutputsIsRefused) {
  const std::string lib = dir_.file("lib");
  // /proc exists but takes no new files, even from root, while /proc/nowhere would first have to
  // be made. Expanding the inputs succeeds for both; it is the preparation that refuses.
  const InputSet unwritable = expandInputs({lib}, "/proc/", fakeProbe);
  EXPECT_THROW(prepareOutputDirectories(unwritable, true), CliError);
  const InputSet unmakeable = expandInputs({lib}, "/proc/nowhere/", fakeProbe);
  EXPECT_THROW(prepareOutputDirectories(unmakeable, true), CliError);
}

}  // namespace

namespace {

// The proofreading page's folder is staged like a file: renamed into place
// before the page, replacing an earlier folder of pictures; one that holds
// anything else stops the commit with the folder named, and the staged
// outputs stay staged for the caller to discard.
TEST(Staging, TheReviewFolderIsRenamedIntoPlaceOrDiscardedWithTheOtherOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> earlier;  // files in an earlier BASE-review, none: no folder
    bool commits;
  };
  const Case cases[] = {
      {"no earlier folder", {}, true},
      {"an earlier page's pictures", {"0001.png", "0002.png", "0003.png"}, true},
      {"a file of the user's", {"0001.png", "notes.txt"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string finalBase = dir.file("ep1");
    const std::string staged = stagingBase(finalBase);
    // An empty list means no earlier folder at all, not an empty one.
    if (!c.earlier.empty()) {
      ASSERT_EQ(mkdir((finalBase + "-review").c_str(), 0777), 0);
      for (const std::string& name : c.earlier) writeBytes(finalBase + "-review/" + name, "old");
    }
    ASSERT_EQ(mkdir((staged + "-review").c_str(), 0777), 0);
    writeBytes(staged + "-review/0001.png", "new");
    writeBytes(staged + ".html", "page");
    writeBytes(staged + ".srt", "1\n");
    // This holds even for the case that is refused later: an existing folder fits, and what it
    // contains is judged only by the commit.
    EXPECT_TRUE(stagingFits(finalBase));
    const std::vector<std::string> problems = commitStaged(staged, finalBase);
    if (c.commits) {
      EXPECT_TRUE(problems.empty()) << problems.front();
      EXPECT_EQ(dir.listing(), "ep1-review ep1.html ep1.srt");
      EXPECT_EQ(readFile(finalBase + "-review/0001.png"), "new");
      // The earlier page had three pictures and the new one has a single one, so a 0002.png still
      // here would mean that the folders were merged and not replaced.
      EXPECT_FALSE(fileExists(finalBase + "-review/0002.png"));
    } else {
      ASSERT_EQ(problems.size(), 1u);
      // The text names the folder and the file in the way, and it does not list 0001.png, which
      // counts as a picture of an earlier page.
      EXPECT_EQ(problems[0].rfind(finalBase + "-review: holds notes.txt", 0), 0u) << problems[0];
      // The refusal comes before anything is moved: the user's folder keeps its old picture, and
      // the page is not put in place without its new ones.
      EXPECT_EQ(readFile(finalBase + "-review/0001.png"), "old");
      EXPECT_FALSE(fileExists(finalBase + ".html"));
      // The three are the folder, the page and the .srt; the picture inside the folder is not
      // counted separately.
      EXPECT_EQ(discardStaged(staged), 3);
      EXPECT_EQ(dir.listing(), "ep1-review");
    }
  }
}

TEST(Staging, AFileInThePlaceOfTheReviewFolderDoesNotFitStaging) {
  TempDir dir;
  const std::string base = dir.file("ep1");
  writeBytes(base + "-review", "a file");
  // Here the clash shows before any work is done, unlike a folder with foreign files, which passes
  // this check.
  EXPECT_FALSE(stagingFits(base));
}

// --skip-existing with text outputs and --review: every asked-for output must
// be there, the page's folder a directory; the picture form counts only when
// asked for.
TEST(Staging, TextAndReviewOutputsCountAsThereOnlyWhenAllAre) {
  const std::string header = "# VobSub index file, v7 (do not modify this line!)\r\n";
  struct Case {
    const char* name;
    ExpectedOutputs expected;
    std::vector<std::pair<std::string, std::string>> files;  // suffix, bytes ("/" = a directory)
    bool complete;
  };
  // The picture files are wanted by default, so they must be switched off for text alone. The
  // page's settings copy this one and stay without them, while vobSubSrt keeps the default and
  // needs the .idx and .sub too.
  ExpectedOutputs srtOnly;
  srtOnly.pictureFiles = false;
  srtOnly.text.srt = true;
  ExpectedOutputs srtVttPage = srtOnly;
  srtVttPage.text.vtt = true;
  srtVttPage.review = true;
  ExpectedOutputs vobSubSrt;
  vobSubSrt.text.srt = true;
  // An empty .srt counts as there. A whole VobSub pair does not make up for a missing .srt, nor
  // the .srt for a missing pair.
  const Case cases[] = {
      {"srt alone", srtOnly, {{".srt", ""}}, true},
      {"srt missing", srtOnly, {{".idx", header}, {".sub", ""}}, false},
      {"srt, vtt and the page", srtVttPage, {{".srt", "1"}, {".vtt", "WEBVTT"}, {".html", "<p>"}, {"-review", "/"}}, true},
      {"no picture folder", srtVttPage, {{".srt", "1"}, {".vtt", "WEBVTT"}, {".html", "<p>"}}, false},
      {"the folder a file", srtVttPage, {{".srt", "1"}, {".vtt", "WEBVTT"}, {".html", "<p>"}, {"-review", "x"}}, false},
      {"no page", srtVttPage, {{".srt", "1"}, {".vtt", "WEBVTT"}, {"-review", "/"}}, false},
      {"no vtt", srtVttPage, {{".srt", "1"}, {".html", "<p>"}, {"-review", "/"}}, false},
      {"vobsub and srt", vobSubSrt, {{".idx", header}, {".sub", ""}, {".srt", "1"}}, true},
      {"vobsub without its srt", vobSubSrt, {{".idx", header}, {".sub", ""}}, false},
      {"srt without the vobsub", vobSubSrt, {{".srt", "1"}}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string base = dir.file("ep");
    for (const auto& file : c.files) {
      // A lone "/" makes a directory of that name; other bytes make a file, which is how "the
      // folder a file" gets a plain file called -review.
      if (file.second == "/") {
        ASSERT_EQ(mkdir((base + file.first).c_str(), 0777), 0);
      } else {
        writeBytes(base + file.first, file.second);
      }
    }
    std::vector<std::string> files;
    EXPECT_EQ(outputsComplete(base, c.expected, files), c.complete) << c.name;
    // A complete set is reported with one entry for each output, the folder included: four for
    // .srt, .vtt, .html and -review. The count is checked only for complete sets.
    if (c.complete) EXPECT_EQ(files.size(), c.files.size()) << c.name;
  }
}

}  // namespace
