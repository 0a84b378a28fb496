#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "cli_error.h"
#include "settings/script.h"

#ifndef LUMIRE_VERSION
#define LUMIRE_VERSION "unknown"
#endif

namespace {

enum class OptionKind {
  integer,  // a signed 32-bit value stored into a setting
  flag,     // no value; stores `flagValue` into a setting
  custom,   // parsed by `apply`
};

struct OptionEntry {
  const char* longName;   // without the leading "--"
  char shortName;         // 0 for none
  const char* valueName;  // null for an option without a value
  OptionKind kind;
  int32_t ExtractorInstance::*field;  // for integer and flag options
  int32_t flagValue;
  void (*apply)(CliOptions& options, const char* value);
  const char* help;
  // The default shown by --help; integer options show the filter's default.
  const char* defaultText;
};

[[noreturn]] void badValue(const char* option, const char* value, const char* expected) {
  throw CliError(std::string("lumire-extract: invalid value '") + value + "' for --" + option + ": " + expected,
                 kExitUsage);
}

void applyOutput(CliOptions& options, const char* value) {
  if (value[0] == '\0') badValue("output", value, "an empty base path");
  if (std::strlen(value) > static_cast<std::size_t>(kOutputPathSize - 1))
    badValue("output", value, "longer than the filter's 1023-character output path");
  std::strcpy(options.settings.outputPath, value);
}

void applyFormat(CliOptions& options, const char* value) {
  if (std::strcmp(value, "vobsub") == 0) {
    options.settings.vobSubOutput = 1;
  } else if (std::strcmp(value, "framelist") == 0) {
    options.settings.vobSubOutput = 0;
  } else {
    badValue("format", value, "the format is vobsub or framelist");
  }
}

void applyKey(CliOptions& options, const char* value) {
  ExtractorInstance& s = options.settings;
  int32_t r, g, b;
  if (!parseKeyColour(value, r, g, b)) badValue("key", value, "expected three numbers R,G,B such as 255,255,255");
  s.keyRed = r;
  s.keyGreen = g;
  s.keyBlue = b;
}

void applyConfig(CliOptions& options, const char* value) {
  const char* problem = nullptr;
  if (!parseConfigLine(value, options.settings, &problem)) badValue("config", value, problem);
}

void applyPrintConfig(CliOptions& options, const char*) { options.action = CliAction::printConfig; }

void readPosition(const char* option, const char* value, FramePosition& position) {
  if (!parsePosition(value, position))
    badValue(option, value, "expected a frame number or a time hh:mm:ss.mmm");
}
void applyStart(CliOptions& options, const char* value) { readPosition("start", value, options.start); }
void applyEnd(CliOptions& options, const char* value) { readPosition("end", value, options.end); }
void applyPreview(CliOptions& options, const char* value) { readPosition("preview", value, options.preview); }

void applyQuiet(CliOptions& options, const char*) { options.quiet = true; }

void applyThreads(CliOptions& options, const char* value) {
  int32_t n;
  if (!parseInt32(value, n) || n < 0 || n > 256) badValue("threads", value, "expected a number from 0 (automatic) to 256");
  options.threads = n;
}

void applyStream(CliOptions& options, const char* value) {
  int32_t n;
  if (!parseInt32(value, n) || n < 0) badValue("stream", value, "expected a stream number from 0, as ffmpeg's -map 0:N");
  options.stream = n;
}
void applyNoSeek(CliOptions& options, const char*) { options.seek = false; }
void applyNoAutorotate(CliOptions& options, const char*) { options.autorotate = false; }

void applyHelp(CliOptions& options, const char*) { options.action = CliAction::help; }
void applyVersion(CliOptions& options, const char*) { options.action = CliAction::version; }

using I = ExtractorInstance;

const OptionEntry kOptions[] = {
    {"output", 'o', "BASE", OptionKind::custom, nullptr, 0, applyOutput,
     "base path of the output files", "INPUT without its extension"},
    {"format", 'f', "FORMAT", OptionKind::custom, nullptr, 0, applyFormat,
     "vobsub (.idx and .sub) or framelist (.sif and one .bmp per subtitle)", "vobsub"},
    {"level", 0, "N", OptionKind::integer, &I::preprocessLevel, 0, nullptr,
     "keying strictness 0..765: a pixel is kept when |R-r|+|G-g|+|B-b| <= 765-N", nullptr},
    {"key", 0, "R,G,B", OptionKind::custom, nullptr, 0, applyKey, "colour of the subtitles", "255,255,255"},
    {"noise", 0, "N", OptionKind::integer, &I::noiseThreshold, 0, nullptr,
     "change score (per mille) beyond which a subtitle appears or disappears", nullptr},
    {"min-frames", 0, "N", OptionKind::integer, &I::timeThreshold, 0, nullptr,
     "a subtitle is written only when it lasts more than N frames", nullptr},
    {"font", 0, "N", OptionKind::integer, &I::fontThreshold, 0, nullptr,
     "a keyed pixel whose R, G and B all reach N is lettering", nullptr},
    {"antialias", 0, "N", OptionKind::integer, &I::antialiasThreshold, 0, nullptr,
     "a pixel whose R+G+B reaches 3*N is antialiasing", nullptr},
    {"no-emphasis", 0, nullptr, OptionKind::flag, &I::addEmphasis, 0, nullptr,
     "no outline (emphasis) pixels around the lettering", nullptr},
    {"emphasis", 0, nullptr, OptionKind::flag, &I::addEmphasis, 1, nullptr,
     "outline pixels around the lettering", "on"},
    {"no-crop", 0, nullptr, OptionKind::flag, &I::autoCrop, 0, nullptr,
     "subpictures cover the whole frame instead of the lettering's box", nullptr},
    {"crop", 0, nullptr, OptionKind::flag, &I::autoCrop, 1, nullptr, "crop subpictures to the lettering",
     "on"},
    {"source-numbering", 0, nullptr, OptionKind::flag, &I::indexFromFrameZero, 0, nullptr,
     "number frames and times from the start of the stream, not of the range", nullptr},
    {"range-numbering", 0, nullptr, OptionKind::flag, &I::indexFromFrameZero, 1, nullptr,
     "number frames and times from the first frame processed", "on"},
    {"config", 0, "LINE", OptionKind::custom, nullptr, 0, applyConfig,
     "take the settings from a script line Config(...); later options override it", nullptr},
    {"print-config", 0, nullptr, OptionKind::custom, nullptr, 0, applyPrintConfig,
     "print the settings as a script line and exit", nullptr},
    {"start", 0, "T", OptionKind::custom, nullptr, 0, applyStart,
     "first frame to process: a frame number or a time hh:mm:ss.mmm", "0"},
    {"end", 0, "T", OptionKind::custom, nullptr, 0, applyEnd,
     "first frame no longer processed (exclusive), as for --start", "the end of the video"},
    {"preview", 0, "FRAME", OptionKind::custom, nullptr, 0, applyPreview,
     "write BASE-keyed.png and BASE-classified.png of one frame and exit", nullptr},
    {"stream", 0, "N", OptionKind::custom, nullptr, 0, applyStream,
     "read stream N of the file, numbered as ffmpeg's -map 0:N numbers them", "the one ffmpeg picks"},
    {"no-seek", 0, nullptr, OptionKind::custom, nullptr, 0, applyNoSeek,
     "decode from the first frame to reach --start or --preview instead of seeking", nullptr},
    {"no-autorotate", 0, nullptr, OptionKind::custom, nullptr, 0, applyNoAutorotate,
     "take the pictures as stored, without the stream's display rotation", nullptr},
    {"quiet", 'q', nullptr, OptionKind::custom, nullptr, 0, applyQuiet, "no progress line", nullptr},
    {"threads", 0, "N", OptionKind::custom, nullptr, 0, applyThreads,
     "decoder threads; 0 = every core (the conversion to BGRA has threads of its own)", "0"},
    {"help", 'h', nullptr, OptionKind::custom, nullptr, 0, applyHelp, "show this help and exit", nullptr},
    {"version", 0, nullptr, OptionKind::custom, nullptr, 0, applyVersion, "show the version and exit", nullptr},
};

const OptionEntry* findLong(const std::string& name) {
  for (const OptionEntry& entry : kOptions)
    if (name == entry.longName) return &entry;
  return nullptr;
}

const OptionEntry* findShort(char c) {
  for (const OptionEntry& entry : kOptions)
    if (entry.shortName != 0 && entry.shortName == c) return &entry;
  return nullptr;
}

void applyOption(const OptionEntry& entry, CliOptions& options, const char* value) {
  switch (entry.kind) {
    case OptionKind::integer: {
      int32_t n;
      if (!parseInt32(value, n)) badValue(entry.longName, value, "not a whole number");
      options.settings.*entry.field = n;
      break;
    }
    case OptionKind::flag:
      options.settings.*entry.field = entry.flagValue;
      break;
    case OptionKind::custom:
      entry.apply(options, value);
      break;
  }
}

[[noreturn]] void usageError(const std::string& text) {
  throw CliError("lumire-extract: " + text + " (see lumire-extract --help)", kExitUsage);
}

bool isDigits(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* p = begin; p != end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Digits as a non-negative 64-bit value, refusing more than `limit`.
bool digitsValue(const char* begin, const char* end, int64_t limit, int64_t& value) {
  if (!isDigits(begin, end)) return false;
  value = 0;
  for (const char* p = begin; p != end; ++p) {
    value = value * 10 + (*p - '0');
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

ExtractorInstance defaultSettings() {
  ExtractorInstance settings;
  std::memset(&settings, 0, sizeof settings);
  FilterActivation activation{};
  activation.instanceData = &settings;
  extractorInit(&activation, nullptr);
  return settings;
}

bool parseInt32(const char* text, int32_t& value) {
  if (text == nullptr) return false;
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const char* end = p + std::strlen(p);
  int64_t magnitude;
  if (!digitsValue(p, end, int64_t{1} << 31, magnitude)) return false;
  const int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool parsePosition(const char* text, FramePosition& position) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  constexpr int64_t kFrameLimit = INT32_MAX;
  FramePosition result;
  result.given = true;
  if (isDigits(text, end)) {
    if (!digitsValue(text, end, kFrameLimit, result.frame)) return false;
    position = result;
    return true;
  }

  // [[hh:]mm:]ss[.fraction]: split at the colons, the last part may carry a
  // fraction of a second.
  const char* dot = std::strchr(text, '.');
  const char* secondsEnd = dot != nullptr ? dot : end;
  int64_t parts[3];
  int count = 0;
  const char* partStart = text;
  for (const char* p = text;; ++p) {
    if (p == secondsEnd || *p == ':') {
      if (count == 3) return false;
      // Hours are unbounded within reason; minutes and seconds after a colon stay below 60.
      const int64_t limit = count == 0 ? int64_t{1} << 31 : 59;
      if (!digitsValue(partStart, p, limit, parts[count])) return false;
      ++count;
      if (p == secondsEnd) break;
      partStart = p + 1;
    }
  }
  if (dot == nullptr && count == 1) return false;  // plain digits were taken as a frame above
  int64_t fractionMs = 0;
  if (dot != nullptr) {
    const char* f = dot + 1;
    if (!isDigits(f, end)) return false;
    int64_t scale = 100;
    for (const char* p = f; p != end && scale > 0; ++p, scale /= 10) fractionMs += (*p - '0') * scale;
  }
  int64_t seconds = 0;
  for (int i = 0; i < count; ++i) seconds = seconds * 60 + parts[i];
  if (count >= 2 && parts[count - 1] > 59) return false;
  result.isTime = true;
  result.timeMs = seconds * 1000 + fractionMs;
  position = result;
  return true;
}

bool parseKeyColour(const char* text, int32_t& red, int32_t& green, int32_t& blue) {
  if (text == nullptr) return false;
  std::string parts[3];
  int count = 0;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      ++count;
      if (*p == '\0') break;
      if (count == 3) return false;
    } else {
      parts[count] += *p;
    }
  }
  if (count != 3) return false;
  int32_t values[3];
  for (int i = 0; i < 3; ++i)
    if (!parseInt32(parts[i].c_str(), values[i])) return false;
  red = values[0];
  green = values[1];
  blue = values[2];
  return true;
}

std::string defaultOutputBase(const std::string& input) {
  const std::size_t slash = input.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = input.find_last_of('.');
  // A leading dot names a hidden file; it is no extension.
  if (dot == std::string::npos || dot <= nameStart) return input;
  return input.substr(0, dot);
}

CliOptions parseCommandLine(int argc, const char* const* argv) {
  CliOptions options;
  options.settings = defaultSettings();
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (!options.input.empty()) usageError("more than one input: '" + options.input + "' and '" + arg + "'");
      options.input = arg;
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }

    const OptionEntry* entry = nullptr;
    std::string shown;
    const char* inlineValue = nullptr;
    if (arg[1] == '-') {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      entry = findLong(name);
      shown = "--" + name;
      if (eq != std::string::npos) inlineValue = argv[i] + eq + 1;
    } else {
      entry = findShort(arg[1]);
      shown = arg.substr(0, 2);
      if (arg.size() > 2) inlineValue = argv[i] + 2;
    }
    if (entry == nullptr) usageError("unknown option '" + shown + "'");

    if (entry->valueName == nullptr) {
      if (inlineValue != nullptr) usageError("option '" + shown + "' takes no value");
      applyOption(*entry, options, nullptr);
      continue;
    }
    const char* value = inlineValue;
    if (value == nullptr) {
      if (i + 1 >= argc) usageError("option '" + shown + "' needs a value " + entry->valueName);
      value = argv[++i];
    }
    applyOption(*entry, options, value);
  }
  return options;
}

std::string helpText() {
  const ExtractorInstance defaults = defaultSettings();
  std::ostringstream out;
  out << "Usage: lumire-extract [options] INPUT\n"
         "Finds the subtitles burnt into the pictures of a video and writes them as a\n"
         "DVD VobSub stream (BASE.idx, BASE.sub) or a frame list (BASE.sif, BASE-N.bmp).\n\n"
         "Options:\n";
  for (const OptionEntry& entry : kOptions) {
    std::string left = "  ";
    left += entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : std::string("    ");
    left += "--";
    left += entry.longName;
    if (entry.valueName != nullptr) {
      left += ' ';
      left += entry.valueName;
    }
    if (left.size() < 28) left.resize(28, ' ');
    else left += ' ';
    out << left << entry.help;
    if (entry.kind == OptionKind::integer) {
      out << " (default " << defaults.*entry.field << ")";
    } else if (entry.defaultText != nullptr) {
      out << " (default " << entry.defaultText << ")";
    }
    out << '\n';
  }
  out << "\nA time is hh:mm:ss.mmm, mm:ss.mmm or ss.mmm, counted from the first frame;\n"
         "a plain number is a frame number, counted from 0.\n"
         "Exit status: 0 done, 1 failure, 2 bad command line, 130/143 stopped by SIGINT/SIGTERM.\n";
  return out.str();
}

std::string versionText() {
  return std::string("lumire-extract ") + LUMIRE_VERSION + " (Lumire Extractor filter v1.00 on FFmpeg)\n";
}
