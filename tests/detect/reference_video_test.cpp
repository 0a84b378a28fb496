// The real run callback against the straightforward reference on real video:
// a 1920 x 1080 clip with burnt-in subtitles, in both output forms. Every
// output frame and every output file must be the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ffmpeg/raw_video.h"
#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

// FNV-1a over the words of a picture.
uint64_t pictureHash(const std::vector<Pixel32>& words) {
  uint64_t hash = 1469598103934665603ull;
  for (Pixel32 w : words) hash = (hash ^ w) * 1099511628211ull;
  return hash;
}

struct Outcome {
  std::vector<uint64_t> frameHashes;
  int32_t stored = 0;
};

// With `bands` the frame is keyed in place in that many bands, as the
// extractor's own host does.
Outcome runVideo(const std::string& input, int32_t w, int32_t h, bool reference, bool vobSub, const std::string& base,
                 int32_t bands = 0) {
  Outcome outcome;
  RawVideoReader video(input, w, h);
  // Rows lent top-down, as a decoder hands them over.
  TestHost host(w, h, w, false, w + 8, true);
  host.useReferenceRun(reference);
  host.setOutput(bands > 0 ? TestHost::Output::source : TestHost::Output::apart);
  const ReversedRowWorkers workers(bands);
  host.init();
  if (bands > 0) host.instance().rowWorkers = workers.workers();
  host.instance().preprocessLevel = 690;
  host.instance().vobSubOutput = vobSub ? 1 : 0;
  std::snprintf(host.instance().outputPath, kOutputPathSize, "%s", base.c_str());
  host.start();
  std::vector<Pixel32> frame;
  for (int32_t f = 0; video.next(frame); ++f) {
    host.runPicture(bottomUp(frame, w, h), f);
    outcome.frameHashes.push_back(pictureHash((bands > 0 ? host.source() : host.output()).packed()));
  }
  outcome.stored = host.instance().storedCount;
  host.end();
  EXPECT_TRUE(video.finishedCleanly()) << "ffmpeg could not render " << input;
  return outcome;
}

}  // namespace

TEST(ReferenceVideo, FullHdClipGivesTheSameFramesAndFilesAsTheReference) {
  const std::string ass = std::string(LUMIRE_TEST_DATA_DIR) + "/three_subtitles.ass";
  const std::string input =
      "-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=2.4 -vf "
      "\"lutrgb=r=val*0.55:g=val*0.55:b=val*0.55,subtitles=filename=" + ass + "\"";
  TempDir dir;
  for (const bool vobSub : {true, false}) {
    SCOPED_TRACE(vobSub ? "VobSub" : "frame list");
    const std::string real = dir.file(vobSub ? "real-v" : "real-f"), refr = dir.file(vobSub ? "refr-v" : "refr-f");
    // The VobSub run keys in place in bands, the frame list on one thread.
    const Outcome fast = runVideo(input, 1920, 1080, false, vobSub, real, vobSub ? 5 : 0);
    const Outcome plain = runVideo(input, 1920, 1080, true, vobSub, refr);
    ASSERT_EQ(fast.frameHashes.size(), 60u);
    EXPECT_EQ(fast.frameHashes, plain.frameHashes);
    EXPECT_EQ(fast.stored, 1) << "the first subtitle of the clip, 1.0 s to 2.0 s, is written";
    EXPECT_EQ(plain.stored, fast.stored);
    for (const char* suffix : {".idx", ".sub", "-0.bmp"}) {
      EXPECT_EQ(readFile(real + suffix), readFile(refr + suffix)) << suffix;
    }
    std::string list = readFile(refr + ".sif");
    for (std::size_t at = list.find(refr); at != std::string::npos; at = list.find(refr, at))
      list.replace(at, refr.size(), real);
    EXPECT_EQ(readFile(real + ".sif"), list);
  }
}
