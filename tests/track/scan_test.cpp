// The scan on generated videos: the key colour, the level and the bands it
// finds, a logo it leaves out, and a video without subtitles.

#include "track/scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "track/scene.h"

namespace {

using scene::Lettering;
using scene::Scene;

int32_t distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

bool contains(const Rect& outer, const Rect& inner) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// A video of 300 frames with six different bottom lines (and, when asked,
// top signs), each on screen for 30 frames with a gap of 20 frames.
struct Film {
  Scene scene;
  std::vector<Lettering> lines;
  std::vector<Lettering> signs;
  Film(Rgb colour, bool withSigns) {
    scene.frames = 300;
    for (uint32_t i = 0; i < 6; ++i) {
      const int32_t glyphs = 6 + static_cast<int32_t>(i % 3) * 3;
      lines.push_back(scene::makeLine(scene.width, scene.height, 100 + i, glyphs, 14, 2, scene.width / 2,
                                      scene.height - 30 - static_cast<int32_t>(i % 2) * 4));
      if (withSigns) signs.push_back(scene::makeLine(scene.width, scene.height, 200 + i, 5, 12, 2, scene.width / 2, 14));
    }
    for (int32_t i = 0; i < 6; ++i) {
      scene.shown.push_back({&lines[static_cast<std::size_t>(i)], colour, 10 + i * 50, 39 + i * 50, {}});
      if (withSigns) scene.shown.push_back({&signs[static_cast<std::size_t>(i)], colour, 15 + i * 50, 30 + i * 50, {}});
    }
  }
};

TEST(Scan, FindsTheColourAndTheBandOfTheLettering) {
  struct Case {
    const char* name;
    Rgb colour;
  };
  for (const Case c : {Case{"white", {255, 255, 255}}, Case{"yellow", {250, 240, 20}},
                       Case{"light green", {150, 240, 150}}}) {
    const Film film(c.colour, false);
    const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
    ASSERT_TRUE(result.found) << c.name;
    EXPECT_EQ(result.samples, 150);
    const Rgb key = result.keys[0].colour;
    EXPECT_LE(distance(key, c.colour), 30) << c.name << ": key " << int(key.r) << "," << int(key.g) << ","
                                           << int(key.b);
    EXPECT_GE(result.keys[0].tolerance, 40) << c.name;
    EXPECT_LE(result.keys[0].tolerance, 160) << c.name;
    ASSERT_EQ(result.regionCount, 1) << c.name;
    const Rect& band = result.regions[0];
    for (const Lettering& line : film.lines) EXPECT_TRUE(contains(band, line.box)) << c.name;
    EXPECT_LE(band.height, film.scene.height * 2 / 5) << c.name;
    EXPECT_GE(band.y, film.scene.height / 2) << c.name;
  }
}

TEST(Scan, FindsATopBandOfSignsBesideTheBottomOne) {
  const Film film(Rgb{255, 255, 255}, true);
  const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
  ASSERT_TRUE(result.found);
  ASSERT_EQ(result.regionCount, 2);
  for (const Lettering& line : film.lines) EXPECT_TRUE(contains(result.regions[0], line.box));
  for (const Lettering& sign : film.signs) EXPECT_TRUE(contains(result.regions[1], sign.box));
  EXPECT_LE(result.regions[1].y + result.regions[1].height, film.scene.height / 2);
}

TEST(Scan, VideoWithoutSubtitlesFindsNothing) {
  struct Case {
    int32_t low, high;
    bool box;
  };
  for (const Case c : {Case{30, 150, false}, Case{60, 255, true}, Case{0, 255, true}}) {
    Scene s;
    s.frames = 300;
    s.backgroundLow = c.low;
    s.backgroundHigh = c.high;
    s.movingBox = c.box;
    const ScanResult result = scene::scan(s, ScanGiven{}, 2);
    EXPECT_FALSE(result.found) << c.low << ".." << c.high;
    char text[256];
    EXPECT_EQ(formatScanResult(result, text, sizeof text), 0);
    EXPECT_STREQ(text, "");
  }
}

TEST(Scan, LogoInEverySampleIsExcludedAndKeepsOutOfTheColour) {
  Film film(Rgb{250, 240, 20}, false);
  // A white logo inside the subtitle band all the time; the lettering is yellow.
  const Lettering logo = scene::makeLine(film.scene.width, film.scene.height, 99, 3, 10, 2, film.scene.width * 5 / 8,
                                         film.scene.height - 16);
  film.scene.shown.push_back({&logo, Rgb{255, 255, 255}, 0, film.scene.frames - 1, {}});
  const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
  ASSERT_TRUE(result.found);
  EXPECT_LE(distance(result.keys[0].colour, Rgb{250, 240, 20}), 30);
  ASSERT_EQ(result.regionCount, 1);
  const Rect& band = result.regions[0];
  ASSERT_TRUE(logo.box.x < band.x + band.width && band.x < logo.box.x + logo.box.width &&
              logo.box.y < band.y + band.height && band.y < logo.box.y + logo.box.height)
      << "the logo lies outside the band and tests nothing";
  ASSERT_GE(result.excludeCount, 1);
  EXPECT_TRUE(contains(result.excludes[0], logo.box));
  // Tracking with the scan's settings never delivers the logo.
  const std::vector<scene::Got> got = scene::track(film.scene, trackSettingsFrom(result));
  ASSERT_EQ(got.size(), film.lines.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].startFrame, 10 + static_cast<int32_t>(i) * 50);
    EXPECT_EQ(got[i].endFrame, 39 + static_cast<int32_t>(i) * 50);
    EXPECT_LT(scene::coverage(got[i], logo), 0.1);
  }
}

// Frames handed over as rows made when they are read give the scan the
// same result as the pictures: bands, colour, level and the logo left out.
TEST(Scan, RowsMadeAsReadGiveTheSameResult) {
  Film film(Rgb{250, 240, 20}, true);
  const Lettering logo = scene::makeLine(film.scene.width, film.scene.height, 98, 3, 10, 2, film.scene.width * 5 / 8,
                                         film.scene.height - 16);
  film.scene.shown.push_back({&logo, Rgb{255, 255, 255}, 0, film.scene.frames - 1, {}});
  const ScanResult pictures = scene::scan(film.scene, ScanGiven{}, 3);
  ASSERT_TRUE(pictures.found);
  ASSERT_GE(pictures.excludeCount, 1);
  scene::RowsRead rows;
  rows.made = true;
  const ScanResult made = scene::scan(film.scene, ScanGiven{}, 3, &rows);
  char a[512], b[512];
  formatScanResult(pictures, a, sizeof a);
  formatScanResult(made, b, sizeof b);
  EXPECT_STREQ(a, b);
  EXPECT_EQ(made.samples, pictures.samples);
  EXPECT_GT(rows.timesRead[0], 0);
}

// The scan with lent threads (slices run one after the other, last first)
// gives the result of one thread: the same classification and text mask of
// every sample.
void slicesInTurn(void* context, void (*work)(void* job, int32_t slice), void* job) {
  const int32_t slices = *static_cast<const int32_t*>(context);
  for (int32_t slice = slices - 1; slice >= 0; --slice) work(job, slice);
}

TEST(Scan, LentThreadsGiveTheSameResult) {
  Film film(Rgb{255, 255, 255}, true);
  const Lettering logo = scene::makeLine(film.scene.width, film.scene.height, 97, 3, 10, 2, film.scene.width / 4,
                                         film.scene.height - 14);
  film.scene.shown.push_back({&logo, Rgb{255, 255, 255}, 0, film.scene.frames - 1, {}});
  const ScanResult alone = scene::scan(film.scene, ScanGiven{}, 3);
  ASSERT_TRUE(alone.found);
  char a[512], b[512];
  formatScanResult(alone, a, sizeof a);
  for (int32_t slices : {2, 5, 16}) {
    SubtitleScan lent(ScanGiven{}, RowWorkers{slices, &slicesInTurn, &slices});
    for (int32_t i = 0; i < film.scene.frames; i += 3) {
      const std::vector<uint8_t> pixels = scene::render(film.scene, i, film.scene.width * 4);
      lent.add(FrameView{pixels.data(), film.scene.width * 4, film.scene.width, film.scene.height, i, i * 40});
    }
    const ScanResult got = lent.finish();
    formatScanResult(got, b, sizeof b);
    EXPECT_STREQ(a, b) << slices << " slices";
    ASSERT_EQ(got.keyCount, alone.keyCount) << slices << " slices";
    for (int32_t k = 0; k < got.keyCount; ++k) EXPECT_EQ(got.keys[k], alone.keys[k]) << slices << " slices";
  }
}

// Samples marked on threads of their own, all at once, and then added in
// their order give the result of adding them one by one: with the search by
// brightness and with given colours (one searched in both polarities, so a
// sample has three masks), marked on one thread or over lent slices. Marks
// that were never made, or made of a frame of another size, are refused and
// count for nothing.
TEST(Scan, SamplesMarkedApartAndAddedInOrderGiveTheSameResult) {
  Film film(Rgb{255, 255, 255}, true);
  const Lettering logo = scene::makeLine(film.scene.width, film.scene.height, 97, 3, 10, 2, film.scene.width / 4,
                                         film.scene.height - 14);
  film.scene.shown.push_back({&logo, Rgb{255, 255, 255}, 0, film.scene.frames - 1, {}});
  ScanGiven colours;
  colours.colourCount = 2;
  colours.colours[0] = Rgb{255, 255, 255};
  colours.colours[1] = Rgb{250, 240, 20};
  colours.polarities[1] = 0;
  std::vector<std::vector<uint8_t>> pictures;
  std::vector<FrameView> frames;
  for (int32_t i = 0; i < film.scene.frames; i += 3) pictures.push_back(scene::render(film.scene, i, film.scene.width * 4));
  for (std::size_t n = 0; n < pictures.size(); ++n) {
    const int32_t i = static_cast<int32_t>(n) * 3;
    frames.push_back(FrameView{pictures[n].data(), film.scene.width * 4, film.scene.width, film.scene.height, i, i * 40});
  }
  const std::vector<uint8_t> small(static_cast<std::size_t>(film.scene.width / 2) * film.scene.height * 4, 0);
  const FrameView smaller{small.data(), film.scene.width * 2, film.scene.width / 2, film.scene.height, 0, 0};
  for (const ScanGiven& given : {ScanGiven{}, colours}) {
    SCOPED_TRACE(given.colourCount == 0 ? "by brightness" : "given colours");
    SubtitleScan oneByOne(given);
    for (const FrameView& frame : frames) ASSERT_EQ(oneByOne.add(frame), TrackStatus::Ok);
    const ScanResult alone = oneByOne.finish();
    ASSERT_TRUE(alone.found);
    for (int32_t slices : {1, 3}) {
      SCOPED_TRACE(std::to_string(slices) + " slices");
      SubtitleScan apart(given);
      ScanMarks never;
      EXPECT_EQ(apart.add(frames[0], never), TrackStatus::NoPicture);
      ScanMarks other;
      ASSERT_EQ(apart.mark(smaller, other), TrackStatus::Ok);
      EXPECT_EQ(apart.add(frames[0], other), TrackStatus::SizeChanged);
      // Three threads, each marking every third sample into marks of its
      // own; every sample's marks are kept until all are added.
      std::vector<std::unique_ptr<ScanMarks>> marks;
      for (std::size_t n = 0; n < frames.size(); ++n)
        marks.emplace_back(new ScanMarks(slices > 1 ? RowWorkers{slices, &slicesInTurn, &slices} : RowWorkers{}));
      std::vector<std::thread> threads;
      std::vector<TrackStatus> marked(frames.size(), TrackStatus::NoPicture);
      for (std::size_t t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
          for (std::size_t n = t; n < frames.size(); n += 3) marked[n] = apart.mark(frames[n], *marks[n]);
        });
      for (std::thread& thread : threads) thread.join();
      for (std::size_t n = 0; n < frames.size(); ++n) {
        ASSERT_EQ(marked[n], TrackStatus::Ok);
        ASSERT_EQ(apart.add(frames[n], *marks[n]), TrackStatus::Ok);
      }
      const ScanResult got = apart.finish();
      char a[512], b[512];
      formatScanResult(alone, a, sizeof a);
      formatScanResult(got, b, sizeof b);
      EXPECT_STREQ(a, b);
      EXPECT_EQ(got.samples, alone.samples);
      ASSERT_EQ(got.keyCount, alone.keyCount);
      for (int32_t k = 0; k < got.keyCount; ++k) EXPECT_EQ(got.keys[k], alone.keys[k]);
    }
  }
}

// A channel logo at the top, on screen all the time, whose edge pixels come
// and go with the compression: it makes no band of its own.
TEST(Scan, AFlickeringLogoAtTheTopMakesNoBand) {
  for (const int32_t flicker : {0, 40}) {
    SCOPED_TRACE(flicker);
    Film film(Rgb{255, 255, 255}, false);
    film.scene.flickerPixels = flicker;
    const Lettering logo = scene::makeLine(film.scene.width, film.scene.height, 77, 4, 12, 2,
                                           film.scene.width * 7 / 8, 10);
    film.scene.shown.push_back({&logo, Rgb{255, 255, 255}, 0, film.scene.frames - 1, {}});
    const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
    ASSERT_TRUE(result.found);
    ASSERT_EQ(result.regionCount, 1) << "a band at y " << result.regions[result.regionCount - 1].y;
    EXPECT_GE(result.regions[0].y, film.scene.height / 2);
  }
}

TEST(Scan, GivenValuesAreUsedAsGiven) {
  const Film film(Rgb{255, 255, 255}, false);
  ScanGiven given;
  given.tolerance.given = true;
  given.tolerance.value = 77;
  given.regionCount = 1;
  given.regions[0] = Rect{10, 100, 300, 70};
  ScanResult result = scene::scan(film.scene, given, 3);
  ASSERT_TRUE(result.found);
  EXPECT_EQ(result.keys[0].tolerance, 77);
  ASSERT_EQ(result.regionCount, 1);
  EXPECT_EQ(result.regions[0].x, 10);
  EXPECT_EQ(result.regions[0].height, 70);
  EXPECT_LE(distance(result.keys[0].colour, Rgb{255, 255, 255}), 30);

  given = ScanGiven{};
  given.colourCount = 1;
  given.colours[0] = Rgb{1, 2, 3};
  result = scene::scan(film.scene, given, 3);
  EXPECT_EQ(distance(result.keys[0].colour, Rgb{1, 2, 3}), 0);
}

TEST(Scan, ScanThenTrackFindsEveryLine) {
  const Film film(Rgb{150, 240, 150}, true);
  const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
  ASSERT_TRUE(result.found);
  const std::vector<scene::Got> got = scene::track(film.scene, trackSettingsFrom(result));
  EXPECT_EQ(got.size(), film.lines.size() + film.signs.size());
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].startFrame, got[i].startFrame);
}

TEST(Scan, FormatsAReusableCommandLineFragment) {
  ScanResult result;
  result.found = true;
  result.keyCount = 1;
  result.keys[0].colour = Rgb{250, 240, 20};
  result.keys[0].tolerance = 96;
  result.regionCount = 2;
  result.regions[0] = Rect{0, 900, 1920, 180};
  result.regions[1] = Rect{100, 0, 1720, 150};
  result.excludeCount = 1;
  result.excludes[0] = Rect{1800, 1000, 100, 60};
  char text[256];
  const std::string expected =
      "--key 250,240,20 --level 669 --region 0,900,1920,180 --region 100,0,1720,150 --exclude 1800,1000,100,60";
  EXPECT_EQ(formatScanResult(result, text, sizeof text), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(text), expected);
  // Cut to the buffer like snprintf, still terminated.
  char small[10];
  EXPECT_EQ(formatScanResult(result, small, sizeof small), static_cast<int>(expected.size()));
  EXPECT_EQ(std::string(small), expected.substr(0, 9));
}

}  // namespace
