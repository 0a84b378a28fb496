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
