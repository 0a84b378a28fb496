#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <vector>

#include "cli_error.h"
#include "region.h"
#include "settings/script.h"
#include "track/tracker.h"
#include "settings/setting_table.h"

#ifndef LUMIRE_VERSION
#define LUMIRE_VERSION "unknown"
#endif

namespace {

enum class OptionKind {
  number,     // --NAME N into the setting
  component,  // --NAME A,B,C into the setting and the ones of its name after it
  switchOn,   // no value; stores 1 into the setting
  switchOff,  // no value; stores 0 into the setting
  choice,     // one of the setting's two words
  custom,     // parsed by `apply`
};

struct OptionEntry {
  const char* longName;   // without the leading "--"
  char shortName;         // 0 for none
  const char* valueName;  // null for an option without a value
  OptionKind kind;
  const SettingDescriptor* setting;  // for all but custom options
  void (*apply)(CliOptions& options, const char* value);
  const char* help;
  // The default shown by --help; the options of a setting show its default.
  const char* defaultText;
};

[[noreturn]] void badValue(const char* option, const char* value, const std::string& expected) {
  throw CliError(std::string("lumire-extract: invalid value '") + value + "' for --" + option + ": " + expected,
                 kExitUsage);
}

void applyOutput(CliOptions& options, const char* value) {
  if (value[0] == '\0') badValue("output", value, "an empty base path");
  if (std::strlen(value) > static_cast<std::size_t>(kOutputPathSize - 1))
    badValue("output", value, "longer than the filter's 1023-character output path");
  std::strcpy(options.settings.outputPath, value);
}

void applyConfig(CliOptions& options, const char* value) {
  const char* problem = nullptr;
  if (!parseConfigLine(value, options.settings, &problem)) badValue("config", value, problem);
  options.configGiven = true;
}

void applyDetector(CliOptions& options, const char* value) {
  if (std::strcmp(value, "strokes") == 0) {
    options.detector = Detector::strokes;
  } else if (std::strcmp(value, "filter") == 0) {
    options.detector = Detector::filter;
  } else {
    badValue("detector", value, "the detector is strokes or filter");
  }
  options.detectorGiven = true;
}

void applyRegion(CliOptions& options, const char* value) {
  std::string problem;
  if (std::strcmp(value, "auto") == 0) {
    options.regions.clear();
    return;
  }
  if (!regionTextValid(value, problem)) badValue("region", value, problem);
  if (options.regions.size() >= static_cast<std::size_t>(kMaxRegions))
    badValue("region", value, "at most " + std::to_string(kMaxRegions) + " regions");
  options.regions.push_back(value);
}

void applyExclude(CliOptions& options, const char* value) {
  std::string problem;
  if (!regionTextValid(value, problem)) badValue("exclude", value, problem);
  if (options.excludes.size() >= static_cast<std::size_t>(kMaxExcludes))
    badValue("exclude", value, "at most " + std::to_string(kMaxExcludes) + " rectangles");
  options.excludes.push_back(value);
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

void applyHelp(CliOptions& options, const char*) { options.action = CliAction::help; }
void applyVersion(CliOptions& options, const char*) { options.action = CliAction::version; }

// The options of lumire-extract's own, around the settings' options.
const OptionEntry kOutputOption = {"output", 'o', "BASE", OptionKind::custom, nullptr, applyOutput,
                                   "base path of the output files", "INPUT without its extension"};

const OptionEntry kProgramOptions[] = {
    {"config", 0, "LINE", OptionKind::custom, nullptr, applyConfig,
     "take the settings from a script line Config(...); later options override it", nullptr},
    {"detector", 0, "NAME", OptionKind::custom, nullptr, applyDetector,
     "strokes: follow each subtitle's lettering, settings from a scan of the video; filter: the plug-in's "
     "detection, byte for byte (--config implies it; --noise and --min-frames are its own)",
     "strokes"},
    {"region", 0, "X,Y,W,H", OptionKind::custom, nullptr, applyRegion,
     "where subtitles may appear, in pixels or % of the frame from the top left; repeat for several "
     "(strokes)",
     "auto, from the scan"},
    {"exclude", 0, "X,Y,W,H", OptionKind::custom, nullptr, applyExclude,
     "a rectangle never taken as lettering, such as a logo; as --region, may repeat (strokes)", nullptr},
    {"print-config", 0, nullptr, OptionKind::custom, nullptr, applyPrintConfig,
     "print the settings as a script line and exit", nullptr},
    {"start", 0, "T", OptionKind::custom, nullptr, applyStart,
     "first frame to process: a frame number or a time hh:mm:ss.mmm", "0"},
    {"end", 0, "T", OptionKind::custom, nullptr, applyEnd,
     "first frame no longer processed (exclusive), as for --start", "the end of the video"},
    {"preview", 0, "FRAME", OptionKind::custom, nullptr, applyPreview,
     "write BASE-keyed.png and BASE-classified.png of one frame and exit", nullptr},
    {"quiet", 'q', nullptr, OptionKind::custom, nullptr, applyQuiet, "no progress line", nullptr},
    {"threads", 0, "N", OptionKind::custom, nullptr, applyThreads,
     "decoder threads; 0 = every core (the conversion to BGRA has threads of its own)", "0"},
    {"help", 'h', nullptr, OptionKind::custom, nullptr, applyHelp, "show this help and exit", nullptr},
    {"version", 0, nullptr, OptionKind::custom, nullptr, applyVersion, "show the version and exit", nullptr},
};

// The first setting of a group of components, such as the key colour's red.
bool startsGroup(int index) {
  return index == 0 || kSettings[index - 1].option.spelling != SettingSpelling::component ||
         std::strcmp(kSettings[index - 1].name, kSettings[index].name) != 0;
}

// The settings of the group that starts at `first`.
int groupSize(const SettingDescriptor* first) {
  int n = 1;
  while (first + n != std::end(kSettings) && first[n].option.spelling == SettingSpelling::component &&
         std::strcmp(first[n].name, first->name) == 0)
    ++n;
  return n;
}

// Every option in the order of --help: the output base, the settings in the
// order of the setting table, then the program's own options.
std::vector<OptionEntry> makeOptionTable() {
  std::vector<OptionEntry> table;
  table.push_back(kOutputOption);
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    const SettingOption& o = s.option;
    switch (o.spelling) {
      case SettingSpelling::number:
        table.push_back({s.name, o.shortName, o.valueName, OptionKind::number, &s, nullptr, s.help, nullptr});
        break;
      case SettingSpelling::component:
        if (startsGroup(i))
          table.push_back({s.name, o.shortName, o.valueName, OptionKind::component, &s, nullptr, s.help, nullptr});
        break;
      case SettingSpelling::switches: {
        const OptionEntry on = {s.name, o.shortName, nullptr, OptionKind::switchOn, &s, nullptr, s.help, nullptr};
        const OptionEntry off = {o.off, 0, nullptr, OptionKind::switchOff, &s, nullptr, o.offHelp, nullptr};
        // The spelling that changes the default comes first.
        if (s.defaultValue != 0) {
          table.push_back(off);
          table.push_back(on);
        } else {
          table.push_back(on);
          table.push_back(off);
        }
        break;
      }
      case SettingSpelling::choice:
        table.push_back({s.name, o.shortName, o.valueName, OptionKind::choice, &s, nullptr, s.help, nullptr});
        break;
      case SettingSpelling::none:
        break;
    }
  }
  for (const OptionEntry& entry : kProgramOptions) table.push_back(entry);
  return table;
}

const std::vector<OptionEntry>& optionTable() {
  static const std::vector<OptionEntry> table = makeOptionTable();
  return table;
}

const OptionEntry* findLong(const std::string& name) {
  for (const OptionEntry& entry : optionTable())
    if (name == entry.longName) return &entry;
  return nullptr;
}

const OptionEntry* findShort(char c) {
  for (const OptionEntry& entry : optionTable())
    if (entry.shortName != 0 && entry.shortName == c) return &entry;
  return nullptr;
}

const char* const kCountWords[] = {"no", "one", "two", "three", "four", "five", "six"};

std::string joinedDefaults(const SettingDescriptor* first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(first[i].defaultValue);
  }
  return text;
}

void applyComponents(const OptionEntry& entry, CliOptions& options, const char* value) {
  const SettingDescriptor* first = entry.setting;
  const int count = groupSize(first);
  std::vector<int32_t> values(static_cast<std::size_t>(count));
  if (!parseIntegerList(value, count, values.data())) {
    const std::string howMany = count < 7 ? kCountWords[count] : std::to_string(count);
    badValue(entry.longName, value,
             "expected " + howMany + " numbers " + entry.valueName + " such as " + joinedDefaults(first, count));
  }
  for (int i = 0; i < count; ++i) options.settings.*first[i].field = values[static_cast<std::size_t>(i)];
}

void applyChoice(const OptionEntry& entry, CliOptions& options, const char* value) {
  const SettingOption& o = entry.setting->option;
  int32_t& field = options.settings.*entry.setting->field;
  if (std::strcmp(value, o.on) == 0) {
    field = 1;
  } else if (std::strcmp(value, o.off) == 0) {
    field = 0;
  } else {
    badValue(entry.longName, value, std::string("the ") + entry.longName + " is " + o.on + " or " + o.off);
  }
}

void applyOption(const OptionEntry& entry, CliOptions& options, const char* value) {
  if (entry.setting != nullptr) options.givenSettings.push_back(entry.longName);
  switch (entry.kind) {
    case OptionKind::number: {
      int32_t n;
      if (!parseInt32(value, n)) badValue(entry.longName, value, "not a whole number");
      options.settings.*entry.setting->field = n;
      break;
    }
    case OptionKind::component:
      applyComponents(entry, options, value);
      break;
    case OptionKind::switchOn:
      options.settings.*entry.setting->field = 1;
      break;
    case OptionKind::switchOff:
      options.settings.*entry.setting->field = 0;
      break;
    case OptionKind::choice:
      applyChoice(entry, options, value);
      break;
    case OptionKind::custom:
      entry.apply(options, value);
      break;
  }
}

// The default --help shows for an option, or empty for none.
std::string defaultShown(const OptionEntry& entry) {
  const SettingDescriptor* s = entry.setting;
  switch (entry.kind) {
    case OptionKind::number:
      return std::to_string(s->defaultValue);
    case OptionKind::component:
      return joinedDefaults(s, groupSize(s));
    case OptionKind::switchOn:
      return s->defaultValue != 0 ? "on" : "";
    case OptionKind::switchOff:
      return s->defaultValue == 0 ? "on" : "";
    case OptionKind::choice:
      return s->defaultValue != 0 ? s->option.on : s->option.off;
    case OptionKind::custom:
      return entry.defaultText != nullptr ? entry.defaultText : "";
  }
  return "";
}

// How --help names the options of one setting.
std::string spellings(const SettingDescriptor& s) {
  std::string text = std::string("--") + s.name;
  if (s.option.spelling == SettingSpelling::switches) text += std::string("/--") + s.option.off;
  return text;
}

// Which settings the host's script line holds, from the setting table:
// the settings of Config(...) and those it leaves alone.
std::string configLineText() {
  std::vector<std::string> held, notHeld;
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    if (s.option.spelling == SettingSpelling::none || !startsGroup(i)) continue;
    (s.inConfigLine ? held : notHeld).push_back(spellings(s));
  }
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
      text += names[i];
    }
    return text;
  };
  held.push_back("the output base (-o)");
  std::string text = "The host's script line Config(...) (--config, --print-config) holds " + list(held) + ".";
  if (!notHeld.empty())
    text += " It does not hold " + list(notHeld) + ": --config leaves " + (notHeld.size() == 1 ? "it" : "them") +
            " as given.";
  return text;
}

// Breaks prose into lines of at most 79 characters at blanks.
std::string wrapped(const std::string& text) {
  std::string out, line;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (!line.empty() && line.size() + 1 + word.size() > 79) {
      out += line + '\n';
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) out += line + '\n';
  return out;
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

bool CliOptions::gave(const char* setting) const {
  return std::find(givenSettings.begin(), givenSettings.end(), setting) != givenSettings.end();
}

ExtractorInstance defaultSettings() {
  ExtractorInstance settings;
  std::memset(&settings, 0, sizeof settings);
  FilterActivation activation{};
  activation.instanceData = &settings;
  extractorInit(&activation, nullptr);
  return settings;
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

bool parseIntegerList(const char* text, int count, int32_t* values) {
  if (text == nullptr || count < 1) return false;
  std::vector<int32_t> read(static_cast<std::size_t>(count));
  const char* partStart = text;
  for (int32_t& value : read) {
    const char* partEnd = std::strchr(partStart, ',');
    const bool last = &value == &read.back();
    if (last != (partEnd == nullptr)) return false;
    if (last) partEnd = partStart + std::strlen(partStart);
    if (!parseInt32(partStart, partEnd, value)) return false;
    partStart = partEnd + 1;
  }
  std::copy(read.begin(), read.end(), values);
  return true;
}

bool parseKeyColour(const char* text, int32_t& red, int32_t& green, int32_t& blue) {
  int32_t values[3];
  if (!parseIntegerList(text, 3, values)) return false;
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
  if (options.configGiven && !options.detectorGiven) options.detector = Detector::filter;
  if (options.configGiven && options.detector != Detector::filter)
    usageError("--config takes the filter's settings and goes with --detector filter");
  return options;
}

std::string helpText() {
  std::ostringstream out;
  out << "Usage: lumire-extract [options] INPUT\n"
         "Finds the subtitles burnt into the pictures of a video and writes them as a\n"
         "DVD VobSub stream (BASE.idx, BASE.sub) or a frame list (BASE.sif, BASE-N.bmp).\n\n"
         "Options:\n";
  for (const OptionEntry& entry : optionTable()) {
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
    const std::string shown = defaultShown(entry);
    if (!shown.empty()) out << " (default " << shown << ")";
    out << '\n';
  }
  out << '\n' << wrapped(configLineText());
  out << "\nA time is hh:mm:ss.mmm, mm:ss.mmm or ss.mmm, counted from the first frame;\n"
         "a plain number is a frame number, counted from 0.\n"
         "Exit status: 0 done, 1 failure, 2 bad command line, 130/143 stopped by SIGINT/SIGTERM.\n";
  return out.str();
}

std::string versionText() {
  return std::string("lumire-extract ") + LUMIRE_VERSION + " (Lumire Extractor filter v1.00 on FFmpeg)\n";
}
