/*
 * Builds the two texts the program shows about itself, the help page and the version line. The
 * option part of the page comes from optionTable() and kSettings, the same tables that drive
 * parsing, while the usage and closing notes are fixed prose. helpText takes the headings of
 * kGroups in order and, under each, runs through the whole option table and formats the matching
 * entries with optionLine. The paragraph on Config(...) is derived from the inConfigLine flags and
 * wrapped to the page width. Both functions return strings and leave the printing to the caller.
 */
#include <sstream>
#include <string>
#include <vector>

#include "args/option_table.h"

#ifndef LUMIRE_VERSION
// Keeps versionText compiling when the build defines no version; it then prints the word unknown.
#define LUMIRE_VERSION "unknown"
#endif

using namespace option_table;

namespace {

// The default --help shows for an option, or empty for none.
std::string defaultShown(const OptionEntry& entry) {
  // Null for the custom kinds, so only the cases of kinds made from a setting may read through it.
  const SettingDescriptor* s = entry.setting;
  switch (entry.kind) {
    case OptionKind::number:
      return std::to_string(s->defaultValue);
    case OptionKind::component:
      // A group shows as one value: components with defaults 255, 255 and 0 give 255,255,0.
      return joinedDefaults(s, groupSize(s));
    case OptionKind::switchOn:
      // Both switches of a pair point to one setting, and only the one matching its default says
      // so: with a default of 1 the switchOn entry shows "on" and the switchOff entry shows
      // nothing.
      return s->defaultValue != 0 ? "on" : "";
    case OptionKind::switchOff:
      return s->defaultValue == 0 ? "on" : "";
    case OptionKind::choice:
      return s->defaultValue != 0 ? s->option.on : s->option.off;
    case OptionKind::custom:
    case OptionKind::customOptional:
      return entry.defaultText != nullptr ? entry.defaultText : "";
  }
  return "";
}

// How --help names the options of one setting.
std::string spellings(const SettingDescriptor& s) {
  std::string text = std::string("--") + s.name;
  // The off name is a whole option name of its own, so the pair reads --name/--offname.
  if (s.option.spelling == SettingSpelling::switches) text += std::string("/--") + s.option.off;
  return text;
}

// Which settings the host's script line holds, from the setting table:
// the settings of Config(...) and those it leaves alone.
std::string configLineText() {
  std::vector<std::string> held, notHeld;
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    // Later components of a group are passed over, so a colour is named once and not three times.
    if (s.option.spelling == SettingSpelling::none || !startsGroup(i)) continue;
    (s.inConfigLine ? held : notHeld).push_back(spellings(s));
  }
  // One name gives "a", two give "a and b", three give "a, b and c".
  auto list = [](const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
      text += names[i];
    }
    return text;
  };
  // Also ensures that the list is never empty, whatever the setting table holds.
  held.push_back("the output base (-o)");
  std::string text = "The host's script line Config(...) (--config, --print-config) holds " + list(held) + ".";
  if (!notHeld.empty())
    text += " It does not hold " + list(notHeld) + ": a --config line leaves " +
            (notHeld.size() == 1 ? "it" : "them") + " as given, and --print-config prints " +
            (notHeld.size() == 1 ? "it" : "them") + " after the line.";
  text += " What --print-config prints gives every setting back, as one argument of --config (or through the "
          "shell's eval):";
  return text;
}

// Breaks prose into lines of at most 79 characters at blanks.
std::string wrapped(const std::string& text) {
  std::string out, line;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    // The 1 counts the joining blank: a line of 70 characters takes a word of 8 (79) but not one
    // of 9 (80). A word longer than 79 is not split and gets a line to itself.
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

// The line of one option: its spellings, its value and its help with the
// default.
std::string optionLine(const OptionEntry& entry) {
  std::string left = "  ";
  // The four blanks are as wide as "-x, ", which keeps the long names aligned.
  left += entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : std::string("    ");
  left += "--";
  left += entry.longName;
  if (entry.kind == OptionKind::customOptional) {
    left += "[=";
    left += entry.valueName;
    left += ']';
  } else if (entry.valueName != nullptr) {
    left += ' ';
    left += entry.valueName;
  }
  // Help text starts after 28 characters; a longer left part is never cut, it pushes its help to
  // the right after one blank.
  if (left.size() < 28) left.resize(28, ' ');
  else left += ' ';
  std::string line = left + entry.help;
  const std::string shown = defaultShown(entry);
  if (!shown.empty()) line += " (default " + shown + ")";
  return line + '\n';
}

// An option whose group has no row in kGroups is missing from the help page, so a new HelpGroup
// value needs a row too.
struct GroupHeading {
  HelpGroup group;
  const char* heading;
};

// The groups of --help in the order users look for them.
const GroupHeading kGroups[] = {
    {HelpGroup::common, "Common options:"},
    {HelpGroup::whereToLook, "Where to look (the default detection finds these itself):"},
    {HelpGroup::manyVideos, "Many videos:"},
    {HelpGroup::webPage, "The web page:"},
    {HelpGroup::filterDetection, "The filter's detection (--detector filter, the plug-in's own):"},
    {HelpGroup::advanced, "Advanced:"},
    {HelpGroup::program, "This help:"},
};

}  // namespace

std::string helpText() {
  std::ostringstream out;
  out << "Usage: lumire-extract [options] INPUT...\n"
         "Finds the subtitles burnt into the pictures of a video: with no options it\n"
         "scans the video for their place and colour, follows each subtitle's strokes,\n"
         "and writes its text read by OCR (BASE.srt) and its pictures as a DVD VobSub\n"
         "stream (BASE.idx, BASE.sub), or a frame list (BASE.sif, BASE-N.bmp) with\n"
         "-f framelist. An INPUT that is a directory means every video below it.\n";
  for (const GroupHeading& g : kGroups) {
    out << '\n' << g.heading << '\n';
    // Options keep their table order within a heading.
    for (const OptionEntry& entry : optionTable())
      if (entry.group == g.group) out << optionLine(entry);
  }
  out << '\n' << wrapped(configLineText());
  // Added outside wrapped(), which would drop the indent and could break the command in two.
  out << "  lumire-extract --config \"$(lumire-extract --print-config OPTIONS)\" INPUT\n";
  out << "\n--key may be given once for each colour of lettering; R,G,B/dark keys dark\n"
         "letters with a light edge, R,G,B/light light letters with a dark one,\n"
         "R,G,B/shadow light letters with a drop shadow down and right and no outline.\n"
         "A --level after a --key is that key's; one before any --key holds for every key.\n"
         "--detector filter keys on the last --key alone.\n";
  out << "\nA time is hh:mm:ss.mmm, mm:ss.mmm or ss.mmm, counted from the first frame;\n"
         "a plain number is a frame number, counted from 0.\n"
         "INPUT - reads standard input; it needs -o.\n"
         "--scores and --plot take a file name as --plot=FILE, or as the next argument\n"
         "when it ends in .csv or .svg.\n"
         "Several inputs, or a directory, need -o DIR/ (or no -o: each beside its input);\n"
         "each input's outputs appear under their names only once it is complete.\n"
         "Exit status: 0 every input done (or skipped), 1 one or more inputs failed (the\n"
         "last line counts and names them), 2 bad command line (nothing run),\n"
         "130/143 stopped by SIGINT/SIGTERM.\n";
  return out.str();
}

std::string versionText() {
  return std::string("lumire-extract ") + LUMIRE_VERSION + " (Lumire Extractor filter v1.00 on FFmpeg)\n";
}
