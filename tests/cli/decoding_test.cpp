// lumire-extract's decoding as a new user meets it: the stream it reads from
// a file with several, the frame count it holds a file to, the seek towards
// --start and --preview, and pictures of phone videos turned upright.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/boxes_clip.h"
#include "cli/program.h"

namespace {

using lumire_test::fileExists;
using lumire_test::ProgramResult;
using lumire_test::readFile;
using lumire_test::runProgram;
using lumire_test::writeFile;

const std::string kExtract = LUMIRE_EXTRACT;

// The noisy boxes (cli/boxes_clip.h), encoded here as H.264.
const char* const kNoisyBoxes = lumire_test::kNoisyBoxesGraph;

// The same boxes at a variable frame rate: 25 fps for the first 100 frames,
// then 5 fps, so that the duration times the first rate counts 600 frames
// where the file holds 200.
const char* kVariableRate = "setpts='if(lt(N,100),N/25,4+(N-100)/5)/TB'";

// An L of two white boxes on black, 96x64, lossless: a shape that tells
// every turn and mirror apart.
const char* kLetterL =
    "color=black:s=96x64:r=25:d=1,format=yuv420p,"
    "drawbox=x=10:y=40:w=60:h=12:color=white:t=fill,drawbox=x=10:y=8:w=12:h=32:color=white:t=fill";

class Decoding : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = lumire_test::scratchDirectory("cli-decoding-clips");
    const auto make = [](std::vector<std::string> args) {
      args.insert(args.begin(), {"ffmpeg", "-v", "error", "-y"});
      const ProgramResult made = runProgram(args, shared_);
      ASSERT_EQ(made.status, 0) << made.err;
    };
    make({"-f", "lavfi", "-i", kNoisyBoxes, "-c:v", "libx264", "-g", "25", "-bf", "2", clip("boxes.mkv")});
    make({"-i", clip("boxes.mkv"), "-c", "copy", "-movflags", "+faststart", clip("boxes.mp4")});
    make({"-i", clip("boxes.mkv"), "-c", "copy", clip("boxes.ts")});
    make({"-f", "lavfi", "-i", kNoisyBoxes, "-vf", kVariableRate, "-fps_mode", "vfr", "-c:v", "libx264", "-g", "25",
          clip("variable.mkv")});
    // A small stream first, a larger one second, then sound.
    make({"-f", "lavfi", "-i", "color=black:s=96x64:r=25:d=1", "-f", "lavfi", "-i", "color=black:s=160x96:r=25:d=1",
          "-f", "lavfi", "-i", "sine=d=1", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libx264", "-c:a", "aac",
          clip("two.mp4")});
    // Cover art ahead of the film.
    make({"-f", "lavfi", "-i", "color=red:s=64x64:d=1", "-frames:v", "1", clip("cover.png")});
    make({"-i", clip("cover.png"), "-i", clip("boxes.mkv"), "-map", "0", "-map", "1", "-c:v:0", "png", "-c:v:1", "copy",
          "-disposition:v:0", "attached_pic", clip("cover.mp4")});
    make({"-f", "lavfi", "-i", kLetterL, "-c:v", "libx264", "-qp", "0", clip("upright.mp4")});
    for (const char* angle : {"90", "180", "270"})
      make({"-i", clip("upright.mp4"), "-c", "copy", "-metadata:s:v:0", std::string("rotate=") + angle,
            clip(std::string("turned") + angle + ".mp4")});
  }

  static std::string clip(const std::string& name) { return shared_ + "/" + name; }

  void SetUp() override {
    dir_ = lumire_test::scratchDirectory("cli-decoding");
    ASSERT_FALSE(dir_.empty());
  }

  ProgramResult extract(std::vector<std::string> args) {
    // The filter's detection: these runs are about the decoding, not the detector.
    args.insert(args.begin(), {kExtract, "--detector", "filter"});
    return runProgram(args, dir_);
  }

  // The width and height of a PNG picture, from its header.
  static std::pair<int, int> pngSize(const std::string& name) {
    const std::string png = readFile(name);
    if (png.size() < 24) return {0, 0};
    const auto be32 = [&](std::size_t at) {
      return static_cast<int>((static_cast<unsigned char>(png[at]) << 24) |
                              (static_cast<unsigned char>(png[at + 1]) << 16) |
                              (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]));
    };
    return {be32(16), be32(20)};
  }

  // One '#' for each light pixel, '.' for each dark one, a line per row:
  // the first frame of `input` as ffmpeg decodes it with `options`.
  std::string ffmpegMask(const std::string& input, const std::vector<std::string>& options, int width) {
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-y"};
    args.insert(args.end(), options.begin(), options.end());
    const std::string raw = dir_ + "/ffmpeg.gray";
    args.insert(args.end(), {"-i", input, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", raw});
    const ProgramResult r = runProgram(args, dir_);
    return r.status == 0 ? mask(readFile(raw), width, 1) : r.err;
  }

  // The same mask of a PNG picture of ours.
  std::string pngMask(const std::string& png, int width) {
    const std::string raw = png + ".gray";
    const ProgramResult r =
        runProgram({"ffmpeg", "-v", "error", "-y", "-i", png, "-f", "rawvideo", "-pix_fmt", "gray", raw}, dir_);
    return r.status == 0 ? mask(readFile(raw), width, 1) : r.err;
  }

  static std::string mask(const std::string& gray, int width, int bytesPerPixel) {
    std::string out;
    for (std::size_t i = 0; i < gray.size(); i += bytesPerPixel) {
      out += static_cast<unsigned char>(gray[i]) > 128 ? '#' : '.';
      if ((i / bytesPerPixel + 1) % static_cast<std::size_t>(width) == 0) out += '\n';
    }
    return out;
  }

  static std::string shared_;
  std::string dir_;
};

std::string Decoding::shared_;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Decoding, TheStreamReadIsFfmpegsChoiceOrTheOneAskedForAndIsNamed) {
  struct Case {
    const char* name;
    const char* file;
    std::vector<std::string> options;
    int status;
    std::string message;  // on stderr; empty: no note of the stream
    int width, height;    // of the preview
  };
  const Case cases[] = {
      {"the first, default stream", "two.mp4", {}, 0, "reading stream 0 (h264, 96x64) of 2 video streams", 96, 64},
      {"quiet", "two.mp4", {"-q"}, 0, "", 96, 64},
      {"the second", "two.mp4", {"--stream", "1"}, 0, "reading stream 1 (h264, 160x96) of 2 video streams", 160, 96},
      {"sound", "two.mp4", {"--stream", "2"}, 2, "two.mp4: stream 2 is audio, not video", 0, 0},
      {"beyond the streams", "two.mp4", {"--stream", "3"}, 2, "there is no stream 3 (its streams are 0 to 2)", 0, 0},
      {"not a number", "two.mp4", {"--stream", "x"}, 2, "invalid value 'x' for --stream", 0, 0},
      {"cover art is passed over", "cover.mp4", {}, 0, "(h264, 160x96) of 2 video streams", 160, 96},
      {"one video stream", "boxes.mkv", {}, 0, "", 160, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = dir_ + "/stream";
    std::remove((base + "-keyed.png").c_str());
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--preview", "3", "-o", base, clip(c.file)});
    const ProgramResult r = extract(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.message.empty())
      EXPECT_FALSE(contains(r.err, "video streams")) << r.err;
    else
      EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(pngSize(base + "-keyed.png"), std::make_pair(c.width, c.height));
    } else {
      EXPECT_FALSE(fileExists(base + "-keyed.png"));
    }
  }
}

// The cut-short warning holds a file only to a frame count it states, or
// to an end the demuxer or decoder found damaged; a count worked out from
// the duration is none at a variable frame rate.
TEST_F(Decoding, OnlyAnExactFrameCountOrADamagedEndTellsOfACutFile) {
  struct Case {
    const char* name;
    const char* file;
    double keptShare;  // of the file's bytes
    std::string warning;  // empty: none
  };
  const Case cases[] = {
      {"variable rate, whole", "variable.mkv", 1.0, ""},
      {"variable rate, cut", "variable.mkv", 0.6, "the video ends after frame "},
      {"stored count, whole", "boxes.mp4", 1.0, ""},
      {"stored count, cut", "boxes.mp4", 0.6, " of the 200 it announces; the file may be cut short"},
      {"constant rate, whole", "boxes.mkv", 1.0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = readFile(clip(c.file));
    const std::string input = dir_ + "/input-" + c.file;
    writeFile(input, video.substr(0, static_cast<std::size_t>(video.size() * c.keptShare)));
    const ProgramResult r = extract({"--level", "690", "-o", dir_ + "/cut", input});
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.warning.empty())
      EXPECT_FALSE(contains(r.err, "cut short")) << r.err;
    else
      EXPECT_TRUE(contains(r.err, c.warning)) << r.err;
  }
}

// A run from --start gives the same files whether it seeks or decodes every
// frame before, in files that can seek exactly and in files that cannot;
// those say that they decode from the first frame.
TEST_F(Decoding, SeekingAndDecodingFromTheStartGiveTheSameFiles) {
  struct Case {
    const char* file;
    std::vector<std::string> range;
    bool seeks;
  };
  const Case cases[] = {
      {"boxes.mkv", {"--start", "150"}, true},
      {"boxes.mkv", {"--start", "00:00:03.250", "--end", "180"}, true},
      {"boxes.mkv", {"--start", "101", "--source-numbering"}, true},
      {"boxes.mp4", {"--start", "170"}, true},
      {"boxes.mp4", {"--start", "0:05.5", "--source-numbering"}, true},
      {"boxes.ts", {"--start", "150"}, false},
      {"variable.mkv", {"--start", "150"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.range[0] + " " + c.range[1]);
    std::string output[2];
    for (int seek = 0; seek < 2; ++seek) {
      const std::string base = dir_ + "/range-" + std::to_string(seek);
      std::vector<std::string> args = {"--level", "690", "-o", base};
      args.insert(args.end(), c.range.begin(), c.range.end());
      if (seek == 0) args.push_back("--no-seek");
      args.push_back(clip(c.file));
      const ProgramResult r = extract(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const bool saysSo = contains(r.err, "decoding from the first frame to ");
      EXPECT_EQ(saysSo, seek == 1 && !c.seeks) << r.err;
      output[seek] = readFile(base + ".idx") + readFile(base + ".sub");
      ASSERT_TRUE(contains(output[seek], "timestamp: ")) << "a subtitle in the range";
    }
    EXPECT_TRUE(output[0] == output[1]) << "the .idx and .sub of the seek differ";
  }
}

// A damaged frame well before --start: the seek passes over it, decoding
// from the start meets it, and both give the same files and preview.
TEST_F(Decoding, ASeekPassesOverTheFramesBeforeTheKeyFrame) {
  const ProgramResult packets = runProgram({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                                            "packet=pos,size", "-of", "csv=p=0", clip("boxes.mkv")},
                                           dir_);
  ASSERT_EQ(packets.status, 0) << packets.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = packets.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(packets.out.substr(at, end - at));
  ASSERT_GT(lines.size(), 80u);
  const std::string video = readFile(clip("boxes.mkv"));
  const std::string damaged = dir_ + "/damaged.mkv";
  // A frame between the key frames 50 and 75 whose damage the decoder
  // notices (one that later frames refer to), as decoding from the start
  // shows. One decoder thread: frame threads notice damage or not by
  // their timing.
  bool noticed = false;
  for (std::size_t packet = 56; packet < 72 && !noticed; ++packet) {
    long size = 0, pos = 0;
    ASSERT_EQ(std::sscanf(lines[packet].c_str(), "%ld,%ld", &size, &pos), 2) << lines[packet];
    std::string copy = video;
    for (long i = 100; i < size - 100; ++i) copy[static_cast<std::size_t>(pos + i)] = 0x55;
    writeFile(damaged, copy);
    const ProgramResult r =
        extract({"--no-seek", "--threads", "1", "--level", "690", "-o", dir_ + "/probe", "--start", "170", damaged});
    ASSERT_EQ(r.status, 0) << r.err;
    noticed = contains(r.err, " is damaged and is skipped");
  }
  ASSERT_TRUE(noticed) << "no damaged frame that the decoder notices";

  for (const char* mode : {"--start", "--preview"}) {
    SCOPED_TRACE(mode);
    std::string output[2];
    for (int seek = 0; seek < 2; ++seek) {
      const std::string base = dir_ + "/damaged-" + std::to_string(seek);
      std::vector<std::string> args = {"--threads", "1", "--level", "690", "-o", base, mode, "170", damaged};
      if (seek == 0) args.insert(args.begin(), "--no-seek");
      const ProgramResult r = extract(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(contains(r.err, " is damaged and is skipped") || contains(r.err, "could not be decoded"), seek == 0)
          << r.err;
      output[seek] = std::string(mode) == "--start" ? readFile(base + ".idx") + readFile(base + ".sub")
                                                    : readFile(base + "-keyed.png") + readFile(base + "-classified.png");
      ASSERT_FALSE(output[seek].empty());
    }
    EXPECT_TRUE(output[0] == output[1]) << "the seek's files differ";
  }
}

// A phone video's pictures reach the filter as ffmpeg shows them: the keyed
// preview's lettering lies where ffmpeg's own decoding has it, turned by
// the display rotation or, with --no-autorotate, as stored.
TEST_F(Decoding, RotatedVideosAreTurnedUprightAsFfmpegShowsThem) {
  struct Case {
    const char* file;
    bool autorotate;
    int width, height;
  };
  const Case cases[] = {
      {"upright.mp4", true, 96, 64},   {"turned90.mp4", true, 64, 96},   {"turned180.mp4", true, 96, 64},
      {"turned270.mp4", true, 64, 96}, {"turned90.mp4", false, 96, 64}, {"turned270.mp4", false, 96, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + (c.autorotate ? "" : " --no-autorotate"));
    const std::string base = dir_ + "/turned";
    std::vector<std::string> args = {"-q", "--preview", "0", "--level", "600", "-o", base, clip(c.file)};
    if (!c.autorotate) args.insert(args.begin(), "--no-autorotate");
    const ProgramResult r = extract(args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(pngSize(base + "-keyed.png"), std::make_pair(c.width, c.height));
    const std::vector<std::string> ffmpegOptions =
        c.autorotate ? std::vector<std::string>{} : std::vector<std::string>{"-noautorotate"};
    const std::string expected = ffmpegMask(clip(c.file), ffmpegOptions, c.width);
    ASSERT_TRUE(contains(expected, "#")) << expected;
    EXPECT_EQ(pngMask(base + "-keyed.png", c.width), expected);
  }
  // An extraction writes subpictures of the upright size.
  const ProgramResult r = extract({"-q", "--level", "600", "-o", dir_ + "/run90", clip("turned90.mp4")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(readFile(dir_ + "/run90.idx"), "size: 64x96")) << readFile(dir_ + "/run90.idx");
}

}  // namespace
