// Fuzzes the command line of lumire-extract: the whole option parser on
// random argument vectors (the input's bytes split at zero bytes), and its
// readers on their own: the --config script line, integers, key colours and
// frame positions. A refused command line is a usage error with a message; an
// accepted one holds settings that print and read back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "args/shell_words.h"
#include "process/cli_error.h"
#include "args/options.h"
#include "settings/script.h"
#include "settings/setting_table.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "cli_fuzz: %s\n", what);
    std::abort();
  }
}


bool sameSaved(const FilterSettings& a, const FilterSettings& b) {
  for (int32_t FilterSettings::*field : kSavedIntegers)
    if (a.*field != b.*field) return false;
  return std::strcmp(a.outputPath, b.outputPath) == 0;
}

bool pathTerminated(const FilterSettings& s) {
  return std::memchr(s.outputPath, '\0', sizeof s.outputPath) != nullptr;
}

// The settings printed as a script line read back to themselves.
void checkPrintsBack(const FilterSettings& settings) {
  static char line[8192];
  const int length = formatScriptLine(settings, line, sizeof line);
  check(length > 0 && static_cast<std::size_t>(length) < sizeof line, "script line fits");
  FilterSettings again = defaultSettings();
  const char* problem = nullptr;
  check(parseConfigLine(line, again, &problem), "a printed script line reads back");
  check(sameSaved(settings, again), "a printed script line reads back to the same settings");
}

// Signed decimal, sign optional, within 32 bits: the oracle for parseInt32.
bool expectInt32(const std::string& text, int32_t& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > (int64_t{1} << 31)) return false;
  }
  const int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

void checkReaders(const std::string& text) {
  const char* c = text.c_str();

  int32_t value = 0, expected = 0;
  const bool accepted = parseInt32(c, value);
  check(accepted == expectInt32(c, expected), "parseInt32 takes exactly the signed 32-bit decimals");
  if (accepted) check(value == expected, "parseInt32 value");

  int32_t r = 0, g = 0, b = 0;
  if (parseKeyColour(c, r, g, b)) {
    char again[64];
    std::snprintf(again, sizeof again, "%d,%d,%d", static_cast<int>(r), static_cast<int>(g), static_cast<int>(b));
    int32_t r2 = 0, g2 = 0, b2 = 0;
    check(parseKeyColour(again, r2, g2, b2) && r2 == r && g2 == g && b2 == b, "a key colour prints back");
  }

  // A word quoted for the shell splits back to itself.
  std::vector<std::string> words;
  check(splitShellWords(shellQuoted(text), words) && words.size() == 1 && words[0] == text,
        "a quoted word splits back to itself");

  FramePosition position;
  if (parsePosition(c, position)) {
    check(position.given, "a read position is given");
    if (position.isTime) {
      check(position.timeMs >= 0, "a time is not negative");
      char again[64];
      const int64_t ms = position.timeMs;
      std::snprintf(again, sizeof again, "%" PRId64 ":%02d:%02d.%03d", ms / 3600000, static_cast<int>(ms / 60000 % 60),
                    static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
      FramePosition reread;
      check(parsePosition(again, reread) && reread.isTime && reread.timeMs == ms, "a time prints back");
    } else {
      check(position.frame >= 0 && position.frame <= INT32_MAX, "a frame number within 32 bits");
    }
  }

  // The --config line alone: refused without a change, or accepted into
  // settings that print back.
  FilterSettings settings = defaultSettings();
  settings.keyRed = 17;
  settings.showPostProcessing = 1;
  FilterSettings before = settings;
  const char* problem = nullptr;
  if (parseConfigLine(c, settings, &problem)) {
    check(pathTerminated(settings), "the path ends inside its field");
    check(settings.keyRed == 17 && settings.showPostProcessing == 1, "Config leaves the key and preview flag");
    checkPrintsBack(settings);
  } else {
    check(problem != nullptr && problem[0] != '\0', "a refused line says why");
    check(std::memcmp(&before, &settings, sizeof settings) == 0, "a refused line changes nothing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Arguments are the pieces between zero bytes.
  std::vector<std::string> pieces;
  pieces.emplace_back("lumire-extract");
  std::string current;
  for (std::size_t i = 0; i < size && pieces.size() < 24; ++i) {
    if (data[i] == 0) {
      pieces.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (pieces.size() < 24) pieces.push_back(current);
  std::vector<const char*> argv;
  for (const std::string& piece : pieces) argv.push_back(piece.c_str());
  argv.push_back(nullptr);

  try {
    const CliOptions options = parseCommandLine(static_cast<int>(pieces.size()), argv.data());
    const FilterSettings& s = options.settings;
    check(pathTerminated(s), "the output base ends inside its field");
    check(options.threads >= 0 && options.threads <= 256, "threads within range");
    checkPrintsBack(s);
    // What --print-config prints, given back to --config as one argument,
    // restores every setting, the key colour and the output base included.
    const std::string fragment = configFragment(options, s);
    const char* const again[] = {"lumire-extract", "--config", fragment.c_str()};
    const CliOptions restored = parseCommandLine(3, again);
    for (const SettingDescriptor& setting : kSettings)
      check(restored.settings.*setting.field == s.*setting.field, "the printed options give every setting back");
    check(std::strcmp(restored.settings.outputPath, s.outputPath) == 0, "the printed options give the base back");
  } catch (const CliError& error) {
    check(error.exitStatus() == kExitUsage, "a bad command line is a usage error");
    const std::string message = error.what();
    check(message.rfind("lumire-extract: ", 0) == 0, "the message names the program");
  }

  for (std::size_t i = 1; i < pieces.size() && i < 4; ++i) checkReaders(pieces[i]);
  return 0;
}
