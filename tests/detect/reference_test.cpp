// The real run callback (fused passes, kept buffers) against the
// straightforward reference on random frame sequences, settings and frame
// layouts: every output frame and every output file must be identical, with
// the output frame apart from the source, the source itself or none, keyed
// on the calling thread or in bands on lent threads.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_host.h"

namespace {

struct Settings {
  int32_t level, keyRed, keyGreen, keyBlue, noise, time, fromZero, vobSub, font, antialias, emphasis, crop,
      preview;
};

Settings randomSettings(TestRandom& random) {
  Settings s{};
  s.level = random.range(0, 9) == 0 ? random.range(INT_MIN, INT_MAX) : random.range(400, 765);
  s.keyRed = random.range(0, 9) == 0 ? random.range(-300, 600) : random.range(200, 255);
  s.keyGreen = random.range(200, 255);
  s.keyBlue = random.range(0, 9) == 0 ? random.range(INT_MIN, INT_MAX) : random.range(200, 255);
  s.noise = random.range(-5, 60);
  s.time = random.range(-2, 6);
  s.fromZero = random.range(0, 1);
  s.vobSub = random.range(0, 1);
  s.font = random.range(0, 9) == 0 ? random.range(-10, 300) : random.range(100, 255);
  s.antialias = random.range(0, 255);
  s.emphasis = random.range(0, 1);
  s.crop = random.range(0, 1);
  s.preview = random.range(0, 7) == 0;
  return s;
}

void apply(const Settings& s, ExtractorInstance& in) {
  in.preprocessLevel = s.level;
  in.keyRed = s.keyRed;
  in.keyGreen = s.keyGreen;
  in.keyBlue = s.keyBlue;
  in.noiseThreshold = s.noise;
  in.timeThreshold = s.time;
  in.indexFromFrameZero = s.fromZero;
  in.vobSubOutput = s.vobSub;
  in.fontThreshold = s.font;
  in.antialiasThreshold = s.antialias;
  in.addEmphasis = s.emphasis;
  in.autoCrop = s.crop;
  in.showPostProcessing = s.preview;
}

// Pictures that come and go in blocks of near-white noise on a dark
// background, so that events happen at random.
std::vector<Pixel32> randomPicture(TestRandom& random, int32_t w, int32_t h, int32_t blocks) {
  std::vector<Pixel32> p(static_cast<std::size_t>(w) * h);
  for (Pixel32& word : p) word = random.next() & 0xFF3F3F3Fu;
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t left = random.range(0, w - 1), right = random.range(left, w - 1);
    const int32_t first = random.range(0, h - 1), last = random.range(first, h - 1);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = left; c <= right; ++c) p[static_cast<std::size_t>(r) * w + c] = random.next() | 0x00A0A0A0u;
  }
  return p;
}

// Row workers on real threads, one thread per band and call.
void runSlicesOnThreads(void* context, void (*work)(void* job, int32_t slice), void* job) {
  std::vector<std::thread> threads;
  for (int32_t slice = 0; slice < static_cast<const RowWorkers*>(context)->slices; ++slice)
    threads.emplace_back(work, job, slice);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST(ReferenceRun, RealCallbackMatchesTheStraightforwardOne) {
  TestRandom random(20261222);
  int roundsWithVobSub = 0, roundsWithFrameList = 0, roundsWithPreview = 0, roundsInBands = 0, roundsInPlace = 0,
      roundsWithoutOutput = 0;
  for (int round = 0; round < 60; ++round) {
    const int32_t w = random.range(1, 40), h = random.range(1, 24);
    const int32_t sourcePitch = w + random.range(0, 3), outputPitch = w + random.range(0, 3);
    const bool sourcePositive = random.range(0, 1), outputPositive = random.range(0, 1);
    const Settings settings = randomSettings(random);
    TempDir dir;
    const std::string bases[2] = {dir.file("real"), dir.file("refr")};
    TestHost real(w, h, sourcePitch, sourcePositive, outputPitch, outputPositive);
    TestHost reference(w, h, sourcePitch, sourcePositive, outputPitch, outputPositive);
    reference.useReferenceRun(true);
    // Bands: none, more than rows or than the sweep takes, or on real threads.
    const auto output = static_cast<TestHost::Output>(random.range(0, 2));
    real.setOutput(output);
    TestFrame& realOutput = output == TestHost::Output::source ? real.source() : real.output();
    std::unique_ptr<ReversedRowWorkers> reversed;
    RowWorkers threaded{random.range(2, 5), runSlicesOnThreads, &threaded};
    const RowWorkers* lent = nullptr;
    switch (random.range(0, 2)) {
      case 1:
        reversed.reset(new ReversedRowWorkers(random.range(1, 20)));
        lent = reversed->workers();
        break;
      case 2:
        lent = &threaded;
        break;
    }
    if (lent != nullptr && lent->slices > 1 && h > 1) ++roundsInBands;
    if (output == TestHost::Output::source) ++roundsInPlace;
    if (output == TestHost::Output::none) ++roundsWithoutOutput;
    TestHost* hosts[2] = {&real, &reference};
    for (int i = 0; i < 2; ++i) {
      hosts[i]->init();
      apply(settings, hosts[i]->instance());
      std::snprintf(hosts[i]->instance().outputPath, kOutputPathSize, "%s", bases[i].c_str());
      ASSERT_EQ(hosts[i]->start(), 0);
    }
    real.instance().rowWorkers = lent;
    std::vector<Pixel32> current = randomPicture(random, w, h, 0);
    int32_t frame = 0;
    for (int call = 0; call < 40; ++call) {
      if (random.range(0, 3) == 0) current = randomPicture(random, w, h, random.range(0, 3));
      // Mostly rising numbers, now and then a jump back.
      frame = random.range(0, 15) == 0 ? random.range(-5, frame) : frame + random.range(1, 3);
      for (TestHost* host : hosts) {
        host->source().load(current);
        ASSERT_EQ(host->run(frame, frame + 7, frame * 40, frame * 40 + 123), 0);
      }
      if (output == TestHost::Output::none) {
        // Nothing is shown, and the source stays as it was.
        ASSERT_EQ(real.source().packed(), current) << "round " << round << " call " << call;
      } else {
        ASSERT_EQ(realOutput.packed(), reference.output().packed()) << "round " << round << " call " << call;
      }
      ASSERT_TRUE(real.output().guardsIntact());
      ASSERT_TRUE(real.source().guardsIntact());
    }
    EXPECT_EQ(real.instance().subFilePos, reference.instance().subFilePos);
    EXPECT_EQ(real.instance().bitmapCount, reference.instance().bitmapCount);
    EXPECT_EQ(real.instance().startFrame, reference.instance().startFrame);
    EXPECT_EQ(real.instance().storedCount, reference.instance().storedCount);
    if (real.instance().storedCount > 0) ++(settings.vobSub ? roundsWithVobSub : roundsWithFrameList);
    if (settings.preview && settings.vobSub) ++roundsWithPreview;
    for (TestHost* host : hosts) host->end();
    for (const char* suffix : {".idx", ".sub", ".sif", "-0.bmp", "-1.bmp", "-2.bmp"}) {
      // The frame list names the bitmaps by their full path.
      std::string expected = readFile(bases[1] + suffix);
      for (std::size_t at = expected.find(bases[1]); at != std::string::npos; at = expected.find(bases[1], at))
        expected.replace(at, bases[1].size(), bases[0]);
      EXPECT_EQ(readFile(bases[0] + suffix), expected) << "round " << round << " file " << suffix;
    }
  }
  // The sequences must reach every kind of output for the comparison to mean
  // something.
  EXPECT_GT(roundsWithVobSub, 3);
  EXPECT_GT(roundsWithFrameList, 3);
  EXPECT_GT(roundsWithPreview, 0);
  EXPECT_GT(roundsInBands, 10);
  EXPECT_GT(roundsInPlace, 10);
  EXPECT_GT(roundsWithoutOutput, 10);
}
