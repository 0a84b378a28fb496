// The option table of lumire-extract, for the parts of cli/args/ alone:
// every option with its spelling, its value, its help and its group in
// --help, and how it is read into CliOptions. The parser (options.cpp), the
// help (help.cpp) and the fragments that give the settings back
// (config_fragment.cpp) all read it.
#pragma once

#include <string>
#include <vector>

#include "args/options.h"
#include "settings/setting_table.h"

namespace option_table {

enum class OptionKind {
  number,     // --NAME N into the setting
  component,  // --NAME A,B,C into the setting and the ones of its name after it
  switchOn,   // no value; stores 1 into the setting
  switchOff,  // no value; stores 0 into the setting
  choice,     // one of the setting's two words
  custom,     // parsed by `apply`
  // Parsed by `apply`, with a value that may be left out: --NAME=VALUE, or
  // the next argument when it ends as the value's name does (FILE.svg: a
  // name ending in .svg); `apply` gets null without one.
  customOptional,
};

// The command line as it is read: the options, and which settings hold a
// value from a --config script line that no later option replaced.
struct ParseState {
  CliOptions& options;
  bool fromConfigLine[kSettingCount] = {};
  bool inFragment = false;  // reading the words of a --config fragment
};

// Where --help lists an option: the groups by task, in their order.
enum class HelpGroup {
  common,           // what most runs change
  whereToLook,      // the regions, rectangles left out and the key colour
  manyVideos,       // batches
  webPage,          // --serve
  filterDetection,  // the plug-in's detection and its settings
  advanced,
  program,          // --help, --version
};

struct OptionEntry {
  const char* longName;   // without the leading "--"
  char shortName;         // 0 for none
  const char* valueName;  // null for an option without a value
  OptionKind kind;
  const SettingDescriptor* setting;  // for all but custom options
  void (*apply)(ParseState& state, const char* value);
  const char* help;
  // The default shown by --help; the options of a setting show its default.
  const char* defaultText;
  // A setting rather than a request for this run: --print-config gives it
  // back, and a --config fragment may hold it.
  bool isSetting;
  HelpGroup group;
};

[[noreturn]] void badValue(const char* option, const char* value, const std::string& expected);
[[noreturn]] void usageError(const std::string& text);

// Every option in the order of --help within its group.
const std::vector<OptionEntry>& optionTable();
const OptionEntry* findLong(const std::string& name);
const OptionEntry* findShort(char c);

// The first setting of a group of components (such as the key colour's
// red), and the settings of the group that starts at `first`.
bool startsGroup(int index);
int groupSize(const SettingDescriptor* first);
// The defaults of `count` settings from `first`, joined by commas.
std::string joinedDefaults(const SettingDescriptor* first, int count);
// "0-765": the setting's dialog range.
std::string rangeText(const SettingDescriptor& s);
bool withinRange(const SettingDescriptor& s, int32_t value);
int settingIndex(const SettingDescriptor* s);

// Takes one option with its value (null for none) into the state.
void applyOption(const OptionEntry& entry, ParseState& state, const char* value);
// Reads command-line words in order (options.cpp); a --config fragment's
// words come through here too.
void parseWords(const std::vector<std::string>& words, ParseState& state);

}  // namespace option_table
