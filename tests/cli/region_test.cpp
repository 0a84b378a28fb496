/*
 * Checks how a rectangle given as text becomes pixels of a frame, and how the command line
 * collects rectangles, detector choice and lettering keys. Rectangle text is judged twice: on its
 * form alone, then against a frame size, which is when percentages turn into pixels. The option
 * tests go through one helper that builds an argument array for the parser and returns its
 * options. Refused options are expected as a thrown CliError carrying the usage exit status.
 */
#include "args/region.h"

#include <gtest/gtest.h>

#include <string>

#include "process/cli_error.h"
#include "args/options.h"
#include "detection/auto_settings.h"

namespace {

// Each of the four values may be pixels or a percentage on its own. x and width are taken of the
// frame width, y and height of its height: 10%,80%,80%,20% of 1280x720 gives 128, 576, 1024, 144.
TEST(Region, PixelsAndPercentagesOfTheFrame) {
  struct Case {
    const char* text;
    int32_t width, height;
    Rect rect;
  };
  // Fractions are dropped for position and size separately: 33.3% and 66.7% of 1280 are 426.24 and
  // 853.76, so the rectangle ends at 426 + 853 = 1279.
  const Case cases[] = {
      {"0,0,1920,1080", 1920, 1080, {0, 0, 1920, 1080}},
      {"10%,80%,80%,20%", 1280, 720, {128, 576, 1024, 144}},
      {"0,75%,100%,25%", 1920, 1080, {0, 810, 1920, 270}},
      {"33.3%,0,66.7%,10", 1280, 720, {426, 0, 853, 10}},  // rounded down: never past the frame
      {"12.5%,50,25%,20", 801, 100, {100, 50, 200, 20}},
      {"0%,0%,100%,100%", 3, 1, {0, 0, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // No case expects -1, so a field left unwritten shows up as a mismatch.
    Rect rect{-1, -1, -1, -1};
    std::string problem;
    ASSERT_TRUE(resolveRegion(c.text, c.width, c.height, rect, problem)) << problem;
    EXPECT_EQ(rect.x, c.rect.x);
    EXPECT_EQ(rect.y, c.rect.y);
    EXPECT_EQ(rect.width, c.rect.width);
    EXPECT_EQ(rect.height, c.rect.height);
  }
}

TEST(Region, BadRectanglesAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    bool wellFormed;  // refused only once the frame size is known
    const char* reason;
  };
  // The count of values comes before their content: a trailing comma makes a fifth, empty value
  // and is refused for the count, while 1,,3,4 has four and is refused for the empty one. Against
  // 640x100, 50% plus 50.5% is 320 + 323 = 643, past the right edge, and 95 + 6 = 101 is past the
  // bottom.
  const Case cases[] = {
      {"", false, "expected four values"},
      {"1,2,3", false, "expected four values"},
      {"1,2,3,4,5", false, "expected four values"},
      {"1,,3,4", false, "an empty value"},
      {"1,2,3,4,", false, "expected four values"},
      {"-1,2,3,4", false, "neither whole pixels nor a percentage"},
      {"1.5,2,3,4", false, "neither whole pixels nor a percentage"},
      {"1,2,3%%,4", false, "neither whole pixels nor a percentage"},
      {"1,2, 3,4", false, "neither whole pixels nor a percentage"},
      {"%,2,3,4", false, "neither whole pixels nor a percentage"},
      {"100.01%,0,1,1", false, "more than 100%"},
      {"99999999,0,1,1", false, "too large"},
      {"0,0,0,10", true, "has no area"},
      {"0,0,10,0.4%", true, "has no area"},  // under a pixel of a 100-line frame
      {"0,0,641,10", true, "reach outside the 640x100 frame"},
      {"50%,0,50.5%,10", true, "reach outside the 640x100 frame"},
      {"0,95,10,6", true, "reach outside the 640x100 frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    EXPECT_EQ(regionTextValid(c.text, problem), c.wellFormed) << problem;
    Rect rect{};
    // Cleared so that the reason looked for below must come from resolveRegion and not be left
    // over from the check of the text.
    problem.clear();
    EXPECT_FALSE(resolveRegion(c.text, 640, 100, rect, problem));
    EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
  }
}

// The program name goes in first, because parsing expects it at index 0. The pointers refer to the
// strings in args, so args must not change once they are collected. The array has no closing null
// pointer; its end is known only from the count.
CliOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lumire-extract");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(DetectorOptions, TheDetectorAndItsRectangles) {
  CliOptions o = parse({"in.mkv"});
  EXPECT_EQ(o.detector, Detector::strokes);
  EXPECT_TRUE(o.regions.empty());

  o = parse({"--detector", "filter", "in.mkv"});
  EXPECT_EQ(o.detector, Detector::filter);

  // --config holds the filter's settings and so means its detection.
  o = parse({"--config", "Config(700, 5, 2, 1, 1, 127, 63, 1, 1, \"\")", "in.mkv"});
  EXPECT_EQ(o.detector, Detector::filter);

  // Rectangles stay as text in the order given, since percentages need a frame size to resolve.
  o = parse({"--region", "0,0,10,10", "--region", "10%,80%,80%,20%", "--exclude", "1,2,3,4", "in.mkv"});
  EXPECT_EQ(o.regions, (std::vector<std::string>{"0,0,10,10", "10%,80%,80%,20%"}));
  EXPECT_EQ(o.excludes, (std::vector<std::string>{"1,2,3,4"}));
  // auto goes back to the scan's bands.
  o = parse({"--region", "0,0,10,10", "--region", "auto", "in.mkv"});
  EXPECT_TRUE(o.regions.empty());

  o = parse({"--key", "255,255,0", "--noise", "3", "in.mkv"});
  EXPECT_TRUE(o.gave("key"));
  EXPECT_TRUE(o.gave("noise"));
  EXPECT_FALSE(o.gave("level"));
}

// --key may be given for each colour of lettering, with the polarity of
// its lettering after a slash; a --level after a --key is that key's, one
// before any --key every key's. The filter's settings hold the last key.
TEST(DetectorOptions, SeveralKeysEachWithItsLevelAndPolarity) {
  // The 600 comes before the first key and serves keys without their own level; the 690 follows
  // the second key and belongs to keys[1] alone.
  CliOptions o = parse({"--level", "600", "--key", "255,255,255", "--key", "255,255,0", "--level", "690", "--key",
                        "20,20,20/dark", "--key", "240,240,240/shadow", "--key", "200,200,200/light", "in.mkv"});
  ASSERT_EQ(o.keys.size(), 5u);
  EXPECT_TRUE(o.levelForEveryKey);
  EXPECT_EQ(o.keys[0].red, 255);
  EXPECT_FALSE(o.keys[0].levelGiven);
  EXPECT_EQ(o.keys[0].polarity, -1);
  EXPECT_EQ(o.keys[1].blue, 0);
  EXPECT_TRUE(o.keys[1].levelGiven);
  EXPECT_EQ(o.keys[1].level, 690);
  EXPECT_EQ(o.keys[2].red, 20);
  EXPECT_EQ(o.keys[2].polarity, 1);
  EXPECT_FALSE(o.keys[2].levelGiven);
  EXPECT_EQ(o.keys[2].dropShadow, -1);
  // A shadow key has the same polarity as a light one, 0, and differs by dropShadow being 1; -1
  // marks what the key's text left unsaid.
  EXPECT_EQ(o.keys[3].polarity, 0);
  EXPECT_EQ(o.keys[3].dropShadow, 1);
  EXPECT_EQ(o.keys[4].polarity, 0);
  EXPECT_EQ(o.keys[4].dropShadow, -1);
  EXPECT_EQ(o.settings.keyRed, 200);
  // The last level given, although it belongs to the second key and keyRed comes from the fifth.
  EXPECT_EQ(o.settings.preprocessLevel, 690);
  // What the scan is given: the level before the keys for each key without
  // one of its own (not the last key's), and each key's lettering.
  const ScanGiven given = givenSettings(o, TrackSettings{});
  ASSERT_EQ(given.colourCount, 5);
  EXPECT_TRUE(given.tolerance.given);
  // Levels reach the scan as tolerances, converted against white lettering even for the yellow key
  // at index 1.
  EXPECT_EQ(given.tolerance.value, LetteringKey::fromLevel(kWhiteLettering, 600).tolerance);
  EXPECT_EQ(given.tolerances[1].value, LetteringKey::fromLevel(kWhiteLettering, 690).tolerance);
  EXPECT_EQ(given.polarities[2], 1);
  EXPECT_EQ(given.dropShadows[3], 1);
  EXPECT_EQ(given.dropShadows[4], -1);

  o = parse({"--key", "255,255,0", "--level", "650", "in.mkv"});
  ASSERT_EQ(o.keys.size(), 1u);
  EXPECT_FALSE(o.levelForEveryKey);
  EXPECT_TRUE(o.keys[0].levelGiven);
  EXPECT_EQ(o.keys[0].level, 650);

  for (const char* bad : {"20,20,20/grey", "20,20/dark", "300,0,0/dark", "/dark"}) {
    SCOPED_TRACE(bad);
    try {
      parse({"--key", bad, "in.mkv"});
      // Reached only when parse returns normally, so a bad key that is accepted fails the test.
      ADD_FAILURE() << "accepted";
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage);
    }
  }
}

TEST(DetectorOptions, RefusedCombinationsAndValues) {
  // Rectangle text is already checked for form while parsing, without a frame. The last row
  // repeats a valid rectangle, so it is the five regions together that are refused.
  const std::vector<std::vector<std::string>> cases = {
      {"--detector", "auto", "in.mkv"},
      {"--config", "Config(700, 5, 2, 1, 1, 127, 63, 1, 1, \"\")", "--detector", "strokes", "in.mkv"},
      {"--region", "1,2,3", "in.mkv"},
      {"--exclude", "a,b,c,d", "in.mkv"},
      {"--region", "0,0,1,1", "--region", "0,0,1,1", "--region", "0,0,1,1", "--region", "0,0,1,1", "--region",
       "0,0,1,1", "in.mkv"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1]);
    try {
      parse(args);
      ADD_FAILURE() << "accepted";
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage);
    }
  }
}

}  // namespace
