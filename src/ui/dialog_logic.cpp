/*
 * Moves the filter's settings between an ExtractorInstance and the dialog's controls, reaching the
 * controls and the system only through DialogControls and DialogServices. dialogInit fills the
 * controls from the instance; after that dialogCommand and dialogTrackbar write changes back. Most
 * of this walks the kSettings table, where a row's kind says how its field is read or shown and
 * its effect says what must follow a change. Slider and colour fields change while the dialog is
 * open, whereas the typed path and check boxes without an effect are gathered when OK is pressed.
 */
#include "ui/dialog_logic.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Enabled and disabled as one group: by dialogInit from vobSubOutput, and later by followChange
// when a setting with the choosesForm effect changes.
const int kVobSubControls[kVobSubControlCount] = {
    DialogId::kAddEmphasis,      DialogId::kAutoCrop,       DialogId::kShowPostProcessing,
    DialogId::kFontDefault,      DialogId::kAntialiasDefault, DialogId::kFontTrackbar,
    DialogId::kAntialiasTrackbar, DialogId::kFontValue,     DialogId::kAntialiasValue,
};

const char kManualRelativePath[] = "plugins\\Lumire Manual\\index.html";

namespace {

void redraw(ExtractorInstance& instance) {
  // The instance may have no preview interface, so each use of it in these functions is guarded.
  if (instance.preview) instance.preview->redrawFrame();
}

void enableVobSubControls(DialogControls& controls, bool enabled) {
  for (int id : kVobSubControls) controls.setEnabled(id, enabled);
}

// What a change to a setting made in the dialog brings about elsewhere.
void followChange(ExtractorInstance& instance, DialogControls& controls, const SettingDescriptor& setting) {
  switch (setting.dialog.effect) {
    case SettingEffect::none:
      return;
    case SettingEffect::redrawsPreview:
      redraw(instance);
      return;
    case SettingEffect::choosesForm:
      enableVobSubControls(controls, instance.*setting.field != 0);
      return;
  }
}

// Shows the field in both the trackbar and its value box without changing it, so the field must be
// set before the call.
void showSliderValue(ExtractorInstance& instance, DialogControls& controls, const SettingDescriptor& slider) {
  controls.setTrackbarPosition(slider.dialog.control, instance.*slider.field);
  controls.setUnsigned(slider.dialog.valueBox, static_cast<uint32_t>(instance.*slider.field));
}

void setupSlider(ExtractorInstance& instance, DialogControls& controls, const SettingDescriptor& slider) {
  // The range goes in before the position, because a Windows trackbar holds its position within
  // the range it has at that moment.
  controls.setTrackbarRange(slider.dialog.control, slider.minimum, slider.maximum);
  controls.setTrackbarTicFrequency(slider.dialog.control, 10);
  showSliderValue(instance, controls, slider);
}

void setColourBox(ExtractorInstance& instance, DialogControls& controls, const SettingDescriptor& box) {
  char text[16];
  std::snprintf(text, sizeof text, "%i", static_cast<int>(instance.*box.field));
  controls.setText(box.dialog.control, text);
}

void readColourBox(ExtractorInstance& instance, DialogControls& controls, const SettingDescriptor& box) {
  char text[kColourTextSize] = {};
  controls.getText(box.dialog.control, text, kColourTextSize);
  text[kColourTextSize - 1] = 0;
  instance.*box.field = colourValue(text);
}

void readCheckBox(ExtractorInstance& instance, DialogControls& controls, const SettingDescriptor& box) {
  instance.*box.field = controls.isChecked(box.dialog.control) ? 1 : 0;
}

void readCheckBoxes(ExtractorInstance& instance, DialogControls& controls) {
  // Covers the check boxes that settingCommand leaves unread when clicked; both OK and Preview
  // call this so that the instance holds their current state.
  for (const SettingDescriptor& setting : kSettings)
    if (setting.dialog.kind == SettingControlKind::checkBox) readCheckBox(instance, controls, setting);
}

// A command from one of the settings' own controls: a slider's Default
// button, a check box or a colour box. A check box whose change shows nowhere
// else is left for OK to read. Other identifiers (value boxes, trackbars) do
// nothing.
void settingCommand(ExtractorInstance& instance, DialogControls& controls, int id) {
  for (const SettingDescriptor& setting : kSettings) {
    const SettingControls& dialog = setting.dialog;
    // Inside this switch, continue moves on to the next table row, while break means the row
    // matched and its field is up to date, so control falls through to followChange.
    switch (dialog.kind) {
      case SettingControlKind::slider:
        if (dialog.defaultButton != id) continue;
        instance.*setting.field = setting.defaultValue;
        showSliderValue(instance, controls, setting);
        break;
      case SettingControlKind::checkBox:
        if (dialog.control != id) continue;
        if (dialog.effect == SettingEffect::none) return;
        readCheckBox(instance, controls, setting);
        break;
      case SettingControlKind::colourBox:
        if (dialog.control != id) continue;
        readColourBox(instance, controls, setting);
        break;
    }
    followChange(instance, controls, setting);
    return;
  }
}

// The save-file dialog works on a name of its own, so that a dialog left
// without a name takes nothing away from the path already set.
void browse(ExtractorInstance& instance, DialogControls& controls, DialogServices& services) {
  char chosen[kOutputPathSize] = {};
  bool accepted = services.chooseSaveFile(controls.dialogWindow(), chosen, kOutputPathSize);
  chosen[kOutputPathSize - 1] = 0;
  if (!accepted || chosen[0] == 0) return;
  // Copies the whole buffer, zero-filled at the start, so nothing of a longer earlier path remains
  // after the new name.
  std::memcpy(instance.outputPath, chosen, kOutputPathSize);
  controls.setText(DialogId::kPathBox, instance.outputPath);
  controls.setEnabled(DialogId::kOk, true);
}

void accept(ExtractorInstance& instance, DialogControls& controls) {
  // The path is taken from the box, so a typed name counts as well as a browsed one. Sliders are
  // not read here because dialogTrackbar and the Default buttons have already stored them.
  controls.getText(DialogId::kPathBox, instance.outputPath, kOutputPathSize);
  instance.outputPath[kOutputPathSize - 1] = 0;
  for (const SettingDescriptor& setting : kSettings)
    if (setting.dialog.kind == SettingControlKind::colourBox) readColourBox(instance, controls, setting);
  readCheckBoxes(instance, controls);
  controls.endDialog(0);
}

// Opens the manual beside the host program. Every step checks its length
// against the room it has; a name that does not fit ends Help quietly.
void openManual(DialogControls& controls, DialogServices& services) {
  char hostName[kHelpPathSize] = {};
  uint32_t length = services.hostFileName(hostName, kHelpPathSize);
  // A length equal to the buffer size or above means the name did not fit. The check also keeps
  // the terminator written below inside the array.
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

// Parses a decimal number from the start of the text and stops at the first character that does
// not belong to it: "12ab" gives 12, and empty text gives 0.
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

// Replaces the file name after the last backslash with the manual's relative path. For
// "C:\App\host.exe" the directory part is 7 characters and the relative path 32, so with the
// terminator 40 bytes are needed: a size of 40 succeeds and 39 returns false. The buffer is
// untouched on failure.
bool manualPathFor(const char* hostName, char* buffer, uint32_t size) {
  const char* lastSeparator = std::strrchr(hostName, '\\');
  if (!lastSeparator) return false;
  std::size_t directoryLength = static_cast<std::size_t>(lastSeparator - hostName) + 1;
  std::size_t manualLength = sizeof kManualRelativePath - 1;
  if (directoryLength + manualLength + 1 > size) return false;
  std::memcpy(buffer, hostName, directoryLength);
  // The extra byte copies the literal's own terminator.
  std::memcpy(buffer + directoryLength, kManualRelativePath, manualLength + 1);
  return true;
}

void dialogInit(ExtractorInstance& instance, DialogControls& controls) {
  controls.setText(DialogId::kPathBox, instance.outputPath);
  for (const SettingDescriptor& setting : kSettings)
    if (setting.dialog.kind == SettingControlKind::checkBox)
      controls.setChecked(setting.dialog.control, instance.*setting.field != 0);
  enableVobSubControls(controls, instance.vobSubOutput != 0);
  // OK starts disabled while there is no output path; browse enables it once a name is chosen.
  controls.setEnabled(DialogId::kOk, instance.outputPath[0] != 0);
  // Sliders and colour boxes in table order: the level's slider, then the
  // colour boxes (each notifying as its text is set), then the other sliders.
  for (const SettingDescriptor& setting : kSettings) {
    if (setting.dialog.kind == SettingControlKind::slider) setupSlider(instance, controls, setting);
    if (setting.dialog.kind == SettingControlKind::colourBox) setColourBox(instance, controls, setting);
  }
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
    case DialogId::kPreview:
      // Check boxes without an effect have not been stored yet, so they are read before the
      // preview is toggled.
      readCheckBoxes(instance, controls);
      if (instance.preview) instance.preview->toggle(controls.dialogWindow());
      return;
    default:
      settingCommand(instance, controls, id);
      return;
  }
}

// Reads every slider, whichever one moved, and then asks for a single redraw.
void dialogTrackbar(ExtractorInstance& instance, DialogControls& controls) {
  for (const SettingDescriptor& slider : kSettings) {
    if (slider.dialog.kind != SettingControlKind::slider) continue;
    instance.*slider.field = controls.trackbarPosition(slider.dialog.control);
    controls.setUnsigned(slider.dialog.valueBox, static_cast<uint32_t>(instance.*slider.field));
  }
  redraw(instance);
}
