// One key for both detections: a --level turns into one tolerance, and the
// filter's keying and the tracker's classification take the same pixels
// with it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "detect/keying.h"
#include "settings/lettering_key.h"
#include "track/strokes.h"

namespace {

TEST(LetteringKey, ALevelIsTheToleranceSeenFromTheOtherEnd) {
  struct Case {
    int64_t level;
    int32_t tolerance;
  };
  // Out of range a tolerance is held to 0..765: no level lets in more than
  // every colour, none less than the key colour itself.
  const Case cases[] = {{0, 765}, {1, 764}, {700, 65}, {765, 0}, {766, 0}, {-20, 765}, {INT32_MAX, 0}, {INT32_MIN, 765}};
  for (const Case& c : cases) {
    const LetteringKey key = LetteringKey::fromLevel(Rgb{1, 2, 3}, c.level);
    EXPECT_EQ(key.tolerance, c.tolerance) << "level " << c.level;
    EXPECT_EQ(key.colour, (Rgb{1, 2, 3}));
    EXPECT_EQ(key.polarity, Polarity::LightOnDark);
  }
  for (int32_t level = 0; level <= kKeyDistanceMax; ++level)
    EXPECT_EQ(LetteringKey::fromLevel(kWhiteLettering, level).level(), level);
}

// Every distance from the key colour on either side of the threshold, for a
// few keys and levels: the filter keeps a pixel exactly when the tracker
// calls it a key pixel.
TEST(LetteringKey, TheFilterAndTheTrackerKeyTheSamePixels) {
  const Rgb keys[] = {kWhiteLettering, Rgb{250, 240, 20}, Rgb{128, 128, 128}, Rgb{0, 0, 0}};
  const int32_t levels[] = {0, 500, 700, 717, 764, 765};
  for (const Rgb key : keys) {
    // Pixels stepping away from the key in each channel in turn, so that
    // every distance 0..765 that the key allows appears.
    std::vector<uint32_t> row;
    for (int32_t d = 0; d <= kKeyDistanceMax; ++d) {
      int32_t channels[3] = {key.r, key.g, key.b};
      int32_t left = d;
      for (int32_t& c : channels) {
        const int32_t room = c >= 128 ? c : 255 - c;
        const int32_t step = left < room ? left : room;
        c += c >= 128 ? -step : step;
        left -= step;
      }
      if (left > 0) continue;
      // The top byte set, so that a kept black pixel is not a zero word.
      row.push_back(0xFF000000u | static_cast<uint32_t>(channels[0]) << 16 | static_cast<uint32_t>(channels[1]) << 8 |
                    static_cast<uint32_t>(channels[2]));
    }
    const int32_t count = static_cast<int32_t>(row.size());
    for (const int32_t level : levels) {
      const KeyParams filter = makeKeyParams(key.r, key.g, key.b, level);
      std::vector<uint32_t> keyed(row.size()), previous(row.size(), 0);
      keyRowPlain(row.data(), previous.data(), keyed.data(), nullptr, count, filter);
      const FrameView view{reinterpret_cast<const uint8_t*>(row.data()), count * 4, count, 1, 0, 0};
      std::vector<uint8_t> kinds(row.size());
      classifyByKey(view, Rect{0, 0, count, 1}, LetteringKey::fromLevel(key, level), -1, kinds.data());
      for (int32_t i = 0; i < count; ++i)
        EXPECT_EQ(keyed[static_cast<std::size_t>(i)] != 0, kinds[static_cast<std::size_t>(i)] == kKeyPixel)
            << "key " << int(key.r) << "," << int(key.g) << "," << int(key.b) << " level " << level << " pixel "
            << std::hex << row[static_cast<std::size_t>(i)];
    }
  }
}

}  // namespace
