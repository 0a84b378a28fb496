// The filter's integer settings, declared once. Each entry gives a setting's
// name on the command line, its field in the instance record, its default,
// the range of its dialog control, its line of help, the dialog controls that
// show it, whether the host's script line Config(...) holds it and how the
// command line spells it. The defaults of a new instance, the copy a host of
// our own makes, the script line (written and read), the dialog's Default
// buttons and the command-line options with their help all come from here.
//
// The output path is the one setting that is text; it lives beside the table
// in each of those places.
#pragma once

#include <array>
#include <cstdint>

#include "settings/instance.h"

// The controls of dialog 101 that show a setting. The dialog's other
// controls are declared with its logic (ui/dialog_logic.h).
namespace DialogId {
constexpr int kNoiseTrackbar = 1003;
constexpr int kNoiseValue = 1004;
constexpr int kNoiseDefault = 1005;
constexpr int kTimeTrackbar = 1006;
constexpr int kTimeValue = 1007;
constexpr int kTimeDefault = 1008;
constexpr int kIndexFromFrameZero = 1009;
constexpr int kVobSubOutput = 1010;
constexpr int kAddEmphasis = 1011;
constexpr int kAutoCrop = 1012;
constexpr int kFontTrackbar = 1013;
constexpr int kFontValue = 1014;
constexpr int kAntialiasTrackbar = 1015;
constexpr int kAntialiasValue = 1016;
constexpr int kFontDefault = 1017;
constexpr int kAntialiasDefault = 1018;
constexpr int kShowPostProcessing = 1019;
constexpr int kPreprocessTrackbar = 1020;
constexpr int kPreprocessValue = 1021;
constexpr int kPreprocessDefault = 1022;
constexpr int kKeyRed = 1023;
constexpr int kKeyGreen = 1024;
constexpr int kKeyBlue = 1025;
}  // namespace DialogId

enum class SettingControlKind : uint8_t {
  slider,     // a trackbar with a box that shows its value and a Default button
  checkBox,   // checked for any value but 0
  colourBox,  // an edit box holding the number
};

// What a change made in the dialog does beyond the setting's own controls.
enum class SettingEffect : uint8_t {
  none,            // nothing shows it: a check box of this kind is read back by OK alone
  redrawsPreview,  // the host's preview shows the frame again
  choosesForm,     // the output form: the VobSub form's controls follow it
};

struct SettingControls {
  SettingControlKind kind;
  int control;        // the trackbar, check box or colour box
  int valueBox;       // slider: the box that shows its value
  int defaultButton;  // slider: its Default button
  SettingEffect effect;
};

enum class SettingSpelling : uint8_t {
  number,     // --NAME N
  component,  // one of the comma-separated numbers of --NAME: one per entry of that name, in table order
  switches,   // --NAME stores 1, --OFF stores 0
  choice,     // --NAME WORD: the word ON stores 1, the word OFF stores 0
  none,       // not on the command line
};

struct SettingOption {
  SettingSpelling spelling;
  char shortName;         // 0 for none
  const char* valueName;  // number, component, choice: the value as --help names it
  const char* on;         // choice: the word that stores 1
  const char* off;        // switches: the option that stores 0; choice: the word that stores 0
  const char* offHelp;    // switches: the help line of OFF
};

struct SettingDescriptor {
  const char* name;
  int32_t FilterSettings::*field;
  int32_t defaultValue;
  // The range of the dialog's control. Nothing refuses a value outside it:
  // the record and the script line hold any signed 32-bit value.
  int32_t minimum;
  int32_t maximum;
  const char* help;
  SettingControls dialog;
  bool inConfigLine;
  SettingOption option;
};

// In the order of the record's fields, which is also the order of Config's
// integer arguments among the settings it holds, of the dialog's setup and of
// its trackbar notification.
inline constexpr SettingDescriptor kSettings[] = {
    {"level", &FilterSettings::preprocessLevel, 0, 0, 765,
     "keying strictness 0..765: a pixel is kept when |R-r|+|G-g|+|B-b| <= 765-N",
     {SettingControlKind::slider, DialogId::kPreprocessTrackbar, DialogId::kPreprocessValue,
      DialogId::kPreprocessDefault, SettingEffect::redrawsPreview},
     true, {SettingSpelling::number, 0, "N", nullptr, nullptr, nullptr}},
    {"key", &FilterSettings::keyRed, 255, 0, 255, "colour of the subtitles",
     {SettingControlKind::colourBox, DialogId::kKeyRed, 0, 0, SettingEffect::redrawsPreview}, false,
     {SettingSpelling::component, 0, "R,G,B", nullptr, nullptr, nullptr}},
    {"key", &FilterSettings::keyGreen, 255, 0, 255, "colour of the subtitles",
     {SettingControlKind::colourBox, DialogId::kKeyGreen, 0, 0, SettingEffect::redrawsPreview}, false,
     {SettingSpelling::component, 0, "R,G,B", nullptr, nullptr, nullptr}},
    {"key", &FilterSettings::keyBlue, 255, 0, 255, "colour of the subtitles",
     {SettingControlKind::colourBox, DialogId::kKeyBlue, 0, 0, SettingEffect::redrawsPreview}, false,
     {SettingSpelling::component, 0, "R,G,B", nullptr, nullptr, nullptr}},
    {"noise", &FilterSettings::noiseThreshold, 10, 0, 100,
     "change score (per mille) beyond which a subtitle appears or disappears",
     {SettingControlKind::slider, DialogId::kNoiseTrackbar, DialogId::kNoiseValue, DialogId::kNoiseDefault,
      SettingEffect::none},
     true, {SettingSpelling::number, 0, "N", nullptr, nullptr, nullptr}},
    {"min-frames", &FilterSettings::timeThreshold, 2, 0, 15,
     "a subtitle is written only when it lasts more than N frames",
     {SettingControlKind::slider, DialogId::kTimeTrackbar, DialogId::kTimeValue, DialogId::kTimeDefault,
      SettingEffect::none},
     true, {SettingSpelling::number, 0, "N", nullptr, nullptr, nullptr}},
    {"range-numbering", &FilterSettings::indexFromFrameZero, 1, 0, 1,
     "number frames and times from the first frame processed",
     {SettingControlKind::checkBox, DialogId::kIndexFromFrameZero, 0, 0, SettingEffect::none}, true,
     {SettingSpelling::switches, 0, nullptr, nullptr, "source-numbering",
      "number frames and times from the start of the stream, not of the range"}},
    {"format", &FilterSettings::vobSubOutput, 1, 0, 1,
     "vobsub (.idx and .sub) or framelist (.sif and one .bmp per subtitle)",
     {SettingControlKind::checkBox, DialogId::kVobSubOutput, 0, 0, SettingEffect::choosesForm}, true,
     {SettingSpelling::choice, 'f', "FORMAT", "vobsub", "framelist", nullptr}},
    {"font", &FilterSettings::fontThreshold, 127, 0, 255, "a keyed pixel whose R, G and B all reach N is lettering",
     {SettingControlKind::slider, DialogId::kFontTrackbar, DialogId::kFontValue, DialogId::kFontDefault,
      SettingEffect::redrawsPreview},
     true, {SettingSpelling::number, 0, "N", nullptr, nullptr, nullptr}},
    {"antialias", &FilterSettings::antialiasThreshold, 63, 0, 255, "a pixel whose R+G+B reaches 3*N is antialiasing",
     {SettingControlKind::slider, DialogId::kAntialiasTrackbar, DialogId::kAntialiasValue,
      DialogId::kAntialiasDefault, SettingEffect::redrawsPreview},
     true, {SettingSpelling::number, 0, "N", nullptr, nullptr, nullptr}},
    {"emphasis", &FilterSettings::addEmphasis, 1, 0, 1, "outline pixels around the lettering",
     {SettingControlKind::checkBox, DialogId::kAddEmphasis, 0, 0, SettingEffect::redrawsPreview}, true,
     {SettingSpelling::switches, 0, nullptr, nullptr, "no-emphasis", "no outline (emphasis) pixels around the lettering"}},
    {"crop", &FilterSettings::autoCrop, 1, 0, 1, "crop subpictures to the lettering",
     {SettingControlKind::checkBox, DialogId::kAutoCrop, 0, 0, SettingEffect::redrawsPreview}, true,
     {SettingSpelling::switches, 0, nullptr, nullptr, "no-crop",
      "subpictures cover the whole frame instead of the lettering's box"}},
    // The dialog's preview of the pixel classes; an extraction with it set
    // (and the VobSub form) writes nothing, so the command line has no option.
    {"show-post-processing", &FilterSettings::showPostProcessing, 0, 0, 1,
     "the preview shows the pixel classes and the crop box instead of extracting",
     {SettingControlKind::checkBox, DialogId::kShowPostProcessing, 0, 0, SettingEffect::redrawsPreview}, false,
     {SettingSpelling::none, 0, nullptr, nullptr, nullptr, nullptr}},
};

inline constexpr int kSettingCount = static_cast<int>(sizeof kSettings / sizeof kSettings[0]);

namespace settings_detail {

constexpr int countConfigIntegers() {
  int n = 0;
  for (const SettingDescriptor& setting : kSettings) n += setting.inConfigLine ? 1 : 0;
  return n;
}

constexpr bool defaultsWithinRange() {
  for (const SettingDescriptor& setting : kSettings)
    if (setting.defaultValue < setting.minimum || setting.defaultValue > setting.maximum) return false;
  return true;
}

}  // namespace settings_detail

// The integers of the script line, before its text argument.
inline constexpr int kConfigIntegers = settings_detail::countConfigIntegers();
static_assert(kConfigIntegers == 9, "the host's Config function takes nine integers and a text");
static_assert(settings_detail::defaultsWithinRange(), "every default lies within its dialog range");

namespace settings_detail {

constexpr std::array<int32_t FilterSettings::*, kConfigIntegers> savedIntegerFields() {
  std::array<int32_t FilterSettings::*, kConfigIntegers> fields{};
  int n = 0;
  for (const SettingDescriptor& setting : kSettings)
    if (setting.inConfigLine) fields[n++] = setting.field;
  return fields;
}

}  // namespace settings_detail

// The fields of the nine saved integers, in the order of the script line and
// of Config's arguments.
inline constexpr std::array<int32_t FilterSettings::*, kConfigIntegers> kSavedIntegers =
    settings_detail::savedIntegerFields();

// The strict signed decimal of the script line and of the command line: an
// optional '+' or '-', then one or more digits, within 32 bits, and nothing
// else (no blanks). On failure `value` is left as it was.
bool parseInt32(const char* begin, const char* end, int32_t& value);
// The same on a whole zero-terminated text; a null text is refused.
bool parseInt32(const char* text, int32_t& value);
