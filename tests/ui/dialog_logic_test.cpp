// The settings dialog's logic against fakes of its controls, the host's
// preview and the system services.
#include "ui/dialog_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "settings/instance.h"

namespace {

// Makes a distinct handle value that is only stored and compared; no window exists behind it, so a
// fake must not pass it to the system.
HWND fakeWindow(uintptr_t value) { return reinterpret_cast<HWND>(value); }

// Lies outside the values itemWindowOf gives for the dialog's control identifiers, so a check can
// tell the dialog's own window from a control's.
const HWND kDialogWindow = fakeWindow(0x7000);
// Gives each control its own handle by adding the identifier to a base, so control 1009 (0x3F1)
// becomes 0x103F1. A test can then name the expected control from the handle alone.
HWND itemWindowOf(int id) { return fakeWindow(0x10000 + static_cast<uintptr_t>(id)); }

// The controls as the dialog sees them. Trackbars keep their position within
// their range, as the real trackbar does; a fresh trackbar runs 0 to 100.
class FakeControls final : public DialogControls {
 public:
  struct Item {
    bool checked = false;
    bool enabled = true;
    // Set by setEnabled whatever the value passed. It tells a control that was explicitly enabled
    // from one that merely kept the initial enabled state.
    bool enableTouched = false;
    std::string text;
    int minimum = 0;
    int maximum = 100;
    int ticFrequency = 1;
    int32_t position = 0;
  };

  // Entries appear on first access through operator[], also when a test only reads. A command that
  // touches an unexpected control therefore makes the map grow, which
  // DefaultButtonsTouchOnlyTheirOwnSlider relies on.
  std::map<int, Item> items;
  // One entry for each endDialog call, so a test sees both the result and whether the dialog was
  // ended twice or not at all.
  std::vector<int> endResults;
  // Called after a text was put into a box, as an edit control notifies its
  // parent of the change.
  std::function<void(int)> onTextSet;

  HWND dialogWindow() override { return kDialogWindow; }
  HWND itemWindow(int id) override { return itemWindowOf(id); }
  void setChecked(int id, bool checked) override { items[id].checked = checked; }
  bool isChecked(int id) override { return items[id].checked; }
  void setEnabled(int id, bool enabled) override {
    items[id].enabled = enabled;
    items[id].enableTouched = true;
  }
  // The text is stored before the callback runs, so a handler that calls getText from inside the
  // notification already reads the new text.
  void setText(int id, const char* text) override {
    items[id].text = text;
    if (onTextSet) onTextSet(id);
  }
  // Copies at most size - 1 characters and always terminates, so a buffer of 10 receives nine
  // characters of "1234567890". The size must be at least 1, because size - 1 is converted to an
  // unsigned type.
  void getText(int id, char* buffer, int size) override {
    const std::string& text = items[id].text;
    std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = 0;
  }
  // Takes the value as unsigned, so a stored -1 is shown as 4294967295. Unlike setText it does not
  // call onTextSet, so filling a value box sends no notification here.
  void setUnsigned(int id, uint32_t value) override { items[id].text = std::to_string(value); }
  // Puts the current position through the clamp again, because a narrower range can leave it
  // outside. The order of setting range and position matters: a position of 700 set while the
  // range is still 0 to 100 becomes 100, and widening the range to 765 afterwards does not bring
  // 700 back.
  void setTrackbarRange(int id, int minimum, int maximum) override {
    items[id].minimum = minimum;
    items[id].maximum = maximum;
    setTrackbarPosition(id, items[id].position);
  }
  void setTrackbarTicFrequency(int id, int frequency) override { items[id].ticFrequency = frequency; }
  // Limits the position to the item's range at the time of the call: with a range of 0 to 15, 100
  // is kept as 15 and -3 as 0.
  void setTrackbarPosition(int id, int32_t position) override {
    Item& item = items[id];
    item.position = std::max<int32_t>(item.minimum, std::min<int32_t>(item.maximum, position));
  }
  int32_t trackbarPosition(int id) override { return items[id].position; }
  void endDialog(int result) override { endResults.push_back(result); }

  // A click on an auto check box: the box toggles, then the command arrives.
  void toggle(int id) { items[id].checked = !items[id].checked; }
};

// Records the three calls the dialog logic is expected to make: toggle, redrawFrame and
// bindButton. Every other override reports a test failure. ADD_FAILURE does not stop the test, so
// those with a result still return a harmless value.
class FakePreview final : public PreviewInterface {
 public:
  std::vector<HWND> binds;
  std::vector<HWND> toggles;
  int redraws = 0;

  void setButtonCallback(void*, void*) override { ADD_FAILURE() << "setButtonCallback"; }
  void setSampleCallback(void*, void*) override { ADD_FAILURE() << "setSampleCallback"; }
  bool isPreviewEnabled() override {
    ADD_FAILURE() << "isPreviewEnabled";
    return false;
  }
  void toggle(HWND dialog) override { toggles.push_back(dialog); }
  void display(HWND, bool) override { ADD_FAILURE() << "display"; }
  void redrawFrame() override { ++redraws; }
  void redoSystem() override { ADD_FAILURE() << "redoSystem"; }
  void undoSystem() override { ADD_FAILURE() << "undoSystem"; }
  void bindButton(HWND button) override { binds.push_back(button); }
  void close() override { ADD_FAILURE() << "close"; }
  bool sampleCurrentFrame() override {
    ADD_FAILURE() << "sampleCurrentFrame";
    return false;
  }
  int32_t sampleFrames() override {
    ADD_FAILURE() << "sampleFrames";
    return 0;
  }
};

// The save-file dialog, the host program's name and the shell, each with the
// system's contract.
class FakeServices final : public DialogServices {
 public:
  // Save-file dialog: what it returns and the name it leaves in the buffer.
  bool chooseResult = false;
  std::string chosenName;
  int chooseCalls = 0;
  // What the buffer held when the dialog opened, taken before the chosen name overwrites it.
  std::string bufferAtOpen;
  uint32_t bufferSize = 0;
  HWND chooseOwner = nullptr;

  // Host program name; failing = GetModuleFileNameA returning 0.
  std::string hostName = "C:\\Program Files\\VirtualDub\\VirtualDub.exe";
  bool hostNameFails = false;
  // When set, fullPathName returns this whatever name it was given; the name it was given is kept
  // in fullPathArgument.
  std::string fullName;  // empty: the name is already full
  bool fullPathFails = false;
  std::string fullPathArgument;

  std::vector<std::string> opened;
  std::vector<HWND> openOwners;

  bool chooseSaveFile(HWND owner, char* buffer, uint32_t size) override {
    ++chooseCalls;
    chooseOwner = owner;
    bufferSize = size;
    // The length is bounded by size, so the copy stays inside the buffer even if the caller passed
    // one without a terminator.
    bufferAtOpen = std::string(buffer, strnlen(buffer, size));
    // One character is kept back for the terminator, so a name of 1023 characters fits a buffer of
    // 1024 whole and a longer one is cut.
    std::size_t length = std::min<std::size_t>(chosenName.size(), size - 1);
    std::memcpy(buffer, chosenName.data(), length);
    buffer[length] = 0;
    return chooseResult;
  }
  // Has three outcomes: 0 for failure, the length without the terminator when the name fits, and
  // exactly size when it was cut. A caller has to treat a result equal to size as a failure, since
  // the buffer then has no terminator.
  uint32_t hostFileName(char* buffer, uint32_t size) override {
    if (hostNameFails) return 0;
    // Strictly less, because the terminator needs a place too: a name of 1024 characters in a
    // buffer of 1024 takes the cut path below.
    if (hostName.size() < size) {
      std::memcpy(buffer, hostName.c_str(), hostName.size() + 1);
      return static_cast<uint32_t>(hostName.size());
    }
    std::memcpy(buffer, hostName.data(), size);  // cut and unterminated
    return size;
  }
  uint32_t fullPathName(const char* name, char* buffer, uint32_t size) override {
    fullPathArgument = name;
    if (fullPathFails) return 0;
    std::string full = fullName.empty() ? std::string(name) : fullName;
    // When the room is too small, nothing is written and the result is the size needed including
    // the terminator. On success the result excludes it, so a result below size means the buffer
    // holds the name, and one of size or more means it was left untouched.
    if (full.size() + 1 > size) return static_cast<uint32_t>(full.size() + 1);
    std::memcpy(buffer, full.c_str(), full.size() + 1);
    return static_cast<uint32_t>(full.size());
  }
  void shellOpen(HWND owner, const char* file) override {
    openOwners.push_back(owner);
    // Makes a std::string copy, so the recorded name stays valid after the caller's buffer is
    // gone.
    opened.push_back(file);
  }
};

// One open dialog on a record: the fakes wired together as the dialog
// procedure wires the real ones.
struct OpenDialog {
  // Value-initialised before the constructor runs setDefaults, so no field of the record starts
  // indeterminate. Two tests compare the record byte by byte.
  ExtractorInstance instance{};
  FakeControls controls;
  FakePreview preview;
  FakeServices services;

  // The record ends up pointing at this object's own preview member, so an OpenDialog must stay
  // where it was built; a copy would still report to the original's preview. The pointer is set
  // after setDefaults so that nothing written there can replace it.
  OpenDialog() {
    setDefaults(instance);
    instance.preview = &preview;
  }
  void init() { dialogInit(instance, controls); }
  void command(int id) { dialogCommand(instance, controls, services, id); }
  void scroll() { dialogTrackbar(instance, controls); }
  // Reading a control that was never set creates an empty entry for it, and so yields "".
  const std::string& text(int id) { return controls.items[id].text; }
  // Clears the whole buffer first, which removes the rest of a longer earlier path and supplies
  // the terminator that memcpy does not copy. The path must be shorter than outputPath, as nothing
  // here checks its length.
  void setPath(const std::string& path) {
    std::memset(instance.outputPath, 0, sizeof instance.outputPath);
    std::memcpy(instance.outputPath, path.data(), path.size());
  }
};

// One slider with everything that belongs to it. The pointer to member lets a single loop reach a
// different field of the record for each row, as in instance.*slider.field.
struct SliderCase {
  int trackbar;
  int valueBox;
  int defaultButton;
  int32_t ExtractorInstance::*field;
  int maximum;
  int32_t defaultValue;
  // Whether the Default button asks the preview for a redraw. It is false for the noise and time
  // thresholds only; moving a trackbar redraws regardless of this.
  bool defaultRedraws;
};

// The row order matters: ReadsAllFiveTrackbarsAndRedrawsOnce pairs its positions with these rows
// by index.
const SliderCase kSliderCases[] = {
    {DialogId::kPreprocessTrackbar, DialogId::kPreprocessValue, DialogId::kPreprocessDefault,
     &ExtractorInstance::preprocessLevel, 765, 0, true},
    {DialogId::kNoiseTrackbar, DialogId::kNoiseValue, DialogId::kNoiseDefault, &ExtractorInstance::noiseThreshold,
     100, 10, false},
    {DialogId::kTimeTrackbar, DialogId::kTimeValue, DialogId::kTimeDefault, &ExtractorInstance::timeThreshold, 15, 2,
     false},
    {DialogId::kFontTrackbar, DialogId::kFontValue, DialogId::kFontDefault, &ExtractorInstance::fontThreshold, 255,
     127, true},
    {DialogId::kAntialiasTrackbar, DialogId::kAntialiasValue, DialogId::kAntialiasDefault,
     &ExtractorInstance::antialiasThreshold, 255, 63, true},
};

struct CheckCase {
  int id;
  int32_t ExtractorInstance::*field;
};

// The row order matters here as well: the Preview test uses row i as bit i of its pattern, and the
// OK test pairs its list of states with the rows by index.
const CheckCase kCheckCases[] = {
    {DialogId::kIndexFromFrameZero, &ExtractorInstance::indexFromFrameZero},
    {DialogId::kVobSubOutput, &ExtractorInstance::vobSubOutput},
    {DialogId::kAddEmphasis, &ExtractorInstance::addEmphasis},
    {DialogId::kAutoCrop, &ExtractorInstance::autoCrop},
    {DialogId::kShowPostProcessing, &ExtractorInstance::showPostProcessing},
};

// The controls that are enabled exactly while vobSubOutput is set. The VobSub check box itself is
// not among them, otherwise it could not be switched back on.
const int kNineVobSubControls[] = {1011, 1012, 1019, 1017, 1018, 1013, 1015, 1014, 1016};

TEST(DialogInit, NewInstanceShowsItsDefaults) {
  OpenDialog dialog;
  dialog.init();

  EXPECT_FALSE(dialog.controls.items[DialogId::kOk].enabled) << "a new instance has no output path";
  // The enabled state alone could be left over from the dialog's template, so the setup has to
  // disable or enable OK explicitly in either case.
  EXPECT_TRUE(dialog.controls.items[DialogId::kOk].enableTouched);
  EXPECT_EQ(dialog.text(DialogId::kPathBox), "");

  for (const SliderCase& slider : kSliderCases) {
    SCOPED_TRACE(slider.trackbar);
    const FakeControls::Item& trackbar = dialog.controls.items[slider.trackbar];
    EXPECT_EQ(trackbar.minimum, 0);
    EXPECT_EQ(trackbar.maximum, slider.maximum);
    EXPECT_EQ(trackbar.ticFrequency, 10);
    EXPECT_EQ(trackbar.position, slider.defaultValue);
    EXPECT_EQ(dialog.text(slider.valueBox), std::to_string(slider.defaultValue));
  }

  const struct {
    int id;
    const char* text;
  } colourBoxes[] = {{DialogId::kKeyRed, "255"}, {DialogId::kKeyGreen, "255"}, {DialogId::kKeyBlue, "255"}};
  for (const auto& box : colourBoxes) EXPECT_EQ(dialog.text(box.id), box.text) << box.id;

  const struct {
    int id;
    bool checked;
  } checks[] = {{1009, true}, {1010, true}, {1011, true}, {1012, true}, {1019, false}};
  // The identifiers are written as numbers, so this also pins which control number shows which
  // default, independently of the names in DialogId.
  for (const auto& check : checks) EXPECT_EQ(dialog.controls.items[check.id].checked, check.checked) << check.id;

  for (int id : kNineVobSubControls) {
    EXPECT_TRUE(dialog.controls.items[id].enableTouched) << id;
    EXPECT_TRUE(dialog.controls.items[id].enabled) << id;
  }

  ASSERT_EQ(dialog.preview.binds.size(), 1u);
  // Only the button is handed to the preview during setup. The preview is neither opened nor
  // redrawn, as the two checks after this one show.
  EXPECT_EQ(dialog.preview.binds[0], itemWindowOf(DialogId::kPreview));
  EXPECT_TRUE(dialog.preview.toggles.empty());
  EXPECT_EQ(dialog.preview.redraws, 0);
  EXPECT_TRUE(dialog.controls.endResults.empty());
}

TEST(DialogInit, StoredSettingsDecideChecksEnablingAndOk) {
  const struct {
    int32_t vobSubOutput;
    const char* path;
    bool okEnabled;
  } cases[] = {
      {0, "", false},
      {0, "C:\\video\\film", true},
      {7, "D:\\x", true},  // any value but 0 counts as set
      {1, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    OpenDialog dialog;
    dialog.instance.vobSubOutput = c.vobSubOutput;
    dialog.instance.indexFromFrameZero = 0;
    // A negative value has to check the box too: the test is for anything but 0, not for 1 or for
    // a positive number.
    dialog.instance.showPostProcessing = -3;
    dialog.setPath(c.path);
    dialog.init();
    EXPECT_EQ(dialog.controls.items[DialogId::kOk].enabled, c.okEnabled);
    EXPECT_EQ(dialog.text(DialogId::kPathBox), c.path);
    EXPECT_EQ(dialog.controls.items[DialogId::kVobSubOutput].checked, c.vobSubOutput != 0);
    EXPECT_FALSE(dialog.controls.items[DialogId::kIndexFromFrameZero].checked);
    EXPECT_TRUE(dialog.controls.items[DialogId::kShowPostProcessing].checked);
    for (int id : kNineVobSubControls) EXPECT_EQ(dialog.controls.items[id].enabled, c.vobSubOutput != 0) << id;
    // Only the nine and OK are enabled or disabled.
    int touched = 0;
    // Entries that exist only because a check above read them have enableTouched false, so they do
    // not disturb the count: nine VobSub controls plus OK make 10.
    for (auto& entry : dialog.controls.items) touched += entry.second.enableTouched ? 1 : 0;
    EXPECT_EQ(touched, 10);
  }
}

// Filling an edit control during setup triggers its change command at once, while the other boxes
// may still be empty. Each command may therefore read only its own box; reading all three at the
// first notification would overwrite green and blue with 0 before they were shown.
TEST(DialogInit, ColourBoxesNotifyAndAreReadBackWithARedrawEach) {
  OpenDialog dialog;
  dialog.instance.keyRed = 12;
  dialog.instance.keyGreen = -40;
  dialog.instance.keyBlue = 4000;
  std::vector<int> notified;
  // Sends the command from inside setText, so dialogCommand runs nested within dialogInit. The
  // range check leaves out the path box and works because the three colour identifiers are
  // consecutive, 1023 to 1025.
  dialog.controls.onTextSet = [&](int id) {
    if (id >= DialogId::kKeyRed && id <= DialogId::kKeyBlue) {
      notified.push_back(id);
      dialog.command(id);
    }
  };
  dialog.init();
  EXPECT_EQ(notified, (std::vector<int>{1023, 1024, 1025}));
  EXPECT_EQ(dialog.preview.redraws, 3);
  // Colour boxes are written as signed text, unlike the value boxes, so a negative component
  // survives the trip through the box and back.
  EXPECT_EQ(dialog.text(DialogId::kKeyGreen), "-40");
  EXPECT_EQ(dialog.instance.keyRed, 12);
  EXPECT_EQ(dialog.instance.keyGreen, -40);
  EXPECT_EQ(dialog.instance.keyBlue, 4000);
}

// The 32-bit pattern is shown as unsigned, which adds 4294967296 to a negative value: -765 appears
// as 4294966531. The box is display only, so the record keeps its signed value.
TEST(DialogInit, ValueBoxesShowNegativeValuesUnsigned) {
  const struct {
    int32_t ExtractorInstance::*field;
    int valueBox;
    int32_t value;
    const char* shown;
  } cases[] = {
      {&ExtractorInstance::timeThreshold, DialogId::kTimeValue, -1, "4294967295"},
      {&ExtractorInstance::preprocessLevel, DialogId::kPreprocessValue, -765, "4294966531"},
      {&ExtractorInstance::noiseThreshold, DialogId::kNoiseValue, INT32_MIN, "2147483648"},
      {&ExtractorInstance::antialiasThreshold, DialogId::kAntialiasValue, 1000, "1000"},
  };
  for (const auto& c : cases) {
    OpenDialog dialog;
    dialog.instance.*c.field = c.value;
    dialog.init();
    EXPECT_EQ(dialog.text(c.valueBox), c.shown);
    EXPECT_EQ(dialog.instance.*c.field, c.value) << "the record keeps the stored value";
  }
}

TEST(DialogCommands, RedrawFollowsTheCommandsTable) {
  const struct {
    int id;
    bool redraws;
  } cases[] = {
      {DialogId::kOk, false},
      {DialogId::kCancel, false},
      {DialogId::kHelp, false},
      {DialogId::kBrowse, false},
      {DialogId::kNoiseDefault, false},
      {DialogId::kTimeDefault, false},
      {DialogId::kVobSubOutput, false},
      {DialogId::kAddEmphasis, true},
      {DialogId::kAutoCrop, true},
      {DialogId::kFontDefault, true},
      {DialogId::kAntialiasDefault, true},
      {DialogId::kShowPostProcessing, true},
      {DialogId::kPreprocessDefault, true},
      {DialogId::kKeyRed, true},
      {DialogId::kKeyGreen, true},
      {DialogId::kKeyBlue, true},
      {DialogId::kPreview, false},
      // Ignored identifiers: path box, value boxes, trackbars, 1009, others.
      {DialogId::kPathBox, false},
      {DialogId::kNoiseValue, false},
      {DialogId::kNoiseTrackbar, false},
      {DialogId::kIndexFromFrameZero, false},
      {-1, false},
      {0, false},
      {1026, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    OpenDialog dialog;
    dialog.init();
    // Taken after the setup so that only redraws caused by the command itself are counted.
    int before = dialog.preview.redraws;
    dialog.command(c.id);
    EXPECT_EQ(dialog.preview.redraws - before, c.redraws ? 1 : 0);
  }
}

TEST(DialogCommands, IgnoredIdentifiersChangeNothing) {
  for (int id : {DialogId::kPathBox, DialogId::kIndexFromFrameZero, DialogId::kNoiseValue, 1030, 65535}) {
    SCOPED_TRACE(id);
    OpenDialog dialog;
    dialog.init();
    // The check box and the path box are made to differ from the record first. Without that, a
    // command that wrongly read them back would store the same values and go unnoticed.
    dialog.controls.toggle(DialogId::kIndexFromFrameZero);
    dialog.controls.items[DialogId::kPathBox].text = "typed";
    // A copy of the raw bytes covers every field at once, including any that this test does not
    // name.
    unsigned char before[sizeof(ExtractorInstance)];
    std::memcpy(before, &dialog.instance, sizeof before);
    dialog.command(id);
    EXPECT_EQ(std::memcmp(before, &dialog.instance, sizeof before), 0);
    EXPECT_TRUE(dialog.controls.endResults.empty());
    EXPECT_TRUE(dialog.preview.toggles.empty());
  }
}

TEST(DialogCommands, DefaultButtonsRestoreFieldTrackbarAndValueBox) {
  for (const SliderCase& slider : kSliderCases) {
    SCOPED_TRACE(slider.defaultButton);
    OpenDialog dialog;
    // 9 lies within all five ranges, even the 0 to 15 of the time slider, and equals none of the
    // defaults 0, 10, 2, 127 and 63. The trackbar therefore shows it unclamped and each restore is
    // a visible change.
    for (const SliderCase& each : kSliderCases) dialog.instance.*each.field = 9;
    dialog.init();
    ASSERT_EQ(dialog.controls.items[slider.trackbar].position, 9);
    int before = dialog.preview.redraws;
    dialog.command(slider.defaultButton);
    EXPECT_EQ(dialog.instance.*slider.field, slider.defaultValue);
    EXPECT_EQ(dialog.controls.items[slider.trackbar].position, slider.defaultValue);
    EXPECT_EQ(dialog.text(slider.valueBox), std::to_string(slider.defaultValue));
    EXPECT_EQ(dialog.preview.redraws - before, slider.defaultRedraws ? 1 : 0);
    // The other sliders are left alone.
    for (const SliderCase& other : kSliderCases) {
      if (other.trackbar != slider.trackbar) EXPECT_EQ(dialog.instance.*other.field, 9) << other.trackbar;
    }
  }
}

// Compares all eight members, since Item has no equality operator of its own. A member added to
// Item has to be added here too, or changes to it will be missed.
bool sameItem(const FakeControls::Item& a, const FakeControls::Item& b) {
  return a.checked == b.checked && a.enabled == b.enabled && a.enableTouched == b.enableTouched &&
         a.text == b.text && a.minimum == b.minimum && a.maximum == b.maximum && a.ticFrequency == b.ticFrequency &&
         a.position == b.position;
}

// A Default button changes its own slider's trackbar and value box and its
// field, and nothing else: no other control, no other byte of the record.
TEST(DialogCommands, DefaultButtonsTouchOnlyTheirOwnSlider) {
  for (const SliderCase& slider : kSliderCases) {
    SCOPED_TRACE(slider.defaultButton);
    OpenDialog dialog;
    for (const SliderCase& each : kSliderCases) dialog.instance.*each.field = 9;
    // Moves other settings away from the defaults, for example keyRed from 255 to 1 and VobSub
    // output from on to off. A button that reset the whole record instead of one field would then
    // fail the comparison.
    dialog.instance.keyRed = 1;
    dialog.instance.addEmphasis = 0;
    dialog.instance.vobSubOutput = 0;
    dialog.setPath("C:\\out\\film");
    dialog.init();
    // A full copy rather than a reference, because the command changes the live map.
    const std::map<int, FakeControls::Item> before = dialog.controls.items;
    ExtractorInstance expected = dialog.instance;
    // The expected record is the one before the command with a single field replaced, so any other
    // byte that changes makes the memcmp fail.
    expected.*slider.field = slider.defaultValue;

    dialog.command(slider.defaultButton);
    EXPECT_EQ(std::memcmp(&expected, &dialog.instance, sizeof expected), 0);
    // Has to hold before the loop below means much: the loop only visits controls known from the
    // setup and would not notice a newly touched one.
    EXPECT_EQ(dialog.controls.items.size(), before.size()) << "no control beyond those of the setup";
    for (const auto& entry : before) {
      const int id = entry.first;
      if (id == slider.trackbar || id == slider.valueBox) continue;
      EXPECT_TRUE(sameItem(entry.second, dialog.controls.items[id])) << "control " << id << " changed";
    }
    EXPECT_EQ(dialog.controls.items[slider.trackbar].position, slider.defaultValue);
    EXPECT_EQ(dialog.text(slider.valueBox), std::to_string(slider.defaultValue));
  }
}

TEST(DialogCommands, CheckBoxClicksWriteTheirOwnFieldOnly) {
  const struct {
    int id;
    int32_t ExtractorInstance::*field;
    bool written;
  } cases[] = {
      {DialogId::kVobSubOutput, &ExtractorInstance::vobSubOutput, true},
      {DialogId::kAddEmphasis, &ExtractorInstance::addEmphasis, true},
      {DialogId::kAutoCrop, &ExtractorInstance::autoCrop, true},
      {DialogId::kShowPostProcessing, &ExtractorInstance::showPostProcessing, true},
      {DialogId::kIndexFromFrameZero, &ExtractorInstance::indexFromFrameZero, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    OpenDialog dialog;
    dialog.init();
    int32_t before = dialog.instance.*c.field;
    // Two clicks take the box through both states whatever its default was, so writing 1 and
    // writing 0 are both covered.
    for (int click = 0; click < 2; ++click) {
      dialog.controls.toggle(c.id);
      dialog.command(c.id);
      // A box with written false must leave the field alone on its click; it is read back only by
      // Preview and OK.
      int32_t expected = c.written ? (dialog.controls.items[c.id].checked ? 1 : 0) : before;
      EXPECT_EQ(dialog.instance.*c.field, expected);
    }
  }
}

TEST(DialogCommands, VobSubBoxEnablesAndDisablesTheNineControls) {
  OpenDialog dialog;
  dialog.instance.vobSubOutput = 0;
  dialog.init();
  for (int id : kNineVobSubControls) ASSERT_FALSE(dialog.controls.items[id].enabled);

  dialog.controls.toggle(DialogId::kVobSubOutput);
  dialog.command(DialogId::kVobSubOutput);
  EXPECT_EQ(dialog.instance.vobSubOutput, 1);
  for (int id : kNineVobSubControls) EXPECT_TRUE(dialog.controls.items[id].enabled) << id;

  dialog.controls.toggle(DialogId::kVobSubOutput);
  dialog.command(DialogId::kVobSubOutput);
  EXPECT_EQ(dialog.instance.vobSubOutput, 0);
  for (int id : kNineVobSubControls) EXPECT_FALSE(dialog.controls.items[id].enabled) << id;
  EXPECT_TRUE(dialog.controls.items[DialogId::kOk].enableTouched);
  // The record has no path here. Switching the nine controls on and off must not carry OK along
  // with them.
  EXPECT_FALSE(dialog.controls.items[DialogId::kOk].enabled) << "OK is not enabled by the check box";
  EXPECT_EQ(dialog.preview.redraws, 0);
}

TEST(DialogTrackbar, ReadsAllFiveTrackbarsAndRedrawsOnce) {
  OpenDialog dialog;
  dialog.init();
  // Each position lies within its slider's range, so none is clamped, and all five differ, so a
  // trackbar read into the wrong field would show.
  const int32_t positions[] = {700, 55, 14, 200, 31};
  for (int i = 0; i < 5; ++i) dialog.controls.setTrackbarPosition(kSliderCases[i].trackbar, positions[i]);
  dialog.scroll();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(kSliderCases[i].trackbar);
    EXPECT_EQ(dialog.instance.*kSliderCases[i].field, positions[i]);
    EXPECT_EQ(dialog.text(kSliderCases[i].valueBox), std::to_string(positions[i]));
  }
  EXPECT_EQ(dialog.preview.redraws, 1);
  // Nothing moved since the last call, yet a redraw is still requested: the handler does not
  // compare old and new positions.
  dialog.scroll();
  EXPECT_EQ(dialog.preview.redraws, 2);
}

// The record and the value box keep a stored value the trackbar cannot show, while the trackbar
// itself stops at its limit. Because any trackbar message reads all five back, moving one slider
// also replaces the out-of-range value of another: a noise threshold of 500 becomes 100.
TEST(DialogTrackbar, OutOfRangeRestoredValueLastsUntilATrackbarMoves) {
  const struct {
    int32_t ExtractorInstance::*field;
    int trackbar;
    int valueBox;
    int32_t restored;
    const char* shownAtStart;
    int32_t afterMove;
  } cases[] = {
      {&ExtractorInstance::noiseThreshold, DialogId::kNoiseTrackbar, DialogId::kNoiseValue, 500, "500", 100},
      {&ExtractorInstance::timeThreshold, DialogId::kTimeTrackbar, DialogId::kTimeValue, 100, "100", 15},
      {&ExtractorInstance::timeThreshold, DialogId::kTimeTrackbar, DialogId::kTimeValue, -3, "4294967293", 0},
      {&ExtractorInstance::preprocessLevel, DialogId::kPreprocessTrackbar, DialogId::kPreprocessValue, 9999, "9999",
       765},
      {&ExtractorInstance::fontThreshold, DialogId::kFontTrackbar, DialogId::kFontValue, 256, "256", 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.restored);
    OpenDialog dialog;
    dialog.instance.*c.field = c.restored;
    dialog.init();
    EXPECT_EQ(dialog.instance.*c.field, c.restored);
    EXPECT_EQ(dialog.text(c.valueBox), c.shownAtStart);
    // Another trackbar moves: every position is read back.
    int other = c.trackbar == DialogId::kAntialiasTrackbar ? DialogId::kFontTrackbar : DialogId::kAntialiasTrackbar;
    dialog.controls.setTrackbarPosition(other, 40);
    dialog.scroll();
    EXPECT_EQ(dialog.instance.*c.field, c.afterMove);
    EXPECT_EQ(dialog.text(c.valueBox), std::to_string(c.afterMove));
  }
}

// The limit counts characters, not digits, so leading blanks and the sign use it up: "-999999999"
// is cut to "-99999999", and nine blanks before a 7 leave nothing to convert. Text that does not
// start with a number gives 0, and values above 255 are not clamped.
TEST(ColourValue, StandardDecimalConversionOfNineCharacters) {
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {
      {"255", 255},        {"0", 0},
      {"   42", 42},       {" \t 9", 9},
      {"+7", 7},           {"-12", -12},
      {"abc", 0},          {"", 0},
      {"- 5", 0},          {"12ab", 12},
      {"300", 300},        {"999999999", 999999999},
      {"1234567890", 123456789},  // only nine characters count
      {"-99999999", -99999999},   {"-999999999", -99999999},
      {"        7", 7},    {"         7", 0},  // the digit is the tenth character
      {"0x1F", 0},         {"007", 7},
  };
  for (const auto& c : cases) EXPECT_EQ(colourValue(c.text), c.value) << '"' << c.text << '"';
}

TEST(DialogCommands, ColourBoxReadsAtMostNineCharacters) {
  const struct {
    int id;
    int32_t ExtractorInstance::*field;
  } boxes[] = {{DialogId::kKeyRed, &ExtractorInstance::keyRed},
               {DialogId::kKeyGreen, &ExtractorInstance::keyGreen},
               {DialogId::kKeyBlue, &ExtractorInstance::keyBlue}};
  const struct {
    const char* text;
    int32_t value;
  } texts[] = {{"1234567890123", 123456789}, {"  18", 18}, {"x", 0}, {"256", 256}, {"-1", -1}};
  for (const auto& box : boxes) {
    for (const auto& t : texts) {
      OpenDialog dialog;
      dialog.init();
      dialog.controls.items[box.id].text = t.text;
      dialog.command(box.id);
      EXPECT_EQ(dialog.instance.*box.field, t.value) << box.id << " " << t.text;
      // The two other components must still be 255 each, 510 together, so the sum reveals a box
      // that wrote into a second field.
      EXPECT_EQ(dialog.instance.keyRed + dialog.instance.keyGreen + dialog.instance.keyBlue, 510 + t.value);
    }
  }
}

TEST(DialogCommands, PreviewReadsTheFiveCheckBoxesThenToggles) {
  // 32 patterns cover every combination of the five boxes. Bit i stands for row i of kCheckCases,
  // so pattern 5 checks the first and third boxes and clears the rest.
  for (int pattern = 0; pattern < 32; ++pattern) {
    SCOPED_TRACE(pattern);
    OpenDialog dialog;
    dialog.init();
    for (int i = 0; i < 5; ++i) dialog.controls.items[kCheckCases[i].id].checked = (pattern >> i) & 1;
    dialog.command(DialogId::kPreview);
    // The boxes are set without sending their commands, so these values can have reached the
    // record only through the Preview command.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dialog.instance.*kCheckCases[i].field, (pattern >> i) & 1) << i;
    ASSERT_EQ(dialog.preview.toggles.size(), 1u);
    EXPECT_EQ(dialog.preview.toggles[0], kDialogWindow);
    EXPECT_EQ(dialog.preview.redraws, 0);
    EXPECT_EQ(dialog.preview.binds.size(), 1u);
    EXPECT_TRUE(dialog.controls.endResults.empty());
  }
}

TEST(DialogCommands, OkReadsBackPathColoursAndChecks) {
  OpenDialog dialog;
  dialog.setPath("C:\\out\\film");
  dialog.init();
  dialog.controls.items[DialogId::kPathBox].text = "E:\\other";
  dialog.controls.items[DialogId::kKeyRed].text = "10";
  dialog.controls.items[DialogId::kKeyGreen].text = "20";
  dialog.controls.items[DialogId::kKeyBlue].text = "abc";
  // Paired by index with kCheckCases. Both states occur, so a read-back that stored a constant for
  // every box would fail.
  const bool checks[] = {false, true, false, true, true};
  for (int i = 0; i < 5; ++i) dialog.controls.items[kCheckCases[i].id].checked = checks[i];
  dialog.controls.setTrackbarPosition(DialogId::kNoiseTrackbar, 77);  // moved without a notification

  dialog.command(DialogId::kOk);
  // OK ends the dialog with 0 and Cancel with 1, the reverse of what a success flag would suggest;
  // code that evaluates the result depends on this.
  EXPECT_EQ(dialog.controls.endResults, std::vector<int>{0});
  EXPECT_STREQ(dialog.instance.outputPath, "E:\\other");
  EXPECT_EQ(dialog.instance.keyRed, 10);
  EXPECT_EQ(dialog.instance.keyGreen, 20);
  EXPECT_EQ(dialog.instance.keyBlue, 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(dialog.instance.*kCheckCases[i].field, checks[i] ? 1 : 0) << i;
  EXPECT_EQ(dialog.instance.noiseThreshold, 10) << "OK does not read the trackbars";
  EXPECT_EQ(dialog.preview.redraws, 0);
  EXPECT_TRUE(dialog.preview.toggles.empty());
}

// Cancel is not an undo. Whatever a control's command already wrote to the record stays there;
// Cancel only skips the final read-back, so edits whose commands were not sent are lost.
TEST(DialogCommands, CancelKeepsTheLiveChangesAndReadsNothingBack) {
  OpenDialog dialog;
  dialog.setPath("C:\\out\\film");
  dialog.init();
  // Live changes: a slider, a check box click, a colour box, a Default.
  dialog.controls.setTrackbarPosition(DialogId::kFontTrackbar, 90);
  dialog.scroll();
  dialog.controls.toggle(DialogId::kAutoCrop);
  dialog.command(DialogId::kAutoCrop);
  dialog.controls.items[DialogId::kKeyBlue].text = "16";
  dialog.command(DialogId::kKeyBlue);
  // Written straight into the record to give the Default button something to change; a new
  // instance already holds 2.
  dialog.instance.timeThreshold = 12;
  dialog.command(DialogId::kTimeDefault);
  // Changes that only OK would read back.
  dialog.controls.toggle(DialogId::kIndexFromFrameZero);
  dialog.controls.items[DialogId::kPathBox].text = "Z:\\never";
  dialog.controls.items[DialogId::kKeyRed].text = "1";

  dialog.command(DialogId::kCancel);
  EXPECT_EQ(dialog.controls.endResults, std::vector<int>{1});
  EXPECT_EQ(dialog.instance.fontThreshold, 90);
  EXPECT_EQ(dialog.instance.autoCrop, 0);
  EXPECT_EQ(dialog.instance.keyBlue, 16);
  EXPECT_EQ(dialog.instance.timeThreshold, 2);
  // The box was cleared above, but its click is not written live, so the record still holds the 1
  // it started with.
  EXPECT_EQ(dialog.instance.indexFromFrameZero, 1);
  EXPECT_EQ(dialog.instance.keyRed, 255);
  EXPECT_STREQ(dialog.instance.outputPath, "C:\\out\\film");
  EXPECT_EQ(dialog.instance.preview, &dialog.preview) << "the preview stays in the record";
}

// Two conditions must both hold before the path is replaced: the dialog reported success and the
// buffer holds a name. If either is missing, the record, the path box and the state of OK stay as
// they were.
TEST(DialogBrowse, PathChangesOnlyWhenANameWasChosen) {
  const struct {
    const char* earlierPath;
    bool result;
    const char* chosen;
    const char* expectedPath;
    bool okEnabled;
  } cases[] = {
      {"", true, "C:\\out\\movie", "C:\\out\\movie", true},
      {"C:\\old", true, "D:\\new name", "D:\\new name", true},
      {"C:\\old", false, "", "C:\\old", true},
      {"", false, "", "", false},
      {"C:\\old", true, "", "C:\\old", true},   // accepted without a name
      {"C:\\old", false, "junk", "C:\\old", true},  // a failed dialog's leftovers
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.earlierPath) + " -> " + c.chosen);
    OpenDialog dialog;
    dialog.setPath(c.earlierPath);
    dialog.init();
    dialog.services.chooseResult = c.result;
    dialog.services.chosenName = c.chosen;
    dialog.command(DialogId::kBrowse);

    EXPECT_EQ(dialog.services.chooseCalls, 1);
    // Holds also in the cases with an earlier path: the dialog is not preset with it. An empty
    // buffer is therefore what an untouched dialog leaves behind.
    EXPECT_EQ(dialog.services.bufferAtOpen, "") << "the save-file dialog starts with an empty name";
    EXPECT_EQ(dialog.services.bufferSize, 1024u);
    EXPECT_EQ(dialog.services.chooseOwner, kDialogWindow);
    EXPECT_STREQ(dialog.instance.outputPath, c.expectedPath);
    EXPECT_EQ(dialog.text(DialogId::kPathBox), c.expectedPath);
    EXPECT_EQ(dialog.controls.items[DialogId::kOk].enabled, c.okEnabled);
  }
}

TEST(DialogBrowse, CancelAfterBrowseWithoutANameKeepsTheEarlierPath) {
  // Cancel checks that the browse itself left the record alone. OK additionally reads the path box
  // back, so it would expose a browse that had cleared the box.
  for (int ending : {DialogId::kCancel, DialogId::kOk}) {
    OpenDialog dialog;
    dialog.setPath("C:\\films\\first");
    dialog.init();
    dialog.services.chooseResult = false;
    dialog.command(DialogId::kBrowse);
    dialog.command(ending);
    EXPECT_STREQ(dialog.instance.outputPath, "C:\\films\\first") << ending;
  }
}

// OK takes the path from the text box, so a chosen path passes through the box and back and must
// not be shortened on either leg. The longest, 1023 characters, fills a buffer of 1024 together
// with its terminator.
TEST(DialogBrowse, OkKeepsALongChosenPathWhole) {
  for (std::size_t length : {254u, 255u, 600u, 1023u}) {
    SCOPED_TRACE(length);
    std::string path = "C:\\" + std::string(length - 3, 'p');
    OpenDialog dialog;
    dialog.init();
    dialog.services.chooseResult = true;
    dialog.services.chosenName = path;
    dialog.command(DialogId::kBrowse);
    ASSERT_TRUE(dialog.controls.items[DialogId::kOk].enabled);
    dialog.command(DialogId::kOk);
    EXPECT_EQ(std::string(dialog.instance.outputPath), path);
    EXPECT_EQ(dialog.controls.endResults, std::vector<int>{0});
  }
}

TEST(DialogBrowse, NothingDisablesOkAgain) {
  OpenDialog dialog;
  dialog.init();
  dialog.services.chooseResult = true;
  dialog.services.chosenName = "C:\\a";
  dialog.command(DialogId::kBrowse);
  // From here on each browse is an abandoned one, which must not take back the OK enabled by the
  // first.
  dialog.services.chooseResult = false;
  dialog.services.chosenName = "";
  for (int id : {DialogId::kBrowse, DialogId::kVobSubOutput, DialogId::kPreview, DialogId::kNoiseDefault}) {
    dialog.command(id);
    EXPECT_TRUE(dialog.controls.items[DialogId::kOk].enabled) << id;
  }
  dialog.scroll();
  EXPECT_TRUE(dialog.controls.items[DialogId::kOk].enabled);
}

TEST(DialogHelp, OpensTheManualBesideTheHostProgram) {
  const std::string manual = "plugins\\Lumire Manual\\index.html";
  // Sized so that the manual's path exactly fills 1024 characters: 3 for the drive, 987 letters
  // and a backslash make 991, the manual's relative path adds 32 and the terminator 1.
  const std::string longDirectory = "C:\\" + std::string(1024 - 3 - 1 - 32 - 1, 'd') + "\\";
  // Guards the arithmetic above: if the manual's relative name changes length, this fails first
  // instead of the two boundary cases misleading the reader.
  ASSERT_EQ(longDirectory.size() + manual.size() + 1, 1024u);
  // Each row that opens nothing breaks a different step: reading the host name, making it full,
  // finding a directory in it, or fitting the manual's path into the room. The name of 1024
  // characters is the edge of the cut case, where the fake returns the buffer size and leaves no
  // terminator.
  const struct {
    const char* what;
    std::string hostName;
    bool hostNameFails;
    std::string fullName;
    bool fullPathFails;
    std::string opened;  // empty: Help does nothing
  } cases[] = {
      {"usual", "C:\\Program Files\\VirtualDub\\VirtualDub.exe", false, "", false,
       "C:\\Program Files\\VirtualDub\\" + manual},
      {"made full", "VirtualDub.exe", false, "D:\\Tools\\VirtualDub.exe", false, "D:\\Tools\\" + manual},
      {"name unreadable", "C:\\VirtualDub.exe", true, "", false, ""},
      {"full path fails", "C:\\VirtualDub.exe", false, "", true, ""},
      {"name cut", "C:\\" + std::string(1100, 'n') + ".exe", false, "", false, ""},
      {"name fills the room", "C:\\" + std::string(1024 - 3 - 4, 'n') + ".exe", false, "", false, ""},
      {"full path too long", "V.exe", false, "C:\\" + std::string(2000, 'f') + "\\V.exe", false, ""},
      {"directory just fits", longDirectory + "v.exe", false, "", false, longDirectory + manual},
      {"directory one too long", "C:\\x" + longDirectory.substr(3) + "v.exe", false, "", false, ""},
      {"no directory", "VirtualDub.exe", false, "", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenDialog dialog;
    dialog.init();
    dialog.services.hostName = c.hostName;
    dialog.services.hostNameFails = c.hostNameFails;
    dialog.services.fullName = c.fullName;
    dialog.services.fullPathFails = c.fullPathFails;
    dialog.command(DialogId::kHelp);
    if (c.opened.empty()) {
      // Help gives up silently on failure: nothing is handed to the shell, not even a shortened
      // path.
      EXPECT_TRUE(dialog.services.opened.empty());
    } else {
      ASSERT_EQ(dialog.services.opened.size(), 1u);
      EXPECT_EQ(dialog.services.opened[0], c.opened);
      EXPECT_EQ(dialog.services.openOwners[0], kDialogWindow);
      // The full path is requested for the host name exactly as the system reported it, before any
      // directory is cut from it.
      EXPECT_EQ(dialog.services.fullPathArgument, c.hostName);
    }
    EXPECT_EQ(dialog.preview.redraws, 0);
    EXPECT_TRUE(dialog.controls.endResults.empty());
  }
}

TEST(ManualPath, WritesNothingBeyondItsRoom) {
  const std::string manual = "plugins\\Lumire Manual\\index.html";
  const struct {
    const char* host;
    uint32_t size;
    const char* expected;  // null: does not fit
  } cases[] = {
      {"C:\\VD\\VirtualDub.exe", 6 + 32 + 1, "C:\\VD\\plugins\\Lumire Manual\\index.html"},
      {"C:\\VD\\VirtualDub.exe", 6 + 32, nullptr},
      {"C:\\VirtualDub.exe", 3 + 32 + 1, "C:\\plugins\\Lumire Manual\\index.html"},
      {"C:\\a\\b\\", 64, "C:\\a\\b\\plugins\\Lumire Manual\\index.html"},
      {"C:VirtualDub.exe", 64, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The last 16 characters lie behind the size passed to manualPathFor and act as a guard. They
    // must still be '#' afterwards, whether the path fitted or not.
    std::vector<char> area(c.size + 16, '#');
    bool fits = manualPathFor(c.host, area.data(), c.size);
    EXPECT_EQ(fits, c.expected != nullptr);
    if (c.expected) EXPECT_STREQ(area.data(), c.expected);
    for (std::size_t i = c.size; i < area.size(); ++i) ASSERT_EQ(area[i], '#') << "written beyond the room at " << i;
  }
}

}  // namespace
