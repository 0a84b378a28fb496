// The setting table against the filter's literal settings: defaults, dialog
// ranges and controls, the script line's integers and their order, and the
// strict integer reader shared by the script line and the command line.
#include "settings/setting_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "settings/instance.h"
#include "settings/script.h"

namespace {

using I = ExtractorInstance;

// Every setting of the record with the value a new instance holds, the range
// of its dialog control, the control itself and whether the script line holds
// it, written out as the filter has always had them.
struct Expected {
  int32_t I::*field;
  int32_t defaultValue;
  int32_t minimum;
  int32_t maximum;
  SettingControlKind kind;
  int control;
  bool inConfigLine;
};

const Expected kExpected[] = {
    {&I::preprocessLevel, 0, 0, 765, SettingControlKind::slider, 1020, true},
    {&I::keyRed, 255, 0, 255, SettingControlKind::colourBox, 1023, false},
    {&I::keyGreen, 255, 0, 255, SettingControlKind::colourBox, 1024, false},
    {&I::keyBlue, 255, 0, 255, SettingControlKind::colourBox, 1025, false},
    {&I::noiseThreshold, 10, 0, 100, SettingControlKind::slider, 1003, true},
    {&I::timeThreshold, 2, 0, 15, SettingControlKind::slider, 1006, true},
    {&I::indexFromFrameZero, 1, 0, 1, SettingControlKind::checkBox, 1009, true},
    {&I::vobSubOutput, 1, 0, 1, SettingControlKind::checkBox, 1010, true},
    {&I::fontThreshold, 127, 0, 255, SettingControlKind::slider, 1013, true},
    {&I::antialiasThreshold, 63, 0, 255, SettingControlKind::slider, 1015, true},
    {&I::addEmphasis, 1, 0, 1, SettingControlKind::checkBox, 1011, true},
    {&I::autoCrop, 1, 0, 1, SettingControlKind::checkBox, 1012, true},
    {&I::showPostProcessing, 0, 0, 1, SettingControlKind::checkBox, 1019, false},
};

const SettingDescriptor* descriptorOf(int32_t I::*field) {
  for (const SettingDescriptor& setting : kSettings)
    if (setting.field == field) return &setting;
  return nullptr;
}

TEST(SettingTable, EverySettingHasItsDefaultRangeControlAndPlace) {
  ASSERT_EQ(kSettingCount, static_cast<int>(sizeof kExpected / sizeof kExpected[0]));
  for (const Expected& e : kExpected) {
    const SettingDescriptor* setting = descriptorOf(e.field);
    ASSERT_NE(setting, nullptr);
    SCOPED_TRACE(setting->name);
    EXPECT_EQ(setting->defaultValue, e.defaultValue);
    EXPECT_EQ(setting->minimum, e.minimum);
    EXPECT_EQ(setting->maximum, e.maximum);
    EXPECT_EQ(setting->dialog.kind, e.kind);
    EXPECT_EQ(setting->dialog.control, e.control);
    EXPECT_EQ(setting->inConfigLine, e.inConfigLine);
    EXPECT_NE(setting->help, nullptr);
  }
}

TEST(SettingTable, SetDefaultsWritesTheLiteralDefaultsOverAnyOldValue) {
  ExtractorInstance instance;
  std::memset(&instance, 0x5A, sizeof instance);
  setDefaults(instance);
  for (const Expected& e : kExpected) EXPECT_EQ(instance.*e.field, e.defaultValue) << descriptorOf(e.field)->name;
  EXPECT_EQ(instance.outputPath[0], '\0');
}

TEST(SettingTable, SlidersNameTheirValueBoxAndDefaultButton) {
  const struct {
    int trackbar;
    int valueBox;
    int defaultButton;
  } cases[] = {{1020, 1021, 1022}, {1003, 1004, 1005}, {1006, 1007, 1008}, {1013, 1014, 1017}, {1015, 1016, 1018}};
  for (const auto& c : cases) {
    int found = 0;
    for (const SettingDescriptor& setting : kSettings) {
      if (setting.dialog.kind != SettingControlKind::slider || setting.dialog.control != c.trackbar) continue;
      ++found;
      EXPECT_EQ(setting.dialog.valueBox, c.valueBox) << c.trackbar;
      EXPECT_EQ(setting.dialog.defaultButton, c.defaultButton) << c.trackbar;
    }
    EXPECT_EQ(found, 1) << c.trackbar;
  }
}

TEST(SettingTable, SavedIntegersAreTheScriptLinesOrder) {
  int32_t I::*const order[] = {&I::preprocessLevel, &I::noiseThreshold,     &I::timeThreshold,
                               &I::indexFromFrameZero, &I::vobSubOutput,   &I::fontThreshold,
                               &I::antialiasThreshold, &I::addEmphasis,    &I::autoCrop};
  ASSERT_EQ(kSavedIntegers.size(), sizeof order / sizeof order[0]);
  for (std::size_t i = 0; i < kSavedIntegers.size(); ++i) EXPECT_TRUE(kSavedIntegers[i] == order[i]) << i;
}

std::string lineOf(const ExtractorInstance& instance) {
  char line[4096];
  formatScriptLine(instance, line, sizeof line);
  return line;
}

// Each setting on its own, at the ends of the 32-bit range and beside the
// dialog's range: written into the line and read back when the line holds
// it, and neither written nor read when it does not.
TEST(SettingTable, ScriptLineRoundTripsEverySetting) {
  constexpr int32_t kMarker = 0x5A5A;
  ExtractorInstance defaults;
  setDefaults(defaults);
  const std::string defaultLine = lineOf(defaults);
  for (const SettingDescriptor& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    for (int32_t value : {INT32_MIN, setting.minimum - 1, setting.maximum, setting.maximum + 1, INT32_MAX}) {
      SCOPED_TRACE(value);
      ExtractorInstance written = defaults;
      written.*setting.field = value;
      std::strcpy(written.outputPath, "C:\\subs\\\"film\"");
      const std::string line = lineOf(written);

      ExtractorInstance read;
      setDefaults(read);
      for (const SettingDescriptor& each : kSettings) read.*each.field = kMarker;
      const char* problem = nullptr;
      ASSERT_TRUE(parseConfigLine(line.c_str(), read, &problem)) << line << ": " << problem;
      EXPECT_STREQ(read.outputPath, written.outputPath);
      for (const SettingDescriptor& each : kSettings) {
        const int32_t expected = !each.inConfigLine ? kMarker : written.*each.field;
        EXPECT_EQ(read.*each.field, expected) << each.name;
      }
      if (!setting.inConfigLine) {
        written.outputPath[0] = '\0';
        EXPECT_EQ(lineOf(written), defaultLine) << "a setting outside the line leaves it as it was";
      }
    }
  }
}

struct IntegerCase {
  const char* text;
  bool ok;
  int32_t value;
};

const IntegerCase kIntegerCases[] = {
    {"0", true, 0},
    {"-0", true, 0},
    {"+0", true, 0},
    {"42", true, 42},
    {"+42", true, 42},
    {"-42", true, -42},
    {"007", true, 7},
    {"2147483647", true, INT32_MAX},
    {"+2147483647", true, INT32_MAX},
    {"-2147483648", true, INT32_MIN},
    {"0000000000000000000002147483647", true, INT32_MAX},
    {"2147483648", false, 0},
    {"-2147483649", false, 0},
    {"4294967296", false, 0},
    {"99999999999999999999999999999999", false, 0},
    {"-99999999999999999999999999999999", false, 0},
    {"", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"+-1", false, 0},
    {"--1", false, 0},
    {"1-", false, 0},
    {" 1", false, 0},
    {"1 ", false, 0},
    {"\t1", false, 0},
    {"1\n", false, 0},
    {"- 1", false, 0},
    {"1 2", false, 0},
    {"1,2", false, 0},
    {"1.0", false, 0},
    {"1e3", false, 0},
    {"0x10", false, 0},
    {"12a", false, 0},
    {"\xd9\xa1", false, 0},  // a digit of another script
};

TEST(StrictInteger, SignedDecimalWithinThirtyTwoBitsAndNothingElse) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(std::string("[") + c.text + "]");
    int32_t value = 12345;
    ASSERT_EQ(parseInt32(c.text, value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 12345) << "a refused text leaves the value";

    // The range form reads the same bytes without their zero.
    int32_t ranged = 12345;
    EXPECT_EQ(parseInt32(c.text, c.text + std::strlen(c.text), ranged), c.ok);
    EXPECT_EQ(ranged, value);
  }
}

TEST(StrictInteger, RangeFormStopsAtItsEnd) {
  const char text[] = "12345,678";
  int32_t value = 0;
  ASSERT_TRUE(parseInt32(text, text + 5, value));
  EXPECT_EQ(value, 12345);
  ASSERT_TRUE(parseInt32(text, text + 2, value));
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(parseInt32(text, text, value)) << "an empty range";
  EXPECT_FALSE(parseInt32(text, text + 6, value)) << "the comma is inside the range";
  EXPECT_FALSE(parseInt32(nullptr, value));
  EXPECT_FALSE(parseInt32(nullptr, nullptr, value));
  EXPECT_EQ(value, 12);
}

// The script line reads each integer with the same reader: a text without
// blanks or commas is taken in the line exactly when it is taken on its own.
TEST(StrictInteger, ScriptLineTakesTheSameIntegers) {
  for (const IntegerCase& c : kIntegerCases) {
    const std::string text = c.text;
    if (text.find_first_of(" \t\r\n,") != std::string::npos) continue;
    SCOPED_TRACE("[" + text + "]");
    const std::string line = "Config(0, " + text + ", 2, 1, 1, 127, 63, 1, 1, \"\")";
    ExtractorInstance instance;
    setDefaults(instance);
    EXPECT_EQ(parseConfigLine(line.c_str(), instance), c.ok) << line;
    EXPECT_EQ(instance.noiseThreshold, c.ok ? c.value : 10);
  }
}

}  // namespace
