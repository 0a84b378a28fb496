// The stroke tracker on the lettering real releases use: dark letters with a
// light edge, several colours at once, no outline (a shadow, a box, a plain
// picture), more lines than the band holds, signs outside the bands, rapid
// dialogue, fades of every kind, and the grey picture OCR reads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "track/scene.h"
#include "track/tracker.h"

namespace {

using scene::Got;
using scene::Lettering;
using scene::Scene;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kYellow{250, 235, 30};
constexpr Rgb kBlack{20, 20, 20};
constexpr Rgb kLight{235, 235, 235};

std::string describe(const std::vector<Got>& got) {
  std::string text;
  for (const Got& g : got)
    text += "[" + std::to_string(g.startFrame) + "," + std::to_string(g.endFrame) + " key " +
            std::to_string(g.keyIndex) + "] ";
  return text;
}

Lettering lineAt(const Scene& s, uint32_t seed, int32_t top, int32_t glyphs = 12) {
  return scene::makeLine(s.width, s.height, seed, glyphs, 14, 2, s.width / 2, top);
}

// Share of the fill the grey picture shows as ink (below mid-grey), and of
// the pixels more than two away from the fill that it shows as ink.
struct GreyShares {
  double fillInk, strayInk;
};
GreyShares greyShares(const Got& got, const Lettering& l) {
  int64_t fill = 0, fillInk = 0, far = 0, farInk = 0;
  for (int32_t y = l.box.y; y < l.box.y + l.box.height; ++y)
    for (int32_t x = l.box.x; x < l.box.x + l.box.width; ++x) {
      const bool ink = got.grey[static_cast<std::size_t>(y) * l.width + x] < 128;
      if (l.fill[static_cast<std::size_t>(y) * l.width + x]) {
        ++fill;
        fillInk += ink;
        continue;
      }
      bool near = false;
      for (int32_t dy = -2; dy <= 2 && !near; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx) {
          const int32_t nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < l.width && ny < l.height && l.fill[static_cast<std::size_t>(ny) * l.width + nx])
            near = true;
        }
      if (near) continue;
      ++far;
      farInk += ink;
    }
  return GreyShares{fill ? double(fillInk) / fill : 0.0, far ? double(farInk) / far : 0.0};
}

// Light letters with a dark outline over a dark picture, and dark letters
// with a light outline over a light one: each followed by a key of its
// polarity, with exact boundaries, its picture and a grey picture of ink on
// paper. A key of the other polarity finds no subtitle in either.
TEST(Polarity, EachPolarityIsFollowedByItsOwnKeyAndNoneByTheOther) {
  struct Case {
    const char* name;
    Rgb colour, edge;
    Polarity polarity;
    int32_t low, high;  // the picture's luma
  };
  const Case cases[] = {
      {"light on dark", kWhite, Rgb{16, 16, 16}, Polarity::LightOnDark, 20, 110},
      {"dark on light", kBlack, kLight, Polarity::DarkOnLight, 140, 220},
      {"dark blue on light", Rgb{20, 30, 110}, kLight, Polarity::DarkOnLight, 150, 230},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.backgroundLow = c.low, s.backgroundHigh = c.high;
    const Lettering first = lineAt(s, 11, s.height - 30), second = lineAt(s, 12, s.height - 30);
    s.shown = {{&first, c.colour, 20, 59, {}, {}, c.edge}, {&second, c.colour, 60, 99, {}, {}, c.edge}};
    TrackSettings settings = scene::bandSettings(s, c.colour, 60);
    settings.keys[0].polarity = c.polarity;
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 2u) << describe(got);
    EXPECT_EQ(got[0].startFrame, 20);
    EXPECT_EQ(got[0].endFrame, 59);
    EXPECT_EQ(got[1].startFrame, 60);
    EXPECT_EQ(got[1].endFrame, 99);
    EXPECT_GT(scene::coverage(got[0], first), 0.9);
    EXPECT_GT(scene::coverage(got[1], second), 0.9);
    EXPECT_LT(scene::strayFont(got[0], first), 10);
    EXPECT_EQ(got[0].darkLettering, c.polarity == Polarity::DarkOnLight);
    ASSERT_FALSE(got[0].grey.empty());
    const GreyShares shares = greyShares(got[0], first);
    EXPECT_GT(shares.fillInk, 0.9);
    EXPECT_LT(shares.strayInk, 0.02);

    settings.keys[0].polarity =
        c.polarity == Polarity::DarkOnLight ? Polarity::LightOnDark : Polarity::DarkOnLight;
    EXPECT_TRUE(scene::track(s, settings).empty()) << "the other polarity's key";
  }
}

// White and yellow lettering at once, in one band, one line above the
// other, and one after the other: each colour is a subtitle of its own, with
// its own frames, its key's number and colour, and a picture of its own
// lettering alone.
TEST(Colours, TwoColoursAtOnceAreTwoSubtitles) {
  struct Case {
    int32_t whiteFirst, whiteLast, yellowFirst, yellowLast;
  };
  for (const Case c : {Case{20, 80, 20, 80}, Case{10, 70, 30, 100}, Case{40, 60, 15, 90}}) {
    Scene s;
    const Lettering white = lineAt(s, 31, s.height - 26), yellow = lineAt(s, 32, s.height - 48, 9);
    s.shown = {{&white, kWhite, c.whiteFirst, c.whiteLast, {}}, {&yellow, kYellow, c.yellowFirst, c.yellowLast, {}}};
    TrackSettings settings = scene::bandSettings(s, kWhite, 60);
    settings.keyCount = 2;
    settings.keys[1].colour = kYellow;
    settings.keys[1].tolerance = 60;
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 2u) << describe(got);
    const Got& w = got[0].keyIndex == 0 ? got[0] : got[1];
    const Got& y = got[0].keyIndex == 0 ? got[1] : got[0];
    ASSERT_NE(w.keyIndex, y.keyIndex);
    EXPECT_EQ(w.startFrame, c.whiteFirst);
    EXPECT_EQ(w.endFrame, c.whiteLast);
    EXPECT_EQ(y.startFrame, c.yellowFirst);
    EXPECT_EQ(y.endFrame, c.yellowLast);
    EXPECT_EQ(w.colour, 0x1FFFFFFu);
    EXPECT_EQ(y.colour, 0x1000000u | 250u << 16 | 235u << 8 | 30u);
    EXPECT_GT(scene::coverage(w, white), 0.9);
    EXPECT_LT(scene::coverage(w, yellow), 0.05);
    EXPECT_GT(scene::coverage(y, yellow), 0.9);
    EXPECT_LT(scene::coverage(y, white), 0.05);
    EXPECT_LE(got[0].startFrame, got[1].startFrame) << "in start order";
  }
}

// Lettering without an outline: a drop shadow over a dark picture, an
// opaque box, a translucent box over a bright picture, and nothing at all
// over a plain dark picture. Each is found with exact boundaries.
TEST(NoOutline, ShadowBoxesAndPlainPicturesGiveExactSubtitles) {
  struct Case {
    const char* name;
    int32_t shadow, boxPad;
    double boxOpacity;
    int32_t low, high;
  };
  const Case cases[] = {
      {"shadow", 2, 0, 0, 20, 120},
      {"opaque box", 0, 6, 1.0, 40, 230},
      {"translucent box", 0, 6, 0.6, 120, 220},
      {"plain picture", 0, 0, 0, 40, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.outline = 0;
    s.shadow = c.shadow;
    s.backgroundLow = c.low, s.backgroundHigh = c.high;
    const Lettering first = lineAt(s, 41, s.height - 34), second = lineAt(s, 42, s.height - 34);
    s.shown = {{&first, kWhite, 20, 59, {}, {}, Rgb{10, 10, 10}, c.boxPad, c.boxOpacity},
               {&second, kWhite, 60, 99, {}, {}, Rgb{10, 10, 10}, c.boxPad, c.boxOpacity}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
    ASSERT_EQ(got.size(), 2u) << describe(got);
    EXPECT_EQ(got[0].startFrame, 20);
    EXPECT_EQ(got[0].endFrame, 59);
    EXPECT_EQ(got[1].startFrame, 60);
    EXPECT_EQ(got[1].endFrame, 99);
    EXPECT_GT(scene::coverage(got[0], first), 0.85);
    EXPECT_GT(scene::coverage(got[1], second), 0.85);
  }
}

// A cue of one to four lines in a band that holds its bottom line only, and
// a line that runs past the band's side: the band grows and the picture
// holds every line whole.
TEST(Reach, TheBandGrowsToHoldEveryLineOfTheSubtitle) {
  for (int32_t lines = 1; lines <= 4; ++lines) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    Scene s;
    s.height = 200;
    std::vector<Lettering> drawn;
    for (int32_t i = 0; i < lines; ++i) drawn.push_back(lineAt(s, 50 + static_cast<uint32_t>(i), s.height - 26 - 20 * i));
    for (const Lettering& l : drawn) s.shown.push_back({&l, kWhite, 20, 80, {}});
    TrackSettings settings = scene::bandSettings(s, kWhite, 60);
    settings.regions[0] = Rect{0, s.height - 32, s.width, 32};  // the bottom line and no more
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].startFrame, 20);
    EXPECT_EQ(got[0].endFrame, 80);
    for (int32_t i = 0; i < lines; ++i)
      EXPECT_GT(scene::coverage(got[0], drawn[static_cast<std::size_t>(i)]), 0.9) << "line " << i + 1;
    TrackSettings fixed = settings;
    fixed.grow = false;
    const std::vector<Got> cut = scene::track(s, fixed);
    ASSERT_EQ(cut.size(), 1u);
    if (lines > 1) EXPECT_LT(scene::coverage(cut[0], drawn.back()), 0.5) << "without growing the top line is cut";
  }
  // A line wider than the band.
  Scene s;
  const Lettering wide = scene::makeLine(s.width, s.height, 61, 20, 14, 2, s.width / 2, s.height - 30);
  s.shown = {{&wide, kWhite, 20, 80, {}}};
  TrackSettings settings = scene::bandSettings(s, kWhite, 60);
  settings.regions[0] = Rect{s.width / 4, s.height - 40, s.width / 2, 40};
  const std::vector<Got> got = scene::track(s, settings);
  ASSERT_EQ(got.size(), 1u) << describe(got);
  EXPECT_GT(scene::coverage(got[0], wide), 0.9);
}

// A white key's band at the bottom 40 rows, with the rest of the frame
// watched for signs.
TrackSettings watchingSettings(const Scene& s) {
  TrackSettings settings = scene::bandSettings(s, kWhite, 60);
  settings.regions[0] = Rect{0, s.height - 40, s.width, 40};
  settings.watch = true;
  return settings;
}

// A sign in the middle of the frame, far from the only band, appearing at
// every phase of the watch's four-frame look, and once with a fade-in: it
// becomes a subtitle of its own with its first and last frame exact. A
// bottom line on screen meanwhile is a subtitle of its own too.
TEST(Watch, ASignOutsideTheBandsIsFoundAndTimedToTheFrame) {
  struct Case {
    int32_t first, last;
    std::vector<double> fadeIn;
    int32_t expectedFirst;
  };
  const std::vector<Case> cases = {
      {40, 90, {}, 40}, {41, 90, {}, 41}, {42, 91, {}, 42}, {43, 88, {}, 43}, {40, 92, {0.2, 0.5, 0.8}, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first));
    Scene s;
    s.frames = 140;
    s.backgroundLow = 40, s.backgroundHigh = 90;
    const Lettering sign = scene::makeLine(s.width, s.height, 71, 8, 14, 2, s.width / 2, s.height / 2 - 7);
    const Lettering line = lineAt(s, 72, s.height - 28);
    s.shown = {{&sign, kWhite, c.first, c.last, c.fadeIn}, {&line, kWhite, 30, 70, {}}};
    TrackSettings settings = watchingSettings(s);
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 2u) << describe(got);
    const Got& bottom = got[0].startFrame == 30 ? got[0] : got[1];
    const Got& middle = got[0].startFrame == 30 ? got[1] : got[0];
    EXPECT_EQ(bottom.startFrame, 30);
    EXPECT_EQ(bottom.endFrame, 70);
    EXPECT_EQ(middle.startFrame, c.expectedFirst);
    EXPECT_EQ(middle.endFrame, c.last);
    EXPECT_GT(scene::coverage(middle, sign), 0.9);
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].startFrame, got[i].startFrame);
    settings.watch = false;
    EXPECT_EQ(scene::track(s, settings).size(), 1u) << "without the watch only the band's line";
  }
}

// Runs every slice at once, each on a thread of its own, slice 0 on the
// caller's.
void slicesOnThreads(void* context, void (*work)(void* job, int32_t slice), void* job) {
  const int32_t slices = *static_cast<const int32_t*>(context);
  std::vector<std::thread> threads;
  for (int32_t slice = 1; slice < slices; ++slice) threads.emplace_back(work, job, slice);
  work(job, 0);
  for (std::thread& t : threads) t.join();
}

// The watch's look run on a thread beside the bands' work, and its rows,
// text mask and counts of each look shared out over lent threads of their
// own, find the same subtitles, frames and pictures: a sign it adds a band
// for, fading in, and the bottom band's line.
TEST(Watch, TheLookBesideTheBandsGivesTheSameSubtitles) {
  Scene s;
  s.frames = 140;
  s.movingBox = true;
  const Lettering sign = scene::makeLine(s.width, s.height, 73, 8, 14, 2, s.width / 2, s.height / 2 - 7);
  const Lettering line = lineAt(s, 74, s.height - 28);
  s.shown = {{&sign, kWhite, 41, 90, {0.2, 0.5, 0.8}}, {&line, kWhite, 30, 70, {}}};
  TrackSettings settings = watchingSettings(s);
  const std::vector<Got> alone = scene::track(s, settings);
  ASSERT_EQ(alone.size(), 2u) << describe(alone);
  for (int32_t slices : {2, 3}) {
    settings.beside = RowWorkers{slices, &slicesOnThreads, &slices};
    for (int32_t rowSlices : {1, 2, 5}) {
      settings.watchRows = rowSlices > 1 ? RowWorkers{rowSlices, &slicesOnThreads, &rowSlices} : RowWorkers{};
      const std::vector<Got> got = scene::track(s, settings);
      scene::expectSameSubtitles(got, alone,
                                 std::to_string(slices) + " slices, the watch's rows in " + std::to_string(rowSlices));
    }
  }
}

// A sign whose line the watch sees in two parts at once (a gap as wide as
// its cells, as a pole in front of the picture behind it leaves): the part
// beside the first, in the room of its band, is the same sign, and the one
// subtitle holds both parts from the first frame to the last.
TEST(Watch, ASignSeenInPartsAtOnceIsOneSubtitle) {
  // The left part's fill ends at a cell's edge (x 144, a cell being 16
  // pixels of the frame); the right part starts this far past it.
  for (const int32_t gap : {18, 20, 24}) {
    SCOPED_TRACE("gap " + std::to_string(gap));
    Scene s;
    s.frames = 120;
    s.backgroundLow = 40, s.backgroundHigh = 90;
    const int32_t top = s.height / 2 - 7;
    const Lettering left = scene::makeLine(s.width, s.height, 81, 5, 14, 2, 119, top);
    const Lettering right = scene::makeLine(s.width, s.height, 82, 5, 14, 2, 144 + gap + 27, top);
    s.shown = {{&left, kWhite, 40, 90, {}}, {&right, kWhite, 40, 90, {}}};
    TrackSettings settings = watchingSettings(s);
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].startFrame, 40);
    EXPECT_EQ(got[0].endFrame, 90);
    EXPECT_GT(scene::coverage(got[0], left), 0.9);
    EXPECT_GT(scene::coverage(got[0], right), 0.9);
  }
}

// The next sign in the place of one, from the frame in which the first
// one's subtitle is finished (one frame without lettering after its last) or
// a few frames later: a subtitle of its own in the band the watch added for
// the first, with its own frames.
TEST(Watch, TheNextSignInThePlaceOfOneIsASubtitleOfItsOwn) {
  for (const int32_t first : {86, 82}) {
    SCOPED_TRACE("next sign from " + std::to_string(first));
    Scene s;
    s.frames = 130;
    s.backgroundLow = 40, s.backgroundHigh = 90;
    const int32_t top = s.height / 2 - 7;
    const Lettering sign = scene::makeLine(s.width, s.height, 71, 8, 14, 2, s.width / 2, top);
    const Lettering next = scene::makeLine(s.width, s.height, 92, 7, 14, 2, s.width / 2, top);
    s.shown = {{&sign, kWhite, 40, 80, {}}, {&next, kWhite, first, 116, {}}};
    TrackSettings settings = watchingSettings(s);
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 2u) << describe(got);
    EXPECT_EQ(got[0].startFrame, 40);
    EXPECT_EQ(got[0].endFrame, 80);
    EXPECT_GT(scene::coverage(got[0], sign), 0.9);
    EXPECT_EQ(got[1].startFrame, first);
    EXPECT_EQ(got[1].endFrame, 116);
    EXPECT_GT(scene::coverage(got[1], next), 0.9);
  }
}

// Once a sign has gone, a shape less than half as tall as its lines in the
// room of the band the watch added for it, beside where the sign ended
// (scenery passing), is no subtitle: the sign alone is, with its frames.
TEST(Watch, AfterASignAShapeFarLessTallThanItsLinesIsNoSubtitle) {
  for (const int32_t shift : {-8, 0, 8}) {
    SCOPED_TRACE("shape at the sign's end " + std::to_string(shift));
    Scene s;
    s.frames = 130;
    s.backgroundLow = 40, s.backgroundHigh = 90;
    const int32_t top = s.height / 2 - 7;
    const Lettering sign = scene::makeLine(s.width, s.height, 71, 8, 14, 2, s.width / 2, top);
    const Lettering shape =
        scene::makeLine(s.width, s.height, 91, 6, 6, 1, sign.box.x + sign.box.width + shift, top + 8);
    s.shown = {{&sign, kWhite, 40, 80, {}}, {&shape, kWhite, 86, 116, {}}};
    TrackSettings settings = watchingSettings(s);
    const std::vector<Got> got = scene::track(s, settings);
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_EQ(got[0].startFrame, 40);
    EXPECT_EQ(got[0].endFrame, 80);
    EXPECT_GT(scene::coverage(got[0], sign), 0.9);
  }
}

// Scenery outside the bands that stays (a still bright shape with a dark
// edge) or that only passes is no sign.
TEST(Watch, StillOrPassingSceneryOutsideTheBandsIsNoSign) {
  Scene s;
  s.frames = 160;
  s.movingBox = true;
  const Lettering still = scene::makeLine(s.width, s.height, 81, 6, 14, 2, s.width / 2, 30);
  s.shown = {{&still, kWhite, 0, s.frames - 1, {}}};
  TrackSettings settings = watchingSettings(s);
  settings.persistentMs = 3000;
  EXPECT_TRUE(scene::track(s, settings).empty());
}

// A line that appears over something still the band holds (a light shape
// with a dark edge in the picture, on screen from the first frame and long
// after the line): the line is a subtitle of its own, with its own frames,
// and the still shape stays out of its picture. The shape alone never
// lasts as one subtitle past the line.
TEST(Appearing, ALineOverSomethingStillIsASubtitleOfItsOwn) {
  for (const int32_t first : {40, 41, 57}) {
    SCOPED_TRACE(first);
    Scene s;
    s.frames = 400;
    const Lettering still = scene::makeLine(s.width, s.height, 111, 3, 14, 2, 40, s.height - 30);
    const Lettering line = scene::makeLine(s.width, s.height, 112, 8, 14, 2, s.width / 2 + 40, s.height - 30);
    s.shown = {{&still, kWhite, 0, s.frames - 1, {}}, {&line, kWhite, first, first + 60, {}}};
    TrackSettings settings = scene::bandSettings(s, kWhite, 60);
    settings.persistentMs = 4000;  // 100 frames
    const std::vector<Got> got = scene::track(s, settings);
    const Got* subtitle = nullptr;
    for (const Got& g : got) {
      if (g.startFrame == first) subtitle = &g;
      EXPECT_LE(g.endFrame - g.startFrame, 99) << describe(got);
    }
    ASSERT_NE(subtitle, nullptr) << describe(got);
    EXPECT_EQ(subtitle->endFrame, first + 60);
    EXPECT_GT(scene::coverage(*subtitle, line), 0.9);
    EXPECT_LT(scene::coverage(*subtitle, still), 0.1);
  }
}

// Rapid dialogue: lines of 10 to 14 frames (0.4 s and more at 25 frames a
// second), half of them straight after the one before: each is one subtitle
// with its own frames, and nothing is made of the frames between two.
TEST(Rapid, ShortCuesBackToBackAreEachFoundOnce) {
  Scene s;
  s.frames = 170;
  std::vector<Lettering> lines;
  const int32_t spans[][2] = {{10, 20}, {21, 33}, {38, 48}, {49, 62}, {63, 73}, {80, 93}, {94, 104}, {110, 121},
                              {122, 133}, {134, 145}};
  for (uint32_t i = 0; i < 10; ++i) lines.push_back(lineAt(s, 90 + i, s.height - 30, 8 + static_cast<int32_t>(i % 3)));
  for (std::size_t i = 0; i < lines.size(); ++i) s.shown.push_back({&lines[i], kWhite, spans[i][0], spans[i][1], {}});
  TrackSettings settings = scene::bandSettings(s, kWhite, 60);
  settings.minFrames = 8;  // 0.3 s at 25 frames a second, as the program sets it
  const std::vector<Got> got = scene::track(s, settings);
  ASSERT_EQ(got.size(), lines.size()) << describe(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].startFrame, spans[i][0]) << "line " << i;
    EXPECT_EQ(got[i].endFrame, spans[i][1]) << "line " << i;
    EXPECT_GT(scene::coverage(got[i], lines[i]), 0.9) << "line " << i;
  }
}

// The grey picture over a still bright patch behind the middle third of the
// line. Through a translucent box the patch is too bright to be the letters'
// edge, and the letters' colour, bled into by the patch's, is no longer the
// key's: they have no marks there, and still they are ink in the grey
// picture. Outlined or shadowed letters over a bright patch keep the patch
// between and beside them paper.
TEST(Grey, LettersOverABrightPatchAreInkAndThePatchPaper) {
  struct Case {
    const char* name;
    int32_t outline, shadow, boxPad;
    double boxOpacity, tint;
    Rgb patch;
  };
  const Case cases[] = {
      {"box, tinted letters", 0, 0, 6, 0.36, 0.3, Rgb{230, 190, 60}},
      {"outline, light patch", 2, 0, 0, 0.0, 0.0, Rgb{240, 240, 200}},
      {"shadow, light patch", 0, 2, 0, 0.0, 0.0, Rgb{240, 240, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.outline = c.outline;
    s.shadow = c.shadow;
    s.backgroundLow = 10, s.backgroundHigh = 60;
    s.brightColour = c.patch;
    s.patchTint = c.tint;
    const Lettering line = lineAt(s, 61, s.height - 32);
    const int32_t patchX = line.box.x + line.box.width / 3, patchWidth = line.box.width / 3;
    s.brightPatch = Rect{patchX, line.box.y - 8, patchWidth, line.box.height + 16};
    s.shown = {{&line, kWhite, 20, 79, {}, {}, Rgb{16, 16, 16}, c.boxPad, c.boxOpacity}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
    ASSERT_EQ(got.size(), 1u) << describe(got);
    ASSERT_FALSE(got[0].grey.empty());
    // The letters over the patch alone.
    Lettering over = line;
    for (int32_t y = 0; y < over.height; ++y)
      for (int32_t x = 0; x < over.width; ++x)
        if (x < patchX || x >= patchX + patchWidth) over.fill[static_cast<std::size_t>(y) * over.width + x] = 0;
    over.box = Rect{patchX, line.box.y, patchWidth, line.box.height};
    const GreyShares whole = greyShares(got[0], line), patch = greyShares(got[0], over);
    EXPECT_GT(whole.fillInk, 0.9);
    EXPECT_GT(patch.fillInk, 0.7);
    EXPECT_LT(whole.strayInk, 0.02);
    EXPECT_LT(patch.strayInk, 0.02);
  }
}

// A thin stroke dimmer than the key colour (the one-pixel bar of a serif
// face, its colour bled into the picture's) between two stems of the key's:
// it gets no marks, and still it is ink in the grey picture along its
// length, as far from the stems as it goes. A dim speck beside the letter,
// not joined to it, stays paper.
TEST(Grey, AThinDimStrokeJoinedToTheMarkedOnesIsInk) {
  Scene s;
  s.backgroundLow = 10, s.backgroundHigh = 60;
  Lettering h;
  h.width = s.width, h.height = s.height;
  h.fill.assign(static_cast<std::size_t>(s.width) * s.height, 0);
  const auto fill = [&](int32_t x0, int32_t y0, int32_t w, int32_t rows) {
    for (int32_t y = y0; y < y0 + rows; ++y)
      for (int32_t x = x0; x < x0 + w; ++x) h.fill[static_cast<std::size_t>(y) * s.width + x] = 1;
  };
  const int32_t top = s.height - 40;
  for (int32_t k = 0; k < 6; ++k) {
    const int32_t left = 60 + 34 * k;
    fill(left, top, 3, 20);       // two stems
    fill(left + 21, top, 3, 20);
    fill(left + 3, top + 10, 18, 1);  // the bar between them, one pixel high
  }
  fill(270, top + 10, 3, 1);  // a speck
  h.box = Rect{58, top - 2, 220, 24};
  // The bars and the speck over a dim strip that bleeds into them.
  s.brightColour = Rgb{90, 90, 90};
  s.patchTint = 0.45;
  s.brightPatch = Rect{0, top + 9, s.width, 3};
  s.shown = {{&h, kWhite, 20, 79, {}, {}, Rgb{16, 16, 16}}};
  const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
  ASSERT_EQ(got.size(), 1u) << describe(got);
  ASSERT_FALSE(got[0].grey.empty());
  const auto ink = [&](int32_t x, int32_t y) { return got[0].grey[static_cast<std::size_t>(y) * s.width + x] < 128; };
  for (int32_t k = 0; k < 6; ++k)
    for (int32_t x = 60 + 34 * k + 3; x < 60 + 34 * k + 21; ++x) EXPECT_TRUE(ink(x, top + 10)) << "bar " << k << ", x " << x;
  EXPECT_FALSE(ink(271, top + 10)) << "the speck";
}

// Fades of outlined, shadow-only and boxed lettering: the subtitle counts
// from the fade's first frame that shows the lettering at all to its last.
TEST(Fades, EveryKindOfLetteringIsTimedFromItsFade) {
  struct Case {
    const char* name;
    int32_t outline, shadow, boxPad;
  };
  const std::vector<double> in = {0.17, 0.33, 0.5, 0.67, 0.83};
  const std::vector<double> out = {0.83, 0.67, 0.5, 0.33, 0.17};
  for (const Case c : {Case{"outlined", 2, 0, 0}, Case{"shadow", 0, 2, 0}, Case{"box", 0, 0, 6}}) {
    SCOPED_TRACE(c.name);
    Scene s;
    s.outline = c.outline;
    s.shadow = c.shadow;
    s.backgroundLow = 60, s.backgroundHigh = 110;
    const Lettering line = lineAt(s, 101, s.height - 32);
    s.shown = {{&line, kWhite, 20, 79, in, out, Rgb{10, 10, 10}, c.boxPad, c.boxPad > 0 ? 0.7 : 0.0}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
    ASSERT_EQ(got.size(), 1u) << describe(got);
    EXPECT_LE(std::abs(got[0].startFrame - 20), 1);
    EXPECT_LE(std::abs(got[0].endFrame - 79), 1);
  }
}

}  // namespace
