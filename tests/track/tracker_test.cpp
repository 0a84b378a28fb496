// The stroke tracker on generated videos: subtitle boundaries to the frame,
// replacement, flicker, moving background, logos, two bands, fades, pitch.

#include "track/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "track/scene.h"

namespace {

using scene::Got;
using scene::Lettering;
using scene::Scene;

constexpr Rgb kWhite{255, 255, 255};

// A bottom line of 12 glyphs, 14 rows high.
Lettering bottomLine(const Scene& s, uint32_t seed) {
  return scene::makeLine(s.width, s.height, seed, 12, 14, 2, s.width / 2, s.height - 30);
}

std::string describe(const std::vector<Got>& got) {
  std::string text;
  for (const Got& g : got)
    text += "[" + std::to_string(g.startFrame) + "," + std::to_string(g.endFrame) + "] ";
  return text;
}

TEST(Tracker, ReplacementByALineOfTheSameSizeIsTwoSubtitlesWithExactBoundaries) {
  Scene s;
  const Lettering first = bottomLine(s, 11), second = bottomLine(s, 12);
  // The fixture is meaningful only if the two lines net out in a pixel count.
  ASSERT_LT(std::abs(first.pixels() - second.pixels()), first.pixels() / 5);
  s.shown = {{&first, kWhite, 20, 59, {}}, {&second, kWhite, 60, 99, {}}};
  const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
  ASSERT_EQ(got.size(), 2u) << describe(got);
  EXPECT_EQ(got[0].startFrame, 20);
  EXPECT_EQ(got[0].endFrame, 59);
  EXPECT_EQ(got[0].startTimeMs, 20 * 40);
  EXPECT_EQ(got[0].endTimeMs, 60 * 40);
  EXPECT_EQ(got[1].startFrame, 60);
  EXPECT_EQ(got[1].endFrame, 99);
  EXPECT_EQ(got[1].startTimeMs, 60 * 40);
  EXPECT_EQ(got[1].endTimeMs, 100 * 40);
  // Each picture is its own line, not the other one.
  EXPECT_GT(scene::coverage(got[0], first), 0.9);
  EXPECT_GT(scene::coverage(got[1], second), 0.9);
  EXPECT_LT(scene::coverage(got[0], second), 0.6);
  EXPECT_LT(scene::strayFont(got[0], first), 10);
  EXPECT_LT(scene::strayFont(got[1], second), 10);
}

TEST(Tracker, PictureIsClassifiedWithAnOutlineAndACropBoxAroundTheLettering) {
  Scene s;
  s.frames = 60;
  const Lettering line = bottomLine(s, 5);
  s.shown = {{&line, kWhite, 10, 49, {}}};
  const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
  ASSERT_EQ(got.size(), 1u) << describe(got);
  const Got& g = got[0];
  int64_t emphasis = 0;
  for (Pixel32 word : g.picture) {
    ASSERT_TRUE(word == Background || word == Emphasis || word == Font || word == Antialias);
    emphasis += word == Emphasis;
  }
  EXPECT_GT(emphasis, 0);
  // The box is the fill's box grown by one, in packed rows (row 0 at the bottom).
  const Rect fill{line.box.x + 2, line.box.y + 2, line.box.width - 4, line.box.height - 4};
  EXPECT_EQ(g.box.left, fill.x - 1);
  EXPECT_EQ(g.box.right, fill.x + fill.width);
  EXPECT_EQ(g.box.lastRow, s.height - 1 - (fill.y - 1));
  EXPECT_EQ(g.box.firstRow, s.height - 1 - (fill.y + fill.height));
}

TEST(Tracker, FlickerOfAFewPixelsIsNotANewSubtitle) {
  struct Case {
    int32_t flicker;
  };
  for (const Case c : {Case{4}, Case{12}, Case{30}}) {
    Scene s;
    const Lettering line = bottomLine(s, 21);
    s.shown = {{&line, kWhite, 15, 94, {}}};
    s.flickerPixels = c.flicker;
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
    ASSERT_EQ(got.size(), 1u) << "flicker " << c.flicker << ": " << describe(got);
    EXPECT_EQ(got[0].startFrame, 15);
    EXPECT_EQ(got[0].endFrame, 94);
    // The vote over the frames leaves the flicker out of the picture.
    EXPECT_LT(scene::strayFont(got[0], line), 10) << "flicker " << c.flicker;
  }
}

TEST(Tracker, BrightBoxMovingBehindTheTextNeitherSplitsNorStartsASubtitle) {
  Scene s;
  s.frames = 160;
  s.movingBox = true;
  const Lettering line = bottomLine(s, 31);
  s.shown = {{&line, kWhite, 40, 119, {}}};
  const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
  ASSERT_EQ(got.size(), 1u) << describe(got);
  EXPECT_EQ(got[0].startFrame, 40);
  EXPECT_EQ(got[0].endFrame, 119);
}

// Lent threads run the slices one after another here (the tracker cannot
// tell): the same subtitles to the pixel with any number of slices, more than
// the rows can be cut into too.
void slicesInTurn(void* context, void (*work)(void* job, int32_t slice), void* job) {
  const int32_t slices = *static_cast<const int32_t*>(context);
  for (int32_t slice = slices - 1; slice >= 0; --slice) work(job, slice);
}

TEST(Tracker, LentThreadsGiveTheSameSubtitles) {
  Scene s;
  s.frames = 160;
  s.movingBox = true;
  const Lettering first = bottomLine(s, 41), second = bottomLine(s, 42);
  s.shown = {{&first, kWhite, 20, 79, {}}, {&second, kWhite, 80, 139, {}}};
  const TrackSettings alone = scene::bandSettings(s, kWhite, 60);
  const std::vector<Got> expected = scene::track(s, alone);
  ASSERT_EQ(expected.size(), 2u) << describe(expected);
  for (int32_t slices : {2, 3, 16}) {
    TrackSettings lent = alone;
    lent.workers = RowWorkers{slices, &slicesInTurn, &slices};
    const std::vector<Got> got = scene::track(s, lent);
    scene::expectSameSubtitles(got, expected, std::to_string(slices) + " slices");
  }
}

// A host that keeps the decoder's pictures hands the frames over as rows
// made when they are read: the same subtitles to the pixel, alone and on
// lent threads, with each row of the two bands made once a frame and no
// row outside them made at all.
TEST(Tracker, RowsMadeAsReadGiveTheSameSubtitlesAndOnlyTheBandsRows) {
  Scene s;
  s.frames = 140;
  s.movingBox = true;
  const Lettering bottom = bottomLine(s, 43);
  const Lettering sign = scene::makeLine(s.width, s.height, 44, 5, 12, 2, s.width / 2, 14);
  s.shown = {{&bottom, kWhite, 20, 79, {}}, {&sign, kWhite, 50, 109, {}}};
  const TrackSettings alone = scene::bandSettings(s, kWhite, 60, true, true);
  const std::vector<Got> expected = scene::track(s, alone);
  ASSERT_EQ(expected.size(), 2u) << describe(expected);
  for (int32_t slices : {1, 3}) {
    TrackSettings settings = alone;
    if (slices > 1) settings.workers = RowWorkers{slices, &slicesInTurn, &slices};
    scene::RowsRead rows;
    rows.made = true;
    const std::vector<Got> got = scene::track(s, settings, 0, false, &rows);
    scene::expectSameSubtitles(got, expected, std::to_string(slices) + " slices");
    // The rows beyond a band, as far as it may grow, are read only when
    // its lettering is looked past (at most once a frame); no other row is.
    ASSERT_EQ(rows.timesRead.size(), static_cast<std::size_t>(s.height));
    SliceRows reach[kMaxRegions];
    const int32_t reaches = rowsRead(settings, s.width, s.height, reach);
    for (int32_t y = 0; y < s.height; ++y) {
      bool inBand = false, inReach = false;
      for (int32_t r = 0; r < settings.regionCount; ++r)
        inBand = inBand || (y >= settings.regions[r].y && y < settings.regions[r].y + settings.regions[r].height);
      for (int32_t r = 0; r < reaches; ++r) inReach = inReach || (y >= reach[r].first && y < reach[r].end);
      const int32_t times = rows.timesRead[static_cast<std::size_t>(y)];
      if (inBand) {
        EXPECT_EQ(times, s.frames) << "row " << y;
      } else if (inReach) {
        EXPECT_LE(times, s.frames) << "row " << y;
      } else {
        EXPECT_EQ(times, 0) << "row " << y;
      }
    }
  }
}

// Lettering without an outline: over the dark texture its strokes end at
// the background, over a still bright patch (not of the key colour) they do
// not. The letters over the patch are of the key colour in every frame of
// the subtitle and still belong in its picture, the last of them wholly
// beside the strokes' box, and so are the full stop at its end and the
// descender of its last glyph below the strokes' rows. When the
// patch lies under the first two thirds of the line, far more than the look
// beside the strokes' box reaches, those letters are taken in word by word
// from the ones already taken. A still
// patch of the key colour itself behind outlined letters is no lettering: it
// is one wide area (only where a glyph's counter shows it, closed all round
// by the outline as a stroke is, does a little of it remain).
TEST(Tracker, LettersOverAStillBrightPatchStayInThePictureAndThePatchOut) {
  struct Case {
    const char* name;
    int32_t outline;
    Rgb patch;
    bool patchFirst;  // the patch under the first two thirds, not the last third
    int64_t maxStray;
  };
  for (const Case c : {Case{"no outline, yellow patch", 0, Rgb{230, 190, 60}, false, 10},
                       Case{"no outline, yellow patch under most of the line", 0, Rgb{230, 190, 60}, true, 10},
                       Case{"outline, white patch", 2, Rgb{250, 250, 250}, false, 30}}) {
    Scene s;
    s.outline = c.outline;
    s.backgroundLow = 10, s.backgroundHigh = 80;
    s.brightColour = c.patch;
    // The line ends with a full stop (a 2 x 2 dot two pixels after its last
    // glyph, on the baseline), and the last glyph reaching the baseline
    // has a descender: a stroke 2 pixels wide, 4 rows below it.
    Lettering line = bottomLine(s, 51);
    int32_t right = 0, bottom = 0;
    for (int32_t y = 0; y < line.height; ++y)
      for (int32_t x = 0; x < line.width; ++x)
        if (line.fill[static_cast<std::size_t>(y) * line.width + x]) right = std::max(right, x), bottom = std::max(bottom, y);
    int32_t foot = 0;
    for (int32_t x = 0; x < line.width; ++x)
      if (line.fill[static_cast<std::size_t>(bottom) * line.width + x]) foot = x;
    Lettering dot = line, descender = line;
    std::fill(dot.fill.begin(), dot.fill.end(), 0);
    std::fill(descender.fill.begin(), descender.fill.end(), 0);
    for (int32_t y = bottom - 1; y <= bottom; ++y)
      for (int32_t x = right + 3; x <= right + 4; ++x)
        line.fill[static_cast<std::size_t>(y) * line.width + x] = dot.fill[static_cast<std::size_t>(y) * line.width + x] = 1;
    for (int32_t y = bottom + 1; y <= bottom + 4; ++y)
      for (int32_t x = foot - 1; x <= foot; ++x)
        line.fill[static_cast<std::size_t>(y) * line.width + x] =
            descender.fill[static_cast<std::size_t>(y) * line.width + x] = 1;
    line.box.width += 4;
    line.box.height += 4;
    const int32_t split = line.box.x + line.box.width * 2 / 3;
    s.brightPatch = c.patchFirst ? Rect{0, line.box.y - 6, split, line.box.height + 12}
                                 : Rect{split, line.box.y - 6, s.width, line.box.height + 12};
    s.shown = {{&line, kWhite, 20, 89, {}}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
    ASSERT_EQ(got.size(), 1u) << c.name << ": " << describe(got);
    EXPECT_EQ(got[0].startFrame, 20) << c.name;
    EXPECT_EQ(got[0].endFrame, 89) << c.name;
    EXPECT_GT(scene::coverage(got[0], line), 0.9) << c.name;
    EXPECT_GT(scene::coverage(got[0], dot), 0.5) << c.name;
    EXPECT_GT(scene::coverage(got[0], descender), 0.5) << c.name;
    EXPECT_LE(scene::strayFont(got[0], line), c.maxStray) << c.name;
  }
}

TEST(Tracker, BrightBackgroundWithoutTextGivesNothing) {
  // A background that reaches the key colour in smooth patches, a moving box
  // and noise: no outlined strokes anywhere.
  Scene s;
  s.frames = 150;
  s.backgroundLow = 60;
  s.backgroundHigh = 255;
  s.movingBox = true;
  EXPECT_TRUE(scene::track(s, scene::bandSettings(s, kWhite, 60, true, true)).empty());
}

TEST(Tracker, PermanentLogoIsNeverASubtitle) {
  Scene s;
  s.frames = 400;
  // A small outlined logo in the bottom right corner for the whole video.
  const Lettering logo = scene::makeLine(s.width, s.height, 99, 3, 10, 2, s.width - 24, s.height - 16);
  const Lettering line = bottomLine(s, 41);
  s.shown = {{&logo, kWhite, 0, s.frames - 1, {}}, {&line, kWhite, 250, 309, {}}};
  TrackSettings settings = scene::bandSettings(s, kWhite, 60);
  settings.persistentMs = 4000;  // 100 frames
  const std::vector<Got> got = scene::track(s, settings);
  // The logo is learned as steady within its first persistentMs and never
  // delivered; the later line is, without the logo in its picture.
  ASSERT_EQ(got.size(), 1u) << describe(got);
  EXPECT_EQ(got[0].startFrame, 250);
  EXPECT_EQ(got[0].endFrame, 309);
  EXPECT_LT(scene::coverage(got[0], logo), 0.2);
}

TEST(Tracker, TopSignAndBottomLineAtOnceAreTwoSubtitlesInStartOrder) {
  struct Case {
    int32_t topFirst, topLast, bottomFirst, bottomLast;
  };
  for (const Case c : {Case{10, 70, 30, 90}, Case{25, 45, 5, 100}, Case{20, 60, 20, 60}}) {
    Scene s;
    const Lettering sign = scene::makeLine(s.width, s.height, 51, 8, 14, 2, s.width / 2, 16);
    const Lettering line = bottomLine(s, 52);
    s.shown = {{&sign, kWhite, c.topFirst, c.topLast, {}}, {&line, kWhite, c.bottomFirst, c.bottomLast, {}}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60, true, true));
    ASSERT_EQ(got.size(), 2u) << describe(got);
    // Only the regions' rows are read: the program converts no others.
    const std::vector<Got> junked = scene::track(s, scene::bandSettings(s, kWhite, 60, true, true), 0, true);
    ASSERT_EQ(junked.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(junked[i].startFrame, got[i].startFrame);
      EXPECT_EQ(junked[i].endFrame, got[i].endFrame);
      EXPECT_EQ(junked[i].box.firstRow, got[i].box.firstRow);
      EXPECT_EQ(junked[i].box.lastRow, got[i].box.lastRow);
      EXPECT_TRUE(junked[i].picture == got[i].picture) << i;
    }
    // In order of start frame; on a tie, the band given first (the bottom one).
    const bool topStarts = c.topFirst < c.bottomFirst;
    const Got& top = topStarts ? got[0] : got[1];
    const Got& bottom = topStarts ? got[1] : got[0];
    EXPECT_EQ(top.startFrame, c.topFirst);
    EXPECT_EQ(top.endFrame, c.topLast);
    EXPECT_EQ(top.endTimeMs, (c.topLast + 1) * 40);
    EXPECT_EQ(bottom.startFrame, c.bottomFirst);
    EXPECT_EQ(bottom.endFrame, c.bottomLast);
    EXPECT_GT(scene::coverage(top, sign), 0.9);
    EXPECT_LT(scene::coverage(top, line), 0.05);
    EXPECT_GT(scene::coverage(bottom, line), 0.9);
  }
}

// A top sign fading in from frame 20 is followed from frame 25 on, where
// its lettering reaches the key colour; the bottom line, on from 22 to 60,
// ends while the sign is still on screen. The sign starts first and comes
// first.
TEST(Tracker, ASubtitleWhoseFadeInStartsEarlierIsDeliveredFirst) {
  Scene s;
  s.backgroundLow = 60;
  s.backgroundHigh = 100;
  const Lettering sign = scene::makeLine(s.width, s.height, 71, 8, 14, 2, s.width / 2, 16);
  const Lettering line = bottomLine(s, 72);
  s.shown = {{&sign, kWhite, 20, 100, {0.15, 0.3, 0.5, 0.7, 0.85}}, {&line, kWhite, 22, 60, {}}};
  const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60, true, true));
  ASSERT_EQ(got.size(), 2u) << describe(got);
  EXPECT_EQ(got[0].startFrame, 20) << describe(got);
  EXPECT_EQ(got[1].startFrame, 22) << describe(got);
  EXPECT_GT(scene::coverage(got[0], sign), 0.9);
}

TEST(Tracker, FadeCountsFromTheFirstToTheLastLegibleFrame) {
  // Fades of a few frames at 25 frames a second. The lettering reaches the
  // key colour only near full opacity (alpha 1.0 for level 60, 0.7 for 200),
  // but the subtitle counts from the first frame in which its strokes stand
  // out from their outline by an eighth of their full contrast (alpha 0.15
  // does, 0.1 does not) to the last such frame of its fade-out.
  struct Case {
    int32_t level;
    std::vector<double> fadeIn, fadeOut;
    int32_t startFrame, endFrame;
  };
  const std::vector<double> soft = {0.15, 0.3, 0.5, 0.7, 0.85};
  const std::vector<double> faint = {0.05, 0.1, 0.3, 0.6, 0.9};
  const std::vector<double> faintOut = {0.9, 0.6, 0.3, 0.1, 0.05};
  const std::vector<Case> cases = {
      {60, soft, {}, 20, 79},        {200, soft, {}, 20, 79},      {60, faint, {}, 22, 79},
      {200, faint, faintOut, 22, 77}, {60, {}, faintOut, 20, 77}, {60, {}, {}, 20, 79},
  };
  for (const Case& c : cases) {
    Scene s;
    s.backgroundLow = 60;
    s.backgroundHigh = 100;
    const Lettering line = bottomLine(s, 61);
    s.shown = {{&line, kWhite, 20, 79, c.fadeIn, c.fadeOut}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, c.level));
    const std::string label = "level " + std::to_string(c.level) + ", start " + std::to_string(c.startFrame) +
                              ", end " + std::to_string(c.endFrame);
    ASSERT_EQ(got.size(), 1u) << label << ": " << describe(got);
    EXPECT_EQ(got[0].startFrame, c.startFrame) << label;
    EXPECT_EQ(got[0].startTimeMs, c.startFrame * 40) << label;
    EXPECT_EQ(got[0].endFrame, c.endFrame) << label;
    EXPECT_EQ(got[0].endTimeMs, (c.endFrame + 1) * 40) << label;
    EXPECT_GT(scene::coverage(got[0], line), 0.9) << label;
  }
}

TEST(Tracker, ShortBlipsAndEmptyVideoGiveNothing) {
  Scene s;
  const Lettering line = bottomLine(s, 71);
  s.shown = {{&line, kWhite, 30, 31, {}}};  // two frames, below minFrames
  EXPECT_TRUE(scene::track(s, scene::bandSettings(s, kWhite, 60)).empty());
  s.shown.clear();
  EXPECT_TRUE(scene::track(s, scene::bandSettings(s, kWhite, 60)).empty());
}

TEST(Tracker, SubtitleStillOnScreenAtTheEndIsDeliveredAtFinish) {
  Scene s;
  s.frames = 80;
  const Lettering line = bottomLine(s, 81);
  s.shown = {{&line, kWhite, 50, 79, {}}};
  const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60));
  ASSERT_EQ(got.size(), 1u) << describe(got);
  EXPECT_EQ(got[0].startFrame, 50);
  EXPECT_EQ(got[0].endFrame, 79);
  EXPECT_EQ(got[0].endTimeMs, 80 * 40);  // one frame duration after the last frame
}

TEST(Tracker, PaddedLinesAndOddSizesGiveTheSameSubtitles) {
  struct Case {
    int32_t width, height, pad;
  };
  for (const Case c : {Case{321, 181, 0}, Case{321, 181, 12}, Case{257, 143, 60}}) {
    Scene s;
    s.width = c.width;
    s.height = c.height;
    const Lettering line = bottomLine(s, 91);
    s.shown = {{&line, kWhite, 12, 70, {}}};
    const std::vector<Got> got = scene::track(s, scene::bandSettings(s, kWhite, 60), c.pad);
    ASSERT_EQ(got.size(), 1u) << c.width << "x" << c.height << " pad " << c.pad << ": " << describe(got);
    EXPECT_EQ(got[0].startFrame, 12);
    EXPECT_EQ(got[0].endFrame, 70);
    EXPECT_GT(scene::coverage(got[0], line), 0.9);
  }
}

void ignore(void*, const TrackedSubtitle&) {}

TEST(Tracker, BadInputIsRefusedWithItsStatus) {
  std::vector<uint8_t> pixels(64 * 48 * 4, 0);
  TrackSettings settings;
  settings.regionCount = 1;
  settings.regions[0] = Rect{0, 24, 64, 24};
  {
    SubtitleTracker tracker(settings, SubtitleSink{&ignore, nullptr});
    EXPECT_EQ(tracker.add(FrameView{nullptr, 256, 64, 48, 0, 0}), TrackStatus::NoPicture);
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 100, 64, 48, 0, 0}), TrackStatus::NoPicture);
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 256, 64, 48, 0, 0}), TrackStatus::Ok);
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 256, 64, 40, 1, 40}), TrackStatus::SizeChanged);
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 256, 64, 48, 1, 40}), TrackStatus::Ok);
    tracker.finish();
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 256, 64, 48, 2, 80}), TrackStatus::Finished);
  }
  {
    TrackSettings outside = settings;
    outside.regions[0] = Rect{100, 100, 10, 10};
    SubtitleTracker tracker(outside, SubtitleSink{&ignore, nullptr});
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 256, 64, 48, 0, 0}), TrackStatus::RegionOutside);
  }
  {
    TrackSettings none = settings;
    none.regionCount = 0;
    SubtitleTracker tracker(none, SubtitleSink{&ignore, nullptr});
    EXPECT_EQ(tracker.add(FrameView{pixels.data(), 256, 64, 48, 0, 0}), TrackStatus::NoRegion);
  }
  // A negative pitch: the frame addressed from its top line in a bottom-up buffer.
  {
    SubtitleTracker tracker(settings, SubtitleSink{&ignore, nullptr});
    EXPECT_EQ(tracker.add(FrameView{pixels.data() + 47 * 256, -256, 64, 48, 0, 0}), TrackStatus::Ok);
  }
}

}  // namespace
