// The fixed session that the Win32 test host runs through the real
// LumireExtractor.vdf under wine and the native program runs through the
// Linux build: the same frames, computed here, the same calls in the same
// order, and a report of everything the callbacks hand back. The outputs of
// the two must be byte for byte identical.
//
// Standard C++ and the host declarations only: this header is compiled by
// mingw for Windows and by the native compiler.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/host_api.h"
#include "image/pixels.h"

namespace fixed_session {

constexpr int32_t kWidth = 72;
constexpr int32_t kHeight = 40;
// Host frames wider than the picture, each with a pitch of its own.
constexpr int32_t kSourcePitchWords = 75;
constexpr int32_t kOutputPitchWords = 74;
constexpr int32_t kFrameCount = 48;
constexpr int32_t kSourceFrameOffset = 250;  // the source numbering differs from the output numbering
constexpr int32_t kMicrosecondsPerFrame = 40000;
constexpr int kHostScriptBuffer = 4096;
constexpr int kHostCaptionRoom = 35;  // what is left of the host's 128 bytes after its own text

inline int32_t outputMs(int32_t n) { return n * 40; }
inline int32_t sourceMs(int32_t n) { return static_cast<int32_t>((int64_t{n} + kSourceFrameOffset) * 1001 / 24); }

// A burnt-in subtitle: lettering in white with grey antialiased stroke edges
// inside a box, shown from frame `first` to frame `last`.
struct Subtitle {
  int32_t first, last;
  int32_t left, right, firstRow, lastRow;
};

// Subtitles long enough to be written, one too short (two frames), gaps
// between them and a blank last frame so that the last one ends too.
constexpr Subtitle kSubtitles[] = {
    {4, 13, 6, 53, 4, 13},
    {18, 19, 30, 47, 6, 12},
    {24, 37, 10, 65, 20, 31},
    {40, 46, 40, 69, 3, 10},
};

// The word of one source pixel; row 0 is the bottom line. The background is
// a dark moving pattern far from white; every word carries a top byte that
// the filter must pass along untouched.
inline Pixel32 sourceWord(int32_t n, int32_t row, int32_t column) {
  const uint32_t top = static_cast<uint32_t>(column * 7 + row * 13 + n * 29) & 0xFFu;
  for (const Subtitle& s : kSubtitles) {
    if (n < s.first || n > s.last) continue;
    if (column < s.left || column > s.right || row < s.firstRow || row > s.lastRow) continue;
    const int32_t k = (column - s.left) % 6;
    const bool hole = (((column - s.left) / 6) * 3 + row) % 7 == 0;
    if (hole || k > 3) break;
    const uint32_t level = (k == 1 || k == 2) ? 255u : 200u;
    return (top << 24) | (level << 16) | (level << 8) | level;
  }
  const uint32_t red = static_cast<uint32_t>(column * 2 + n * 3) & 63u;
  const uint32_t green = static_cast<uint32_t>(row * 3 + n) & 63u;
  const uint32_t blue = static_cast<uint32_t>((column + row + n * 7) * 5) & 63u;
  return (top << 24) | (red << 16) | (green << 8) | blue;
}

// One instance of the filter as a host holds it: its callbacks and frames.
class FilterSession {
 public:
  virtual int init() = 0;
  virtual void config(ScriptValue* arguments, int count) = 0;
  virtual bool scriptString(char* buffer, int length) = 0;
  virtual void caption(char* buffer) = 0;
  virtual int start() = 0;
  virtual int run(int32_t outputFrame, int32_t sourceFrame, int32_t outputFrameMs, int32_t sourceFrameMs) = 0;
  virtual int end() = 0;
  virtual void setSourceWord(int32_t row, int32_t column, Pixel32 word) = 0;
  virtual Pixel32 outputWord(int32_t row, int32_t column) = 0;

 protected:
  ~FilterSession() = default;
};

// The report file, and the count of checks that failed on this side.
class Report {
 public:
  explicit Report(const char* name) : file_(std::fopen(name, "wb")) {
    if (file_ == nullptr) fail("cannot create the report file");
  }
  ~Report() {
    if (file_ != nullptr) std::fclose(file_);
  }
  void text(const char* t) {
    if (file_ != nullptr) std::fwrite(t, 1, std::strlen(t), file_);
  }
  void line(const char* label, const char* value) {
    text(label);
    text(value);
    text("\r\n");
  }
  void fail(const char* what) {
    ++failures_;
    std::fprintf(stderr, "FAIL: %s\n", what);
  }
  void expect(bool ok, const char* what) {
    if (!ok) fail(what);
  }
  int failures() const { return failures_; }

 private:
  std::FILE* file_;
  int failures_ = 0;
};

struct SavedSettings {
  int32_t values[9];
  const char* path;
  const char* expectedLine;  // checked on each side when not null
};

// Calls Config as the host's interpreter does: nine integers, then the text
// reached through the value's pointer once; the host frees the text right
// after the call, which is imitated by overwriting it.
inline void callConfig(FilterSession& session, const SavedSettings& s) {
  ScriptValue arguments[10];
  std::memset(arguments, 0, sizeof arguments);
  for (int i = 0; i < 9; ++i) {
    arguments[i].type = kScriptValueInt;
    arguments[i].value.integer = s.values[i];
  }
  static char text[4096];
  std::strncpy(text, s.path, sizeof text - 1);
  char* pointer = text;
  arguments[9].type = kScriptValueText;
  arguments[9].value.text = &pointer;
  session.config(arguments, 10);
  std::memset(text, '#', sizeof text - 1);
}

// The script line in the host's 4096-byte buffer, then cut to a few lengths;
// nothing may be written at or beyond the length and the text must end inside it.
inline void reportScriptLine(FilterSession& session, Report& report, const char* expected) {
  static char buffer[kHostScriptBuffer + 8];
  char label[32];
  const int lengths[] = {kHostScriptBuffer, 0, 1, 2, 40};
  for (int length : lengths) {
    std::memset(buffer, 0x7F, sizeof buffer);
    report.expect(session.scriptString(buffer, length), "the script-string callback returns true");
    for (int i = length; i < length + 8; ++i)
      report.expect(buffer[i] == 0x7F, "the script line stays within the host's length");
    if (length == 0) {
      report.line("script line, length 0: ", buffer[0] == 0x7F ? "nothing written" : "written");
      continue;
    }
    if (std::memchr(buffer, 0, static_cast<std::size_t>(length)) == nullptr) {
      report.fail("the script line ends with a zero byte inside the buffer");
      buffer[length - 1] = 0;
    }
    std::snprintf(label, sizeof label, "script line, length %d: ", length);
    report.line(label, buffer);
    if (length == kHostScriptBuffer && expected != nullptr)
      report.expect(std::strcmp(buffer, expected) == 0, "the script line matches its golden text");
  }
}

inline void reportCaption(FilterSession& session, Report& report, const char* expected) {
  char buffer[kHostCaptionRoom + 8];
  std::memset(buffer, 0x7F, sizeof buffer);
  session.caption(buffer);
  for (int i = kHostCaptionRoom; i < kHostCaptionRoom + 8; ++i)
    report.expect(buffer[i] == 0x7F, "nothing written past the caption's room");
  if (std::memchr(buffer, 0, kHostCaptionRoom) == nullptr) {
    report.fail("the caption fits in 34 characters and its zero byte");
    buffer[kHostCaptionRoom - 1] = 0;
  }
  report.line("caption: ", buffer);
  if (expected != nullptr) report.expect(std::strcmp(buffer, expected) == 0, "the caption matches its golden text");
}

// Script lines and captions over a table of settings on one instance.
inline void runScriptTable(FilterSession& session, Report& report) {
  static char longPath[1024];
  std::memset(longPath, '\\', 1023);
  const SavedSettings table[] = {
      {{0, 10, 2, 1, 1, 127, 63, 1, 1}, "D:\\subs\\film", "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"D:\\\\subs\\\\film\")"},
      {{765, 100, 15, 0, 0, 255, 255, 0, 0}, "C:\\My Films\\caf\xe9\\\xc3\xa9t\xe9 1", nullptr},
      {{-1, 1000, -5, 7, -2, 2147483647, -2147483647 - 1, 0, 2}, "a\"b\nc\rd\\", nullptr},
      {{1, -2147483647 - 1, -2147483647 - 1, 1, 1, 1, 1, 1, 1}, longPath, nullptr},
  };
  report.text("== script table\r\n");
  if (session.init() != 0) report.fail("init returns 0");
  for (const SavedSettings& s : table) {
    callConfig(session, s);
    reportScriptLine(session, report, s.expectedLine);
    reportCaption(session, report, nullptr);
  }
}

inline uint32_t hashOutput(FilterSession& session) {
  uint32_t h = 2166136261u;
  for (int32_t r = 0; r < kHeight; ++r)
    for (int32_t c = 0; c < kWidth; ++c) {
      const Pixel32 w = session.outputWord(r, c);
      for (int b = 0; b < 4; ++b) h = (h ^ ((w >> (8 * b)) & 0xFFu)) * 16777619u;
    }
  return h;
}

struct RunCase {
  const char* title;
  SavedSettings settings;
};

// The two output forms: VobSub in the output numbering, the frame list in
// the source numbering. Paths are relative, so the bitmap names in the frame
// list read the same on both sides.
constexpr RunCase kRunCases[] = {
    {"vobsub", {{600, 10, 2, 1, 1, 127, 63, 1, 1}, "vobsub", "Config(600, 10, 2, 1, 1, 127, 63, 1, 1, \"vobsub\")"}},
    {"framelist",
     {{600, 10, 2, 0, 0, 127, 63, 1, 1}, "framelist", "Config(600, 10, 2, 0, 0, 127, 63, 1, 1, \"framelist\")"}},
};

// A new instance, Config, the script line and caption, then start, every
// frame of the sequence and end; each output frame goes into the report as a
// hash of its picture.
inline void runCase(FilterSession& session, const RunCase& runCase, Report& report) {
  report.text("== run ");
  report.text(runCase.title);
  report.text("\r\n");
  report.expect(session.init() == 0, "init returns 0");
  reportScriptLine(session, report, "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")");
  reportCaption(session, report, " - Ns=010 / Tm=002");
  callConfig(session, runCase.settings);
  reportScriptLine(session, report, runCase.settings.expectedLine);
  reportCaption(session, report, nullptr);

  report.expect(session.start() == 0, "start returns 0");
  char label[64], value[16];
  for (int32_t n = 0; n < kFrameCount; ++n) {
    for (int32_t r = 0; r < kHeight; ++r)
      for (int32_t c = 0; c < kWidth; ++c) session.setSourceWord(r, c, sourceWord(n, r, c));
    report.expect(session.run(n, n + kSourceFrameOffset, outputMs(n), sourceMs(n)) == 0, "run returns 0");
    std::snprintf(label, sizeof label, "output frame %d: ", static_cast<int>(n));
    std::snprintf(value, sizeof value, "%08x", static_cast<unsigned>(hashOutput(session)));
    report.line(label, value);
  }
  report.expect(session.end() == 0, "end returns 0");
}

}  // namespace fixed_session
