// The scan on the lettering real releases use: the polarity of the
// lettering over dark and light pictures, every colour of lettering at
// once, and logos told from dense lettering that covers the same pixels
// in most samples.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "track/scan.h"
#include "track/scene.h"

namespace {

using scene::Lettering;
using scene::Scene;

int32_t distance(Rgb a, Rgb b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// 300 frames with lines at the bottom, each on screen for 30 frames with
// gaps of 20, in the colours given in turn, with the edge given.
struct Film {
  Scene scene;
  std::vector<Lettering> lines;
  Film(const std::vector<Rgb>& colours, Rgb edge, int32_t low, int32_t high, int32_t stroke = 2) {
    scene.frames = 300;
    scene.backgroundLow = low, scene.backgroundHigh = high;
    for (uint32_t i = 0; i < 6; ++i)
      lines.push_back(scene::makeLine(scene.width, scene.height, 300 + i, 7 + static_cast<int32_t>(i % 3) * 2, 14, stroke,
                                      scene.width / 2, scene.height - 30));
    for (std::size_t i = 0; i < lines.size(); ++i)
      scene.shown.push_back({&lines[i], colours[i % colours.size()], 10 + static_cast<int32_t>(i) * 50,
                             39 + static_cast<int32_t>(i) * 50, {}, {}, edge});
  }
};

// Light letters with a dark outline and dark letters with a light one, over
// dark and over light pictures, thin strokes too: the scan finds the
// lettering's colour and polarity, not its outline's.
TEST(ScanPolarity, TheLetteringsPolarityIsFoundNotItsOutlines) {
  struct Case {
    const char* name;
    Rgb colour, edge;
    int32_t low, high, stroke;
    Polarity polarity;
  };
  const Case cases[] = {
      {"white over dark", {255, 255, 255}, {16, 16, 16}, 20, 110, 2, Polarity::LightOnDark},
      {"white over light", {255, 255, 255}, {16, 16, 16}, 150, 230, 2, Polarity::LightOnDark},
      {"thin white over light", {255, 255, 255}, {16, 16, 16}, 150, 230, 1, Polarity::LightOnDark},
      {"black over light", {20, 20, 20}, {240, 240, 240}, 140, 220, 2, Polarity::DarkOnLight},
      {"black over dark", {20, 20, 20}, {240, 240, 240}, 30, 110, 2, Polarity::DarkOnLight},
      {"dark blue over light", {20, 30, 110}, {235, 235, 235}, 150, 230, 2, Polarity::DarkOnLight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Film film({c.colour}, c.edge, c.low, c.high, c.stroke);
    const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
    ASSERT_TRUE(result.found);
    ASSERT_GE(result.keyCount, 1);
    EXPECT_EQ(result.keys[0].polarity, c.polarity);
    EXPECT_LE(distance(result.keys[0].colour, c.colour), 40)
        << int(result.keys[0].colour.r) << "," << int(result.keys[0].colour.g) << "," << int(result.keys[0].colour.b);
    // Scan then track: every line, once.
    const std::vector<scene::Got> got = scene::track(film.scene, trackSettingsFrom(result));
    EXPECT_EQ(got.size(), film.lines.size());
  }
}

// White lettering over a mid-grey picture with a drop shadow alone, with an
// outline alone, and with both: the scan tells the first from the others
// (its key casts a drop shadow, and says so in the settings it prints), and
// the tracker with the scanned settings finds every line.
TEST(ScanShadow, LetteringWithADropShadowAndNoOutlineIsToldFromOutlinedLettering) {
  struct Case {
    const char* name;
    int32_t outline, shadow;
    bool dropShadow;
  };
  for (const Case& c : {Case{"shadow alone", 0, 2, true}, Case{"outline alone", 2, 0, false},
                        Case{"outline and shadow", 2, 2, false}}) {
    SCOPED_TRACE(c.name);
    Film film({{255, 255, 255}}, {10, 10, 10}, 95, 145);
    film.scene.outline = c.outline;
    film.scene.shadow = c.shadow;
    const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
    ASSERT_TRUE(result.found);
    ASSERT_GE(result.keyCount, 1);
    EXPECT_EQ(result.keys[0].dropShadow, c.dropShadow);
    char text[512];
    formatScanResult(result, text, sizeof text);
    EXPECT_EQ(std::string(text).find("/shadow") != std::string::npos, c.dropShadow) << text;
    EXPECT_EQ(scene::track(film.scene, trackSettingsFrom(result)).size(), film.lines.size());
    // A key given as casting a shadow or not is taken as given, scanned or not.
    for (const int32_t given : {0, 1}) {
      ScanGiven told;
      told.colourCount = 1;
      told.colours[0] = Rgb{255, 255, 255};
      told.dropShadows[0] = given;
      EXPECT_EQ(scene::scan(film.scene, told, 4).keys[0].dropShadow, given == 1);
      EXPECT_EQ(unsampledResult(told, film.scene.width, film.scene.height).keys[0].dropShadow, given == 1);
    }
  }
}

// Lines of two and of three colours in turn: every colour is a key, each
// tolerance short of the others' colours, and the tracker with those keys
// finds every line with the key of its colour.
TEST(ScanColours, EveryColourOfLetteringIsAKey) {
  struct Case {
    const char* name;
    std::vector<Rgb> colours;
  };
  const std::vector<Case> cases = {
      {"white and yellow", {{255, 255, 255}, {250, 235, 30}}},
      {"white, yellow and cyan", {{255, 255, 255}, {250, 235, 30}, {60, 250, 250}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Film film(c.colours, Rgb{16, 16, 16}, 20, 110);
    const ScanResult result = scene::scan(film.scene, ScanGiven{}, 2);
    ASSERT_TRUE(result.found);
    ASSERT_EQ(result.keyCount, static_cast<int32_t>(c.colours.size()));
    std::vector<int32_t> keyOf;
    for (const Rgb colour : c.colours) {
      int32_t best = -1;
      for (int32_t k = 0; k < result.keyCount; ++k)
        if (best < 0 || distance(result.keys[k].colour, colour) < distance(result.keys[best].colour, colour)) best = k;
      EXPECT_LE(distance(result.keys[best].colour, colour), 40);
      keyOf.push_back(best);
    }
    for (int32_t i = 0; i < result.keyCount; ++i)
      for (int32_t j = 0; j < result.keyCount; ++j)
        if (i != j) EXPECT_LT(result.keys[i].tolerance, distance(result.keys[i].colour, result.keys[j].colour));
    const std::vector<scene::Got> got = scene::track(film.scene, trackSettingsFrom(result));
    ASSERT_EQ(got.size(), film.lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].keyIndex, keyOf[i % c.colours.size()]) << "line " << i;
  }
}

// Lines back to back at the same place all the time (a dense script covers
// the same pixels in most samples) beside a logo that never changes: the
// logo is excluded, and no exclude touches a pixel of the lettering.
TEST(ScanLogos, AnExcludeCoversTheLogoAndNeverTheLettering) {
  for (const bool logo : {false, true}) {
    SCOPED_TRACE(logo ? "with a logo" : "without a logo");
    Scene s;
    s.frames = 300;
    std::vector<Lettering> lines;
    for (uint32_t i = 0; i < 10; ++i)
      lines.push_back(
          scene::makeLine(s.width, s.height, 400 + i, 10 + static_cast<int32_t>(i % 2), 14, 2, s.width / 2 - 20, s.height - 30));
    for (std::size_t i = 0; i < lines.size(); ++i)
      s.shown.push_back({&lines[i], Rgb{255, 255, 255}, static_cast<int32_t>(i) * 30, static_cast<int32_t>(i) * 30 + 29, {}});
    const Lettering mark = scene::makeLine(s.width, s.height, 77, 3, 12, 2, s.width - 26, s.height - 30);
    if (logo) s.shown.push_back({&mark, Rgb{255, 255, 255}, 0, s.frames - 1, {}});
    const ScanResult result = scene::scan(s, ScanGiven{}, 2);
    ASSERT_TRUE(result.found);
    for (int32_t e = 0; e < result.excludeCount; ++e)
      for (const Lettering& line : lines) {
        int64_t inside = 0;
        const Rect& r = result.excludes[e];
        for (int32_t y = r.y; y < r.y + r.height; ++y)
          for (int32_t x = r.x; x < r.x + r.width; ++x) inside += line.fill[static_cast<std::size_t>(y) * s.width + x];
        EXPECT_EQ(inside, 0) << "exclude " << r.x << "," << r.y << "," << r.width << "," << r.height;
      }
    bool logoExcluded = false;
    for (int32_t e = 0; e < result.excludeCount; ++e) logoExcluded = logoExcluded || overlaps(result.excludes[e], mark.box);
    EXPECT_EQ(logoExcluded, logo);
    // Every line tracked whole, the logo in none.
    const std::vector<scene::Got> got = scene::track(s, trackSettingsFrom(result));
    ASSERT_EQ(got.size(), lines.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_GT(scene::coverage(got[i], lines[i]), 0.9) << "line " << i;
      if (logo) EXPECT_LT(scene::coverage(got[i], mark), 0.1) << "line " << i;
    }
  }
}

TEST(ScanColours, TheFragmentNamesEveryKeyWithItsLevelAndAPolarityItsColourDoesNotTell) {
  ScanResult result;
  result.found = true;
  result.keyCount = 4;
  result.keys[0] = LetteringKey::fromLevel(Rgb{250, 250, 250}, 700);
  result.keys[1] = LetteringKey::fromLevel(Rgb{20, 20, 20}, 680, Polarity::DarkOnLight);
  result.keys[2] = LetteringKey::fromLevel(Rgb{100, 100, 100}, 650, Polarity::LightOnDark);
  result.keys[3] = LetteringKey::fromLevel(Rgb{240, 240, 240}, 710);
  result.keys[3].dropShadow = true;
  result.regionCount = 1;
  result.regions[0] = Rect{0, 600, 1280, 120};
  char text[512];
  formatScanResult(result, text, sizeof text);
  EXPECT_STREQ(text,
               "--key 250,250,250 --level 700 --key 20,20,20 --level 680 --key 100,100,100/light --level 650 "
               "--key 240,240,240/shadow --level 710 --region 0,600,1280,120");
}

}  // namespace
