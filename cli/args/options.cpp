#include "args/options.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "args/option_table.h"
#include "process/cli_error.h"
#include "settings/setting_table.h"

using namespace option_table;

namespace {

// Whether `text` ends as the value name of an option with an optional value
// does, from its last dot on (".svg" of "FILE.svg"), in any case.
bool endsAsValueName(const std::string& text, const char* valueName) {
  // A directory has no ending of its own: any word that is not an option.
  if (std::strcmp(valueName, "DIR") == 0) return !text.empty() && text[0] != '-';
  const char* suffix = std::strrchr(valueName, '.');
  if (suffix == nullptr) return false;
  const std::size_t n = std::strlen(suffix);
  if (text.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char a = text[text.size() - n + i], b = suffix[i];
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
  }
  return true;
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

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

}  // namespace

bool CliOptions::gave(const char* setting) const {
  return std::find(givenSettings.begin(), givenSettings.end(), setting) != givenSettings.end();
}

FilterSettings defaultSettings() {
  FilterSettings settings{};
  setDefaultSettings(settings);
  return settings;
}

void setOutputBase(FilterSettings& settings, const std::string& base) {
  if (base.size() > static_cast<std::size_t>(kOutputPathSize - 1))
    throw CliError("lumire-extract: " + base + ": output base path longer than 1023 characters", kExitUsage);
  std::strcpy(settings.outputPath, base.c_str());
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

namespace option_table {

// Reads command-line words in order. In a --config fragment only the options
// of settings are taken: no input, no action, nothing for this run alone.
void parseWords(const std::vector<std::string>& words, ParseState& state) {
  CliOptions& options = state.options;
  const std::size_t count = words.size();
  bool optionsEnded = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& arg = words[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (state.inFragment) usageError("--config: '" + arg + "' is not an option of a setting");
      options.inputs.push_back(arg);
      continue;
    }
    if (arg == "--" && !state.inFragment) {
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
      if (eq != std::string::npos) inlineValue = arg.c_str() + eq + 1;
    } else {
      entry = findShort(arg[1]);
      shown = arg.substr(0, 2);
      if (arg.size() > 2) inlineValue = arg.c_str() + 2;
    }
    if (entry == nullptr) usageError("unknown option '" + shown + "'");
    if (state.inFragment && !entry->isSetting) usageError("--config: '" + shown + "' is not an option of a setting");

    if (entry->kind == OptionKind::customOptional) {
      const char* value = inlineValue;
      if (value == nullptr && i + 1 < count && endsAsValueName(words[i + 1].c_str(), entry->valueName))
        value = words[++i].c_str();
      applyOption(*entry, state, value);
      continue;
    }
    if (entry->valueName == nullptr) {
      if (inlineValue != nullptr) usageError("option '" + shown + "' takes no value");
      applyOption(*entry, state, nullptr);
      continue;
    }
    const char* value = inlineValue;
    if (value == nullptr) {
      if (i + 1 >= count) usageError("option '" + shown + "' needs a value " + entry->valueName);
      value = words[++i].c_str();
    }
    applyOption(*entry, state, value);
  }
}

}  // namespace option_table

CliOptions parseCommandLine(int argc, const char* const* argv) {
  CliOptions options;
  options.settings = defaultSettings();
  ParseState state{options};
  parseWords(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)), state);
  // A host's script line is taken as the filter takes it; the settings it
  // set outside the dialog's ranges, and that no later option replaced, are
  // worth a word before the run.
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    const int32_t value = options.settings.*s.field;
    if (state.fromConfigLine[i] && !withinRange(s, value))
      options.warnings.push_back("--config: " + std::string(s.name) + " " + std::to_string(value) +
                                 " lies outside its range " + rangeText(s) + "; the filter takes it as it is");
  }
  if (options.configGiven && !options.detectorGiven) options.detector = Detector::filter;
  if (options.configGiven && options.detector != Detector::filter)
    usageError("--config takes the filter's settings and goes with --detector filter");
  if ((options.scores || options.plot) && options.detector != Detector::filter)
    usageError("--scores and --plot show the change score of the filter's detection; they go with --detector "
               "filter");
  // The default mode gives text and pictures; the filter's detection, as the
  // plug-in, writes its pictures alone unless --format asks for text.
  if (!options.formatGiven && options.detector == Detector::strokes) options.text.srt = true;
  // The page shows what the OCR engine read: without text there is nothing.
  if (options.action == CliAction::run && options.review && !options.text.any())
    usageError("--review shows the text read by OCR: give a text output too, as in -f srt or -f vobsub,srt");
  return options;
}

std::vector<std::string> keyColourWarnings(const FilterSettings& settings) {
  const int32_t key[3] = {settings.keyRed, settings.keyGreen, settings.keyBlue};
  const char* const names[3] = {"red", "green", "blue"};
  const std::string keyText = "--key " + std::to_string(key[0]) + "," + std::to_string(key[1]) + "," +
                              std::to_string(key[2]);
  std::vector<std::string> warnings;

  // A keyed pixel is font when each of its channels reaches the threshold,
  // compared unsigned (a negative threshold is one no channel reaches). The
  // lettering's pixels are the key colour, so the weakest of its channels is
  // the highest threshold they pass. A threshold of 0 passes them, but also
  // the keyed-out black around them: no use.
  const uint32_t font = static_cast<uint32_t>(settings.fontThreshold);
  std::vector<std::string> below;
  int32_t weakest = 255;
  for (int c = 0; c < 3; ++c) {
    if (static_cast<uint32_t>(key[c]) < font) below.push_back(std::string(names[c]) + " " + std::to_string(key[c]));
    weakest = std::min(weakest, key[c]);
  }
  if (!below.empty()) {
    std::string text = keyText + ": its " + listed(below) + (below.size() == 1 ? " is" : " are") +
                       " below --font " + std::to_string(font) +
                       ", so lettering of that colour is never font and its subpictures hold no lettering; ";
    text += weakest >= 1 ? "--font " + std::to_string(weakest) + " lets it through"
                         : "no --font value lets it through (--font 0 makes every pixel font, the keyed-out "
                           "background too)";
    warnings.push_back(text);
  }

  // A pixel that is not font is antialiasing when R+G+B reaches three times
  // the threshold, again compared unsigned and in 64 bits.
  const uint64_t triple = 3u * static_cast<uint64_t>(static_cast<uint32_t>(settings.antialiasThreshold));
  const int64_t sum = int64_t{key[0]} + key[1] + key[2];
  if (static_cast<uint64_t>(sum) < triple) {
    std::string text = keyText + ": its R+G+B " + std::to_string(sum) + " is below 3 x --antialias " +
                       std::to_string(static_cast<uint32_t>(settings.antialiasThreshold)) +
                       ", so no pixel of that colour is antialiasing; ";
    text += sum / 3 >= 1 ? "--antialias " + std::to_string(sum / 3) + " lets it through"
                         : "no --antialias value lets it through (--antialias 0 makes every pixel that is not "
                           "font antialiasing)";
    warnings.push_back(text);
  }
  return warnings;
}

OcrEngineChoice automaticEngine(const std::string& lang) {
  // PP-OCR reads Chinese and the Latin letters beside it; for every other
  // language Tesseract read the accuracy videos at least as well (README).
  bool chinese = false;
  std::size_t start = 0;
  while (start <= lang.size()) {
    std::size_t end = lang.find('+', start);
    if (end == std::string::npos) end = lang.size();
    const std::string code = lang.substr(start, end - start);
    if (code == "chi_sim" || code == "chi_tra") {
      chinese = true;
    } else if (code != "eng") {
      return OcrEngineChoice::tesseract;
    }
    start = end + 1;
  }
  return chinese ? OcrEngineChoice::ppocr : OcrEngineChoice::tesseract;
}

