// Extraction from a whole video: frames rendered by FFmpeg (a moving
// background with three subtitles burnt in by libass), read as raw BGRA and
// run through the real callbacks; the VobSub result is read back by FFmpeg's
// VobSub demuxer and DVD subtitle decoder, the frame list's bitmaps by
// FFmpeg's BMP decoder.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/ffmpeg/raw_video.h"
#include "support/ffmpeg/vobsub_decoder.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/vobsub_reader.h"

namespace {

constexpr int32_t kW = 320, kH = 240, kFrames = 240;  // 9.6 s at 25 fps

// When each subtitle of the fixture is on screen, in frames: shown from
// `first` up to and including `last`.
struct Shown {
  int32_t first, last;
};
const Shown kShown[3] = {{25, 49}, {75, 134}, {150, 169}};

// Every frame of the fixture video, top-down BGRA as FFmpeg gives it.
std::vector<std::vector<Pixel32>> renderFrames() {
  // The background moves and is kept dark, far from the white of the
  // lettering, so that the key lets the lettering alone through.
  const std::string ass = std::string(LUMIRE_TEST_DATA_DIR) + "/three_subtitles.ass";
  RawVideoReader video("-f lavfi -i testsrc2=size=320x240:rate=25:duration=9.6 -vf "
                       "\"lutrgb=r=val*0.55:g=val*0.55:b=val*0.55,subtitles=filename=" + ass + "\"",
                       kW, kH);
  std::vector<std::vector<Pixel32>> frames;
  std::vector<Pixel32> frame;
  while (video.next(frame)) frames.push_back(frame);
  if (!video.finishedCleanly()) return {};
  return frames;
}

bool passesWhiteKey(Pixel32 p, int32_t level) {
  const int d = (255 - static_cast<int>((p >> 16) & 255)) + (255 - static_cast<int>((p >> 8) & 255)) +
                (255 - static_cast<int>(p & 255));
  return d <= 765 - level;
}

constexpr int32_t kLevel = 690;

// Runs every frame through one instance; returns the base path of the files.
void extract(const std::vector<std::vector<Pixel32>>& frames, const std::string& base, bool vobSub) {
  // The source lends its rows top-down: data at the last row, pitch negative.
  TestHost host(kW, kH, kW, false, kW, true);
  host.init();
  host.instance().preprocessLevel = kLevel;
  host.instance().vobSubOutput = vobSub ? 1 : 0;
  std::snprintf(host.instance().outputPath, kOutputPathSize, "%s", base.c_str());
  ASSERT_EQ(host.start(), 0);
  for (int32_t f = 0; f < static_cast<int32_t>(frames.size()); ++f) ASSERT_EQ(host.runPicture(bottomUp(frames[f], kW, kH), f), 0);
  EXPECT_EQ(host.instance().storedCount, 3);
  EXPECT_EQ(host.instance().unstoredCount, 0);
  host.end();
}

class Extraction : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    frames_ = new std::vector<std::vector<Pixel32>>(renderFrames());
  }
  static void TearDownTestSuite() {
    delete frames_;
    delete dir_;
  }
  static TempDir* dir_;
  static std::vector<std::vector<Pixel32>>* frames_;
};
TempDir* Extraction::dir_ = nullptr;
std::vector<std::vector<Pixel32>>* Extraction::frames_ = nullptr;

}  // namespace

TEST_F(Extraction, VobSubStreamHoldsTheThreeSubtitlesAtTheirTimesAndPlaces) {
  ASSERT_EQ(frames_->size(), static_cast<std::size_t>(kFrames)) << "ffmpeg could not render the fixture";
  const std::string base = dir_->file("vobsub");
  extract(*frames_, base, true);

  const std::vector<Decoded> decoded = decodeVobSub(base + ".idx");
  ASSERT_EQ(decoded.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("subtitle " + std::to_string(i));
    const Decoded& d = decoded[i];
    EXPECT_EQ(d.ptsMs, kShown[i].first * 40);
    ASSERT_TRUE(d.shown);
    // Shown until the frame in which it was seen gone, to the delay's
    // precision of 1024 ticks.
    const int32_t durationMs = (kShown[i].last + 1 - kShown[i].first) * 40;
    EXPECT_NEAR(static_cast<double>(d.endDisplay), durationMs, 12.0);
    // Every white (Font) pixel of the decoded picture lies on lettering of
    // the subtitle's last frame, and there are plenty of them.
    const std::vector<Pixel32>& source = (*frames_)[kShown[i].last];
    int font = 0, misplaced = 0;
    for (int32_t y = 0; y < d.rect.h; ++y) {
      for (int32_t x = 0; x < d.rect.w; ++x) {
        if (d.argb[static_cast<std::size_t>(y) * d.rect.w + x] != 0xFFFFFFFFu) continue;
        ++font;
        const Pixel32 p = source[static_cast<std::size_t>(d.rect.y + y) * kW + d.rect.x + x];
        if (!passesWhiteKey(p, kLevel)) ++misplaced;
      }
    }
    EXPECT_GT(font, 150);
    EXPECT_EQ(misplaced, 0);
    // Bottom-centred lettering.
    EXPECT_GT(d.rect.y, kH / 2);
    EXPECT_NEAR(d.rect.x + d.rect.w / 2.0, kW / 2.0, 12.0);
  }
  EXPECT_GT(decoded[1].rect.h, decoded[0].rect.h * 3 / 2) << "the second subtitle has two lines";
}

TEST_F(Extraction, FrameListNamesThreeUprightBitmaps) {
  ASSERT_EQ(frames_->size(), static_cast<std::size_t>(kFrames)) << "ffmpeg could not render the fixture";
  const std::string base = dir_->file("list");
  extract(*frames_, base, false);

  const std::vector<std::string> lines = splitCrLfLines(readFile(base + ".sif"));
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string name = base + "-" + std::to_string(i) + ".bmp";
    EXPECT_EQ(lines[i], "{" + std::to_string(kShown[i].first) + "}{" + std::to_string(kShown[i].last) + "}" + name);
    // FFmpeg's BMP decoder, top-down, against the keyed last frame.
    const std::string raw = dir_->file("bitmap.raw");
    const std::string command = "ffmpeg -nostdin -v error -y -i " + shellQuote(name) +
                                " -f rawvideo -pix_fmt bgr24 " + shellQuote(raw);
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string pixels = readFile(raw);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(kW) * kH * 3);
    const std::vector<Pixel32>& source = (*frames_)[kShown[i].last];
    int differing = 0;
    for (std::size_t k = 0; k < source.size(); ++k) {
      const Pixel32 keyed = passesWhiteKey(source[k], kLevel) ? (source[k] & 0x00FFFFFFu) : 0u;
      const Pixel32 got = static_cast<uint8_t>(pixels[3 * k]) | static_cast<uint8_t>(pixels[3 * k + 1]) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(pixels[3 * k + 2])) << 16;
      if (got != keyed) ++differing;
    }
    EXPECT_EQ(differing, 0) << "bitmap " << i;
  }
}
