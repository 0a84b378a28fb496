// The text mask of one picture of pixel kinds: strokes in, scenery out, and
// the junctions where two strokes meet kept in the letter.
#include "track/strokes.h"

#include <gtest/gtest.h>

#include "support/test_host.h"
#include "track/runs.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

// A picture of kinds drawn from text rows: '#' key colour, '.' dark, ' ' other.
struct Kinds {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

Kinds kindsOf(const std::vector<std::string>& rows) {
  Kinds k;
  k.height = static_cast<int32_t>(rows.size());
  k.width = static_cast<int32_t>(rows.front().size());
  for (const std::string& row : rows)
    for (char c : row) k.bytes.push_back(c == '#' ? kKeyPixel : c == '.' ? kDarkPixel : kOtherPixel);
  return k;
}

std::vector<std::string> maskOf(const Kinds& k, int32_t maxStroke, bool dropShadow = false) {
  std::vector<uint8_t> stroke(k.bytes.size(), 7);
  StrokeScratch scratch;
  markStrokes(k.bytes.data(), k.width, k.height, maxStroke, 1, stroke.data(), scratch, dropShadow);
  std::vector<std::string> rows;
  for (int32_t y = 0; y < k.height; ++y) {
    std::string row;
    for (int32_t x = 0; x < k.width; ++x) {
      const uint8_t m = stroke[static_cast<std::size_t>(y) * k.width + x];
      EXPECT_TRUE(m == 0 || m == 1) << "mask bytes are 0 or 1";
      row += m != 0 ? '#' : ' ';
    }
    rows.push_back(row);
  }
  return rows;
}

// An h: a stem and an arch that meets it. Along the junction's lines the
// key run is stem and arch together, down its columns the whole stem, both
// longer than a stroke: without closing the junction the letter would be
// an l beside an n.
TEST(Strokes, TheJunctionOfTwoStrokesStaysInTheLetter) {
  const Kinds h = kindsOf({
      "..........",
      ".###......",
      ".###......",
      ".###......",
      ".######...",
      ".######...",
      ".###..###.",
      ".###..###.",
      ".###..###.",
      ".###..###.",
      "..........",
  });
  const std::vector<std::string> mask = maskOf(h, 4);
  EXPECT_EQ(mask[4].substr(1, 6), "######") << "the junction line";
  EXPECT_EQ(mask[5].substr(1, 6), "######") << "the junction line";
  for (int32_t y : {1, 2, 3, 6, 7, 8, 9}) EXPECT_EQ(mask[y].substr(1, 3), "###") << "the stem, line " << y;
}

// A bright area without an outline is no stroke, and the closing of the
// junctions does not grow the mask into it beyond a pixel or so.
TEST(Strokes, ABrightAreaBesideAStrokeStaysOut) {
  std::vector<std::string> rows(16, std::string(30, ' '));
  for (int32_t y = 2; y < 14; ++y) rows[y].replace(2, 5, ".###.");
  for (int32_t y = 0; y < 16; ++y) rows[y].replace(12, 18, std::string(18, '#'));
  const std::vector<std::string> mask = maskOf(kindsOf(rows), 4);
  int32_t inArea = 0;
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 12; x < 30; ++x) inArea += mask[y][x] == '#';
  EXPECT_EQ(inArea, 0);
  for (int32_t y = 3; y < 13; ++y) EXPECT_EQ(mask[y].substr(3, 3), "###") << "the stroke, line " << y;
}

// Two outlined letters over a bright box that reaches above them: between
// the outlines the box makes short key runs closed by dark pixels, as a
// stroke does, but they join the box above, which is no stroke; they stay
// out while the letters' own strokes, closed all round, stay in.
TEST(Strokes, ABrightBoxBetweenOutlinedLettersStaysOut) {
  const Kinds k = kindsOf({
      "##############",
      "##############",
      "##############",
      "#.....##.....#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.###.##.###.#",
      "#.....##.....#",
  });
  const std::vector<std::string> mask = maskOf(k, 4);
  for (int32_t y = 4; y < 9; ++y) {
    EXPECT_EQ(mask[y].substr(2, 3), "###") << "the left letter, line " << y;
    EXPECT_EQ(mask[y].substr(9, 3), "###") << "the right letter, line " << y;
    EXPECT_EQ(mask[y].substr(6, 2), "  ") << "the box between them, line " << y;
  }
  for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(mask[y], std::string(14, ' ')) << "the box, line " << y;
}

// Lettering with a drop shadow alone over a light picture: each stroke has
// its dark edge down and to the right only. Such strokes are lettering when
// the key says so, and not otherwise; a key run that meets a wide dark part
// of the picture, or the next letter's fill beyond its outline, or a shadow
// up or to the left, is none even then.
TEST(Strokes, AStrokeClosedByItsDropShadowAloneIsLetteringWhenTheKeySaysSo) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    bool marked;  // with the drop shadow
  };
  const Case cases[] = {
      {"an l and a dash, shadow down and right",
       {"              ",
        "  ##          ",
        "  ##.  ####   ",
        "  ##.  ####.  ",
        "  ##.   ....  ",
        "  ##.         ",
        "   ..         ",
        "              "},
       true},
      {"beside a wide dark part of the picture",
       {"          ",
        "  ##......",
        "  ##......",
        "  ##......",
        "          "},
       false},
      {"the next letter's fill beyond its outline",
       {"          ",
        "  ##.#### ",
        "  ##.#### ",
        "  ##.#### ",
        "          "},
       false},
      {"the shadow up and to the left",
       {"        ",
        "  ..... ",
        "  .##   ",
        "  .##   ",
        "  .##   ",
        "        "},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Kinds k = kindsOf(c.rows);
    const std::vector<std::string> plain = maskOf(k, 3), shadowed = maskOf(k, 3, true);
    bool any = false, anyPlain = false;
    for (int32_t y = 0; y < k.height; ++y) {
      any = any || shadowed[y].find('#') != std::string::npos;
      anyPlain = anyPlain || plain[y].find('#') != std::string::npos;
    }
    EXPECT_FALSE(anyPlain) << "no stroke is closed at both ends";
    EXPECT_EQ(any, c.marked);
    if (c.marked) {
      // The rows and columns beside the shadow; the l's top and the dash's
      // left end have none beside them.
      for (int32_t y = 2; y <= 5; ++y) EXPECT_EQ(shadowed[y].substr(2, 2), "##") << "the l, line " << y;
      for (int32_t y = 2; y <= 3; ++y) EXPECT_EQ(shadowed[y].substr(8, 3), "###") << "the dash, line " << y;
    }
  }
}

// Pixel kinds of noise with outlined strokes and key boxes over it: thin
// and thick runs, junctions where they cross, areas open to the edge; up to
// `shapes` shapes of up to `most` x `tallest` key pixels.
std::vector<uint8_t> randomKinds(TestRandom& random, int32_t width, int32_t height, int shapes, int32_t most,
                                 int32_t tallest) {
  std::vector<uint8_t> kinds(static_cast<std::size_t>(width) * height);
  const int32_t dark = random.range(0, 60), other = random.range(0, 40);
  for (uint8_t& k : kinds) {
    const int32_t r = random.range(0, 99);
    k = r < dark ? kDarkPixel : r < dark + other ? kOtherPixel : kKeyPixel;
  }
  for (int n = random.range(0, shapes); n > 0; --n) {
    const int32_t x0 = random.range(-3, width), y0 = random.range(-3, height);
    const int32_t w = random.range(1, most), h = random.range(1, tallest);
    // No edge, an outline, or a shadow one or two pixels down and right.
    const int32_t style = random.range(0, 3), shadow = random.range(1, 3);
    for (int32_t y = y0 - 1; y <= y0 + h + shadow - 1; ++y)
      for (int32_t x = x0 - 1; x <= x0 + w + shadow - 1; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        const bool inside = x >= x0 && y >= y0 && x < x0 + w && y < y0 + h;
        const bool ring = !inside && x <= x0 + w && y <= y0 + h;
        const bool cast = !inside && x >= x0 + shadow && y >= y0 + shadow;
        const bool edge = style == 1 ? ring : style == 2 && cast;
        if (!inside && !edge) continue;
        kinds[static_cast<std::size_t>(y) * width + x] = edge ? kDarkPixel : kKeyPixel;
      }
  }
  return kinds;
}

// Every version of the mask against the plain one, on pictures of strokes
// with outlines, boxes and noise, at the edges of the picture too, for the
// stroke widths and soft edges of every frame size.
class MarkStrokesVersions : public ::testing::TestWithParam<MarkStrokesVersion> {};

TEST_P(MarkStrokesVersions, MatchesThePlainMaskOnRandomPictures) {
  TestRandom random(2024);
  StrokeScratch scratchPlain, scratch;
  for (int round = 0; round < 800; ++round) {
    const int32_t width = random.range(1, 70), height = random.range(1, 50);
    const int32_t maxStroke = random.range(1, 9), gap = random.range(0, 3);
    const bool shadow = round % 2 != 0;
    const std::vector<uint8_t> kinds = randomKinds(random, width, height, 8, 14, 14);
    const std::string what = std::to_string(width) + "x" + std::to_string(height) + " stroke " +
                             std::to_string(maxStroke) + " gap " + std::to_string(gap) + " round " +
                             std::to_string(round) + (shadow ? ", drop shadow" : "");
    std::vector<uint8_t> plain(kinds.size(), 9), got(kinds.size(), 9);
    const int64_t plainCount =
        markStrokesPlain(kinds.data(), width, height, maxStroke, gap, plain.data(), scratchPlain, shadow);
    const int64_t count = GetParam().mark(kinds.data(), width, height, maxStroke, gap, got.data(), scratch, shadow);
    ASSERT_EQ(count, plainCount) << what;
    ASSERT_EQ(got, plain) << what;
  }
}

// Slices run one after the other, last first, or each on a thread of its
// own at the same time.
struct Lent {
  int32_t slices;
  bool together;
};

void runLent(void* context, void (*work)(void* job, int32_t slice), void* job) {
  const Lent& lent = *static_cast<const Lent*>(context);
  if (!lent.together) {
    for (int32_t slice = lent.slices - 1; slice >= 0; --slice) work(job, slice);
    return;
  }
  std::vector<std::thread> threads;
  for (int32_t slice = 1; slice < lent.slices; ++slice) threads.emplace_back(work, job, slice);
  work(job, 0);
  for (std::thread& t : threads) t.join();
}

// The mask over lent threads against the mask of one thread, byte for byte,
// on pictures tall enough to be cut into several slices: strokes and boxes
// that cross the slices' edges, key areas that join only through another
// slice, for any number of slices (more than the rows can be cut into
// too), run in turn and at the same time.
TEST(MarkStrokesOnLentThreads, GivesTheMaskOfOneThread) {
  TestRandom random(4096);
  StrokeScratch scratchAlone, scratch;
  for (int round = 0; round < 150; ++round) {
    const int32_t width = random.range(1, 90), height = random.range(30, 180);
    const int32_t maxStroke = random.range(1, 9), gap = random.range(0, 3);
    const bool shadow = round % 2 != 0;
    const std::vector<uint8_t> kinds = randomKinds(random, width, height, 16, 30, 60);
    std::vector<uint8_t> alone(kinds.size(), 9);
    const int64_t aloneCount =
        markStrokes(kinds.data(), width, height, maxStroke, gap, alone.data(), scratchAlone, shadow);
    for (const Lent lent : {Lent{2, false}, Lent{3, true}, Lent{7, false}, Lent{16, true}}) {
      const std::string what = std::to_string(width) + "x" + std::to_string(height) + " stroke " +
                               std::to_string(maxStroke) + " gap " + std::to_string(gap) + " round " +
                               std::to_string(round) + ", " + std::to_string(lent.slices) + " slices";
      const RowWorkers workers{lent.slices, runLent, const_cast<Lent*>(&lent)};
      std::vector<uint8_t> got(kinds.size(), 9);
      const int64_t count =
          markStrokesOn(workers, kinds.data(), width, height, maxStroke, gap, got.data(), scratch, shadow);
      ASSERT_EQ(count, aloneCount) << what;
      ASSERT_EQ(got, alone) << what;
    }
  }
}

// The flood of one area (taking whole runs along a line at once) against a
// walk to the four neighbours of every pixel (eight with corners), on random
// pictures down to one pixel wide, with areas that wrap round a line's end
// only if the flood is wrong: each area's pixels exactly, each once, the seed
// first, and each pixel's column beside it.
TEST(FloodArea, TakesExactlyTheFourOrEightConnectedArea) {
  TestRandom random(77);
  std::vector<int32_t> queue, walk;
  for (const bool corners : {false, true})
    for (int round = 0; round < 300; ++round) {
      const int32_t width = random.range(1, 40), height = random.range(1, 40), total = width * height;
      const int32_t density = random.range(20, 80);
      std::vector<uint8_t> lit(static_cast<std::size_t>(total));
      for (uint8_t& p : lit) p = random.range(0, 99) < density ? 1 : 0;
      std::vector<uint8_t> taken(lit.size(), 0), walked(lit.size(), 0);
      for (int32_t seed = 0; seed < total; ++seed) {
        if (lit[seed] == 0 || taken[seed] != 0) continue;
        std::vector<int32_t> visited;
        floodArea(
            seed, width, total, queue,
            [&](int32_t j) {
              if (lit[j] == 0 || taken[j] != 0) return false;
              taken[j] = 1;
              return true;
            },
            [&](int32_t i) { visited.push_back(i); }, corners);
        walk.assign(1, seed);
        walked[seed] = 1;
        for (std::size_t k = 0; k < walk.size(); ++k) {
          const int32_t i = walk[k], x = i % width, y = i / width;
          for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) {
              if ((dx == 0) == (dy == 0) && !(corners && dx != 0)) continue;
              const int32_t nx = x + dx, ny = y + dy;
              if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
              const int32_t j = ny * width + nx;
              if (lit[j] == 0 || walked[j] != 0) continue;
              walked[j] = 1;
              walk.push_back(j);
            }
        }
        const std::string what = std::to_string(width) + "x" + std::to_string(height) + " round " +
                                 std::to_string(round) + " seed " + std::to_string(seed) +
                                 (corners ? " with corners" : "");
        ASSERT_EQ(visited.front(), seed) << what;
        ASSERT_EQ(queue.size(), 2 * visited.size()) << what;
        for (std::size_t k = 0; k < visited.size(); ++k) {
          ASSERT_EQ(queue[2 * k], visited[k]) << what;
          ASSERT_EQ(queue[2 * k + 1], visited[k] % width) << what;
        }
        std::sort(visited.begin(), visited.end());
        std::sort(walk.begin(), walk.end());
        ASSERT_EQ(visited, walk) << what;
      }
    }
}

std::vector<MarkStrokesVersion> maskVersions() {
  const MarkStrokesVersion* versions = nullptr;
  const int32_t count = markStrokesVersions(&versions);
  return std::vector<MarkStrokesVersion>(versions, versions + count);
}

INSTANTIATE_TEST_SUITE_P(Each, MarkStrokesVersions, ::testing::ValuesIn(maskVersions()),
                         [](const ::testing::TestParamInfo<MarkStrokesVersion>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
