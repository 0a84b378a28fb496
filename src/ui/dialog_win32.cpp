// The dialog procedure of dialog 101 and the adapters of the dialog logic
// onto the real controls, the common save-file dialog and the shell.
#include "ui/dialog_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstddef>

#include "settings/instance.h"
#include "ui/dialog_logic.h"

namespace {

// The save-file request without the fields that later system versions added:
// the form that every version takes.
constexpr DWORD kSaveFileRequestSize = 76;
// With 4-byte pointers lpTemplateName starts at 72 and ends at 76. With 8-byte pointers the sum is
// larger and the build stops here, so the constant cannot go out of step with the structure.
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR) == kSaveFileRequestSize,
              "the request ends after its template name");

// Holds nothing but the window handle, so the procedure makes a new one for each message; whatever
// must last lives in the controls or the instance record.
class Win32Controls final : public DialogControls {
 public:
  explicit Win32Controls(HWND dialog) : dialog_(dialog) {}

  HWND dialogWindow() override { return dialog_; }
  HWND itemWindow(int id) override { return GetDlgItem(dialog_, id); }
  void setChecked(int id, bool checked) override {
    CheckDlgButton(dialog_, id, checked ? BST_CHECKED : BST_UNCHECKED);
  }
  // Only BST_CHECKED counts: an indeterminate box, or an identifier with no button behind it,
  // reads as false.
  bool isChecked(int id) override { return IsDlgButtonChecked(dialog_, id) == BST_CHECKED; }
  void setEnabled(int id, bool enabled) override { EnableWindow(GetDlgItem(dialog_, id), enabled ? TRUE : FALSE); }
  void setText(int id, const char* text) override { SetDlgItemTextA(dialog_, id, text); }
  void getText(int id, char* buffer, int size) override {
    if (size <= 0) return;
    // Emptied first, so that the caller reads an empty string rather than stale bytes when the
    // item cannot be read. The size test above keeps this write inside the buffer.
    buffer[0] = 0;
    GetDlgItemTextA(dialog_, id, buffer, size);
  }
  void setUnsigned(int id, uint32_t value) override { SetDlgItemInt(dialog_, id, value, FALSE); }
  void setTrackbarRange(int id, int minimum, int maximum) override {
    // MAKELONG keeps the low 16 bits of each limit, so both must fit in a word: a maximum of 70000
    // would arrive as 4464.
    SendDlgItemMessageA(dialog_, id, TBM_SETRANGE, TRUE, MAKELONG(minimum, maximum));
  }
  void setTrackbarTicFrequency(int id, int frequency) override {
    SendDlgItemMessageA(dialog_, id, TBM_SETTICFREQ, static_cast<WPARAM>(frequency), 0);
  }
  void setTrackbarPosition(int id, int32_t position) override {
    SendDlgItemMessageA(dialog_, id, TBM_SETPOS, TRUE, static_cast<LPARAM>(position));
  }
  int32_t trackbarPosition(int id) override {
    return static_cast<int32_t>(SendDlgItemMessageA(dialog_, id, TBM_GETPOS, 0, 0));
  }
  void endDialog(int result) override { EndDialog(dialog_, result); }

 private:
  HWND dialog_;
};

class Win32Services final : public DialogServices {
 public:
  bool chooseSaveFile(HWND owner, char* buffer, uint32_t size) override {
    OPENFILENAMEA request;
    // Every field not set below must be zero, since the system reads the null pointers as "not
    // given".
    ZeroMemory(&request, sizeof request);
    request.lStructSize = kSaveFileRequestSize;
    request.hwndOwner = owner;
    // The filter is a list of string pairs ended by an empty string; the literal's own zero byte
    // after the written one supplies that end.
    request.lpstrFilter = "Lumire Files\0*.\0";
    request.nFilterIndex = 1;
    request.lpstrFile = buffer;
    request.nMaxFile = size;
    request.lpstrTitle = "Extraction Path (idx/sub/sif/bmp will be overwritten)";
    request.Flags = OFN_CREATEPROMPT;
    // Cancelling and a failure of the dialog both give FALSE, so the caller cannot tell them
    // apart.
    return GetSaveFileNameA(&request) != FALSE;
  }
  // The null module means the executable of the process, even when this code runs from a DLL.
  uint32_t hostFileName(char* buffer, uint32_t size) override { return GetModuleFileNameA(nullptr, buffer, size); }
  uint32_t fullPathName(const char* name, char* buffer, uint32_t size) override {
    // The system call takes the size before the buffer, the reverse of this interface.
    return GetFullPathNameA(name, size, buffer, nullptr);
  }
  void shellOpen(HWND owner, const char* file) override {
    ShellExecuteA(owner, "open", file, nullptr, nullptr, SW_SHOWNORMAL);
  }
};


// Null until WM_INITDIALOG has stored the record, so callers test it before use.
ExtractorInstance* instanceOfDialog(HWND dialog) {
  return reinterpret_cast<ExtractorInstance*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

}  // namespace

// TRUE marks a message as handled, FALSE leaves it to the dialog manager. The record comes in as
// the lParam of WM_INITDIALOG and is only borrowed, so it must outlive the dialog.
INT_PTR CALLBACK extractorDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // Stored before dialogInit, because filling the controls can send WM_COMMAND back into this
      // procedure, which then looks the record up.
      SetWindowLongPtrA(dialog, DWLP_USER, lParam);
      ExtractorInstance* instance = reinterpret_cast<ExtractorInstance*>(lParam);
      if (!instance) return TRUE;
      Win32Controls controls(dialog);
      dialogInit(*instance, controls);
      return TRUE;
    }
    case WM_COMMAND: {
      // Controls notify while the dialog is being built, before the record
      // is in place; those notifications carry nothing to read back.
      ExtractorInstance* instance = instanceOfDialog(dialog);
      if (!instance) return FALSE;
      Win32Controls controls(dialog);
      Win32Services services;
      // The low word is the control's identifier. The notification code in the high word is
      // dropped, so a click and a text change reach dialogCommand alike.
      dialogCommand(*instance, controls, services, LOWORD(wParam));
      return TRUE;
    }
    case WM_HSCROLL: {
      ExtractorInstance* instance = instanceOfDialog(dialog);
      if (!instance) return FALSE;
      Win32Controls controls(dialog);
      dialogTrackbar(*instance, controls);
      return TRUE;
    }
    default:
      return FALSE;
  }
}
