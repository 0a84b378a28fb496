#include <cstdio>
#include <string>
#include <vector>

#include "args/option_table.h"
#include "args/shell_words.h"
#include "settings/script.h"

using namespace option_table;

namespace {

// The option words that give back the settings of one group where they
// differ from their defaults; nothing for settings at their defaults.
void addSettingWords(const SettingDescriptor* first, const FilterSettings& settings,
                     std::vector<std::string>& words) {
  const SettingOption& o = first->option;
  const int count = o.spelling == SettingSpelling::component ? groupSize(first) : 1;
  bool changed = false;
  for (int i = 0; i < count; ++i) changed = changed || settings.*first[i].field != first[i].defaultValue;
  if (!changed) return;
  const int32_t value = settings.*first->field;
  switch (o.spelling) {
    case SettingSpelling::number:
      words.push_back(std::string("--") + first->name);
      words.push_back(std::to_string(value));
      break;
    case SettingSpelling::component: {
      std::string joined;
      for (int i = 0; i < count; ++i) joined += (i > 0 ? "," : "") + std::to_string(settings.*first[i].field);
      words.push_back(std::string("--") + first->name);
      words.push_back(joined);
      break;
    }
    case SettingSpelling::switches:
      words.push_back(std::string("--") + (value != 0 ? first->name : o.off));
      break;
    case SettingSpelling::choice:
      words.push_back(std::string("--") + first->name);
      words.push_back(value != 0 ? o.on : o.off);
      break;
    case SettingSpelling::none:
      break;
  }
}

// The words that give back the settings: configFragment's, with -o BASE
// when `withBase` (the default mode's base; the host's line holds its own).
std::vector<std::string> settingWords(const CliOptions& options, const FilterSettings& settings, bool withBase) {
  // The program's own outputs, which no host line holds.
  std::vector<std::string> format;
  if (options.text.any() || options.detector == Detector::strokes) {
    std::string list = !options.pictureFiles ? "" : settings.vobSubOutput != 0 ? "vobsub" : "framelist";
    for (const auto& text : {std::make_pair(options.text.srt, "srt"), std::make_pair(options.text.vtt, "vtt"),
                             std::make_pair(options.text.ass, "ass")})
      if (text.first) list += (list.empty() ? "" : ",") + std::string(text.second);
    format = {"-f", list};
  }
  std::vector<std::string> words;
  if (options.detector == Detector::filter) {
    // The list of --format first: it sets the filter's output form, which
    // the script line after it gives back as the line holds it.
    words = format;
    char line[kEscapedPathSize + 256];
    formatScriptLine(settings, line, static_cast<int>(sizeof line));
    words.push_back("--config");
    words.push_back(line);
    // The settings the host's line does not hold, after it so that they win.
    for (int i = 0; i < kSettingCount; ++i) {
      const SettingDescriptor& s = kSettings[i];
      if (!s.inConfigLine && s.option.spelling != SettingSpelling::none && startsGroup(i))
        addSettingWords(&s, settings, words);
    }
  } else {
    // A Config line would choose the filter's detection: the stroke tracker
    // takes its settings as options, those that differ from the defaults
    // (the filter's own among them, so that every setting comes back), with
    // the output form in the list of --format below.
    // Every --key given, each with its lettering after a '/' and its own
    // --level, in place of the one key and level the filter's settings hold.
    const bool keys = !options.keys.empty();
    for (int i = 0; i < kSettingCount; ++i) {
      const SettingDescriptor& s = kSettings[i];
      if (s.field == &FilterSettings::vobSubOutput) continue;
      if (keys && s.field == &FilterSettings::preprocessLevel) continue;
      if (keys && s.field == &FilterSettings::keyRed) {
        if (options.levelForEveryKey) words.insert(words.end(), {"--level", std::to_string(options.everyKeyLevel)});
        for (const CliOptions::GivenKey& key : options.keys) {
          const char* lettering = key.dropShadow == 1 ? "/shadow"
                                  : key.polarity == 0 ? "/light"
                                  : key.polarity == 1 ? "/dark"
                                                      : "";
          words.push_back("--key");
          words.push_back(std::to_string(key.red) + "," + std::to_string(key.green) + "," +
                          std::to_string(key.blue) + lettering);
          if (key.levelGiven) words.insert(words.end(), {"--level", std::to_string(key.level)});
        }
        continue;
      }
      if (s.option.spelling != SettingSpelling::none && startsGroup(i)) addSettingWords(&s, settings, words);
    }
    if (withBase && settings.outputPath[0] != '\0') {
      words.push_back("-o");
      words.push_back(settings.outputPath);
    }
    words.insert(words.end(), format.begin(), format.end());
  }
  for (const std::string& region : options.regions) {
    words.push_back("--region");
    words.push_back(region);
  }
  for (const std::string& exclude : options.excludes) {
    words.push_back("--exclude");
    words.push_back(exclude);
  }
  return words;
}

std::string joinedQuoted(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + shellQuoted(word);
  return text;
}

std::string positionText(const FramePosition& p) {
  if (!p.isTime) return std::to_string(p.frame);
  char text[48];
  std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(p.timeMs / 1000),
                static_cast<long long>(p.timeMs % 1000));
  return text;
}


}  // namespace

std::string configFragment(const CliOptions& options, const FilterSettings& settings) {
  return joinedQuoted(settingWords(options, settings, true)) + '\n';
}

std::string reproducingCommandLine(const CliOptions& options, const FilterSettings& settings,
                                   const std::string& base, const std::string& input) {
  std::vector<std::string> words = {"lumire-extract"};
  const std::vector<std::string> given = settingWords(options, settings, false);
  words.insert(words.end(), given.begin(), given.end());
  // What else changes what a run writes; the threads, the progress line,
  // the report and --skip-existing do not.
  const CliOptions defaults{};
  if (options.review) words.push_back("--review");
  if (options.lang != defaults.lang) words.insert(words.end(), {"--lang", options.lang});
  if (options.minConfidence != defaults.minConfidence)
    words.insert(words.end(), {"--min-confidence", std::to_string(options.minConfidence)});
  if (options.stream >= 0) words.insert(words.end(), {"--stream", std::to_string(options.stream)});
  if (!options.seek) words.push_back("--no-seek");
  if (!options.autorotate) words.push_back("--no-autorotate");
  if (options.scores) words.push_back(options.scoresPath.empty() ? "--scores" : "--scores=" + options.scoresPath);
  if (options.plot) words.push_back(options.plotPath.empty() ? "--plot" : "--plot=" + options.plotPath);
  if (options.start.given) words.insert(words.end(), {"--start", positionText(options.start)});
  if (options.end.given) words.insert(words.end(), {"--end", positionText(options.end)});
  words.insert(words.end(), {"-o", base, "--", input});
  return joinedQuoted(words);
}
