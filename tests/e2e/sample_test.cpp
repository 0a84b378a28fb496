/*
 * Runs the extractor program on a generated sample video with known subtitles and checks what it
 * writes with independent readers: ffprobe, mkvmerge and a plain parse of the frame list and its
 * bitmaps. The fixture makes the video once and the tests share it, each writing under its own
 * base name in the same scratch directory. Expected times come from the .srt the video was made
 * from. The last test feeds ffmpeg's decoded frames straight to the filter and compares its files
 * with the program's.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/program.h"
#include "support/test_host.h"

namespace {

using lumire_test::crlfLines;
using lumire_test::fileExists;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::ProgramResult;

const std::string kExtract = LUMIRE_EXTRACT;
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;
// One frame at 25 frames a second. It turns frame numbers into times and is also the largest
// timing error the tests accept.
constexpr int kFrameMs = 40;
// White lettering on a background held below 60 % brightness.
const std::vector<std::string> kSettings = {"--level", "700", "--noise", "5"};

// Times in milliseconds from the start of the video, for expected and measured subtitles alike.
struct Cue {
  int startMs, endMs;
};

std::vector<Cue> readSrt(const std::string& text) {
  std::vector<Cue> cues;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int h1, m1, s1, ms1, h2, m2, s2, ms2;
    // Only a timing line fills all eight numbers, so counters, text and blank lines drop out.
    // 00:00:01,500 becomes ((0 * 60 + 0) * 60 + 1) * 1000 + 500 = 1500.
    if (std::sscanf(line.c_str(), "%d:%d:%d,%d --> %d:%d:%d,%d", &h1, &m1, &s1, &ms1, &h2, &m2, &s2, &ms2) == 8)
      cues.push_back({((h1 * 60 + m1) * 60 + s1) * 1000 + ms1, ((h2 * 60 + m2) * 60 + s2) * 1000 + ms2});
  }
  return cues;
}

class ShortSample : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = lumire_test::scratchDirectory("e2e");
    srt_ = std::string(LUMIRE_SOURCE_DIR) + "/tests/e2e/short.srt";
    video_ = dir_ + "/short.mkv";
    const ProgramResult made =
        runProgram({std::string(LUMIRE_SOURCE_DIR) + "/samples/make-sample", "--srt", srt_, "--size", "640x360",
                    "--duration", "14", "--output", video_},
                   dir_);
    ASSERT_EQ(made.status, 0) << made.err << made.out;
  }

  // A fatal failure in the suite's set-up does not by itself keep the tests from running, so each
  // one checks for the video before its body starts.
  void SetUp() override { ASSERT_TRUE(fileExists(video_)) << "the sample could not be made"; }

  // The shared settings come before the test's own options and the video goes last. The caller
  // checks the status, and the outputs are named by adding suffixes to base.
  ProgramResult extract(const std::string& base, std::vector<std::string> extra) {
    std::vector<std::string> args = {kExtract, "--detector", "filter", "-q", "-o", base};
    args.insert(args.end(), kSettings.begin(), kSettings.end());
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(video_);
    return runProgram(args, dir_);
  }

  static std::string dir_, srt_, video_;
};

std::string ShortSample::dir_;
std::string ShortSample::srt_;
std::string ShortSample::video_;

// FFmpeg's VobSub demuxer and subtitle decoder read back one subpicture per
// subtitle of the .srt, each shown from its start to its end within a frame.
TEST_F(ShortSample, FfmpegReadsEverySubtitleWithItsTiming) {
  const std::string base = dir_ + "/vobsub";
  const ProgramResult r = extract(base, {});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Cue> cues = readSrt(readFile(srt_));
  // A fixed count keeps a parse that found nothing from agreeing with an equally empty probe.
  ASSERT_EQ(cues.size(), 6u);

  const ProgramResult probe =
      runProgram({"ffprobe", "-v", "error", "-show_frames", "-of", "csv=p=0", "-show_entries",
                  "subtitle=pts,start_display_time,end_display_time,num_rects", base + ".idx"},
                 dir_);
  ASSERT_EQ(probe.status, 0) << probe.err;
  std::vector<Cue> found;
  std::istringstream lines(probe.out);
  std::string line;
  while (std::getline(lines, line)) {
    long long pts;  // microseconds
    int startDisplay, endDisplay, rects;
    // Lines without all four numbers are passed over; a subtitle lost this way still shows in the
    // count below.
    if (std::sscanf(line.c_str(), "%lld,%d,%d,%d", &pts, &startDisplay, &endDisplay, &rects) != 4) continue;
    EXPECT_EQ(rects, 1) << line;
    // The display times are millisecond offsets from the pts: pts 1500000 with offsets 0 and 2000
    // gives 1500 to 3500.
    const int start = static_cast<int>(pts / 1000) + startDisplay;
    found.push_back({start, static_cast<int>(pts / 1000) + endDisplay});
  }
  ASSERT_EQ(found.size(), cues.size()) << probe.out;
  for (std::size_t i = 0; i < cues.size(); ++i) {
    EXPECT_LE(std::abs(found[i].startMs - cues[i].startMs), kFrameMs) << "subtitle " << i + 1;
    EXPECT_LE(std::abs(found[i].endMs - cues[i].endMs), kFrameMs) << "subtitle " << i + 1;
  }
}

TEST_F(ShortSample, MkvmergeMuxesTheIndexAsAVobSubTrack) {
  const std::string base = dir_ + "/mux";
  ASSERT_EQ(extract(base, {}).status, 0);
  const std::string muxed = dir_ + "/muxed.mkv";
  // Only the .idx is named; mkvmerge takes the .sub of the same name beside it.
  const ProgramResult mux = runProgram({"mkvmerge", "-q", "-o", muxed, video_, base + ".idx"}, dir_);
  // 0 is success and 1 success with warnings; mkvmerge warns that the pack
  // headers carry no MPEG version, which the format writes as zeros.
  EXPECT_LT(mux.status, 2) << mux.out << mux.err;
  const ProgramResult identify = runProgram({"mkvmerge", "-J", muxed}, dir_);
  ASSERT_EQ(identify.status, 0) << identify.err;
  EXPECT_NE(identify.out.find("\"codec\": \"VobSub\""), std::string::npos) << identify.out;
  EXPECT_NE(identify.out.find("\"codec\": \"AVC/H.264/MPEG-4p10\""), std::string::npos) << identify.out;
}

// Reads four bytes, lowest first; at + 3 must lie inside the string. The cast to unsigned char
// stops a byte of 0x80 or more from being sign-extended: 80 02 00 00 gives 128 + 512 = 640.
uint32_t little32(const std::string& bytes, std::size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

TEST_F(ShortSample, FrameListGivesOneLineAndOneBitmapPerSubtitle) {
  const std::string base = dir_ + "/list";
  ASSERT_EQ(extract(base, {"-f", "framelist"}).status, 0);
  const std::vector<Cue> cues = readSrt(readFile(srt_));
  const std::vector<std::string> lines = crlfLines(readFile(base + ".sif"));
  ASSERT_EQ(lines.size(), cues.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int first = -1, last = -1;
    char name[4096] = {};
    ASSERT_EQ(std::sscanf(lines[i].c_str(), "{%d}{%d}%4095s", &first, &last, name), 3) << lines[i];
    EXPECT_EQ(std::string(name), base + "-" + std::to_string(i) + ".bmp");
    EXPECT_LE(std::abs(first * kFrameMs - cues[i].startMs), kFrameMs) << lines[i];
    // The last frame is inclusive, so the subtitle ends where the next frame begins: {10}{59} runs
    // from 400 to 60 * 40 = 2400 ms.
    EXPECT_LE(std::abs((last + 1) * kFrameMs - cues[i].endMs), kFrameMs) << lines[i];
    const std::string bmp = readFile(name);
    // 54 bytes of headers, then rows of 640 * 3 = 1920 bytes, a multiple of four and so without
    // padding. The check also guards the fixed offsets read below.
    ASSERT_EQ(bmp.size(), 54u + 360u * 640u * 3u) << name;
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp[28], 24) << "24 bits a pixel";
    EXPECT_EQ(little32(bmp, 18), 640u);
    EXPECT_EQ(little32(bmp, 22), 360u);
  }
}

// Every output file of a base path, by name.
std::map<std::string, std::string> outputsOf(const std::string& dir, const std::string& stem) {
  std::map<std::string, std::string> files;
  for (const char* suffix : {".idx", ".sub", ".sif"})
    if (fileExists(dir + "/" + stem + suffix)) files[stem + suffix] = readFile(dir + "/" + stem + suffix);
  // Bitmaps are numbered from 0 without gaps; the first missing number ends the search.
  for (int i = 0; fileExists(dir + "/" + stem + "-" + std::to_string(i) + ".bmp"); ++i)
    files[stem + "-" + std::to_string(i) + ".bmp"] = readFile(dir + "/" + stem + "-" + std::to_string(i) + ".bmp");
  return files;
}

void removeOutputs(const std::string& dir, const std::map<std::string, std::string>& files) {
  for (const auto& f : files) unlink((dir + "/" + f.first).c_str());
}

// The same frames decoded by ffmpeg into raw BGRA (same conversion flags)
// and fed to the filter through the test host, numbered 0, 1, 2 at 40 ms:
// the files are the CLI's, byte for byte.
TEST_F(ShortSample, TheCliAddsNothingToWhatTheFilterMakesOfTheDecodedFrames) {
  const std::string raw = dir_ + "/frames.bgra";
  const ProgramResult decoded =
      runProgram({"ffmpeg", "-v", "error", "-y", "-i", video_, "-sws_flags", "bilinear+accurate_rnd+bitexact", "-f",
                  "rawvideo", "-pix_fmt", "bgra", raw},
                 dir_);
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const std::string frames = readFile(raw);
  const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;
  ASSERT_EQ(frames.size() % frameBytes, 0u);
  // 14 seconds at 25 frames a second.
  ASSERT_EQ(frames.size() / frameBytes, 350u);

  for (bool vobSub : {true, false}) {
    const std::string stem = vobSub ? "same-vobsub" : "same-list";
    const std::string base = dir_ + "/" + stem;
    const ProgramResult r = extract(base, vobSub ? std::vector<std::string>{} : std::vector<std::string>{"-f", "framelist"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::map<std::string, std::string> fromCli = outputsOf(dir_, stem);
    // The host writes to the same base, because the frame list contains the bitmap paths. With the
    // program's files gone, whatever is collected later was written by the host.
    removeOutputs(dir_, fromCli);

    // A top-down picture handed over as the CLI does: negative pitch.
    TestHost host(kWidth, kHeight, kWidth, false, kWidth, false);
    host.init();
    ExtractorInstance& instance = host.instance();
    // These values must stay equal to those in kSettings, or the two runs are no longer
    // comparable.
    instance.preprocessLevel = 700;
    instance.noiseThreshold = 5;
    instance.vobSubOutput = vobSub ? 1 : 0;
    std::strcpy(instance.outputPath, base.c_str());
    host.start();
    std::vector<Pixel32> packed(static_cast<std::size_t>(kWidth) * kHeight);
    for (std::size_t f = 0; f < frames.size() / frameBytes; ++f) {
      const char* picture = frames.data() + f * frameBytes;
      // ffmpeg writes the top row first, while packed holds the bottom row first: its row 0 takes
      // picture row 359. Every row is overwritten, so the buffer can serve all frames.
      for (int32_t row = 0; row < kHeight; ++row)
        std::memcpy(&packed[static_cast<std::size_t>(row) * kWidth],
                    picture + static_cast<std::size_t>(kHeight - 1 - row) * kWidth * 4, kWidth * 4);
      host.runPicture(packed, static_cast<int32_t>(f));
    }
    host.end();
    const std::map<std::string, std::string> fromHost = outputsOf(dir_, stem);
    ASSERT_EQ(instance.storedCount, 6) << stem;
    // Equal counts, with each host name also found among the program's files, mean both sets have
    // the same names.
    ASSERT_EQ(fromHost.size(), fromCli.size()) << stem;
    for (const auto& f : fromHost) {
      ASSERT_EQ(fromCli.count(f.first), 1u) << f.first;
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary files.
      EXPECT_TRUE(fromCli.at(f.first) == f.second) << f.first << " differs";
    }
  }
}

}  // namespace
