// The clip most program tests run on: two white boxes on black, 96x64 at
// 25 fps, 100 frames, the first on frames 10-29 and the second on 45-69.
// Lossless PNG frames, so that a damaged one is refused outright. The
// fixture makes it once per suite and gives each test a scratch directory
// and the filter's detection, whose outputs these tests hold to the byte.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/program.h"

namespace lumire_test {

inline const char* const kBoxesGraph =
    "color=black:s=96x64:r=25:d=4,format=rgb24,"
    "drawbox=enable='between(n,10,29)':x=10:y=40:w=60:h=12:color=white:t=fill,"
    "drawbox=enable='between(n,45,69)':x=20:y=10:w=50:h=10:color=white:t=fill";

// Three white boxes on a dark, noisy background, 160x96 at 25 fps: frames
// 10-39, 80-119 and 160-189 of 200. The tests that encode it lossily (H.264
// with or without B-frames, a key frame every 25 frames) make it themselves.
inline const char* const kNoisyBoxesGraph =
    "color=0x303030:s=160x96:r=25:d=8,format=yuv420p,noise=alls=24:allf=t,"
    "drawbox=enable='between(n,10,39)':x=20:y=60:w=100:h=16:color=white:t=fill,"
    "drawbox=enable='between(n,80,119)':x=30:y=20:w=90:h=14:color=white:t=fill,"
    "drawbox=enable='between(n,160,189)':x=10:y=50:w=120:h=20:color=white:t=fill";

// Makes `path`: a box that comes and goes every 40 frames (20 on, 20 off)
// on black, 160x90 at 25 fps, `seconds` long, lossless (FFV1), for the
// tests that need a long run.
inline ProgramResult makeBlinkingClip(const std::string& path, int seconds, const std::string& directory) {
  const std::string graph = "color=black:s=160x90:r=25:d=" + std::to_string(seconds) +
                            ",format=yuv420p,"
                            "drawbox=enable='lt(mod(n,40),20)':x=20:y=60:w=100:h=16:color=white:t=fill";
  return runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v", "ffv1", path}, directory);
}

class BoxesClipTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = scratchDirectory("cli-clips");
    boxes_ = shared_ + "/boxes.mkv";
    const ProgramResult made =
        runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", kBoxesGraph, "-c:v", "png", boxes_}, shared_);
    ASSERT_EQ(made.status, 0) << made.err;
  }

  void SetUp() override {
    ASSERT_TRUE(fileExists(boxes_));
    dir_ = scratchDirectory("cli");
    ASSERT_FALSE(dir_.empty());
    base_ = dir_ + "/out";
  }

  ProgramResult extract(std::vector<std::string> args) {
    args.insert(args.begin(), {LUMIRE_EXTRACT, "--detector", "filter"});
    return runProgram(args, dir_);
  }

  inline static std::string shared_, boxes_;
  std::string dir_, base_;
};

}  // namespace lumire_test
