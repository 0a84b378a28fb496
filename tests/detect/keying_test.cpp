#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <ostream>
#include <string>
#include <vector>

#include "detect/keying.h"
#include "support/test_host.h"

// A version prints as its name in test listings.
void PrintTo(const KeyRowVersion& version, std::ostream* os) { *os << version.name; }

namespace {

Pixel32 rgb(uint32_t r, uint32_t g, uint32_t b, uint32_t top = 0) { return top << 24 | r << 16 | g << 8 | b; }

// Keys one pixel with the settings given and returns the keyed word.
Pixel32 keyOne(Pixel32 source, int32_t keyRed, int32_t keyGreen, int32_t keyBlue, int32_t level) {
  const KeyParams key = makeKeyParams(keyRed, keyGreen, keyBlue, level);
  Pixel32 previous = 0, keyed = 0, out = 0;
  keyRow(&source, &previous, &keyed, &out, 1, key);
  return keyed;
}

}  // namespace

struct KeyCase {
  const char* what;
  Pixel32 source;
  int32_t keyRed, keyGreen, keyBlue, level;
  bool passes;
};

class KeyingCases : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyingCases, KeepsTheWholeWordOrClearsIt) {
  const KeyCase& k = GetParam();
  EXPECT_EQ(keyOne(k.source, k.keyRed, k.keyGreen, k.keyBlue, k.level), k.passes ? k.source : 0u) << k.what;
}

INSTANTIATE_TEST_SUITE_P(
    Key, KeyingCases,
    ::testing::Values(
        KeyCase{"level 0 keeps black against a white key", rgb(0, 0, 0), 255, 255, 255, 0, true},
        KeyCase{"level 0 keeps white against a black key", rgb(255, 255, 255, 0x7F), 0, 0, 0, 0, true},
        KeyCase{"level 0 keeps any colour against any key", rgb(12, 200, 77, 0xFF), 140, 3, 250, 0, true},
        KeyCase{"tolerance 165: distance 135 passes", rgb(200, 210, 220), 255, 255, 255, 600, true},
        KeyCase{"tolerance 165: grey at distance 381 is cleared", rgb(128, 128, 128), 255, 255, 255, 600, false},
        KeyCase{"distance exactly at the tolerance passes", rgb(200, 200, 200), 255, 255, 255, 600, true},
        KeyCase{"one above the tolerance is cleared", rgb(200, 200, 199), 255, 255, 255, 600, false},
        KeyCase{"level 765 keeps only the exact key colour", rgb(10, 20, 30), 10, 20, 30, 765, true},
        KeyCase{"level 765 clears a colour one step off", rgb(10, 20, 31), 10, 20, 30, 765, false},
        KeyCase{"the top byte travels with the word", rgb(250, 250, 250, 0xC3), 255, 255, 255, 700, true},
        // Key components are used as stored, outside 0..255 too: distance
        // |300 - 255| + 0 + 0 = 45 against a tolerance of 50.
        KeyCase{"key above 255 within the tolerance", rgb(255, 255, 255), 300, 255, 255, 715, true},
        KeyCase{"key above 255 beyond the tolerance", rgb(255, 255, 255), 300, 255, 255, 725, false},
        KeyCase{"key below 0 adds its distance", rgb(0, 0, 0), -10, 0, 0, 755, true},
        KeyCase{"key below 0 beyond the tolerance", rgb(0, 0, 0), -11, 0, 0, 755, false},
        KeyCase{"extreme key components never pass", rgb(255, 255, 255), INT_MIN, INT_MAX, 0, 0, false},
        KeyCase{"a negative level widens the tolerance", rgb(0, 0, 0), INT_MAX, 0, 0, INT_MIN, true},
        KeyCase{"a level above 765 lets nothing through", rgb(7, 7, 7), 7, 7, 7, 766, false}));

struct CountCase {
  const char* what;
  Pixel32 keyed;
  Pixel32 previous;
  int32_t count;
};

class ChangeCountCases : public ::testing::TestWithParam<CountCase> {};

TEST_P(ChangeCountCases, CountsChannelsBeyondSixty) {
  const CountCase& k = GetParam();
  // Level 0 keeps the word, so the keyed value is the source.
  const KeyParams key = makeKeyParams(255, 255, 255, 0);
  Pixel32 keyed = 0, out = 0;
  EXPECT_EQ(keyRow(&k.keyed, &k.previous, &keyed, &out, 1, key), k.count) << k.what;
  EXPECT_EQ(out, k.previous) << "the plain output shows the previous keyed word";
}

INSTANTIATE_TEST_SUITE_P(
    Count, ChangeCountCases,
    ::testing::Values(CountCase{"white over black", rgb(255, 255, 255), 0, 3},
                      CountCase{"black over white", 0, rgb(255, 255, 255), -3},
                      CountCase{"61 over 0 in each channel", rgb(61, 61, 61), 0, 3},
                      CountCase{"60 over 0 counts nothing", rgb(60, 60, 60), 0, 0},
                      CountCase{"0 over 60 counts nothing", 0, rgb(60, 60, 60), 0},
                      CountCase{"0 over 61 falls in each channel", 0, rgb(61, 61, 61), -3},
                      CountCase{"mixed rise and fall", rgb(200, 0, 100), rgb(0, 200, 100), 0},
                      CountCase{"one channel only", rgb(0, 0, 255), 0, 1},
                      CountCase{"top bytes play no part", 0xFF000000u, 0x00000000u, 0},
                      CountCase{"identical words", rgb(90, 180, 255), rgb(90, 180, 255), 0}));

TEST(ChangeScore, TruncatesTowardZero) {
  EXPECT_EQ(changeScore(-1, 100, 100), 0);
  EXPECT_EQ(changeScore(-10, 100, 100), -1);
  EXPECT_EQ(changeScore(-19, 100, 100), -1);
  EXPECT_EQ(changeScore(19, 100, 100), 1);
  EXPECT_EQ(changeScore(0, 100, 100), 0);
}

TEST(ChangeScore, FullHdFrameThatChangesCompletelyScoresThreeThousand) {
  const int32_t w = 1920, h = 1080;
  const std::vector<Pixel32> white(w, rgb(255, 255, 255)), black(w, 0);
  std::vector<Pixel32> keyed(w), out(w);
  const KeyParams key = makeKeyParams(255, 255, 255, 0);
  int64_t rise = 0, fall = 0;
  for (int32_t r = 0; r < h; ++r) {
    rise += keyRow(white.data(), black.data(), keyed.data(), out.data(), w, key);
    fall += keyRow(black.data(), white.data(), keyed.data(), out.data(), w, key);
  }
  // 6,220,800 x 1000 is beyond 32 bits.
  EXPECT_EQ(rise, 3LL * w * h);
  EXPECT_EQ(changeScore(rise, w, h), 3000);
  EXPECT_EQ(changeScore(fall, w, h), -3000);
}

// keyRow and every version this processor runs, one test per version, each
// against the plain row.
std::vector<KeyRowVersion> keyRowsToCheck() {
  const KeyRowVersion* versions = nullptr;
  const int32_t versionCount = keyRowVersions(&versions);
  std::vector<KeyRowVersion> rows = {{"keyRow", keyRow}};
  for (int32_t v = 0; v < versionCount; ++v) rows.push_back(versions[v]);
  return rows;
}

class KeyRowVersions : public ::testing::TestWithParam<KeyRowVersion> {
 protected:
  // Runs the row under test and the plain row on the same input, with and
  // without an output row, and compares keyed words, output and count.
  void expectPlainResult(const std::vector<Pixel32>& source, const std::vector<Pixel32>& previous,
                         const KeyParams& key, const std::string& what) {
    const KeyRowVersion& row = GetParam();
    const int32_t count = static_cast<int32_t>(source.size());
    std::vector<Pixel32> keyedPlain(count), outPlain(count);
    const int32_t plain =
        keyRowPlain(source.data(), previous.data(), keyedPlain.data(), outPlain.data(), count, key);
    // One word past the row on each side must stay as it was.
    constexpr Pixel32 kGuard = 0xA5A5A5A5u;
    std::vector<Pixel32> keyed(count + 2, kGuard), out(count + 2, kGuard);
    ASSERT_EQ(row.row(source.data(), previous.data(), keyed.data() + 1, out.data() + 1, count, key), plain) << what;
    ASSERT_EQ(std::vector<Pixel32>(keyed.begin() + 1, keyed.end() - 1), keyedPlain) << what;
    ASSERT_EQ(std::vector<Pixel32>(out.begin() + 1, out.end() - 1), outPlain) << what;
    ASSERT_EQ(keyed.front(), kGuard) << what;
    ASSERT_EQ(keyed.back(), kGuard) << what;
    ASSERT_EQ(out.front(), kGuard) << what;
    ASSERT_EQ(out.back(), kGuard) << what;
    // With no output row the keyed row and the count are the same.
    std::vector<Pixel32> keyedBlind(count);
    ASSERT_EQ(row.row(source.data(), previous.data(), keyedBlind.data(), nullptr, count, key), plain) << what;
    ASSERT_EQ(keyedBlind, keyedPlain) << what;
  }
};

// Short rows for the vector tails, and rows long enough that the byte
// counters of the change count are summed several times over (255 steps of
// four or eight pixels), with a source that rises or falls almost everywhere.
TEST_P(KeyRowVersions, MatchesThePlainRowOnRandomInput) {
  TestRandom random(99);
  for (int round = 0; round < 600; ++round) {
    const bool longRow = round % 6 == 0;
    const int32_t count = longRow ? random.range(2030, 6200) : random.range(0, 37);
    const KeyParams key = makeKeyParams(random.range(-20, 280), random.range(0, 255), random.range(0, 255),
                                        longRow ? random.range(300, 765) : random.range(-50, 800));
    const bool rising = random.range(0, 1) == 0;
    std::vector<Pixel32> source(count), previous(count);
    for (int32_t i = 0; i < count; ++i) {
      if (longRow) {
        // Bright against dark words, or the other way round, with a few others.
        const Pixel32 bright = random.next() | 0x00E0E0E0u, dark = random.next() & 0xFF1F1F1Fu;
        source[i] = random.range(0, 9) == 0 ? random.next() : (rising ? bright : dark);
        previous[i] = rising ? dark : bright;
      } else {
        // Words near the key, far from it, and with every top byte.
        source[i] = random.range(0, 2) == 0 ? (random.next() | 0x00E0E0E0u) : random.next();
        previous[i] = random.range(0, 2) == 0 ? 0u : random.next();
      }
    }
    expectPlainResult(source, previous, key, "round " + std::to_string(round));
  }
}

// Words at the edges of each test: channels 0 and 255, the key colour
// itself, distances one either side of the tolerance, changes of exactly 60
// and 61 against the previous word, and every top byte; the tolerance at its
// ends -1 and 765.
TEST_P(KeyRowVersions, MatchesThePlainRowOnEdgeValues) {
  struct Key {
    int32_t red, green, blue, level;
  };
  const Key keys[] = {{255, 255, 255, 600}, {200, 200, 200, 600}, {255, 255, 255, 0},
                      {0, 0, 0, 765},       {10, 20, 30, 766},    {128, 0, 255, 700}};
  TestRandom random(7);
  for (const Key& k : keys) {
    const KeyParams key = makeKeyParams(k.red, k.green, k.blue, k.level);
    const Pixel32 keyColour = static_cast<Pixel32>(key.red << 16 | key.green << 8 | key.blue);
    const Pixel32 edges[] = {0x00000000u, 0xFFFFFFFFu, 0x00FFFFFFu, 0xFF000000u, keyColour, keyColour | 0x80000000u,
                             // Distance 165 and 166 from white (at the level 600 tolerance and
                             // one past it); 61 and 60 in each channel, just over and at the
                             // change limit against black; whole channels alone.
                             0x00C8C8C8u, 0x00C8C8C7u, 0x003D3D3Du, 0x003C3C3Cu, 0x00FF00FFu, 0x0000FF00u};
    for (int32_t count : {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1021, 2043}) {
      std::vector<Pixel32> source(count), previous(count);
      for (int32_t i = 0; i < count; ++i) {
        source[i] = edges[random.range(0, 11)];
        previous[i] = edges[random.range(0, 11)];
      }
      expectPlainResult(source, previous, key,
                        "key level " + std::to_string(k.level) + ", " + std::to_string(count) + " words");
    }
  }
}

// Test names from version names: letters and digits only.
std::string versionTestName(const ::testing::TestParamInfo<KeyRowVersion>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != 0; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Each, KeyRowVersions, ::testing::ValuesIn(keyRowsToCheck()), versionTestName);

TEST(KeyRow, ThePlainRowComesFirstAndAVectorRowOnX86) {
  const KeyRowVersion* versions = nullptr;
  const int32_t count = keyRowVersions(&versions);
  ASSERT_GE(count, 1);
  EXPECT_STREQ(versions[0].name, "plain");
  EXPECT_EQ(versions[0].row, keyRowPlain);
#if defined(__x86_64__) || defined(__i386__)
  ASSERT_GE(count, 2);
  EXPECT_STREQ(versions[1].name, "sse2");
#endif
}

TEST(KeyRow, OutputMayBeTheSourceItself) {
  // A host that filters in place hands the same memory as source and output.
  std::vector<Pixel32> frame = {0x00FFFFFF, 0x00102030, 0x00FAFAFA, 0x00000000, 0x00F0F0F0, 0x00808080};
  const std::vector<Pixel32> original = frame, previous = {1, 2, 3, 4, 5, 6};
  std::vector<Pixel32> keyed(frame.size());
  const KeyParams key = makeKeyParams(255, 255, 255, 700);
  keyRow(frame.data(), previous.data(), keyed.data(), frame.data(), static_cast<int32_t>(frame.size()), key);
  EXPECT_EQ(frame, previous);
  EXPECT_EQ(keyed, (std::vector<Pixel32>{original[0], 0, original[2], 0, original[4], 0}));
}
