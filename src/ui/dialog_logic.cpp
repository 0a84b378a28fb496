#include "ui/dialog_logic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const int kVobSubControls[kVobSubControlCount] = {
    DialogId::kAddEmphasis,      DialogId::kAutoCrop,       DialogId::kShowPostProcessing,
    DialogId::kFontDefault,      DialogId::kAntialiasDefault, DialogId::kFontTrackbar,
    DialogId::kAntialiasTrackbar, DialogId::kFontValue,     DialogId::kAntialiasValue,
};

const char kManualRelativePath[] = "plugins\\Lumire Manual\\index.html";

namespace {

// A slider, its value box, its field and its range, in the order in which
// the trackbar notification reads them.
struct Slider {
  int trackbar;
  int valueBox;
  int32_t ExtractorInstance::*field;
  int maximum;
};

constexpr Slider kSliders[] = {
    {DialogId::kPreprocessTrackbar, DialogId::kPreprocessValue, &ExtractorInstance::preprocessLevel, 765},
    {DialogId::kNoiseTrackbar, DialogId::kNoiseValue, &ExtractorInstance::noiseThreshold, 100},
    {DialogId::kTimeTrackbar, DialogId::kTimeValue, &ExtractorInstance::timeThreshold, 15},
    {DialogId::kFontTrackbar, DialogId::kFontValue, &ExtractorInstance::fontThreshold, 255},
    {DialogId::kAntialiasTrackbar, DialogId::kAntialiasValue, &ExtractorInstance::antialiasThreshold, 255},
};

struct CheckBox {
  int id;
  int32_t ExtractorInstance::*field;
};

constexpr CheckBox kCheckBoxes[] = {
    {DialogId::kIndexFromFrameZero, &ExtractorInstance::indexFromFrameZero},
    {DialogId::kVobSubOutput, &ExtractorInstance::vobSubOutput},
    {DialogId::kAddEmphasis, &ExtractorInstance::addEmphasis},
    {DialogId::kAutoCrop, &ExtractorInstance::autoCrop},
    {DialogId::kShowPostProcessing, &ExtractorInstance::showPostProcessing},
};

struct ColourBox {
  int id;
  int32_t ExtractorInstance::*field;
};

constexpr ColourBox kColourBoxes[] = {
    {DialogId::kKeyRed, &ExtractorInstance::keyRed},
    {DialogId::kKeyGreen, &ExtractorInstance::keyGreen},
    {DialogId::kKeyBlue, &ExtractorInstance::keyBlue},
};

void redraw(ExtractorInstance& instance) {
  if (instance.preview) instance.preview->redrawFrame();
}

void enableVobSubControls(DialogControls& controls, bool enabled) {
  for (int id : kVobSubControls) controls.setEnabled(id, enabled);
}

void setupSlider(ExtractorInstance& instance, DialogControls& controls, const Slider& slider) {
  controls.setTrackbarRange(slider.trackbar, 0, slider.maximum);
  controls.setTrackbarTicFrequency(slider.trackbar, 10);
  controls.setTrackbarPosition(slider.trackbar, instance.*slider.field);
  controls.setUnsigned(slider.valueBox, static_cast<uint32_t>(instance.*slider.field));
}

void setColourBox(ExtractorInstance& instance, DialogControls& controls, const ColourBox& box) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(instance.*box.field));
  controls.setText(box.id, text);
}

void readColourBox(ExtractorInstance& instance, DialogControls& controls, const ColourBox& box) {
  char text[kColourTextSize] = {};
  controls.getText(box.id, text, kColourTextSize);
  text[kColourTextSize - 1] = 0;
  instance.*box.field = colourValue(text);
}

void readCheckBoxes(ExtractorInstance& instance, DialogControls& controls) {
  for (const CheckBox& box : kCheckBoxes) instance.*box.field = controls.isChecked(box.id) ? 1 : 0;
}

void readCheckBox(ExtractorInstance& instance, DialogControls& controls, int id) {
  for (const CheckBox& box : kCheckBoxes) {
    if (box.id == id) instance.*box.field = controls.isChecked(id) ? 1 : 0;
  }
}

void setSliderDefault(ExtractorInstance& instance, DialogControls& controls, int trackbar, int32_t value) {
  for (const Slider& slider : kSliders) {
    if (slider.trackbar != trackbar) continue;
    instance.*slider.field = value;
    controls.setTrackbarPosition(slider.trackbar, value);
    controls.setUnsigned(slider.valueBox, static_cast<uint32_t>(value));
  }
}

// The save-file dialog works on a name of its own, so that a dialog left
// without a name takes nothing away from the path already set.
void browse(ExtractorInstance& instance, DialogControls& controls, DialogServices& services) {
  char chosen[kOutputPathSize] = {};
  bool accepted = services.chooseSaveFile(controls.dialogWindow(), chosen, kOutputPathSize);
  chosen[kOutputPathSize - 1] = 0;
  if (!accepted || chosen[0] == 0) return;
  std::memcpy(instance.outputPath, chosen, kOutputPathSize);
  controls.setText(DialogId::kPathBox, instance.outputPath);
  controls.setEnabled(DialogId::kOk, true);
}

void accept(ExtractorInstance& instance, DialogControls& controls) {
  controls.getText(DialogId::kPathBox, instance.outputPath, kOutputPathSize);
  instance.outputPath[kOutputPathSize - 1] = 0;
  for (const ColourBox& box : kColourBoxes) readColourBox(instance, controls, box);
  readCheckBoxes(instance, controls);
  controls.endDialog(0);
}

// Opens the manual beside the host program. Every step checks its length
// against the room it has; a name that does not fit ends Help quietly.
void openManual(DialogControls& controls, DialogServices& services) {
  char hostName[kHelpPathSize] = {};
  uint32_t length = services.hostFileName(hostName, kHelpPathSize);
  if (length == 0 || length >= kHelpPathSize) return;
  hostName[length] = 0;

  char fullName[kHelpPathSize] = {};
  length = services.fullPathName(hostName, fullName, kHelpPathSize);
  if (length == 0 || length >= kHelpPathSize) return;
  fullName[length] = 0;

  char manual[kHelpPathSize];
  if (!manualPathFor(fullName, manual, kHelpPathSize)) return;
  services.shellOpen(controls.dialogWindow(), manual);
}

}  // namespace

int32_t colourValue(const char* text) {
  char digits[kColourTextSize];
  std::size_t length = 0;
  while (length < kColourTextSize - 1 && text[length] != 0) {
    digits[length] = text[length];
    ++length;
  }
  digits[length] = 0;
  // Nine characters hold at most nine digits: the value fits 32 bits.
  return static_cast<int32_t>(std::strtol(digits, nullptr, 10));
}

bool manualPathFor(const char* hostName, char* buffer, uint32_t size) {
  const char* lastSeparator = std::strrchr(hostName, '\\');
  if (!lastSeparator) return false;
  std::size_t directoryLength = static_cast<std::size_t>(lastSeparator - hostName) + 1;
  std::size_t manualLength = sizeof kManualRelativePath - 1;
  if (directoryLength + manualLength + 1 > size) return false;
  std::memcpy(buffer, hostName, directoryLength);
  std::memcpy(buffer + directoryLength, kManualRelativePath, manualLength + 1);
  return true;
}

void dialogInit(ExtractorInstance& instance, DialogControls& controls) {
  controls.setText(DialogId::kPathBox, instance.outputPath);
  for (const CheckBox& box : kCheckBoxes) controls.setChecked(box.id, instance.*box.field != 0);
  enableVobSubControls(controls, instance.vobSubOutput != 0);
  controls.setEnabled(DialogId::kOk, instance.outputPath[0] != 0);
  setupSlider(instance, controls, kSliders[0]);
  for (const ColourBox& box : kColourBoxes) setColourBox(instance, controls, box);
  for (int i = 1; i < 5; ++i) setupSlider(instance, controls, kSliders[i]);
  if (instance.preview) instance.preview->bindButton(controls.itemWindow(DialogId::kPreview));
}

void dialogCommand(ExtractorInstance& instance, DialogControls& controls, DialogServices& services, int id) {
  switch (id) {
    case DialogId::kOk:
      accept(instance, controls);
      return;
    case DialogId::kCancel:
      controls.endDialog(1);
      return;
    case DialogId::kHelp:
      openManual(controls, services);
      return;
    case DialogId::kBrowse:
      browse(instance, controls, services);
      return;
    case DialogId::kNoiseDefault:
      setSliderDefault(instance, controls, DialogId::kNoiseTrackbar, kDefaultNoiseThreshold);
      return;
    case DialogId::kTimeDefault:
      setSliderDefault(instance, controls, DialogId::kTimeTrackbar, kDefaultTimeThreshold);
      return;
    case DialogId::kVobSubOutput:
      readCheckBox(instance, controls, id);
      enableVobSubControls(controls, instance.vobSubOutput != 0);
      return;
    case DialogId::kAddEmphasis:
    case DialogId::kAutoCrop:
    case DialogId::kShowPostProcessing:
      readCheckBox(instance, controls, id);
      redraw(instance);
      return;
    case DialogId::kFontDefault:
      setSliderDefault(instance, controls, DialogId::kFontTrackbar, kDefaultFontThreshold);
      redraw(instance);
      return;
    case DialogId::kAntialiasDefault:
      setSliderDefault(instance, controls, DialogId::kAntialiasTrackbar, kDefaultAntialiasThreshold);
      redraw(instance);
      return;
    case DialogId::kPreprocessDefault:
      setSliderDefault(instance, controls, DialogId::kPreprocessTrackbar, kDefaultPreprocessLevel);
      redraw(instance);
      return;
    case DialogId::kKeyRed:
    case DialogId::kKeyGreen:
    case DialogId::kKeyBlue:
      for (const ColourBox& box : kColourBoxes) {
        if (box.id == id) readColourBox(instance, controls, box);
      }
      redraw(instance);
      return;
    case DialogId::kPreview:
      readCheckBoxes(instance, controls);
      if (instance.preview) instance.preview->toggle(controls.dialogWindow());
      return;
    default:
      return;
  }
}

void dialogTrackbar(ExtractorInstance& instance, DialogControls& controls) {
  for (const Slider& slider : kSliders) {
    instance.*slider.field = controls.trackbarPosition(slider.trackbar);
    controls.setUnsigned(slider.valueBox, static_cast<uint32_t>(instance.*slider.field));
  }
  redraw(instance);
}
