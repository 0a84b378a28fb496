// The VobSub pair written again after proofreading: units read back from
// the .sub through the .idx, rewritten by the program's own writers; a pair
// rewritten unchanged is the same to the byte, and one with a unit dropped
// and times changed reads back through FFmpeg's demuxer and decoder with
// the new times.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "image/pixels.h"
#include "output/index_file.h"
#include "output/packs.h"
#include "output/subpicture.h"
#include "support/ffmpeg/vobsub_decoder.h"
#include "support/temp_dir.h"
#include "vobsub_rewrite.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 120;

// A classified picture with a bar of lettering `columns` wide.
std::vector<Pixel32> picture(int32_t columns) {
  std::vector<Pixel32> p(static_cast<std::size_t>(kWidth) * kHeight, Background);
  for (int32_t y = 80; y < 100; ++y)
    for (int32_t x = 10; x < 10 + columns; ++x) p[static_cast<std::size_t>(y) * kWidth + x] = Font;
  return p;
}

struct Written {
  std::vector<int32_t> startMs, endMs;
};

// Writes a pair as the subtitle store does: header, then per unit its line and its packs.
void writePair(const std::string& base, const Written& w, int32_t colour, bool clocked) {
  std::FILE* idx = std::fopen((base + ".idx").c_str(), "wb");
  std::FILE* sub = std::fopen((base + ".sub").c_str(), "wb");
  writeIndexHeader(idx, kWidth, kHeight, nullptr, colour);
  int32_t position = 0;
  for (std::size_t i = 0; i < w.startMs.size(); ++i) {
    const std::vector<Pixel32> p = picture(40 + 30 * static_cast<int32_t>(i));
    SubpictureUnit unit{nullptr, 0};
    ASSERT_EQ(buildSubpictureUnit(p.data(), kWidth, kHeight, CropBox{10, 80, 49 + 30 * static_cast<int32_t>(i), 99},
                                  int64_t{w.endMs[i] - w.startMs[i]} * 90, unit),
              UnitStatus::Built);
    writeTimestampLine(idx, w.startMs[i], position);
    position += writeSubpicturePacks(unit, int64_t{w.startMs[i]} * 90, sub, nullptr, clocked);
    releaseSubpictureUnit(unit);
  }
  std::fclose(idx);
  std::fclose(sub);
}

TEST(SubpictureDuration, SetsTheDelayAsBuildingWithThatDurationDoes) {
  const std::vector<Pixel32> p = picture(50);
  for (const int64_t from : {0, 90000, 9000000})
    for (const int64_t to : {int64_t{-5}, int64_t{0}, int64_t{1023}, int64_t{45000}, int64_t{1} << 40}) {
      SubpictureUnit a{nullptr, 0}, b{nullptr, 0};
      ASSERT_EQ(buildSubpictureUnit(p.data(), kWidth, kHeight, CropBox{10, 80, 59, 99}, from, a), UnitStatus::Built);
      ASSERT_EQ(buildSubpictureUnit(p.data(), kWidth, kHeight, CropBox{10, 80, 59, 99}, to, b), UnitStatus::Built);
      ASSERT_TRUE(setSubpictureDuration(a.bytes, a.size, to));
      EXPECT_EQ(std::vector<uint8_t>(a.bytes, a.bytes + a.size), std::vector<uint8_t>(b.bytes, b.bytes + b.size))
          << from << " -> " << to;
      // Bytes that are no such unit are left alone.
      std::vector<uint8_t> copy(a.bytes, a.bytes + a.size);
      EXPECT_FALSE(setSubpictureDuration(copy.data(), a.size - 1, 0));
      copy[2] ^= 0x01;
      EXPECT_FALSE(setSubpictureDuration(copy.data(), a.size, 0));
      EXPECT_FALSE(setSubpictureDuration(copy.data(), 10, 0));
      releaseSubpictureUnit(a);
      releaseSubpictureUnit(b);
    }
}

TEST(VobSubRewrite, UnchangedIsTheSameToTheByte) {
  for (const bool clocked : {false, true}) {
    TempDir dir;
    const std::string base = dir.file("film");
    const Written w{{1000, 5000, 9000}, {3000, 8000, 9500}};
    writePair(base, w, clocked ? 0x1FFFF00 : 0, clocked);
    const std::string idx = readFile(base + ".idx"), sub = readFile(base + ".sub");
    std::vector<StoredUnit> units;
    std::string error;
    ASSERT_TRUE(readVobSub(base, units, error)) << error;
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[1].startMs, 5000);
    std::vector<PlacedUnit> placed;
    for (std::size_t i = 0; i < 3; ++i) placed.push_back({i, w.startMs[i], w.endMs[i]});
    VobSubLayout layout{kWidth, kHeight, clocked ? 0x1FFFF00 : 0, clocked};
    ASSERT_TRUE(rewriteVobSub(base, units, placed, layout, error)) << error;
    EXPECT_EQ(readFile(base + ".idx"), idx);
    EXPECT_EQ(readFile(base + ".sub"), sub);
    EXPECT_EQ(dir.listing(), "film.idx film.sub");
  }
}

TEST(VobSubRewrite, DroppedUnitsAndNewTimesReadBackThroughFfmpeg) {
  TempDir dir;
  const std::string base = dir.file("film");
  writePair(base, Written{{1000, 5000, 9000}, {3000, 8000, 9500}}, 0x1FFFFFF, true);
  std::vector<StoredUnit> units;
  std::string error;
  ASSERT_TRUE(readVobSub(base, units, error)) << error;
  // The first unit dropped, the third moved before the second, the second longer.
  ASSERT_TRUE(rewriteVobSub(base, units, {{1, 5000, 8800}, {2, 4000, 4960}}, {kWidth, kHeight, 0x1FFFFFF, true}, error))
      << error;
  const std::vector<Decoded> decoded = decodeVobSub(base + ".idx");
  ASSERT_EQ(decoded.size(), 2u);
  EXPECT_EQ(decoded[0].ptsMs, 4000);
  EXPECT_EQ(decoded[1].ptsMs, 5000);
  // Durations count in steps of 1024 ticks of the 90 kHz clock.
  EXPECT_NEAR(static_cast<double>(decoded[0].endDisplay), 960.0, 12.0);
  EXPECT_NEAR(static_cast<double>(decoded[1].endDisplay), 3800.0, 12.0);
  // The pictures went with their units: the third unit's bar is the widest.
  EXPECT_EQ(decoded[0].rect.w, 100);
  EXPECT_EQ(decoded[1].rect.w, 70);
}

TEST(VobSubRewrite, RefusesAPairThatHoldsNoUnits) {
  TempDir dir;
  const std::string base = dir.file("film");
  writePair(base, Written{{1000}, {2000}}, 0, false);
  std::string sub = readFile(base + ".sub");
  sub[3] = 0;  // no pack start code
  std::FILE* f = std::fopen((base + ".sub").c_str(), "wb");
  std::fwrite(sub.data(), 1, sub.size(), f);
  std::fclose(f);
  std::vector<StoredUnit> units;
  std::string error;
  EXPECT_FALSE(readVobSub(base, units, error));
  EXPECT_NE(error.find("film.sub: no subpicture unit at 0"), std::string::npos) << error;
  EXPECT_FALSE(readVobSub(dir.file("missing"), units, error));
  EXPECT_NE(error.find("missing.idx: cannot read"), std::string::npos) << error;
}

}  // namespace
