/*
 * Converts the filter's settings to and from a Config script line, and writes the short caption of
 * two thresholds. Writing goes through kSavedIntegers in table order and then the escaped path;
 * Config assigns its arguments in that same order, so a written line restores the same fields. The
 * reader below parses a line into script values and passes them to Config itself, so a line read
 * here and a call made by the host set the settings through the same code.
 */
#include "settings/script.h"

#include <cstdio>
#include <cstring>

namespace {

// The integers of the line, at most 11 characters each and their comma and
// blank, and the fixed text around them and the path.
constexpr std::size_t kScriptLineSize = kEscapedPathSize + kConfigIntegers * 13 + 16;

// The path comes after the integers, so its argument index is kConfigIntegers.
constexpr int kConfigArguments = kConfigIntegers + 1;

// Appends printf-formatted text at `length` within `line`; false when the C
// library reports an error.
template <typename... Values>
bool append(char (&line)[kScriptLineSize], std::size_t& length, const char* format, Values... values) {
  // snprintf returns the length of the untruncated text, so `length` stays inside `line` only
  // while kScriptLineSize covers the longest line. The fixed text takes 10 of its 16 spare bytes:
  // "Config(", two quotes and the closing bracket.
  const int n = std::snprintf(line + length, sizeof line - length, format, values...);
  if (n < 0) return false;
  length += static_cast<std::size_t>(n);
  return true;
}

}  // namespace

// Reads at most 1023 characters and returns the escaped length without the zero byte. A character
// grows to two at most, so the worst case is 2046 characters and the zero byte; the six characters
// C:\a"b become the eight C:\\a\"b.
std::size_t escapeScriptText(const char* text, char (&escaped)[kEscapedPathSize]) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < kOutputPathSize - 1 && text[i] != '\0'; ++i) {
    const char c = text[i];
    char second = 0;
    switch (c) {
      case '\\': second = '\\'; break;
      case '"': second = '"'; break;
      case '\n': second = 'n'; break;
      case '\r': second = 'r'; break;
      default: break;
    }
    if (second != 0) {
      escaped[out++] = '\\';
      escaped[out++] = second;
    } else {
      escaped[out++] = c;
    }
  }
  escaped[out] = '\0';
  return out;
}

int formatScriptLine(const FilterSettings& instance, char* buffer, int length) {
  char escaped[kEscapedPathSize];
  escapeScriptText(instance.outputPath, escaped);

  // The whole line is made first in storage that always holds it, so the cut
  // to the host's length does not depend on how the C library truncates.
  //   Config(%d, %d, ..., %d, "escaped outputPath")
  char line[kScriptLineSize];
  std::size_t lineLength = 0;
  bool made = append(line, lineLength, "Config(");
  for (int32_t FilterSettings::*field : kSavedIntegers)
    made = made && append(line, lineLength, "%d, ", static_cast<int>(instance.*field));
  made = made && append(line, lineLength, "\"%s\")", escaped);
  // After a formatting error nothing partial goes out: the buffer gets an empty text and the
  // result is 0.
  if (!made) lineLength = 0;

  if (buffer != nullptr && length > 0) {
    // One byte is kept for the terminator: with length 8, room is 7 and the buffer receives
    // "Config(" and a zero byte. The return value is still the full length, so a caller can tell
    // that the line was cut.
    const std::size_t room = static_cast<std::size_t>(length) - 1;
    const std::size_t kept = lineLength < room ? lineLength : room;
    std::memcpy(buffer, line, kept);
    buffer[kept] = '\0';
  }
  return static_cast<int>(lineLength);
}

bool LUMIRE_CDECL extractorScriptString(FilterActivation* activation, const FilterFunctions*, char* buffer,
                                        int length) {
  formatScriptLine(*instanceOf(activation), buffer, length);
  return true;
}

void LUMIRE_CDECL Config(ScriptInterpreter*, void* activation, ScriptValue* arguments, int) {
  ExtractorInstance& instance = *instanceOf(static_cast<FilterActivation*>(activation));
  // The position in kSavedIntegers is the argument's position in the script, so reordering that
  // table would make existing script lines set the wrong fields.
  for (int i = 0; i < kConfigIntegers; ++i) instance.*kSavedIntegers[i] = arguments[i].value.integer;

  // The host frees its text right after the call, so the path is copied.
  char** const textRef = arguments[kConfigIntegers].value.text;
  // A null reference or a null text counts as an empty path. Longer text is cut to 1023
  // characters, which leaves room for the zero byte.
  const char* const text = textRef != nullptr && *textRef != nullptr ? *textRef : "";
  std::size_t n = 0;
  while (n < kOutputPathSize - 1 && text[n] != '\0') ++n;
  std::memcpy(instance.outputPath, text, n);
  instance.outputPath[n] = '\0';
}

void LUMIRE_CDECL extractorCaption(const FilterActivation* activation, const FilterFunctions*, char* buffer) {
  const ExtractorInstance& instance = *instanceOf(activation);
  char caption[64];
  // Thresholds 5 and 12 give " - Ns=005 / Tm=012". Even two 11-character integers make only 34
  // characters, so the local array holds any caption, and only kCaptionSize can shorten it.
  int n = std::snprintf(caption, sizeof caption, " - Ns=%03d / Tm=%03d", static_cast<int>(instance.noiseThreshold),
                        static_cast<int>(instance.timeThreshold));
  if (n < 0) n = 0;
  if (static_cast<std::size_t>(n) > kCaptionSize - 1) n = static_cast<int>(kCaptionSize - 1);
  std::memcpy(buffer, caption, static_cast<std::size_t>(n));
  buffer[n] = '\0';
}

// ---------------------------------------------------------------------------
// Reading a script line back, as the host's interpreter does.

namespace {

// A cursor over zero-terminated text. The reading methods skip blanks first and return false on a
// mismatch; the text must outlive the reader, which keeps only a pointer into it.
class LineReader {
 public:
  explicit LineReader(const char* text) : p_(text) {}

  void skipBlanks() {
    while (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n') ++p_;
  }
  bool take(char c) {
    skipBlanks();
    if (*p_ != c) return false;
    ++p_;
    return true;
  }
  bool atEnd() {
    skipBlanks();
    return *p_ == '\0';
  }

  // The host's instance name before ".Config", e.g. VirtualDub.video.filters.instance[0].
  bool skipPrefixAndName() {
    skipBlanks();
    const char* name = nullptr;
    for (const char* q = p_; *q != '\0'; ++q) {
      // Config counts only at the start or right after a dot, so "instance[0].Config" matches and
      // "MyConfig" does not. A longer name such as "Configure" passes here but fails at the
      // caller's check for the opening bracket.
      if (std::strncmp(q, "Config", 6) == 0 && (q == p_ || q[-1] == '.')) {
        name = q;
        break;
      }
      const char c = *q;
      const bool prefixChar = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '.' || c == '[' || c == ']';
      if (!prefixChar) return false;
    }
    if (name == nullptr) return false;
    p_ = name + 6;
    return true;
  }

  // The sign and digits up to the next other character, read strictly.
  bool integer(int32_t& value) {
    // Only the extent of the number is found here; parseInt32 decides whether it is valid, and the
    // cursor moves on only if it is.
    skipBlanks();
    const char* end = p_;
    if (*end == '-' || *end == '+') ++end;
    while (*end >= '0' && *end <= '9') ++end;
    if (!parseInt32(p_, end, value)) return false;
    p_ = end;
    return true;
  }

  // A double-quoted string with C escapes, into `out` (kOutputPathSize
  // bytes). Bytes beyond what Config keeps are read and dropped; an escaped
  // zero byte ends the text the host would hand over.
  bool string(char (&out)[kOutputPathSize], const char*& problem) {
    skipBlanks();
    if (*p_ != '"') {
      problem = "the tenth argument of Config must be a double-quoted text";
      return false;
    }
    ++p_;
    std::size_t n = 0;
    bool ended = false;
    // Once the text has ended or is full, bytes are dropped but scanning goes on, so a bad escape
    // or a missing closing quote further along is still reported. At most 1023 bytes are stored,
    // leaving room for the terminator.
    auto put = [&](unsigned char byte) {
      if (byte == 0) ended = true;
      if (ended || n >= kOutputPathSize - 1) return;
      out[n++] = static_cast<char>(byte);
    };
    for (;;) {
      const char c = *p_++;
      if (c == '\0') {
        problem = "the text of Config has no closing double quote";
        return false;
      }
      if (c == '"') break;
      if (c != '\\') {
        put(static_cast<unsigned char>(c));
        continue;
      }
      const char e = *p_++;
      switch (e) {
        case '\\': put('\\'); break;
        case '"': put('"'); break;
        case '\'': put('\''); break;
        case '?': put('?'); break;
        case 'a': put('\a'); break;
        case 'b': put('\b'); break;
        case 'f': put('\f'); break;
        case 'n': put('\n'); break;
        case 'r': put('\r'); break;
        case 't': put('\t'); break;
        case 'v': put('\v'); break;
        case 'x': {
          // Takes one or two hex digits: \x414 yields the byte 0x41 and then the character 4.
          int digits = 0;
          unsigned value = 0;
          while (digits < 2 && hexDigit(*p_) >= 0) {
            value = value * 16 + static_cast<unsigned>(hexDigit(*p_++));
            ++digits;
          }
          if (digits == 0) {
            problem = "\\x in the text of Config is not followed by a hex digit";
            return false;
          }
          put(static_cast<unsigned char>(value));
          break;
        }
        default:
          if (e >= '0' && e <= '7') {
            // Takes up to three octal digits, the first already read: \101 is 65. Three digits can
            // exceed a byte, so the value is masked: \777 is 511 and becomes 255.
            unsigned value = static_cast<unsigned>(e - '0');
            for (int digits = 1; digits < 3 && *p_ >= '0' && *p_ <= '7'; ++digits)
              value = value * 8 + static_cast<unsigned>(*p_++ - '0');
            put(static_cast<unsigned char>(value & 0xFFu));
            break;
          }
          // A backslash as the last character has moved the cursor past the terminator, so reading
          // must stop here.
          problem = e == '\0' ? "the text of Config has no closing double quote"
                              : "unknown escape in the text of Config";
          return false;
      }
    }
    out[n] = '\0';
    return true;
  }

 private:
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  const char* p_;
};

bool fail(const char** problem, const char* text) {
  if (problem != nullptr) *problem = text;
  return false;
}

}  // namespace

// Everything is parsed into locals first, and the settings change only in the final call of
// Config, so a rejected line leaves them as they were. `problem` may be null; on success it is not
// written.
bool parseConfigLine(const char* text, FilterSettings& instance, const char** problem) {
  if (text == nullptr) return fail(problem, "no Config line given");
  LineReader reader(text);
  if (!reader.skipPrefixAndName() || !reader.take('('))
    return fail(problem, "the line is not a call of Config(...)");

  ScriptValue arguments[kConfigArguments] = {};
  for (int i = 0; i < kConfigIntegers; ++i) {
    arguments[i].type = kScriptValueInt;
    if (!reader.integer(arguments[i].value.integer))
      return fail(problem, "Config takes nine signed 32-bit integers and a text");
    if (!reader.take(',')) return fail(problem, "Config takes nine integers and a text, separated by commas");
  }

  char path[kOutputPathSize];
  const char* stringProblem = nullptr;
  if (!reader.string(path, stringProblem)) return fail(problem, stringProblem);
  if (!reader.take(')')) return fail(problem, "Config takes exactly ten arguments; ')' expected after the text");
  // The semicolon is optional, so the result is ignored.
  reader.take(';');
  if (!reader.atEnd()) return fail(problem, "unexpected text after Config(...)");

  // The host hands a text as a reference to the text's pointer.
  char* pathPointer = path;
  arguments[kConfigIntegers].type = kScriptValueText;
  arguments[kConfigIntegers].value.text = &pathPointer;

  FilterActivation activation{};
  activation.instanceData = &instance;
  Config(nullptr, &activation, arguments, kConfigArguments);
  return true;
}
