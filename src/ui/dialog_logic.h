// The settings dialog's behaviour, apart from the window system: what the
// initialisation, every command, the trackbar notification, Browse and Help
// do to the instance record, its controls and the host's preview. The Win32
// dialog procedure (dialog_win32.cpp) adapts these interfaces onto the real
// controls; tests drive them with fakes.
#pragma once

#include <cstdint>

#include "host/host_api.h"
#include "settings/instance.h"
#include "settings/setting_table.h"

// Control identifiers of dialog 101 beyond those that show a setting (which
// the setting table declares with its settings).
namespace DialogId {
constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kHelp = 9;
constexpr int kPathBox = 1001;
constexpr int kBrowse = 1002;
constexpr int kPreview = 1032;
}  // namespace DialogId

constexpr int kDialogTemplateId = 101;
constexpr int kIconId = 111;

// The controls that belong to the VobSub form: enabled only while it is chosen.
constexpr int kVobSubControlCount = 9;
extern const int kVobSubControls[kVobSubControlCount];

// Room of a colour box's text: nine characters and the zero byte.
constexpr int kColourTextSize = 10;

// The manual, relative to the host program's directory.
extern const char kManualRelativePath[];  // "plugins\Lumire Manual\index.html"

// Room for the host program's name and for the manual's full path.
constexpr uint32_t kHelpPathSize = 1024;

// The controls of one open dialog.
class DialogControls {
 public:
  virtual HWND dialogWindow() = 0;
  virtual HWND itemWindow(int id) = 0;
  virtual void setChecked(int id, bool checked) = 0;
  virtual bool isChecked(int id) = 0;
  virtual void setEnabled(int id, bool enabled) = 0;
  virtual void setText(int id, const char* text) = 0;
  // Copies at most size - 1 characters of the item's text and the zero byte.
  virtual void getText(int id, char* buffer, int size) = 0;
  // Shows the value as unsigned decimal: -1 reads 4294967295.
  virtual void setUnsigned(int id, uint32_t value) = 0;
  virtual void setTrackbarRange(int id, int minimum, int maximum) = 0;
  virtual void setTrackbarTicFrequency(int id, int frequency) = 0;
  virtual void setTrackbarPosition(int id, int32_t position) = 0;
  virtual int32_t trackbarPosition(int id) = 0;
  virtual void endDialog(int result) = 0;

 protected:
  ~DialogControls() = default;
};

// The system services the dialog uses beyond its controls.
class DialogServices {
 public:
  // The system's save-file dialog on `buffer` (which holds the initial name);
  // true when the user chose a name.
  virtual bool chooseSaveFile(HWND owner, char* buffer, uint32_t size) = 0;
  // The host program's file name with GetModuleFileNameA's contract: the
  // length without the zero byte, 0 on failure, `size` (the text perhaps
  // unterminated) when it was cut.
  virtual uint32_t hostFileName(char* buffer, uint32_t size) = 0;
  // GetFullPathNameA's contract: the length without the zero byte when the
  // full path fits, else the room it would need with its zero byte; 0 on
  // failure.
  virtual uint32_t fullPathName(const char* name, char* buffer, uint32_t size) = 0;
  // The shell's "open" verb on a file, owned by the dialog.
  virtual void shellOpen(HWND owner, const char* file) = 0;

 protected:
  ~DialogServices() = default;
};

// WM_INITDIALOG after the record was stored in the window.
void dialogInit(ExtractorInstance& instance, DialogControls& controls);

// WM_COMMAND from the control `id`; other identifiers are ignored.
void dialogCommand(ExtractorInstance& instance, DialogControls& controls, DialogServices& services, int id);

// WM_HSCROLL from any trackbar: all five positions into the record.
void dialogTrackbar(ExtractorInstance& instance, DialogControls& controls);

// A colour box's text as a number: blanks, an optional sign, the digits; at
// most the first nine characters count.
int32_t colourValue(const char* text);

// Writes the manual's full path for a host program at `hostName` into
// `buffer`; false (buffer untouched beyond its room) when it does not fit or
// the name has no directory.
bool manualPathFor(const char* hostName, char* buffer, uint32_t size);
