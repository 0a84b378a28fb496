// Pixel classes, emphasis ring and crop box of postProcess: hand-made
// fixtures, random pictures against a plain per-pixel reading of the rules,
// and a keyed picture of real lettering drawn by FFmpeg.

#include "image/post_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "image/classify_sweep.h"
#include "image/lettering_picture.h"
#include "support/test_host.h"

// A version prints as its name in test listings.
void PrintTo(const ClassifySweepVersion& version, std::ostream* os) { *os << version.name; }

namespace {

// ---------------------------------------------------------------------------
// The rules read plainly, one pixel at a time, with no shortcut of any kind.

PixelClass referenceClass(Pixel32 word, int32_t fontThreshold, int32_t antialiasThreshold) {
  // The top byte of the word takes no part in the class, so 0xFF000000 counts as black and
  // 0xAB7F7F7F classifies like 0x7F7F7F.
  const uint32_t red = (word >> 16) & 0xFF;
  const uint32_t green = (word >> 8) & 0xFF;
  const uint32_t blue = word & 0xFF;
  // The signed threshold is compared as unsigned, so -1 becomes 0xFFFFFFFF, which no channel of at
  // most 255 can reach.
  const uint32_t font = static_cast<uint32_t>(fontThreshold);
  // Font is decided before the sum is looked at. With thresholds 127 and -1 the word 0x7F7F7F is
  // therefore still Font, although no sum can reach the antialias limit.
  if (red >= font && green >= font && blue >= font) return Font;
  // The product is taken in 64 bits because a 32-bit one would wrap: 3 x 0x55555556 is
  // 0x100000002, which would shrink to 2 and let almost black pixels through as Antialias. With a
  // threshold of 63 the limit is 189, so 0x3F3F3F (sum 189) is Antialias and 0x3F3F3E (sum 188) is
  // Background.
  if (red + green + blue < 3u * static_cast<uint64_t>(static_cast<uint32_t>(antialiasThreshold))) return Background;
  return Antialias;
}

// What one run leaves behind: the class words in packed order, row 0 being the bottom line, and
// the crop box in the same coordinates.
struct Outcome {
  std::vector<Pixel32> picture;
  CropBox box;
};

// Works in separate passes: classify every pixel, then add the ring, then find the box. The ring
// and the box both read the untouched class array, so neither depends on what an earlier step
// wrote into the picture. The random and lettering tests take this result as the expected one.
Outcome reference(const std::vector<Pixel32>& source, int32_t width, int32_t height, int32_t addEmphasis,
                  int32_t autoCrop, int32_t fontThreshold, int32_t antialiasThreshold) {
  Outcome out;
  out.picture.resize(source.size());
  std::vector<PixelClass> classes(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    classes[i] = referenceClass(source[i], fontThreshold, antialiasThreshold);
    out.picture[i] = classes[i];
  }
  if (addEmphasis != 0) {
    // The outermost rows and columns are left out, so all eight neighbours of a visited pixel
    // exist. A frame with fewer than three rows or columns has no such pixel and gets no Emphasis
    // at all.
    for (int32_t r = 1; r + 1 < height; ++r) {
      for (int32_t c = 1; c + 1 < width; ++c) {
        if (classes[r * width + c] != Background) continue;
        bool touches = false;
        for (int32_t dr = -1; dr <= 1; ++dr) {
          for (int32_t dc = -1; dc <= 1; ++dc) {
            // Neighbours are looked up in the classes and not in the output picture. Otherwise a
            // pixel just turned to Emphasis could affect the next one, and the ring would no
            // longer be exactly one pixel wide. The centre is visited too, which changes nothing
            // because it is Background.
            const PixelClass n = classes[(r + dr) * width + (c + dc)];
            if (n == Font || n == Antialias) touches = true;
          }
        }
        if (touches) out.picture[r * width + c] = Emphasis;
      }
    }
  }
  // The box starts inverted, so the first Font pixel sets all four sides. If there is none it
  // stays inverted: a 5 x 4 frame starts at left 4, firstRow 3, right 0, lastRow 0, and the
  // growing below turns that into 3, 2, 1, 1.
  CropBox box{width - 1, height - 1, 0, 0};
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t c = 0; c < width; ++c) {
      // Only Font pixels stretch the box; Antialias and Emphasis pixels may end up outside it.
      if (classes[r * width + c] != Font) continue;
      box.left = std::min(box.left, c);
      box.firstRow = std::min(box.firstRow, r);
      box.right = std::max(box.right, c);
      box.lastRow = std::max(box.lastRow, r);
    }
  }
  if (autoCrop != 0) {
    // Each side moves out by one pixel unless it already lies on the frame's edge. In a 6 x 4
    // frame with Font at column 5, row 3 and column 3, row 2, left goes from 3 to 2 and firstRow
    // from 2 to 1, while right 5 and lastRow 3 stay.
    if (box.left > 0) --box.left;
    if (box.firstRow > 0) --box.firstRow;
    if (box.right < width - 1) ++box.right;
    if (box.lastRow < height - 1) ++box.lastRow;
  } else {
    // Without auto-crop the search result is dropped and the box covers the whole frame, with or
    // without lettering.
    box = {0, 0, width - 1, height - 1};
  }
  out.box = box;
  return out;
}

// postProcess into a target full of a word that is no class colour, so a
// word left unwritten shows.
constexpr Pixel32 kUnwritten = 0x5A5A5A5Au;

// Takes the same arguments as reference(), so that a test can call both with one set of values and
// compare the two outcomes.
Outcome runPostProcess(const std::vector<Pixel32>& source, int32_t width, int32_t height, int32_t addEmphasis,
                       int32_t autoCrop, int32_t fontThreshold, int32_t antialiasThreshold) {
  Outcome out;
  out.picture.assign(source.size(), kUnwritten);
  // No box expected in these tests has a side of -7, so a side that was never assigned shows up as
  // a mismatch.
  out.box = {-7, -7, -7, -7};
  // The integer flags become bools here, which is why a fixture may pass -5 or 2 and still mean
  // "set".
  postProcess(source.data(), width, height, out.picture.data(), out.box,
              ClassSettings{fontThreshold, antialiasThreshold, addEmphasis != 0, autoCrop != 0});
  return out;
}

// Tests wrap this in EXPECT_TRUE or ASSERT_TRUE, whose failure shows no coordinates by itself;
// describe() adds them to the message.
bool operator==(const CropBox& a, const CropBox& b) {
  return a.left == b.left && a.firstRow == b.firstRow && a.right == b.right && a.lastRow == b.lastRow;
}

// Names the sides in the order used by the brace initialisers of CropBox here, so a printed box
// can be compared directly with a fixture's.
std::string describe(const CropBox& box) {
  return "(left " + std::to_string(box.left) + ", firstRow " + std::to_string(box.firstRow) + ", right " +
         std::to_string(box.right) + ", lastRow " + std::to_string(box.lastRow) + ")";
}

// ---------------------------------------------------------------------------
// Fixtures drawn as text, top line of the picture first.

Pixel32 sourceWord(char symbol) {
  // Most symbols sit right at the limits of thresholds 127 and 63, which the majority of the
  // fixtures use: one step below or exactly on a channel value of 127 or a sum of 189.
  switch (symbol) {
    case '.': return 0x000000;     // removed by the keying
    case 'W': return 0xFFFFFF;     // white lettering
    case 'h': return 0x7F7F7F;     // every channel 127
    case 'U': return 0xAB7F7F7F;   // every channel 127, a top byte set
    case 'T': return 0xFF000000;   // black with a top byte set
    case 'l': return 0x7F7F7E;     // blue one below 127, sum 380
    case 'm': return 0xFF7EFF;     // green one below 127
    case 's': return 0x3F3F3F;     // sum 189 = 3 x 63
    case 't': return 0x3F3F3E;     // sum 188
    case 'r': return 0xBD0000;     // sum 189 from red alone
    case '1': return 0x000001;     // sum 1
    case '2': return 0x000101;     // sum 2
    // ADD_FAILURE does not stop the test, so an unknown symbol is reported and then treated like
    // '.'.
    default: ADD_FAILURE() << "no source word for '" << symbol << "'"; return 0;
  }
}

// Any word that is not one of the four classes is drawn as '?'. A pixel that still holds
// kUnwritten is thus visible in the printed picture and cannot pass for Background.
char classSymbol(Pixel32 word) {
  switch (word) {
    case Background: return '.';
    case Emphasis: return 'e';
    case Font: return 'F';
    case Antialias: return 'a';
    default: return '?';
  }
}

// Needs at least one line, and every line as long as the first, since the width is taken from
// lines[0].
std::vector<Pixel32> packFixture(const std::vector<std::string>& lines) {
  const int32_t height = static_cast<int32_t>(lines.size());
  const int32_t width = static_cast<int32_t>(lines[0].size());
  std::vector<Pixel32> packed(static_cast<std::size_t>(width) * height);
  for (int32_t top = 0; top < height; ++top) {
    EXPECT_EQ(static_cast<int32_t>(lines[top].size()), width) << "ragged fixture line " << top;
    for (int32_t c = 0; c < width; ++c) packed[(height - 1 - top) * width + c] = sourceWord(lines[top][c]);
  }
  return packed;
}

// The inverse of packFixture's row order, so a result prints the same way up as the fixture that
// produced it.
std::vector<std::string> drawClasses(const std::vector<Pixel32>& packed, int32_t width, int32_t height) {
  std::vector<std::string> lines(height, std::string(width, ' '));
  for (int32_t top = 0; top < height; ++top) {
    for (int32_t c = 0; c < width; ++c) lines[top][c] = classSymbol(packed[(height - 1 - top) * width + c]);
  }
  return lines;
}

// One picture with its settings and the expected result. The drawings run from the top line down,
// but the box counts rows from the bottom, so both conventions meet in every entry.
struct FixtureCase {
  const char* name;
  std::vector<std::string> source;
  // The flags are integers and not bools, so that values other than 0 and 1 can be tried.
  int32_t addEmphasis;
  int32_t autoCrop;
  // Signed, because negative thresholds are among the cases: they have to act as very large
  // unsigned numbers.
  int32_t fontThreshold;
  int32_t antialiasThreshold;
  std::vector<std::string> classes;  // '.' Background, 'e' Emphasis, 'F' Font, 'a' Antialias
  CropBox box;                       // packed coordinates, row 0 the bottom line
};

// A box whose left exceeds its right is intended wherever no Font pixel exists. For one row of 4
// pixels the start is left 3, right 0, which grows to left 2, right 1. In a 2 x 2 frame the same
// growth goes from 1, 1, 0, 0 to 0, 0, 1, 1, which happens to be the whole frame.
const FixtureCase kFixtures[] = {
    {"channel exactly at the font threshold counts as reaching it",
     {"hlmTU"}, 1, 1, 127, 63,
     {"Faa.F"}, {0, 0, 4, 0}},
    {"sum exactly at three times the antialias threshold is antialias",
     {"str."}, 1, 1, 127, 63,
     {"a.a."}, {2, 0, 1, 0}},
    {"font threshold 0 makes every pixel Font, box the whole frame",
     {"...", ".t.", "..."}, 1, 1, 0, 63,
     {"FFF", "FFF", "FFF"}, {0, 0, 2, 2}},
    {"antialias threshold 0: black is antialias, no emphasis candidate",
     {"....", ".W..", "...."}, 1, 1, 127, 0,
     {"aaaa", "aFaa", "aaaa"}, {0, 0, 2, 2}},
    {"font threshold -1 compares as 0xFFFFFFFF: no Font",
     {"Wh."}, 1, 1, -1, 63,
     {"aa."}, {1, 0, 1, 0}},
    {"font threshold 256: no Font",
     {"Wh."}, 1, 1, 256, 63,
     {"aa."}, {1, 0, 1, 0}},
    {"font threshold INT32_MIN compares as 0x80000000: no Font",
     {"Wh."}, 1, 1, INT32_MIN, 63,
     {"aa."}, {1, 0, 1, 0}},
    {"antialias threshold -1: triple 0xFFFFFFFD, no Antialias",
     {"Whs."}, 1, 1, 127, -1,
     {"FF.."}, {0, 0, 2, 0}},
    {"antialias threshold 256: triple 768, no Antialias",
     {"Wls."}, 1, 1, 127, 256,
     {"F..."}, {0, 0, 1, 0}},
    {"both thresholds above 255: white is Background",
     {"W."}, 1, 1, 300, 256,
     {".."}, {0, 0, 1, 0}},
    {"antialias threshold 255 with no Font: only white reaches the triple 765",
     {"Wl"}, 1, 1, 256, 255,
     {"a."}, {0, 0, 1, 0}},
    {"antialias threshold whose 32-bit triple would wrap to 2: no Antialias",
     {"21.l"}, 1, 1, 127, 0x55555556,
     {"...."}, {2, 0, 1, 0}},
    {"negative antialias threshold whose 32-bit triple would wrap to 1: no Antialias",
     {"1.2"}, 1, 1, 127, static_cast<int32_t>(0xAAAAAAABu),
     {"..."}, {1, 0, 1, 0}},
    {"lettering in the corners: box on the frame's edges, outer pixels stay Background",
     {"W...W", ".....", ".....", "W...."}, 1, 1, 127, 63,
     {"F...F", ".e.e.", ".e...", "F...."}, {0, 0, 4, 3}},
    {"lettering on the top and right edges: box grows only inwards",
     {".....W", "...W..", "......", "......"}, 1, 1, 127, 63,
     {".....F", "..eFe.", "..eee.", "......"}, {2, 1, 5, 3}},
    {"same picture without emphasis",
     {".....W", "...W..", "......", "......"}, 0, 1, 127, 63,
     {".....F", "...F..", "......", "......"}, {2, 1, 5, 3}},
    {"one row: no emphasis",
     {"..W.."}, 1, 1, 127, 63,
     {"..F.."}, {1, 0, 3, 0}},
    {"two rows: no emphasis",
     {"sW..", "...."}, 1, 1, 127, 63,
     {"aF..", "...."}, {0, 0, 2, 1}},
    {"one column: no emphasis",
     {"W", ".", ".", "s"}, 1, 1, 127, 63,
     {"F", ".", ".", "a"}, {0, 2, 0, 3}},
    {"two columns: no emphasis",
     {"..", ".W", "..", ".."}, 1, 1, 127, 63,
     {"..", ".F", "..", ".."}, {0, 1, 1, 3}},
    {"no Font: inverted box grown to width - 2, height - 2, 1, 1; antialias still outlined",
     {".....", ".s...", ".....", "....."}, 1, 1, 127, 63,
     {".....", ".ae..", ".ee..", "....."}, {3, 2, 1, 1}},
    {"no Font without auto-crop: the whole frame",
     {".....", ".s...", ".....", "....."}, 0, 0, 127, 63,
     {".....", ".a...", ".....", "....."}, {0, 0, 4, 3}},
    {"1 x 1 without Font",
     {"."}, 1, 1, 127, 63,
     {"."}, {0, 0, 0, 0}},
    {"2 x 2 without Font",
     {"..", ".."}, 1, 1, 127, 63,
     {"..", ".."}, {0, 0, 1, 1}},
    {"one-pixel ring: Background touching only Emphasis stays Background; far antialias outside the box",
     {".........", ".........", "..W...s..", ".........", "........."}, 1, 1, 127, 63,
     {".........", ".eee.eee.", ".eFe.eae.", ".eee.eee.", "........."}, {1, 1, 3, 3}},
    {"without auto-crop the box is the whole frame whatever the lettering",
     {".........", ".........", "..W...s..", ".........", "........."}, 1, 0, 127, 63,
     {".........", ".eee.eee.", ".eFe.eae.", ".eee.eee.", "........."}, {0, 0, 8, 4}},
    {"any non-zero flag counts as set",
     {".....", ".....", "..W..", ".....", "....."}, -5, 2, 127, 63,
     {".....", ".eee.", ".eFe.", ".eee.", "....."}, {1, 1, 3, 3}},
};

TEST(PostProcess, FixturesGiveTheirClassesAndBox) {
  for (const FixtureCase& fixture : kFixtures) {
    SCOPED_TRACE(fixture.name);
    const int32_t height = static_cast<int32_t>(fixture.source.size());
    const int32_t width = static_cast<int32_t>(fixture.source[0].size());
    const std::vector<Pixel32> source = packFixture(fixture.source);
    const Outcome got = runPostProcess(source, width, height, fixture.addEmphasis, fixture.autoCrop,
                                       fixture.fontThreshold, fixture.antialiasThreshold);
    // Comparing drawings instead of words makes a failure print both pictures in the fixture's own
    // notation.
    EXPECT_EQ(drawClasses(got.picture, width, height), fixture.classes);
    EXPECT_TRUE(got.box == fixture.box) << "got " << describe(got.box) << ", want " << describe(fixture.box);
    // The hand-drawn expectation and the plain reading of the rules agree.
    const Outcome want = reference(source, width, height, fixture.addEmphasis, fixture.autoCrop,
                                   fixture.fontThreshold, fixture.antialiasThreshold);
    // This check matters beyond the fixtures: later tests rely on reference() for pictures whose
    // result nobody has drawn by hand.
    EXPECT_EQ(drawClasses(want.picture, width, height), fixture.classes);
    EXPECT_TRUE(want.box == fixture.box) << "reference " << describe(want.box);
  }
}

// Uses a source and a target of their own; writing over the source is allowed only when the caller
// passes the same buffer twice, as the in-place test does.
TEST(PostProcess, LeavesTheSourceUnchanged) {
  std::vector<Pixel32> source = packFixture({".....", ".Ws..", "..h..", "....."});
  // Sets a top byte on a black pixel of the bottom row. Classification ignores that byte, so
  // clearing it in the source would change no class, but the comparison below would notice.
  source[3] |= 0xEE000000u;
  const std::vector<Pixel32> before = source;
  std::vector<Pixel32> target(source.size(), kUnwritten);
  CropBox box{};
  postProcess(source.data(), 5, 4, target.data(), box, ClassSettings{127, 63, true, true});
  EXPECT_EQ(source, before);
}

// Width and height may be zero or negative here, and the box then contains negative sides by
// arithmetic alone.
struct EmptyFrameCase {
  int32_t width;
  int32_t height;
  int32_t autoCrop;
  CropBox box;
};

// No rows or no columns: nothing is read or written, the box is the inverted
// start grown or replaced.
TEST(PostProcess, FrameWithoutRowsOrColumnsWritesNothing) {
  // The first case traced: width 0 and height 5 start the box at -1, 4, 0, 0. Left is not above 0
  // and right is not below -1, so both stay; firstRow drops to 3 and lastRow rises to 1.
  const EmptyFrameCase cases[] = {
      {0, 5, 1, {-1, 3, 0, 1}},  {0, 5, 0, {0, 0, -1, 4}},  {5, 0, 1, {3, -1, 1, 0}},
      {5, 0, 0, {0, 0, 4, -1}},  {0, 0, 1, {-1, -1, 0, 0}}, {0, 0, 0, {0, 0, -1, -1}},
      {-3, 4, 1, {-4, 2, 0, 1}}, {4, -3, 0, {0, 0, 3, -4}},
  };
  for (const EmptyFrameCase& test : cases) {
    SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height) + " autoCrop " +
                 std::to_string(test.autoCrop));
    // White pixels with both thresholds at 0 make every pixel Font, so any pixel visited by
    // mistake would be written to the target. The buffers hold 64 words although the frame is
    // empty, which gives such a write a place to show.
    const std::vector<Pixel32> source(64, 0xFFFFFF);
    std::vector<Pixel32> target(64, kUnwritten);
    CropBox box{-7, -7, -7, -7};
    postProcess(source.data(), test.width, test.height, target.data(), box,
                ClassSettings{0, 0, true, test.autoCrop != 0});
    EXPECT_EQ(target, std::vector<Pixel32>(64, kUnwritten));
    EXPECT_TRUE(box == test.box) << "got " << describe(box) << ", want " << describe(test.box);
  }
}

// ---------------------------------------------------------------------------
// Random pictures against the reference.

int32_t pickThreshold(TestRandom& random) {
  // Values at which a comparison may tip over. 255 can be reached only by a full channel and 256
  // by none. 3 x 0x55555555 is 0xFFFFFFFF, the largest triple that still fits 32 bits, and
  // 0x55555556 is the first that does not.
  static const int32_t kEdges[] = {0, 1, 63, 127, 254, 255, 256, -1, INT32_MIN, INT32_MAX, 0x55555556, 0x55555555};
  if (random.range(0, 2) == 0) return kEdges[random.range(0, sizeof(kEdges) / sizeof(kEdges[0]) - 1)];
  return random.range(0, 255);
}

// A channel near the threshold more often than chance would give.
uint32_t pickChannel(TestRandom& random, int32_t threshold) {
  // The limits 1 and 254 keep threshold - 1 and threshold + 1 within 0 to 255. A 256 would spill
  // into the neighbouring channel when the word is put together. Other thresholds, negative ones
  // included, fall through to the plain draws below.
  if (threshold >= 1 && threshold <= 254 && random.range(0, 1) == 0) {
    return static_cast<uint32_t>(threshold + random.range(-1, 1));
  }
  // Full channels are drawn more often than chance gives, so that high thresholds are reached now
  // and then.
  if (random.range(0, 7) == 0) return 255;
  return random.next() & 0xFF;
}

// Mostly keyed-out black (in some pictures with stray top bytes) with blobs
// of lettering, so that rows and column blocks with and without lettering
// nearby both occur, plus scattered specks.
std::vector<Pixel32> randomPicture(TestRandom& random, int32_t width, int32_t height, int32_t fontThreshold,
                                   int32_t antialiasThreshold) {
  // Width and height must be at least 1: the blob positions are drawn from 0 to width - 1, and the
  // specks take a remainder by the picture's size.
  std::vector<Pixel32> picture(static_cast<std::size_t>(width) * height, 0);
  if (random.range(0, 3) == 0) {
    // These words are not zero although their colour is black. They catch a sweep that takes "word
    // is 0" for "pixel is black".
    for (Pixel32& word : picture) word = random.next() & 0xFF000000u;
  }
  // Some words carry one channel alone, as pure red, green or blue lettering.
  static const Pixel32 kChannelMasks[] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu};
  // Builds one lettering word. All its channels are drawn around the same threshold, either the
  // font or the antialias one, so that the pixel often lands just on one side of that limit.
  auto word = [&]() {
    const int32_t near = random.range(0, 1) ? fontThreshold : antialiasThreshold;
    const Pixel32 full = (random.next() & 0xFF000000u) | pickChannel(random, near) << 16 |
                         pickChannel(random, near) << 8 | pickChannel(random, near);
    // Three of the six masks keep the whole word; the others keep the top byte and one channel. A
    // single channel can still make a pixel Antialias, as red 189 does with a threshold of 63.
    return full & kChannelMasks[random.range(0, 5)];
  };
  const int32_t blobs = random.range(0, 4);
  for (int32_t b = 0; b < blobs; ++b) {
    const int32_t c0 = random.range(0, width - 1);
    const int32_t r0 = random.range(0, height - 1);
    // Blobs are cut off at the frame's edge, so lettering also touches the border, where no ring
    // is drawn and the box cannot grow.
    const int32_t c1 = std::min(width - 1, c0 + random.range(0, 8));
    const int32_t r1 = std::min(height - 1, r0 + random.range(0, 5));
    for (int32_t r = r0; r <= r1; ++r) {
      for (int32_t c = c0; c <= c1; ++c) {
        // Some pixels of a blob are skipped. The holes are Background pixels enclosed by
        // lettering, which the ring has to fill.
        if (random.range(0, 3) != 0) picture[r * width + c] = word();
      }
    }
  }
  const int32_t specks = random.range(0, 6);
  for (int32_t s = 0; s < specks; ++s) picture[random.next() % picture.size()] = word();
  return picture;
}

TEST(PostProcess, RandomPicturesMatchThePlainRules) {
  TestRandom random(20240611);
  // Small sizes reach the frames without inner pixels; the others lie around multiples of 16.
  // Sizes such as 18 and 34 leave exactly 16 and 32 columns once the two border columns are taken
  // off.
  static const int32_t kSizes[] = {1, 2, 3, 4, 15, 16, 17, 18, 19, 33, 34, 35, 50, 97};
  for (int iteration = 0; iteration < 3000; ++iteration) {
    const int32_t width = random.range(0, 1) ? kSizes[random.range(0, 13)] : random.range(1, 120);
    // Heights use only the first nine entries, 1 to 19, to keep the pictures low.
    const int32_t height = random.range(0, 1) ? kSizes[random.range(0, 8)] : random.range(1, 24);
    const int32_t fontThreshold = pickThreshold(random);
    const int32_t antialiasThreshold = pickThreshold(random);
    const int32_t addEmphasis = random.range(0, 3) ? 1 : 0;
    const int32_t autoCrop = random.range(0, 3) ? 1 : 0;
    const std::vector<Pixel32> source = randomPicture(random, width, height, fontThreshold, antialiasThreshold);
    const Outcome got = runPostProcess(source, width, height, addEmphasis, autoCrop, fontThreshold,
                                       antialiasThreshold);
    const Outcome want = reference(source, width, height, addEmphasis, autoCrop, fontThreshold,
                                   antialiasThreshold);
    // ASSERT ends the test at the first differing picture, and the message carries the size and
    // settings needed to look into it.
    ASSERT_EQ(got.picture, want.picture)
        << "iteration " << iteration << ": " << width << " x " << height << ", emphasis " << addEmphasis
        << ", thresholds " << fontThreshold << " / " << antialiasThreshold;
    ASSERT_TRUE(got.box == want.box) << "iteration " << iteration << ": got " << describe(got.box) << ", want "
                                     << describe(want.box);
  }
}

// ---------------------------------------------------------------------------
// Real lettering.

struct LetteringSettings {
  int32_t addEmphasis;
  int32_t autoCrop;
  int32_t fontThreshold;
  int32_t antialiasThreshold;
};

TEST(PostProcess, KeyedLetteringMatchesThePlainRules) {
  constexpr int32_t kWidth = 384;
  constexpr int32_t kHeight = 288;
  std::vector<Pixel32> keyed;
  // An empty string means success; otherwise the text says what went wrong, and comparing it with
  // "" prints it. The test therefore fails, and is not skipped, where ffmpeg is missing.
  const std::string failure = lettering::renderPacked(
      kWidth, kHeight,
      lettering::pictureGraph(kWidth, kHeight, {{"Quick brown fox", 28, 100}, {"jumps over the lazy dog", 28, 60}}),
      keyed);
  ASSERT_EQ(failure, "");
  // Must come before classification: it sets the noisy background and the black border to 0,
  // leaving only the lettering and its grey edge. A pixel that survives differs from white by at
  // most 520, so its channels add up to at least 765 - 520 = 245.
  lettering::keyOnWhite(keyed, lettering::kKeyLevel);

  // With an antialias threshold of 63 the limit is 189, below the 245 that every kept pixel has,
  // so none of them becomes Background. The pair 220 / 120 raises the limit to 360, and the
  // darkest edge pixels drop out.
  const LetteringSettings settings[] = {{1, 1, 127, 63}, {0, 1, 127, 63}, {1, 0, 127, 63}, {1, 1, 220, 120}};
  for (const LetteringSettings& s : settings) {
    SCOPED_TRACE("emphasis " + std::to_string(s.addEmphasis) + ", autoCrop " + std::to_string(s.autoCrop) +
                 ", thresholds " + std::to_string(s.fontThreshold) + " / " + std::to_string(s.antialiasThreshold));
    const Outcome got = runPostProcess(keyed, kWidth, kHeight, s.addEmphasis, s.autoCrop, s.fontThreshold,
                                       s.antialiasThreshold);
    const Outcome want = reference(keyed, kWidth, kHeight, s.addEmphasis, s.autoCrop, s.fontThreshold,
                                   s.antialiasThreshold);
    int64_t mismatches = 0;
    int64_t counts[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      // Every mismatch is counted, but only the first five are printed, so that one systematic
      // error does not flood the log.
      if (got.picture[i] != want.picture[i] && ++mismatches <= 5) {
        ADD_FAILURE() << "row " << i / kWidth << " column " << i % kWidth << ": got " << std::hex
                      << got.picture[i] << ", want " << want.picture[i];
      }
      // classCode turns a class word into the index of its counter; the counts prove further down
      // that the picture really contained each class.
      counts[classCode(got.picture[i])]++;
    }
    EXPECT_EQ(mismatches, 0);

    // The box is the Font pixels' bounding box grown by one, found here
    // from the classified picture itself.
    int32_t left = kWidth, firstRow = kHeight, right = -1, lastRow = -1;
    for (int32_t r = 0; r < kHeight; ++r) {
      for (int32_t c = 0; c < kWidth; ++c) {
        if (got.picture[r * kWidth + c] != Font) continue;
        left = std::min(left, c);
        right = std::max(right, c);
        firstRow = std::min(firstRow, r);
        lastRow = std::max(lastRow, r);
      }
    }
    // Without a Font pixel the bounds above keep their starting values and the box built from them
    // would mean nothing, so the test stops here.
    ASSERT_GE(right, 0) << "no Font pixel in the lettering";
    // No clamping to the frame is needed, because the checks below require the lettering to stay
    // clear of all four edges.
    const CropBox grown = s.autoCrop ? CropBox{left - 1, firstRow - 1, right + 1, lastRow + 1}
                                     : CropBox{0, 0, kWidth - 1, kHeight - 1};
    EXPECT_TRUE(got.box == grown) << "got " << describe(got.box) << ", want " << describe(grown);

    // Two centred lines near the bottom of the picture: low packed rows,
    // clear of the frame's edges.
    EXPECT_GT(firstRow, 10);
    // The upper line's top lies 100 pixels above the bottom edge, which is packed row 99. A frame
    // stored upside down would have its lettering near row 188 and fail here.
    EXPECT_LT(lastRow, 110);
    EXPECT_GT(left, 0);
    EXPECT_LT(right, kWidth - 1);
    EXPECT_GT(counts[classCode(Font)], 1000);
    EXPECT_GT(counts[classCode(Antialias)], 100);
    // The ring has to be present when asked for and entirely absent otherwise, so each setting is
    // checked in its own direction.
    if (s.addEmphasis) {
      EXPECT_GT(counts[classCode(Emphasis)], 500);
    } else {
      EXPECT_EQ(counts[classCode(Emphasis)], 0);
    }
  }
}

}  // namespace

// Classifying a picture in place gives what classifying it into a buffer of
// its own gives.
TEST(PostProcess, InPlaceEqualsIntoAnotherBuffer) {
  TestRandom random(4711);
  for (int round = 0; round < 300; ++round) {
    const int32_t w = random.range(1, 70), h = random.range(1, 20);
    std::vector<Pixel32> picture(static_cast<std::size_t>(w) * h);
    // About a third of the pixels are black. Setting 0xC0 in each channel lifts many others to 192
    // or more, enough for most of the font thresholds drawn below, so Font, Antialias and
    // Background mix closely.
    for (Pixel32& p : picture) p = random.range(0, 2) == 0 ? 0u : (random.next() | (random.range(0, 1) ? 0x00C0C0C0u : 0u));
    const int32_t emphasis = random.range(0, 1), crop = random.range(0, 1);
    const int32_t font = random.range(90, 200), antialias = random.range(20, 90);
    std::vector<Pixel32> apart(picture.size());
    CropBox a{}, b{};
    const ClassSettings classes{font, antialias, emphasis != 0, crop != 0};
    // The separate buffer has to be filled first, since the second call overwrites the picture. In
    // place, a row's source words are gone once its classes are written, yet the ring still needs
    // the classes of the rows above and below.
    postProcess(picture.data(), w, h, apart.data(), a, classes);
    postProcess(picture.data(), w, h, picture.data(), b, classes);
    ASSERT_EQ(picture, apart) << "round " << round;
    ASSERT_EQ(a.left, b.left);
    ASSERT_EQ(a.firstRow, b.firstRow);
    ASSERT_EQ(a.right, b.right);
    ASSERT_EQ(a.lastRow, b.lastRow);
  }
}

// ---------------------------------------------------------------------------
// Every version of the sweep this processor runs against the plain sweep,
// one test per version.

namespace {

struct SweepOutcome {
  std::vector<Pixel32> picture;
  CropBox box;
};

// Calls one version of the sweep directly, without going through postProcess. The flags are passed
// on as integers, and the target and box are prefilled as in runPostProcess, so that anything left
// unassigned shows.
SweepOutcome runSweep(ClassifySweepFunction sweep, const std::vector<Pixel32>& source, int32_t width,
                      int32_t height, int32_t addEmphasis, int32_t autoCrop, int32_t fontThreshold,
                      int32_t antialiasThreshold) {
  SweepOutcome out;
  out.picture.assign(source.size(), kUnwritten);
  out.box = {-7, -7, -7, -7};
  sweep(source.data(), width, height, out.picture.data(), out.box, addEmphasis, autoCrop, fontThreshold,
        antialiasThreshold);
  return out;
}

// Holds no state; the version under test comes from GetParam().
class ClassifySweepVersions : public ::testing::TestWithParam<ClassifySweepVersion> {};

// Widths around the 16-column blocks (remainders of 0 to 15 columns, and
// frames narrower than a block), heights with one, two and three rows, random
// thresholds with their edge values; then the same picture in place.
TEST_P(ClassifySweepVersions, MatchesThePlainSweepOnRandomPictures) {
  const ClassifySweepVersion& version = GetParam();
  TestRandom random(8086);
  static const int32_t kWidths[] = {1, 2, 3, 15, 16, 17, 18, 31, 32, 33, 34, 47, 49, 64, 97, 130};
  static const int32_t kHeights[] = {1, 2, 3, 4, 5, 17};
  for (int iteration = 0; iteration < 2000; ++iteration) {
    const int32_t width = random.range(0, 2) ? kWidths[random.range(0, 15)] : random.range(1, 200);
    const int32_t height = random.range(0, 2) ? kHeights[random.range(0, 5)] : random.range(1, 30);
    const int32_t fontThreshold = pickThreshold(random);
    const int32_t antialiasThreshold = pickThreshold(random);
    const int32_t addEmphasis = random.range(0, 3) ? 1 : 0;
    const int32_t autoCrop = random.range(0, 3) ? 1 : 0;
    const std::vector<Pixel32> source = randomPicture(random, width, height, fontThreshold, antialiasThreshold);
    // The plain sweep is the yardstick for the other versions. It is itself compared with
    // reference() in PlainSweepMatchesTheRules, so a failure here together with a pass there
    // points at the version under test.
    const SweepOutcome plain = runSweep(classifySweepPlain, source, width, height, addEmphasis, autoCrop,
                                        fontThreshold, antialiasThreshold);
    const SweepOutcome got = runSweep(version.sweep, source, width, height, addEmphasis, autoCrop, fontThreshold,
                                      antialiasThreshold);
    const std::string what = "iteration " + std::to_string(iteration) + ": " + std::to_string(width) + " x " +
                             std::to_string(height) + ", emphasis " + std::to_string(addEmphasis) +
                             ", thresholds " + std::to_string(fontThreshold) + " / " +
                             std::to_string(antialiasThreshold);
    ASSERT_EQ(got.picture, plain.picture) << what;
    ASSERT_TRUE(got.box == plain.box) << what << ": got " << describe(got.box) << ", want " << describe(plain.box);
    // The copy keeps the source intact for the messages and the first comparison. The sweep then
    // gets the same pointer as source and target, and must not read back a class word as if it
    // were a source pixel.
    std::vector<Pixel32> inPlace = source;
    CropBox box{-7, -7, -7, -7};
    version.sweep(inPlace.data(), width, height, inPlace.data(), box, addEmphasis, autoCrop, fontThreshold,
                  antialiasThreshold);
    ASSERT_EQ(inPlace, plain.picture) << what << ", in place";
    ASSERT_TRUE(box == plain.box) << what << ", in place";
  }
}

// The plain sweep itself reads the rules as the reference here does.
TEST(ClassifySweep, PlainSweepMatchesTheRules) {
  TestRandom random(1990);
  for (int iteration = 0; iteration < 1000; ++iteration) {
    const int32_t width = random.range(1, 60), height = random.range(1, 12);
    const int32_t fontThreshold = pickThreshold(random), antialiasThreshold = pickThreshold(random);
    const int32_t addEmphasis = random.range(0, 1), autoCrop = random.range(0, 1);
    const std::vector<Pixel32> source = randomPicture(random, width, height, fontThreshold, antialiasThreshold);
    const SweepOutcome plain = runSweep(classifySweepPlain, source, width, height, addEmphasis, autoCrop,
                                        fontThreshold, antialiasThreshold);
    // Ties the plain sweep to the written rules, without which agreement among the versions would
    // prove only that they share a result.
    const Outcome want = reference(source, width, height, addEmphasis, autoCrop, fontThreshold, antialiasThreshold);
    ASSERT_EQ(plain.picture, want.picture) << "iteration " << iteration;
    ASSERT_TRUE(plain.box == want.box) << "iteration " << iteration << ": got " << describe(plain.box)
                                       << ", want " << describe(want.box);
  }
}

// No rows or no columns: every version writes nothing and gives the box the
// plain sweep gives.
TEST_P(ClassifySweepVersions, FrameWithoutRowsOrColumnsWritesNothing) {
  const ClassifySweepVersion& version = GetParam();
  const std::vector<Pixel32> source(64, 0xFFFFFF);
  for (const int32_t width : {0, 5, -3}) {
    for (const int32_t height : {0, 4, -3}) {
      // Skips 5 x 4, the only combination of these sizes that has pixels; the remaining eight are
      // each run with and without auto-crop.
      if (width > 0 && height > 0) continue;
      for (const int32_t autoCrop : {0, 1}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + " autoCrop " + std::to_string(autoCrop));
        const SweepOutcome plain = runSweep(classifySweepPlain, source, width, height, 1, autoCrop, 0, 0);
        const SweepOutcome got = runSweep(version.sweep, source, width, height, 1, autoCrop, 0, 0);
        // The plain sweep is in the list of versions too, so its own picture is checked for stray
        // writes when its turn comes.
        EXPECT_EQ(got.picture, std::vector<Pixel32>(64, kUnwritten));
        EXPECT_TRUE(got.box == plain.box) << "got " << describe(got.box) << ", want " << describe(plain.box);
      }
    }
  }
}

// The name becomes the last part of the test's name, so GoogleTest needs it to be unique and made
// of letters, digits and underscores only.
std::string sweepTestName(const ::testing::TestParamInfo<ClassifySweepVersion>& info) { return info.param.name; }

std::vector<ClassifySweepVersion> sweepsToCheck() {
  const ClassifySweepVersion* versions = nullptr;
  // The call returns the number of versions and points `versions` at the first of them; the range
  // is copied so that ValuesIn receives a container.
  const int32_t count = classifySweepVersions(&versions);
  return std::vector<ClassifySweepVersion>(versions, versions + count);
}

// Yields names such as Each/ClassifySweepVersions.MatchesThePlainSweepOnRandomPictures/plain,
// which a test filter can pick out for a single version.
INSTANTIATE_TEST_SUITE_P(Each, ClassifySweepVersions, ::testing::ValuesIn(sweepsToCheck()), sweepTestName);

}  // namespace

TEST(ClassifySweep, ThePlainSweepComesFirst) {
  const ClassifySweepVersion* versions = nullptr;
  // An ASSERT, because the lines below read entries 0 and 1 and must not run on a shorter list.
  ASSERT_GE(classifySweepVersions(&versions), 2);
  EXPECT_STREQ(versions[0].name, "plain");
  EXPECT_EQ(versions[0].sweep, classifySweepPlain);
  EXPECT_STREQ(versions[1].name, "blocks");
}
