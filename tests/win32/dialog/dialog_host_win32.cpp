// A Win32 host for the settings dialog: loads the real LumireExtractor.vdf,
// registers it through its exports as the host does, opens the dialog through
// the config callback with a preview that records its calls, and drives the
// dialog from a thread timer inside the dialog's own message loop.
//   dialog_host.exe VDF WORKDIR
// WORKDIR (a Windows path) receives the base file the save-file dialog picks,
// and the "ready" and "shot-done" files through which the screenshot is
// taken while the dialog shows. Prints every failed check; exits 0 when all
// checks held.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <commctrl.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "image/pixels.h"
#include "settings/instance.h"

namespace {

// Every failed check only adds to this total and the run carries on, so one run reports all
// mismatches. main turns a nonzero total into exit code 1.
int failures = 0;

// The arguments are evaluated before the call even when ok is true, so each expression passed for
// the message must be valid on success as well. They go through varargs unchecked, hence the casts
// at the call sites that make each value match its %ld or %lu.
void check(bool ok, const char* format, ...) {
  if (ok) return;
  ++failures;
  std::va_list arguments;
  va_start(arguments, format);
  std::printf("FAIL: ");
  std::vprintf(format, arguments);
  std::printf("\n");
  // Flushed at once so that the message is out even if the run later ends through ExitProcess in
  // onTimer.
  std::fflush(stdout);
  va_end(arguments);
}

// The host's preview, recording what the dialog asks of it.
class RecordingPreview final : public PreviewInterface {
 public:
  // The handles are kept in call order, so a check can tell both how often the dialog bound a
  // button and which one it was.
  std::vector<HWND> binds;
  std::vector<HWND> toggles;
  // This total only grows. RedrawCheck compares two readings of it to attribute redraws to one
  // action.
  int redraws = 0;
  // Counts calls that the dialog is expected not to make at all. openDialog requires it to be zero
  // after each run.
  int otherCalls = 0;

  void setButtonCallback(void*, void*) override { ++otherCalls; }
  void setSampleCallback(void*, void*) override { ++otherCalls; }
  bool isPreviewEnabled() override {
    ++otherCalls;
    return false;
  }
  void toggle(HWND dialog) override { toggles.push_back(dialog); }
  void display(HWND, bool) override { ++otherCalls; }
  void redrawFrame() override { ++redraws; }
  void redoSystem() override { ++otherCalls; }
  void undoSystem() override { ++otherCalls; }
  void bindButton(HWND button) override { binds.push_back(button); }
  void close() override { ++otherCalls; }
  bool sampleCurrentFrame() override {
    ++otherCalls;
    return false;
  }
  int32_t sampleFrames() override {
    ++otherCalls;
    return 0;
  }
};

// Dialog 101 as the template must build it, item by item in tab order.
struct TemplateItem {
  // Controls that no code looks up carry -1. The template stores that as 0xFFFFFFFF, which
  // checkTemplateResource turns back into -1 by a signed cast.
  int id;
  const char* className;
  const char* text;
  // These are dialog units, not pixels. The resource check compares them directly, while
  // checkControls first maps them with MapDialogRect.
  short x, y, width, height;
  DWORD style;
  // True for the static control that shows icon 111. Its text in the template is the ordinal
  // "#111", and its size on screen comes from the icon rather than from width and height.
  bool icon;
};

// The order is part of the test: the row at index i is paired with item i of the resource and with
// child window i of the open dialog. A row inserted or removed in the wrong place makes the rows
// after it fail too.
const TemplateItem kItems[] = {
    {1, "BUTTON", "OK", 335, 45, 49, 14, 0x50010001u, false},
    {2, "BUTTON", "Cancel", 335, 76, 49, 14, 0x50010000u, false},
    {9, "BUTTON", "Help", 336, 107, 48, 14, 0x50010000u, false},
    {1003, "msctls_trackbar32", "", 101, 98, 221, 13, 0x50010011u, false},
    {1001, "EDIT", "", 41, 10, 208, 12, 0x50812880u, false},
    {1004, "EDIT", "", 194, 109, 34, 12, 0x50002881u, false},
    {1006, "msctls_trackbar32", "", 101, 124, 221, 12, 0x50010011u, false},
    {-1, "BUTTON", "Processing", 12, 86, 317, 66, 0x50000307u, false},
    {1007, "EDIT", "", 194, 136, 34, 12, 0x50002881u, false},
    {1002, "BUTTON", "Browse", 255, 10, 35, 12, 0x50010000u, false},
    {-1, "STATIC", "0", 105, 111, 8, 8, 0x50020000u, false},
    {-1, "STATIC", "100", 307, 110, 13, 8, 0x50020000u, false},
    {1005, "BUTTON", "Default", 16, 105, 33, 11, 0x50010300u, false},
    {-1, "STATIC", "0", 105, 137, 8, 8, 0x50020000u, false},
    {-1, "STATIC", "15", 309, 137, 9, 8, 0x50020000u, false},
    {1008, "BUTTON", "Default", 16, 131, 33, 11, 0x50010300u, false},
    {-1, "STATIC", "", 352, 194, 21, 20, 0x50000003u, true},
    {1009, "BUTTON", "Index from frame #0", 300, 11, 79, 10, 0x50010003u, false},
    {1010, "BUTTON", "Use VobSub format (IDX+SUB) for output", 12, 157, 146, 10, 0x50010003u, false},
    {1011, "BUTTON", "Add Emphasis pixels", 19, 228, 80, 10, 0x50010003u, false},
    {1012, "BUTTON", "Use Auto-Cropping", 130, 228, 75, 10, 0x50010003u, false},
    {1013, "msctls_trackbar32", "", 102, 177, 219, 13, 0x50010011u, false},
    {1014, "EDIT", "", 194, 190, 34, 12, 0x50002881u, false},
    {1015, "msctls_trackbar32", "", 102, 203, 220, 12, 0x50010011u, false},
    {-1, "BUTTON", "Post-Processing", 12, 168, 317, 73, 0x50000307u, false},
    {1016, "EDIT", "", 194, 216, 34, 12, 0x50002881u, false},
    {-1, "STATIC", "0", 106, 190, 8, 8, 0x50020000u, false},
    {-1, "STATIC", "255", 306, 190, 13, 8, 0x50020000u, false},
    {1017, "BUTTON", "Default", 16, 184, 33, 11, 0x50010300u, false},
    {-1, "STATIC", "0", 133, 216, 8, 8, 0x50020000u, false},
    {-1, "STATIC", "255", 307, 216, 13, 8, 0x50020000u, false},
    {1018, "BUTTON", "Default", 16, 211, 33, 11, 0x50010300u, false},
    {1019, "BUTTON", "Show Post-Processing", 240, 228, 87, 10, 0x50010003u, false},
    {1032, "BUTTON", "Preview", 335, 139, 49, 14, 0x50010000u, false},
    {-1, "STATIC", "Temporal Noise Threshold", 17, 96, 84, 8, 0x50020000u, false},
    {-1, "STATIC", "Time (#Frames) Threshold", 17, 122, 83, 8, 0x50020000u, false},
    {-1, "STATIC", "Font Threshold", 17, 175, 48, 8, 0x50020000u, false},
    {-1, "STATIC", "Antialiasing Threshold", 18, 201, 70, 8, 0x50020000u, false},
    {-1, "BUTTON", "Pre-Processing", 12, 29, 317, 55, 0x50000307u, false},
    {-1, "STATIC", "Output :", 13, 12, 26, 8, 0x50020000u, false},
    {1020, "msctls_trackbar32", "", 102, 38, 221, 13, 0x50010011u, false},
    {1021, "EDIT", "", 195, 50, 34, 12, 0x50002881u, false},
    {-1, "STATIC", "0", 106, 52, 8, 8, 0x50020000u, false},
    {-1, "STATIC", "765", 308, 50, 13, 8, 0x50020000u, false},
    {1022, "BUTTON", "Default", 16, 44, 34, 11, 0x50010300u, false},
    {-1, "STATIC", "Pre-Processing Level", 18, 36, 68, 8, 0x50020000u, false},
    {-1, "STATIC", "Source Subtitles Color", 18, 66, 70, 8, 0x50020000u, false},
    {1023, "EDIT", "", 134, 64, 34, 12, 0x50802081u, false},
    {-1, "STATIC", "R =", 116, 66, 12, 8, 0x50020000u, false},
    {1024, "EDIT", "", 196, 64, 34, 12, 0x50802081u, false},
    {-1, "STATIC", "G =", 178, 65, 12, 8, 0x50020000u, false},
    {1025, "EDIT", "", 257, 64, 34, 12, 0x50802081u, false},
    {-1, "STATIC", "B =", 239, 65, 12, 8, 0x50020000u, false},
};
constexpr int kItemCount = sizeof kItems / sizeof kItems[0];
// A lost or doubled row stops the build here. The same 53 is compared with the resource's own item
// count in checkTemplateResource, so a change in the number of items must be made in both places.
static_assert(kItemCount == 53, "dialog 101 has 53 items");

// Besides being checked, this title is how onTimer recognises the dialog. If the module's title
// differed, no script would start and the run would end at the three-minute limit.
const char kDialogTitle[] = "Filter: Lumire Extractor";
// answerSaveDialog finds the nested dialog by this exact title, so a different title leaves Browse
// unanswered.
const char kSaveTitle[] = "Extraction Path (idx/sub/sif/bmp will be overwritten)";
// These are the controls that check box 1010 enables and disables together. The scripts test the
// whole list after each change of that box.
const int kVobSubControls[] = {1011, 1012, 1019, 1017, 1018, 1013, 1015, 1014, 1016};

// ---- the template in the module's resources --------------------------------

struct Reader {
  // Borrowed: it points into the module's locked resource and is not freed here.
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  // Set by the first read past the end and never cleared, so callers can read a whole structure
  // straight through and test once afterwards.
  bool bad = false;

  // Reads little-endian: the bytes 34 12 give 0x1234.
  uint16_t word() {
    // The comma expression sets bad and returns 0. The position stays where it is, so later reads
    // of the same size fail in the same way instead of moving on.
    if (at + 2 > size) return bad = true, 0;
    uint16_t value = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
    at += 2;
    return value;
  }
  uint32_t dword() {
    // The low word is read in a statement of its own because both reads move the position, and
    // within one expression their order would not be fixed. The words 0x00C0 and 0x80C8 give
    // 0x80C800C0.
    uint32_t low = word();
    return low | static_cast<uint32_t>(word()) << 16;
  }
  uint8_t byte() {
    if (at + 1 > size) return bad = true, 0;
    return data[at++];
  }
  // Consumes the terminating zero word too, which leaves the position at the next field. A read
  // past the end also yields 0, so text without a terminator ends the loop and leaves bad set.
  // Characters outside ASCII become '?', which is enough for comparing with the plain strings in
  // the table.
  std::string wideText() {
    std::string text;
    for (uint16_t c = word(); c != 0 && !bad; c = word()) text += c < 128 ? static_cast<char>(c) : '?';
    return text;
  }
  // A name or an ordinal: "#n" for an ordinal.
  std::string nameOrOrdinal() {
    // The marker is tested without consuming it, because a word other than 0xFFFF is already the
    // first character of a name.
    if (at + 2 <= size && data[at] == 0xFF && data[at + 1] == 0xFF) {
      word();
      // The bytes FF FF 80 00 give "#128". A lone zero word takes the other path and gives an
      // empty string, which is how an absent menu or window class reads.
      return "#" + std::to_string(word());
    }
    return wideText();
  }
  // Rounds the offset up to a multiple of four: 5 becomes 8, and 8 stays 8. The offset counts from
  // the start of the resource, which is the base the template's alignment refers to.
  void align4() { at = (at + 3) & ~static_cast<std::size_t>(3); }
};

// Templates store the predefined window classes as ordinals. Other classes, such as
// msctls_trackbar32, come by name and pass through unchanged, so both kinds can be compared with
// the table.
std::string classOfTemplate(const std::string& name) {
  if (name == "#128") return "BUTTON";
  if (name == "#129") return "EDIT";
  if (name == "#130") return "STATIC";
  return name;
}

// Walks the extended template from its first byte. Every read moves the position, so the order of
// the statements is the layout of the format, and a read that is added, dropped or moved shifts
// all later fields.
void checkTemplateResource(HMODULE module) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(5));  // RT_DIALOG
  check(found != nullptr, "dialog 101 is in the module's resources");
  if (!found) return;
  Reader r{static_cast<const uint8_t*>(LockResource(LoadResource(module, found))), SizeofResource(module, found)};
  // The second word is read only if the first one matched. With a wrong version the position is
  // therefore one word behind, and the checks that follow are likely to fail as well.
  check(r.word() == 1 && r.word() == 0xFFFF, "dialog 101 is an extended template");
  check(r.dword() == 0, "help identifier 0");
  check(r.dword() == 0, "extended style 0");
  uint32_t style = r.dword();
  check(style == 0x80C800C0u, "dialog style 0x%08lX, expected 0x80C800C0", static_cast<unsigned long>(style));
  uint16_t count = r.word();
  check(count == 53, "dialog has %u items, expected 53", count);
  // The four values are read left to right, since each declarator is completed before the next.
  // Storing them as signed 16-bit values makes a negative position print as one.
  int16_t x = r.word(), y = r.word(), cx = r.word(), cy = r.word();
  check(x == 0 && y == 0 && cx == 401 && cy == 254, "dialog at %d,%d size %d x %d", x, y, cx, cy);
  check(r.nameOrOrdinal().empty(), "no menu");
  check(r.nameOrOrdinal().empty(), "standard dialog class");
  std::string title = r.wideText();
  check(title == kDialogTitle, "dialog title \"%s\"", title.c_str());
  // A DLGTEMPLATEEX carries the font fields only when its style includes DS_SETFONT (0x40), which
  // the style expected above does.
  uint16_t points = r.word(), weight = r.word();
  uint8_t italic = r.byte(), charset = r.byte();
  std::string face = r.wideText();
  check(points == 8 && weight == 0 && italic == 0 && charset == 0 && face == "MS Sans Serif",
        "font %u pt weight %u italic %u charset %u \"%s\"", points, weight, italic, charset, face.c_str());

  // The loop is bounded by the resource's count, the table's size and the reader's state. A wrong
  // count has already been reported, and here it can neither run past the table nor keep reading
  // after the data has ended.
  for (int i = 0; i < count && i < kItemCount && !r.bad; ++i) {
    const TemplateItem& item = kItems[i];
    // Each item starts on a four-byte boundary, while the texts before it have arbitrary lengths.
    // Without this step the fields of most items would be read from the padding.
    r.align4();
    uint32_t helpId = r.dword(), exStyle = r.dword(), itemStyle = r.dword();
    int16_t ix = r.word(), iy = r.word(), iw = r.word(), ih = r.word();
    int32_t id = static_cast<int32_t>(r.dword());
    std::string className = classOfTemplate(r.nameOrOrdinal());
    std::string text = r.nameOrOrdinal();
    uint16_t extra = r.word();
    // Skips the creation data so that the next item is found even when there is some. The length
    // itself is checked against 0 further down, and an overlong one makes the next read set bad.
    r.at += extra;
    check(helpId == 0 && exStyle == 0, "item %d: help id %lu, extended style 0x%lX", i + 1,
          static_cast<unsigned long>(helpId), static_cast<unsigned long>(exStyle));
    check(itemStyle == item.style, "item %d: style 0x%08lX, expected 0x%08lX", i + 1,
          static_cast<unsigned long>(itemStyle), static_cast<unsigned long>(item.style));
    check(ix == item.x && iy == item.y && iw == item.width && ih == item.height, "item %d: at %d,%d size %d x %d",
          i + 1, ix, iy, iw, ih);
    check(id == item.id, "item %d: id %ld, expected %d", i + 1, static_cast<long>(id), item.id);
    // Window class names are case-insensitive on Windows, so "Button" in the resource matches
    // "BUTTON" in the table.
    check(lstrcmpiA(className.c_str(), item.className) == 0, "item %d: class %s, expected %s", i + 1,
          className.c_str(), item.className);
    std::string expectedText = item.icon ? "#111" : item.text;
    check(text == expectedText, "item %d: text \"%s\", expected \"%s\"", i + 1, text.c_str(), expectedText.c_str());
    check(extra == 0, "item %d: %u bytes of creation data", i + 1, extra);
  }
  check(!r.bad, "the template ends where its items say");
}

// Icon 111: 32 x 32 in 16 colours, 64 x 64 and 32 x 32 in 256 colours.
void checkIconResource(HMODULE module) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(111), MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
  check(found != nullptr, "icon 111 is in the module's resources");
  if (!found) return;
  Reader r{static_cast<const uint8_t*>(LockResource(LoadResource(module, found))), SizeofResource(module, found)};
  // The first word is reserved and the second is the type, where 1 means icon rather than cursor.
  check(r.word() == 0 && r.word() == 1, "icon group header");
  uint16_t count = r.word();
  check(count == 3, "icon 111 has %u images, expected 3", count);
  // The images are compared by position, so this is also the order expected within the group.
  const struct {
    int size;
    int bits;
  } expected[] = {{32, 4}, {64, 8}, {32, 8}};
  for (int i = 0; i < count && i < 3; ++i) {
    int width = r.byte(), height = r.byte();
    // Two bytes, two words and a double word stand between the size and the image's identifier.
    // They are read only to move past them; the colour depth is taken from the image itself
    // instead.
    r.byte();
    r.byte();
    r.word();
    r.word();
    r.dword();
    uint16_t imageId = r.word();
    // The group holds only descriptions. Each one names the separate resource that contains the
    // pixels.
    HRSRC image = FindResourceA(module, MAKEINTRESOURCEA(imageId), MAKEINTRESOURCEA(3));  // RT_ICON
    // Stays 0 when the image resource is missing, so the check below fails with a message and no
    // null header is read.
    int bits = 0;
    if (image) {
      const BITMAPINFOHEADER* header =
          static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, image)));
      // The image data starts with its bitmap header, so the depth reported is that of the stored
      // pixels and not what the group entry claims.
      bits = header->biBitCount;
    }
    check(width == expected[i].size && height == expected[i].size && bits == expected[i].bits,
          "icon image %d: %d x %d, %d bits per pixel; expected %d x %d, %d bits", i + 1, width, height, bits,
          expected[i].size, expected[i].size, expected[i].bits);
  }
}

// ---- the open dialog ------------------------------------------------------

std::string textOf(HWND window) {
  // The buffer starts zeroed, so a window without text gives an empty string. Text longer than
  // 2047 characters is cut.
  char text[2048] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

std::string itemText(HWND dialog, int id) { return textOf(GetDlgItem(dialog, id)); }

bool enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

bool ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }

long trackbarPosition(HWND dialog, int id) {
  return static_cast<long>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0));
}

// Goes through the child windows from the top of the z-order. For a dialog just created this is
// the order of the template's items, which is what lets index select the matching table row.
void checkControls(HWND dialog) {
  int index = 0;
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT), ++index) {
    // Surplus children are still counted but not compared, so the count check after the loop
    // reports them without reading past the table.
    if (index >= kItemCount) continue;
    const TemplateItem& item = kItems[index];
    int id = static_cast<int>(GetWindowLongPtrA(child, GWLP_ID));
    check(id == item.id, "control %d: id %d, expected %d", index + 1, id, item.id);
    char className[64] = {};
    GetClassNameA(child, className, sizeof className);
    check(lstrcmpiA(className, item.className) == 0, "control %d (%d): class %s, expected %s", index + 1, item.id,
          className, item.className);
    if (item.icon) {
      check(SendMessageA(child, STM_GETICON, 0, 0) != 0, "control %d shows an icon", index + 1);
    } else if (lstrcmpiA(item.className, "EDIT") != 0) {
      // Edits are left out because the dialog has already filled them by now: 1004, for example,
      // shows "10" while its template text is empty.
      std::string text = textOf(child);
      check(text == item.text, "control %d (%d): text \"%s\", expected \"%s\"", index + 1, item.id, text.c_str(),
            item.text);
    }
    // The system marks the disabled controls, moves the default push button
    // with the focus and draws an edit's border as a sunken client edge; the
    // rest of the style is the template's.
    DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE)) & ~static_cast<DWORD>(WS_DISABLED);
    DWORD expectedStyle = item.style;
    // The low four bits hold the button's type, and only types 0 and 1 take part in the moving
    // default. With that bit cleared on both sides, 0x50010001 and 0x50010000 compare equal. For
    // check boxes (3) and group boxes (7) the bit belongs to the type and must stay.
    if (lstrcmpiA(item.className, "BUTTON") == 0 && (item.style & 0xF) <= BS_DEFPUSHBUTTON) {
      style &= ~static_cast<DWORD>(BS_DEFPUSHBUTTON);
      expectedStyle &= ~static_cast<DWORD>(BS_DEFPUSHBUTTON);
    }
    DWORD exStyle = static_cast<DWORD>(GetWindowLongA(child, GWL_EXSTYLE));
    // The border is put back only when the client edge is really there, so an edit that lost its
    // border altogether still fails the comparison.
    if (lstrcmpiA(item.className, "EDIT") == 0 && (exStyle & WS_EX_CLIENTEDGE)) style |= WS_BORDER;
    check(style == expectedStyle, "control %d (%d): style 0x%08lX, expected 0x%08lX", index + 1, item.id,
          static_cast<unsigned long>(style), static_cast<unsigned long>(expectedStyle));
    // Position and size are mapped from dialog units each on its own.
    RECT units = {item.x, item.y, item.width, item.height};
    MapDialogRect(dialog, &units);
    // After the mapping, right and bottom hold a width and a height, not edges, so they are added
    // to the origin. Mapping edges instead can differ by a pixel: with a base unit 6 pixels wide,
    // x 1 and width 1 each round to 2 and end at 4, while an edge at 2 units maps to 3.
    RECT expectedRect = {units.left, units.top, units.left + units.right, units.top + units.bottom};
    RECT rect;
    GetWindowRect(child, &rect);
    // Treats the rectangle as two points and turns screen coordinates into the dialog's client
    // coordinates, which the template's positions are relative to.
    MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
    if (item.icon) {
      // An icon control takes the size of its icon.
      expectedRect.right = rect.right;
      expectedRect.bottom = rect.bottom;
    }
    check(EqualRect(&rect, &expectedRect) != FALSE, "control %d (%d): at %ld,%ld-%ld,%ld, expected %ld,%ld-%ld,%ld",
          index + 1, item.id, rect.left, rect.top, rect.right, rect.bottom, expectedRect.left, expectedRect.top,
          expectedRect.right, expectedRect.bottom);
  }
  check(index == kItemCount, "the dialog has %d controls, expected %d", index, kItemCount);
  check(textOf(dialog) == kDialogTitle, "dialog title \"%s\"", textOf(dialog).c_str());
  DWORD style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
  // Only the template's bits are required, because the system may set further style bits on a live
  // window.
  check((style & 0x80C800C0u) == 0x80C800C0u, "dialog style 0x%08lX", static_cast<unsigned long>(style));
}

// ---- one run of the dialog --------------------------------------------------

struct Run;
using Script = void (*)(Run& run, HWND dialog);

// State of one opening of the dialog, shared by openDialog, the timer callback and the script.
// main fills the first five members by position, so their order matters. The instance and the
// preview belong to main and must outlive the run.
struct Run {
  const char* name;
  ExtractorInstance* instance;
  RecordingPreview* preview;
  Script script;
  std::string workDir;
  // Set before the script is called. The script dispatches messages itself, and timer ticks
  // arriving in that time must not start it a second time.
  bool started = false;
  // The save-file dialog the script is waiting for: the name to type into
  // it, or none to cancel it.
  bool savePending = false;
  // Borrowed from the caller of browse, so the string must live until browse returns.
  const char* saveName = nullptr;
  // Tells browse afterwards whether the save-file dialog really appeared, since the click returns
  // in either case.
  bool saveSeen = false;
};

// A thread timer's callback gets no pointer to user data, so the active run is passed through this
// global. It is null outside openDialog, and onTimer then does nothing.
Run* currentRun = nullptr;

struct WindowSearch {
  const char* title;
  HWND found;
};

BOOL CALLBACK matchTitle(HWND window, LPARAM data) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(data);
  // Requiring visibility keeps a dialog that exists but has not been shown yet from being driven
  // too early; a later timer tick finds it.
  if (IsWindowVisible(window) && textOf(window) == search->title) {
    search->found = window;
    // Returning FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of this thread by its title.
HWND findThreadWindow(const char* title) {
  // The result stays null when no window matches, which callers take as "not yet" and try again at
  // the next tick. Searching one thread only keeps an equally titled window of another program
  // out.
  WindowSearch search = {title, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), matchTitle, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Called on every tick while an answer is due. Until the save-file dialog is visible it returns
// with the state unchanged, so the next tick tries again.
void answerSaveDialog(Run& run) {
  HWND save = findThreadWindow(kSaveTitle);
  if (!save) return;
  run.saveSeen = true;
  // Cleared before any message is sent, because handling those messages can dispatch another tick,
  // which must not answer the same dialog twice.
  run.savePending = false;
  // The file-type box lists the one filter entry.
  HWND types = GetDlgItem(save, 0x470);
  if (types) {
    char label[128] = {};
    SendMessageA(types, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(label));
    // Only the first twelve characters are compared, so whatever follows "Lumire Files" in the
    // label is left open. If no entry could be fetched, the zeroed label fails the check.
    check(std::strncmp(label, "Lumire Files", 12) == 0, "save-file filter \"%s\"", label);
  }
  if (!run.saveName) {
    // Sends what a click on the button would send: the button's id in the low word, the
    // notification in the high word and its window in lParam.
    SendMessageA(save, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(save, IDCANCEL)));
    return;
  }
  HWND nameBox = GetDlgItem(save, 0x47C);  // the file-name combo box
  if (!nameBox) nameBox = GetDlgItem(save, 0x480);
  check(nameBox != nullptr, "the save-file dialog has a file-name box");
  SetWindowTextA(nameBox, run.saveName);
  // The name must be in the box before this, because confirming the dialog reads it from there.
  SendMessageA(save, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(save, IDOK)));
}

DWORD runStart = 0;

// Runs inside whichever message loop is active on this thread: the settings dialog's, the nested
// save-file dialog's or the one in pump. It has two jobs, answering a pending save-file dialog and
// starting the script once the settings dialog is visible.
void CALLBACK onTimer(HWND, UINT, UINT_PTR, DWORD) {
  Run* run = currentRun;
  if (!run) return;
  // A window that never shows, or a nested dialog that is never answered,
  // ends the test instead of hanging it.
  if (GetTickCount() - runStart > 180000) {
    std::printf("FAIL: %s: the dialog did not finish within three minutes\n", run->name);
    std::fflush(stdout);
    // The modal loops are still on the stack and may never return, so the process ends from here.
    // Code 3 differs from the 0, 1 and 2 that main returns.
    ExitProcess(3);
  }
  // Must come before the test of started. Browse is clicked from within a running script, so
  // started is already true, and testing it first would leave the save-file dialog unanswered.
  if (run->savePending) {
    answerSaveDialog(*run);
    return;
  }
  if (run->started) return;
  HWND dialog = findThreadWindow(kDialogTitle);
  if (!dialog) return;
  run->started = true;
  // The whole script runs inside this one timer message. The settings dialog's own loop goes on
  // only after it returns, and a dialog ended by the script's last click closes then.
  run->script(*run, dialog);
}

// Runs Browse and answers the save-file dialog with `name`, or cancels it.
void browse(Run& run, HWND dialog, const char* name) {
  // The request is set up before the click because BM_CLICK returns only when the nested dialog
  // has closed. Meanwhile that dialog's loop dispatches the timer, and onTimer gives the answer.
  run.savePending = true;
  run.saveName = name;
  run.saveSeen = false;
  SendMessageA(GetDlgItem(dialog, 1002), BM_CLICK, 0, 0);
  check(run.saveSeen, "%s: Browse opened the save-file dialog", run.name);
  // If no dialog appeared the request is still pending, and later ticks would keep looking for it.
  run.savePending = false;
}

// The message is sent, not posted, so the dialog's handler has finished when this returns and its
// effects can be checked at once.
void click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

void moveTrackbar(HWND dialog, int id, long position) {
  HWND trackbar = GetDlgItem(dialog, id);
  // Setting the position does not notify the parent, so the scroll message that dragging the thumb
  // would cause is sent separately. The control limits the position to its range, whereas the
  // message carries the requested value: for 5000 on a range up to 765 the two differ.
  SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
  SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(trackbar));
}

// Waits while still dispatching messages, so the dialog keeps painting and the timer, with its
// time limit, keeps running. A plain Sleep would freeze both.
void pump(DWORD milliseconds) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < milliseconds) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    // Gives up the processor between rounds; the wait can overrun its length by about this much.
    Sleep(20);
  }
}

bool fileExists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct SliderState {
  int trackbar;
  int valueBox;
  // A pointer to member, so one table row can address its field in whatever record a run uses:
  // instance->*field.
  int32_t ExtractorInstance::*field;
  int maximum;
};

// The array of positions in driveAndAccept is matched to these rows by index, so the two must
// change together.
const SliderState kSliders[] = {
    {1020, 1021, &ExtractorInstance::preprocessLevel, 765},
    {1003, 1004, &ExtractorInstance::noiseThreshold, 100},
    {1006, 1007, &ExtractorInstance::timeThreshold, 15},
    {1013, 1014, &ExtractorInstance::fontThreshold, 255},
    {1015, 1016, &ExtractorInstance::antialiasThreshold, 255},
};

// Requires three views of each setting to agree: the trackbar's position, the field in the record
// and the text in the value box. It holds only while the fields are within range; changeAndCancel
// checks its out-of-range start separately.
void checkSliders(Run& run, HWND dialog, const char* when) {
  for (const SliderState& slider : kSliders) {
    long position = trackbarPosition(dialog, slider.trackbar);
    int32_t field = run.instance->*slider.field;
    check(position == field, "%s, %s: trackbar %d at %ld, field %ld", run.name, when, slider.trackbar, position,
          static_cast<long>(field));
    // The value boxes show the field as an unsigned number, so the text expected for -1 would be
    // "4294967295".
    std::string shown = std::to_string(static_cast<unsigned long>(static_cast<uint32_t>(field)));
    check(itemText(dialog, slider.valueBox) == shown, "%s, %s: value box %d shows \"%s\", expected \"%s\"", run.name,
          when, slider.valueBox, itemText(dialog, slider.valueBox).c_str(), shown.c_str());
  }
}

// Counts the preview's redraws across one action.
struct RedrawCheck {
  Run& run;
  const char* what;
  // The count is taken on construction, so the object must be created right before the action, and
  // expect called right after it.
  int before;
  RedrawCheck(Run& r, const char* w) : run(r), what(w), before(r.preview->redraws) {}
  // With true, any number from one upward passes, for actions where one change may send several
  // notifications. expectExactly is for those with a fixed number.
  void expect(bool redraws) {
    int count = run.preview->redraws - before;
    check(redraws ? count >= 1 : count == 0, "%s: %s asked for %d redraws, expected %s", run.name, what, count,
          redraws ? "at least one" : "none");
  }
  void expectExactly(int redraws) {
    int count = run.preview->redraws - before;
    check(count == redraws, "%s: %s asked for %d redraws, expected %d", run.name, what, count, redraws);
  }
};

// First run: a new instance, driven through every kind of control, Browse
// once cancelled and once with a name, then OK.
void driveAndAccept(Run& run, HWND dialog) {
  ExtractorInstance& in = *run.instance;
  // Done first, while the dialog is still as the module opened it.
  checkControls(dialog);

  // The state of a new instance.
  check(!enabled(dialog, 1), "%s: OK starts disabled", run.name);
  for (int id : kVobSubControls) check(enabled(dialog, id), "%s: control %d starts enabled", run.name, id);
  const struct {
    int id;
    bool ticked;
  } checks[] = {{1009, true}, {1010, true}, {1011, true}, {1012, true}, {1019, false}};
  for (const auto& c : checks) check(ticked(dialog, c.id) == c.ticked, "%s: check box %d at start", run.name, c.id);
  // These are the values that the module's init callback put into the record, seen through the
  // dialog. newInstance does not set any of them itself.
  const struct {
    int id;
    const char* text;
  } texts[] = {{1001, ""},   {1021, "0"},   {1004, "10"},  {1007, "2"},   {1014, "127"},
               {1016, "63"}, {1023, "255"}, {1024, "255"}, {1025, "255"}};
  for (const auto& t : texts) {
    check(itemText(dialog, t.id) == t.text, "%s: box %d shows \"%s\", expected \"%s\"", run.name, t.id,
          itemText(dialog, t.id).c_str(), t.text);
  }
  for (const SliderState& slider : kSliders) {
    long minimum = static_cast<long>(SendDlgItemMessageA(dialog, slider.trackbar, TBM_GETRANGEMIN, 0, 0));
    long maximum = static_cast<long>(SendDlgItemMessageA(dialog, slider.trackbar, TBM_GETRANGEMAX, 0, 0));
    check(minimum == 0 && maximum == slider.maximum, "%s: trackbar %d runs %ld to %ld", run.name, slider.trackbar,
          minimum, maximum);
  }
  checkSliders(run, dialog, "at start");
  // The preview receives a window handle, so comparing it with control 1032 shows that the right
  // button was passed.
  check(run.preview->binds.size() == 1 && run.preview->binds[0] == GetDlgItem(dialog, 1032),
        "%s: the preview is bound once, to the Preview button", run.name);
  check(run.preview->toggles.empty(), "%s: no toggle at start", run.name);
  // Filling the three colour boxes makes each of them notify the dialog,
  // and every notification reads the box back with a redraw.
  check(run.preview->redraws >= 3, "%s: %d redraws while the dialog opened, expected one or more per colour box",
        run.name, run.preview->redraws);
  check(in.keyRed == 255 && in.keyGreen == 255 && in.keyBlue == 255, "%s: the colour read back is the key", run.name);

  // Trackbars: every notification reads all five.
  const long positions[] = {300, 25, 5, 200, 80};
  for (int i = 0; i < 5; ++i) {
    RedrawCheck redraw(run, "a trackbar notification");
    moveTrackbar(dialog, kSliders[i].trackbar, positions[i]);
    redraw.expectExactly(1);
    check(in.*kSliders[i].field == positions[i], "%s: trackbar %d moved to %ld, field %ld", run.name,
          kSliders[i].trackbar, positions[i], static_cast<long>(in.*kSliders[i].field));
  }
  // Repeated after the loop to show that later moves left the earlier fields alone, although each
  // notification reads all of them.
  checkSliders(run, dialog, "after the trackbars moved");
  {
    // Set beyond its range, the trackbar keeps the end and the field follows.
    moveTrackbar(dialog, 1020, 5000);
    check(in.preprocessLevel == 765, "%s: trackbar 1020 pushed past its end gives %ld", run.name,
          static_cast<long>(in.preprocessLevel));
    // Moved off both ends again, so that Default button 1022 below has a real change to make when
    // it returns the trackbar to 0.
    moveTrackbar(dialog, 1020, 300);
  }

  // The VobSub check box switches the nine controls without a redraw.
  {
    // One count spans both clicks. The second click ticks the box again, so the controls tested
    // after this block are enabled.
    RedrawCheck redraw(run, "the VobSub check box");
    click(dialog, 1010);
    check(in.vobSubOutput == 0 && !ticked(dialog, 1010), "%s: VobSub unticked", run.name);
    for (int id : kVobSubControls) check(!enabled(dialog, id), "%s: control %d disabled", run.name, id);
    click(dialog, 1010);
    check(in.vobSubOutput == 1, "%s: VobSub ticked again", run.name);
    for (int id : kVobSubControls) check(enabled(dialog, id), "%s: control %d enabled again", run.name, id);
    redraw.expect(false);
  }
  const struct {
    int id;
    int32_t ExtractorInstance::*field;
    int32_t after;
  } boxes[] = {{1011, &ExtractorInstance::addEmphasis, 0},
               {1012, &ExtractorInstance::autoCrop, 0},
               {1019, &ExtractorInstance::showPostProcessing, 1}};
  // One click flips each box from its state at the start: 1011 and 1012 were ticked and give 0,
  // while 1019 was not and gives 1.
  for (const auto& box : boxes) {
    RedrawCheck redraw(run, "a post-processing check box");
    click(dialog, box.id);
    redraw.expectExactly(1);
    check(in.*box.field == box.after, "%s: check box %d gives %ld", run.name, box.id,
          static_cast<long>(in.*box.field));
  }

  // Default buttons: all restore; only three redraw.
  const struct {
    int id;
    int trackbar;
    int32_t value;
    bool redraws;
  } defaults[] = {{1005, 1003, 10, false}, {1008, 1006, 2, false}, {1017, 1013, 127, true},
                  {1018, 1015, 63, true},  {1022, 1020, 0, true}};
  // The trackbars were moved away from these values earlier, so a button that does nothing fails
  // here. Button 1005, for example, has to bring trackbar 1003 from 25 back to 10.
  for (const auto& d : defaults) {
    RedrawCheck redraw(run, "a Default button");
    click(dialog, d.id);
    redraw.expectExactly(d.redraws ? 1 : 0);
    check(trackbarPosition(dialog, d.trackbar) == d.value, "%s: Default %d moves trackbar %d to %ld", run.name, d.id,
          d.trackbar, trackbarPosition(dialog, d.trackbar));
  }
  checkSliders(run, dialog, "after the Default buttons");

  // Colour boxes: each notification reads the box back and redraws.
  const struct {
    int id;
    const char* text;
    int32_t ExtractorInstance::*field;
    int32_t value;
  } colours[] = {{1023, "12", &ExtractorInstance::keyRed, 12},
                 {1024, "300", &ExtractorInstance::keyGreen, 300},
                 {1025, "1234567890", &ExtractorInstance::keyBlue, 123456789}};
  // The texts test what reaches the record: 300 is kept although it exceeds 255, and of the ten
  // digits in "1234567890" only the first nine are read, giving 123456789.
  for (const auto& c : colours) {
    RedrawCheck redraw(run, "a colour box");
    SetDlgItemTextA(dialog, c.id, c.text);
    // At least one rather than exactly one, because a single change of text can send an edit's
    // parent more than one notification.
    redraw.expect(true);
    check(in.*c.field == c.value, "%s: colour box %d with \"%s\" gives %ld", run.name, c.id, c.text,
          static_cast<long>(in.*c.field));
  }

  // 1009 reaches the record only through Preview and OK.
  {
    RedrawCheck redraw(run, "check box 1009");
    click(dialog, 1009);
    check(!ticked(dialog, 1009) && in.indexFromFrameZero == 1, "%s: check box 1009 alone changes nothing",
          run.name);
    redraw.expect(false);
  }
  {
    RedrawCheck redraw(run, "Preview");
    // The box was unticked just before, so the field going from 1 to 0 can only come from this
    // click.
    click(dialog, 1032);
    redraw.expect(false);
    check(in.indexFromFrameZero == 0, "%s: Preview read check box 1009", run.name);
    check(run.preview->toggles.size() == 1 && run.preview->toggles[0] == dialog,
          "%s: Preview toggled the preview once with the dialog's window", run.name);
  }

  // Browse: cancelled, nothing changes; with a name, the path and OK.
  {
    RedrawCheck redraw(run, "Browse");
    // The cancelled attempt comes first, while the path is still empty and OK disabled, so any
    // stray change would be visible.
    browse(run, dialog, nullptr);
    check(in.outputPath[0] == 0 && itemText(dialog, 1001).empty() && !enabled(dialog, 1),
          "%s: a cancelled Browse leaves path and OK alone", run.name);
    std::string chosen = run.workDir + "\\chosen-base";
    // The file exists before the dialog is asked to pick it. CREATE_ALWAYS also empties one left
    // by an earlier run.
    HANDLE file = CreateFileA(chosen.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    browse(run, dialog, chosen.c_str());
    check(chosen == in.outputPath, "%s: Browse chose \"%s\", expected \"%s\"", run.name, in.outputPath,
          chosen.c_str());
    check(itemText(dialog, 1001) == chosen, "%s: the path box shows the chosen path", run.name);
    check(enabled(dialog, 1), "%s: a chosen path enables OK", run.name);
    redraw.expect(false);
  }

  // Help: the shell opens the manual beside the host program. The test's
  // wine prefix opens .html files with this program, which records the name.
  {
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string manual = self;
    // Keeps the directory with its trailing backslash: from "C:\t\host.exe" the part "C:\t\"
    // remains. Without any backslash, rfind gives npos, adding 1 wraps to 0, and the path becomes
    // relative.
    manual = manual.substr(0, manual.rfind('\\') + 1) + "plugins\\Lumire Manual\\index.html";
    check(fileExists(manual), "%s: the manual is installed at %s", run.name, manual.c_str());
    std::string record = run.workDir + "\\opened.txt";
    // A record left by an earlier run would end the wait below at once and be read as this run's
    // result.
    DeleteFileA(record.c_str());
    // Must precede the click, because a started program inherits the environment as it is at that
    // moment. The "--opened" branch of main reads this variable.
    SetEnvironmentVariableA("LUMIRE_OPENED_RECORD", record.c_str());
    RedrawCheck redraw(run, "Help");
    click(dialog, 9);
    // The record is written by another process, so it appears some time after the click returns.
    // The wait lasts up to 30 seconds and pumps messages meanwhile.
    DWORD start = GetTickCount();
    while (!fileExists(record) && GetTickCount() - start < 30000) pump(100);
    redraw.expect(false);
    // Stays empty when no record could be opened, and the comparison then fails with an empty name
    // in its message.
    char opened[1024] = {};
    if (FILE* file = std::fopen(record.c_str(), "rb")) {
      std::size_t length = std::fread(opened, 1, sizeof opened - 1, file);
      opened[length] = 0;
      std::fclose(file);
    }
    check(lstrcmpiA(opened, manual.c_str()) == 0, "%s: Help opened \"%s\", expected \"%s\"", run.name, opened,
          manual.c_str());
  }

  check(GetWindowLongPtrA(dialog, DWLP_USER) == reinterpret_cast<LONG_PTR>(run.instance),
        "%s: the dialog keeps the record as its user data", run.name);
  {
    RedrawCheck redraw(run, "OK");
    // Ends the dialog, so it comes last. The result and the final record can only be checked in
    // main, after configProc has returned.
    click(dialog, 1);
    redraw.expect(false);
  }
}

// Second run: settings restored out of range and the frame-list form; live
// changes, then Cancel.
void changeAndCancel(Run& run, HWND dialog) {
  // main prepared this record with VobSub output off, noiseThreshold 500, timeThreshold -1 and a
  // path, so the checks below start from those values.
  ExtractorInstance& in = *run.instance;
  check(enabled(dialog, 1), "%s: OK starts enabled with a path", run.name);
  check(itemText(dialog, 1001) == in.outputPath, "%s: the path box shows the path", run.name);
  for (int id : kVobSubControls) check(!enabled(dialog, id), "%s: control %d starts disabled", run.name, id);
  check(itemText(dialog, 1004) == "500", "%s: value box 1004 shows \"%s\"", run.name, itemText(dialog, 1004).c_str());
  // The stored -1 is displayed as an unsigned 32-bit number.
  check(itemText(dialog, 1007) == "4294967295", "%s: value box 1007 shows \"%s\"", run.name,
        itemText(dialog, 1007).c_str());
  check(trackbarPosition(dialog, 1003) == 100 && in.noiseThreshold == 500,
        "%s: trackbar 1003 at its end while the record keeps 500", run.name);

  // Moves only trackbar 1020, yet the notification reads all five. The two restored values are
  // thereby replaced by the positions where their trackbars had stopped: 500 becomes 100, and -1
  // becomes 0.
  moveTrackbar(dialog, 1020, 100);
  check(in.preprocessLevel == 100 && in.noiseThreshold == 100 && in.timeThreshold == 0,
        "%s: a trackbar move replaced the restored values: %ld %ld", run.name, static_cast<long>(in.noiseThreshold),
        static_cast<long>(in.timeThreshold));
  check(itemText(dialog, 1004) == "100" && itemText(dialog, 1007) == "0", "%s: value boxes follow", run.name);

  click(dialog, 1010);
  check(in.vobSubOutput == 1, "%s: VobSub ticked", run.name);
  for (int id : kVobSubControls) check(enabled(dialog, id), "%s: control %d enabled", run.name, id);
  // Comes after VobSub has been ticked, since check box 1011 is disabled until then. This change
  // and the colour reach the record at once, while the click on 1009 does not; main checks all
  // three after Cancel.
  click(dialog, 1011);
  SetDlgItemTextA(dialog, 1023, "7");
  click(dialog, 1009);

  // A copy, because Browse may write to the record's own buffer and the comparison needs the old
  // text.
  std::string earlier = in.outputPath;
  browse(run, dialog, nullptr);
  check(earlier == in.outputPath, "%s: a cancelled Browse keeps \"%s\"", run.name, earlier.c_str());
  check(itemText(dialog, 1001) == earlier, "%s: the path box keeps the path", run.name);

  RedrawCheck redraw(run, "Cancel");
  click(dialog, 2);
  redraw.expect(false);
}

// Third run: the dialog as a user first meets it, for the screenshot; closed
// by its close box.
void showForScreenshot(Run& run, HWND dialog) {
  // Lets the dialog paint before its rectangle is announced through the "ready" file.
  pump(300);
  RECT rect;
  GetWindowRect(dialog, &rect);
  std::string ready = run.workDir + "\\ready";
  if (FILE* marker = std::fopen(ready.c_str(), "wb")) {
    // Left, top, width and height in screen pixels.
    std::fprintf(marker, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    std::fclose(marker);
  }
  std::string done = run.workDir + "\\shot-done";
  // Waits for up to a minute, which stays within the three minutes that onTimer allows for the
  // whole run.
  DWORD start = GetTickCount();
  while (!fileExists(done) && GetTickCount() - start < 60000) pump(100);
  check(fileExists(done), "%s: the screenshot was taken", run.name);
  // Takes the path of the title bar's close box rather than clicking Cancel, so the dialog's
  // handling of that route is tested too.
  SendMessageA(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Opens the dialog through the module's config callback, which blocks until the dialog closes; all
// driving happens in between, from the timer. Returns the callback's result for main to judge.
int openDialog(Run& run, FilterDefinition& definition, const FilterFunctions& functions) {
  FilterActivation activation{};
  activation.definition = &definition;
  activation.instanceData = run.instance;
  activation.preview = run.preview;
  // Both globals must be set before the timer starts, as the callback depends on them.
  currentRun = &run;
  runStart = GetTickCount();
  // Without a window the system picks the timer's id, so the returned value is the one to pass to
  // KillTimer.
  UINT_PTR timer = SetTimer(nullptr, 0, 100, onTimer);
  int result = definition.configProc(&activation, &functions, nullptr);
  KillTimer(nullptr, timer);
  // A timer message already in the queue can outlive KillTimer. With the run cleared, a late tick
  // returns at once and does not touch a finished run.
  currentRun = nullptr;
  check(run.started, "%s: the dialog showed", run.name);
  check(run.instance->preview == run.preview, "%s: the record keeps the preview", run.name);
  check(run.preview->binds.size() == 1, "%s: %u binds, expected 1", run.name,
        static_cast<unsigned>(run.preview->binds.size()));
  check(run.preview->otherCalls == 0, "%s: %d calls of other preview operations", run.name, run.preview->otherCalls);
  return result;
}

// ---- the host's side of registration ----------------------------------------

FilterModule hostModule;
// The host's own copy of the filter's definition, made during registration. The tests take the
// callbacks and the instance size from here.
FilterDefinition hostCopy;
int addFilterCalls = 0;

// Called back by the module from within its init function. The returned pointer refers to the
// host's copy, not to the structure the module passed in.
FilterDefinition* LUMIRE_CDECL hostAddFilter(FilterModule* module, FilterDefinition* definition, int size) {
  ++addFilterCalls;
  check(size == 72, "add-filter size %d", size);
  std::memcpy(&hostCopy, definition, sizeof hostCopy);
  // Ties the definition to the module record, whose instance handle is where the dialog template
  // is looked up.
  hostCopy.module = module;
  return &hostCopy;
}

void LUMIRE_CDECL hostRemoveFilter(FilterDefinition*) {}

// Allocates as many bytes as the module asked for, which may exceed sizeof(ExtractorInstance), and
// zeroes them before the optional init callback sets its defaults. The caller releases the record
// with std::free.
ExtractorInstance* newInstance(const FilterFunctions& functions, RecordingPreview* preview) {
  auto* instance = static_cast<ExtractorInstance*>(std::calloc(1, static_cast<std::size_t>(hostCopy.instanceDataSize)));
  FilterActivation activation{};
  activation.definition = &hostCopy;
  activation.instanceData = instance;
  activation.preview = preview;
  if (hostCopy.initProc) hostCopy.initProc(&activation, &functions);
  return instance;
}

// Clears the whole buffer first so that nothing of a longer earlier path remains. The path must
// fit into outputPath together with its terminator, as the copy does not check the length.
void setPath(ExtractorInstance* instance, const char* path) {
  std::memset(instance->outputPath, 0, sizeof instance->outputPath);
  std::strcpy(instance->outputPath, path);
}

}  // namespace

int main(int argc, char** argv) {
  // This must be tested first, because a normal call also has three arguments. Here the program
  // acts as the viewer that the shell starts for the manual, and only records the file name it was
  // given.
  if (argc == 3 && std::strcmp(argv[1], "--opened") == 0) {
    const char* record = std::getenv("LUMIRE_OPENED_RECORD");
    FILE* file = record ? std::fopen(record, "wb") : nullptr;
    if (!file) return 1;
    // Written without a line end, because driveAndAccept compares the entire content with the
    // expected path.
    std::fputs(argv[2], file);
    std::fclose(file);
    return 0;
  }
  if (argc < 3) {
    std::printf("usage: dialog_host VDF WORKDIR\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  // Registers the trackbar class. A dialog containing msctls_trackbar32 controls cannot be created
  // while that class is unknown.
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
  check(InitCommonControlsEx(&controls) != FALSE, "common controls registered");

  HMODULE vdf = LoadLibraryA(argv[1]);
  if (!vdf) {
    std::printf("FAIL: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 1;
  }
  auto init2 = reinterpret_cast<FilterModuleInitProc>(reinterpret_cast<void*>(GetProcAddress(vdf, "VirtualdubFilterModuleInit2")));
  auto deinit = reinterpret_cast<FilterModuleDeinitProc>(reinterpret_cast<void*>(GetProcAddress(vdf, "VirtualdubFilterModuleDeinit")));
  if (!init2 || !deinit) {
    std::printf("FAIL: the module lacks its entry points\n");
    return 1;
  }
  // These two need only the loaded module, so they run before registration and still report when
  // that fails.
  checkTemplateResource(vdf);
  checkIconResource(vdf);

  FilterFunctions functions{};
  functions.addFilter = hostAddFilter;
  functions.removeFilter = hostRemoveFilter;
  // Must be set before init2, since this record is what hostAddFilter attaches to the definition.
  hostModule.instanceHandle = vdf;
  int32_t version = 0, oldest = 0;
  int registered = init2(&hostModule, &functions, &version, &oldest);
  check(registered == 0 && addFilterCalls == 1, "registration: result %d, %d add-filter calls", registered,
        addFilterCalls);
  // Stops here because the runs would call a null callback or reach past the end of the allocated
  // record. A larger instance is accepted.
  if (addFilterCalls != 1 || !hostCopy.configProc || hostCopy.instanceDataSize < static_cast<int32_t>(sizeof(ExtractorInstance))) {
    std::printf("FAIL: no config callback or too small an instance\n");
    return 1;
  }
  std::string workDir = argv[2];

  {
    RecordingPreview preview;
    Run run{"new instance, OK", newInstance(functions, &preview), &preview, driveAndAccept, workDir};
    int result = openDialog(run, hostCopy, functions);
    ExtractorInstance& in = *run.instance;
    check(result == 0, "%s: result %d, expected 0", run.name, result);
    // The net effect of driveAndAccept: noiseThreshold went from 10 to 25 and back by its Default
    // button, vobSubOutput was switched off and on again, and keyGreen keeps the 300 typed last.
    const struct {
      const char* name;
      int32_t value;
      int32_t expected;
    } fields[] = {
        {"preprocessLevel", in.preprocessLevel, 0},  {"noiseThreshold", in.noiseThreshold, 10},
        {"timeThreshold", in.timeThreshold, 2},      {"fontThreshold", in.fontThreshold, 127},
        {"antialiasThreshold", in.antialiasThreshold, 63}, {"keyRed", in.keyRed, 12},
        {"keyGreen", in.keyGreen, 300},              {"keyBlue", in.keyBlue, 123456789},
        {"indexFromFrameZero", in.indexFromFrameZero, 0}, {"vobSubOutput", in.vobSubOutput, 1},
        {"addEmphasis", in.addEmphasis, 0},          {"autoCrop", in.autoCrop, 0},
        {"showPostProcessing", in.showPostProcessing, 1},
    };
    for (const auto& f : fields) {
      check(f.value == f.expected, "%s: %s = %ld, expected %ld", run.name, f.name, static_cast<long>(f.value),
            static_cast<long>(f.expected));
    }
    std::string chosen = workDir + "\\chosen-base";
    check(chosen == in.outputPath, "%s: outputPath \"%s\"", run.name, in.outputPath);
    check(preview.toggles.size() == 1, "%s: %u toggles", run.name, static_cast<unsigned>(preview.toggles.size()));
    std::printf("%s: result %d, %d redraws\n", run.name, result, preview.redraws);
    std::free(run.instance);
  }
  {
    RecordingPreview preview;
    Run run{"restored settings, Cancel", newInstance(functions, &preview), &preview, changeAndCancel, workDir};
    ExtractorInstance& in = *run.instance;
    // Set after newInstance, because the init callback would otherwise overwrite them with its
    // defaults.
    in.vobSubOutput = 0;
    in.noiseThreshold = 500;
    in.timeThreshold = -1;
    setPath(&in, "C:\\earlier\\path");
    int result = openDialog(run, hostCopy, functions);
    check(result == 1, "%s: result %d, expected 1", run.name, result);
    // Cancel ends the dialog with result 1 but does not undo what was written to the record while
    // it was open.
    check(in.preprocessLevel == 100 && in.noiseThreshold == 100 && in.timeThreshold == 0,
          "%s: the live trackbar values stay", run.name);
    check(in.vobSubOutput == 1 && in.addEmphasis == 0 && in.keyRed == 7, "%s: the live check box and colour stay",
          run.name);
    // The script unticked 1009, but only Preview and OK read it, and neither was clicked in this
    // run.
    check(in.indexFromFrameZero == 1, "%s: check box 1009 was not read back", run.name);
    check(std::strcmp(in.outputPath, "C:\\earlier\\path") == 0, "%s: outputPath \"%s\"", run.name, in.outputPath);
    check(preview.toggles.empty(), "%s: no toggle", run.name);
    std::printf("%s: result %d, %d redraws\n", run.name, result, preview.redraws);
    std::free(run.instance);
  }
  {
    RecordingPreview preview;
    Run run{"screenshot, close box", newInstance(functions, &preview), &preview, showForScreenshot, workDir};
    // With a path set, the dialog opens with OK enabled and the path box filled.
    setPath(run.instance, "C:\\Videos\\holiday");
    int result = openDialog(run, hostCopy, functions);
    check(result == 1, "%s: the close box gives %d, expected 1", run.name, result);
    std::free(run.instance);
  }

  {
    // A module record whose instance holds no dialog 101: the dialog cannot
    // be created and the system's failure value comes back unchanged.
    RecordingPreview preview;
    ExtractorInstance* instance = newInstance(functions, &preview);
    // Works on copies of the module record and the definition, so the shared ones stay intact for
    // deinit below.
    FilterModule otherModule = hostModule;
    otherModule.instanceHandle = GetModuleHandleA(nullptr);
    FilterDefinition definition = hostCopy;
    definition.module = &otherModule;
    FilterActivation activation{};
    activation.definition = &definition;
    activation.instanceData = instance;
    activation.preview = &preview;
    // Called directly instead of through openDialog, which would demand that a dialog showed and
    // that a button was bound.
    int result = definition.configProc(&activation, &functions, nullptr);
    check(result == -1, "no template: result %d, expected -1", result);
    check(instance->preview == &preview, "no template: the preview is stored all the same");
    check(preview.binds.empty() && preview.redraws == 0, "no template: the preview is not used");
    std::free(instance);
  }

  // Comes after the last use of the module's callbacks.
  deinit(&hostModule, &functions);
  std::printf("%s: %d failed checks\n", failures ? "FAILED" : "PASSED", failures);
  return failures ? 1 : 0;
}
