// Hostile settings, as a host's script or a hand-edited chain can restore
// them: every saved setting at INT_MIN, -1, 0, its range end, one beyond and
// INT_MAX, key colours outside 0..255, a path of the longest length (set from
// a 5000-character text) and one with quotes, blanks and non-ASCII bytes.
// Each goes through init, Config, start, a run of frames with two subtitles,
// end, the script line and the caption, in both output forms. The files must
// be whole or absent, and the same as the reference callback's; where the
// setting's effect is plain, the number of stored subtitles is checked too.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "robust/run_file_checks.h"
#include "settings/instance.h"
#include "settings/script.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

constexpr int32_t kWidth = 64;
constexpr int32_t kHeight = 48;
constexpr int32_t kFrames = 40;
// Source numbering runs ahead of the output numbering.
constexpr int32_t kSourceFrameOffset = 1000;
constexpr int32_t kSourceTimeOffset = 40000;

constexpr Pixel32 kWhite = 0x00FFFFFF;
constexpr Pixel32 kGrey = 0x00909090;

// Subtitle A is shown in frames 5 to 11, subtitle B in frames 15 to 34: they
// last 7 and 20 frames from appearance to disappearance.
void drawFrame(TestFrame& frame, int32_t i) {
  frame.fill(0);
  const auto lettering = [&](int32_t left, int32_t firstRow, int32_t right, int32_t lastRow) {
    for (int32_t r = firstRow - 1; r <= lastRow + 1; ++r)
      for (int32_t c = left - 1; c <= right + 1; ++c)
        frame.at(r, c) = r < firstRow || r > lastRow || c < left || c > right ? kGrey : kWhite;
  };
  if (i >= 5 && i <= 11) lettering(8, 8, 55, 15);
  if (i >= 15 && i <= 34) lettering(16, 22, 47, 29);
}

enum class PathKind { plain, longest, quoted };

struct HostileCase {
  std::string name;
  int setting;  // index of the saved setting in Config's order, -1 for none
  int32_t value;
  int keyComponent;  // 0 none, 1 red, 2 green, 3 blue: set to `value`
  PathKind path;
  int expectStored;  // subtitles stored in either form
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

const char* const kSettingNames[9] = {"preprocessLevel", "noiseThreshold", "timeThreshold",
                                      "indexFromFrameZero", "vobSubOutput", "fontThreshold",
                                      "antialiasThreshold", "addEmphasis", "autoCrop"};
// The end of each setting's range in the dialog; flags range over 0 and 1.
const int32_t kRangeEnds[9] = {765, 100, 15, 1, 1, 255, 255, 1, 1};

std::vector<HostileCase> hostileCases() {
  // Stored subtitles for INT_MIN, -1, 0, range end, range end + 1, INT_MAX.
  // Level: beyond 765 no pixel passes the key, below 0 every pixel does.
  // Noise: below 0 every quiet frame counts as a disappearance, so no
  // subtitle lasts; INT_MAX hides every change. Time: A lasts 7 frames and B
  // 20, so 15 and 16 keep B alone. The other settings change how a subtitle
  // looks, never whether it is stored.
  const int expected[9][6] = {
      {2, 2, 2, 2, 0, 0}, {0, 0, 2, 2, 2, 0}, {2, 2, 2, 1, 1, 0}, {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2},
      {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2}, {2, 2, 2, 2, 2, 2},
  };
  std::vector<HostileCase> cases;
  for (int s = 0; s < 9; ++s) {
    const int32_t values[6] = {INT32_MIN, -1, 0, kRangeEnds[s], kRangeEnds[s] + 1, INT32_MAX};
    const char* const labels[6] = {"IntMin", "Minus1", "Zero", "RangeEnd", "BeyondRangeEnd", "IntMax"};
    for (int v = 0; v < 6; ++v)
      cases.push_back({std::string(kSettingNames[s]) + "_" + labels[v], s, values[v], 0, PathKind::plain,
                       expected[s][v]});
  }
  // At level 0 a key component beyond the bytes' range still lets the
  // lettering through when it is near (256, -1); far off, nothing passes.
  cases.push_back({"keyRed_Minus1", -1, -1, 1, PathKind::plain, 2});
  cases.push_back({"keyRed_256", -1, 256, 1, PathKind::plain, 2});
  cases.push_back({"keyRed_IntMax", -1, INT32_MAX, 1, PathKind::plain, 0});
  cases.push_back({"keyGreen_IntMin", -1, INT32_MIN, 2, PathKind::plain, 0});
  cases.push_back({"keyBlue_256", -1, 256, 3, PathKind::plain, 2});
  cases.push_back({"longestPath", -1, 0, 0, PathKind::longest, 2});
  cases.push_back({"quotedPath", -1, 0, 0, PathKind::quoted, 2});
  return cases;
}

// A path of exactly 1023 characters inside `dir`, through directories of
// its own so that every name stays within the file system's limits.
std::string longestPath(const std::string& dir) {
  std::string path = dir;
  while (kOutputPathSize - 1 - static_cast<int>(path.size()) > 201) {
    path += "/" + std::string(150, 'd');
    mkdir(path.c_str(), 0755);
  }
  path += "/" + std::string(kOutputPathSize - 1 - path.size() - 1, 'f');
  return path;
}

struct RunResult {
  ExtractorInstance instance;
  RunFilesSeen files;
  std::vector<std::string> contents;  // .idx, .sub, .sif, then the bitmaps
};

class HostileSettings : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {
 protected:
  // One whole run through the callbacks; the files are checked and read,
  // then removed so a second run can use the same names.
  RunResult run(bool reference) {
    const HostileCase& c = std::get<0>(GetParam());
    const bool vobSubForm = std::get<1>(GetParam());
    TestHost host(kWidth, kHeight, kWidth + 3, true, kWidth, false);
    host.useReferenceRun(reference);
    EXPECT_EQ(host.init(), 0);

    std::string path = dir_.path() + "/sub";
    std::string text = path;
    if (c.path == PathKind::longest) {
      path = longestPath(dir_.path());
      text = path + std::string(5000 - path.size(), 'x');
    } else if (c.path == PathKind::quoted) {
      path = dir_.path() + "/a \"quoted\" name \xC3\xA9\xFF";
      text = path;
    }
    int32_t saved[9] = {0, 10, 2, 1, vobSubForm ? 1 : 0, 127, 63, 1, 1};
    if (c.setting >= 0) saved[c.setting] = c.value;
    std::vector<char> hostText(text.begin(), text.end());
    hostText.push_back('\0');
    char* textPointer = hostText.data();
    ScriptValue arguments[10] = {};
    for (int i = 0; i < 9; ++i) {
      arguments[i].type = kScriptValueInt;
      arguments[i].value.integer = saved[i];
    }
    arguments[9].type = kScriptValueText;
    arguments[9].value.text = &textPointer;
    Config(nullptr, &host.activation(), arguments, 10);

    ExtractorInstance& in = host.instance();
    EXPECT_EQ(std::string(in.outputPath), path) << "the text is cut to the field";
    EXPECT_EQ(in.timeThreshold, saved[2]);
    if (c.keyComponent == 1) in.keyRed = c.value;
    if (c.keyComponent == 2) in.keyGreen = c.value;
    if (c.keyComponent == 3) in.keyBlue = c.value;

    EXPECT_EQ(host.start(), 0);
    for (int32_t i = 0; i < kFrames; ++i) {
      drawFrame(host.source(), i);
      EXPECT_EQ(host.run(i, i + kSourceFrameOffset, i * 40, i * 40 + kSourceTimeOffset), 0);
      EXPECT_TRUE(host.output().guardsIntact()) << "frame " << i;
      EXPECT_TRUE(host.source().guardsIntact()) << "frame " << i;
    }
    EXPECT_EQ(host.end(), 0);
    EXPECT_EQ(in.listFile, nullptr);
    EXPECT_EQ(in.subFile, nullptr);
    EXPECT_EQ(in.previousKeyed, nullptr);

    // The script line reads back to the settings, and the caption fits.
    char line[4096];
    EXPECT_TRUE(extractorScriptString(&host.activation(), nullptr, line, sizeof line));
    ExtractorInstance readBack;
    std::memset(&readBack, 0, sizeof readBack);
    const char* problem = nullptr;
    EXPECT_TRUE(parseConfigLine(line, readBack, &problem)) << (problem != nullptr ? problem : "") << ": " << line;
    for (int i = 0; i < 9; ++i) {
      int32_t ExtractorInstance::*const fields[9] = {
          &ExtractorInstance::preprocessLevel,    &ExtractorInstance::noiseThreshold,
          &ExtractorInstance::timeThreshold,      &ExtractorInstance::indexFromFrameZero,
          &ExtractorInstance::vobSubOutput,       &ExtractorInstance::fontThreshold,
          &ExtractorInstance::antialiasThreshold, &ExtractorInstance::addEmphasis,
          &ExtractorInstance::autoCrop};
      EXPECT_EQ(readBack.*fields[i], saved[i]) << kSettingNames[i];
    }
    EXPECT_EQ(std::string(readBack.outputPath), path);
    char caption[kCaptionSize + 8];
    std::memset(caption, 0x5A, sizeof caption);
    extractorCaption(&host.activation(), nullptr, caption);
    char expected[64];
    std::snprintf(expected, sizeof expected, " - Ns=%03d / Tm=%03d", static_cast<int>(saved[1]),
                  static_cast<int>(saved[2]));
    EXPECT_STREQ(caption, expected);
    for (std::size_t i = kCaptionSize; i < sizeof caption; ++i) EXPECT_EQ(caption[i], 0x5A) << "caption overran";

    RunResult result{in, checkRunFiles(path, saved[4] != 0, in, kWidth, kHeight), {}};
    std::vector<std::string> names = {path + ".idx", path + ".sub", path + ".sif"};
    for (int32_t i = 0; i < in.bitmapCount; ++i) names.push_back(path + "-" + std::to_string(i) + ".bmp");
    for (const std::string& name : names) {
      result.contents.push_back(readFile(name));
      std::remove(name.c_str());
    }
    return result;
  }

  TempDir dir_;
};

TEST_P(HostileSettings, FilesAreWholeAndMatchTheReference) {
  const HostileCase& c = std::get<0>(GetParam());
  const RunResult real = run(false);
  if (HasFailure()) return;
  const bool vobSub = real.instance.vobSubOutput != 0;

  EXPECT_EQ(real.instance.storedCount, c.expectStored);
  EXPECT_EQ(real.instance.unstoredCount, 0);
  if (c.expectStored > 0) {
    EXPECT_TRUE(vobSub ? real.files.indexExists : real.files.listExists) << "the run's files were made";
  }
  // Source numbering only where indexFromFrameZero is 0: subtitle B (or A)
  // starts at frame 15 (5) of the output numbering.
  const bool sourceNumbering = real.instance.indexFromFrameZero == 0;
  const int32_t firstStart = c.expectStored == 1 ? 15 : 5;
  if (vobSub && !real.files.entries.empty()) {
    EXPECT_EQ(real.files.entries[0].timeMs, firstStart * 40 + (sourceNumbering ? kSourceTimeOffset : 0));
  }
  if (!vobSub && !real.files.lines.empty()) {
    const int32_t first = firstStart + (sourceNumbering ? kSourceFrameOffset : 0);
    EXPECT_EQ(real.files.lines[0].rfind("{" + std::to_string(first) + "}", 0), 0u) << real.files.lines[0];
  }

  const RunResult reference = run(true);
  EXPECT_EQ(reference.instance.storedCount, real.instance.storedCount);
  EXPECT_EQ(reference.instance.unstoredCount, real.instance.unstoredCount);
  ASSERT_EQ(reference.contents.size(), real.contents.size());
  for (std::size_t i = 0; i < real.contents.size(); ++i)
    EXPECT_TRUE(reference.contents[i] == real.contents[i]) << "file " << i << " differs from the reference run's";
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<HostileCase, bool>>& info) {
  return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_VobSub" : "_FrameList");
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSettings, ::testing::Combine(::testing::ValuesIn(hostileCases()), ::testing::Bool()),
                         caseName);

}  // namespace
