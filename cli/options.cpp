/*
 * Turns the words of the command line into a CliOptions and writes settings back as options that
 * read the same. One option table, built from kSettings and the program's own entries, drives the
 * parsing, the lookups and --help. parseCommandLine starts from defaultSettings, sends the words
 * in order through parseWords and applyOption, then settles what depends on several options at
 * once, such as the detector. A later value replaces an earlier one, while regions, excludes and
 * keys add up. A --config fragment runs through parseWords again on the same ParseState. Going
 * back, configFragment quotes its words with shellQuoted, and splitShellWords takes them apart
 * again.
 */
#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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
// Stands in when the build defines no version; versionText joins it to a std::string, so a
// definition from the build has to be a string too.
#define LUMIRE_VERSION "unknown"
#endif

namespace {

// The kind picks the branch in applyOption that stores the value and the one in defaultShown that
// prints the default. The kinds before `custom` work through the entry's setting, the custom ones
// through its `apply` function.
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
  // A reference, not a copy: a fragment read in the middle of the command line writes into the
  // same options as the words around it.
  CliOptions& options;
  // Indexed like kSettings. applyConfig sets the marks, applyOption and applyComponents clear
  // them, and parseCommandLine warns about out-of-range values for the marks still set at the end.
  bool fromConfigLine[kSettingCount] = {};
  bool inFragment = false;  // reading the words of a --config fragment
};

// The tables below fill this struct by position, so a field added or moved here has to be added or
// moved in every initialiser, including those in makeOptionTable.
struct OptionEntry {
  const char* longName;   // without the leading "--"
  char shortName;         // 0 for none
  // More than help text: null tells parseWords that the option takes no value, the comma-separated
  // parts name the components in error messages, and the ending after the last dot decides whether
  // an optional value is taken from the next argument.
  const char* valueName;  // null for an option without a value
  OptionKind kind;
  // Has to point into kSettings itself, not at a copy: settingIndex subtracts the start of the
  // array from it, and groupSize reads on to the settings that follow.
  const SettingDescriptor* setting;  // for all but custom options
  void (*apply)(ParseState& state, const char* value);
  const char* help;
  // The default shown by --help; the options of a setting show its default.
  const char* defaultText;
  // A setting rather than a request for this run: --print-config gives it
  // back, and a --config fragment may hold it.
  bool isSetting;
};

// Does not return, so the callers use the value after the check without an else. The option's name
// comes without its dashes, which are added here.
[[noreturn]] void badValue(const char* option, const char* value, const std::string& expected) {
  throw CliError(std::string("lumire-extract: invalid value '") + value + "' for --" + option + ": " + expected,
                 kExitUsage);
}

void applyOutput(ParseState& state, const char* value) {
  if (value[0] == '\0') badValue("output", value, "an empty base path");
  // Counts bytes and leaves one of kOutputPathSize for the terminator that strcpy writes as well.
  // The copy below checks no length itself, so this test has to stay ahead of it.
  if (std::strlen(value) > static_cast<std::size_t>(kOutputPathSize - 1))
    badValue("output", value, "longer than the filter's 1023-character output path");
  std::strcpy(state.options.settings.outputPath, value);
}

// Declared early because applyConfig and parseWords call each other: a fragment is read by the
// same loop that found the --config option.
void parseWords(const std::vector<std::string>& words, ParseState& state);

// A --config value that starts with an option is the fragment --print-config
// prints, not a script line (which starts with Config or the host's prefix).
bool isFragment(const char* value) {
  while (*value == ' ' || *value == '\t' || *value == '\n') ++value;
  return *value == '-';
}

// Takes two forms. A fragment is split into words and parsed on the spot, so its options act at
// this place of the command line and later ones still override them. Anything else has to be a
// script line, which parseConfigLine writes into the settings.
void applyConfig(ParseState& state, const char* value) {
  if (isFragment(value)) {
    // Limits the recursion to one level. A fragment may still hold --config with a script line,
    // which is what configFragment writes for the filter's detection.
    if (state.inFragment) badValue("config", value, "a fragment inside a fragment; expected a script line Config(...)");
    std::vector<std::string> words;
    if (!splitShellWords(value, words)) badValue("config", value, "a quote left open or a backslash at the end");
    // While this is set, parseWords refuses inputs and options that are no settings. A throw from
    // parseWords skips the reset below, which does no harm, as the exception also leaves
    // parseCommandLine, where the state lives.
    state.inFragment = true;
    parseWords(words, state);
    state.inFragment = false;
    return;
  }
  const char* problem = nullptr;
  if (!parseConfigLine(value, state.options.settings, &problem)) badValue("config", value, problem);
  // Marks by the table, not by which values changed: a setting the line can hold counts as coming
  // from it until a later option of that setting clears the mark.
  for (int i = 0; i < kSettingCount; ++i)
    if (kSettings[i].inConfigLine) state.fromConfigLine[i] = true;
  // Not reached for the fragment itself, but for a script line, also one inside a fragment. A
  // fragment of plain options therefore leaves the choice of detector alone.
  state.options.configGiven = true;
}

void applyDetector(ParseState& state, const char* value) {
  CliOptions& options = state.options;
  if (std::strcmp(value, "strokes") == 0) {
    options.detector = Detector::strokes;
  } else if (std::strcmp(value, "filter") == 0) {
    options.detector = Detector::filter;
  } else {
    badValue("detector", value, "the detector is strokes or filter");
  }
  // Remembers that the detector was named, so that parseCommandLine can tell the default from an
  // explicit --detector strokes. The first gives way to --config, the second is an error beside
  // it.
  options.detectorGiven = true;
}

void applyRegion(ParseState& state, const char* value) {
  CliOptions& options = state.options;
  std::string problem;
  // "auto" drops the regions given so far, also those from a fragment, and an empty list is what
  // stands for automatic. Regions given after it are added again.
  if (std::strcmp(value, "auto") == 0) {
    options.regions.clear();
    return;
  }
  if (!regionTextValid(value, problem)) badValue("region", value, problem);
  // Tested before the push, so the list never grows beyond kMaxRegions. The text is kept as typed,
  // which lets configFragment print a value in % unchanged.
  if (options.regions.size() >= static_cast<std::size_t>(kMaxRegions))
    badValue("region", value, "at most " + std::to_string(kMaxRegions) + " regions");
  options.regions.push_back(value);
}

void applyExclude(ParseState& state, const char* value) {
  CliOptions& options = state.options;
  std::string problem;
  if (!regionTextValid(value, problem)) badValue("exclude", value, problem);
  if (options.excludes.size() >= static_cast<std::size_t>(kMaxExcludes))
    badValue("exclude", value, "at most " + std::to_string(kMaxExcludes) + " rectangles");
  options.excludes.push_back(value);
}

void applyPrintConfig(ParseState& state, const char*) { state.options.action = CliAction::printConfig; }

void readPosition(const char* option, const char* value, FramePosition& position) {
  if (!parsePosition(value, position))
    badValue(option, value, "expected a frame number or a time hh:mm:ss.mmm");
}
void applyStart(ParseState& state, const char* value) { readPosition("start", value, state.options.start); }
void applyEnd(ParseState& state, const char* value) { readPosition("end", value, state.options.end); }
void applyPreview(ParseState& state, const char* value) { readPosition("preview", value, state.options.preview); }

void applyQuiet(ParseState& state, const char*) { state.options.quiet = true; }

void readFileName(const char* option, const char* value, bool& given, std::string& path) {
  // Null means the value was left out, and an empty string means it was given as nothing, as in
  // --plot=, which is refused. The two have to stay apart, since a left-out name is stored as an
  // empty path.
  if (value != nullptr && value[0] == '\0') badValue(option, value, "an empty file name");
  given = true;
  // A later option without a name clears the path of an earlier one: --plot=a.svg --plot ends with
  // an empty path.
  path = value != nullptr ? value : "";
}
void applyScores(ParseState& state, const char* value) {
  readFileName("scores", value, state.options.scores, state.options.scoresPath);
}
void applyPlot(ParseState& state, const char* value) {
  readFileName("plot", value, state.options.plot, state.options.plotPath);
}

void applyThreads(ParseState& state, const char* value) {
  int32_t n;
  // The order of the tests matters: n has no value before parseInt32 succeeds, and || stops at a
  // failure before n is read. The other numeric options below rely on the same order.
  if (!parseInt32(value, n) || n < 0 || n > 256) badValue("threads", value, "expected a number from 0 (automatic) to 256");
  state.options.threads = n;
}

void applyStream(ParseState& state, const char* value) {
  int32_t n;
  if (!parseInt32(value, n) || n < 0) badValue("stream", value, "expected a stream number from 0, as ffmpeg's -map 0:N");
  state.options.stream = n;
}
void applyNoSeek(ParseState& state, const char*) { state.options.seek = false; }
void applyNoAutorotate(ParseState& state, const char*) { state.options.autorotate = false; }

void applySkipExisting(ParseState& state, const char*) { state.options.skipExisting = true; }

void applyReport(ParseState& state, const char* value) {
  if (value[0] == '\0') badValue("report", value, "an empty file name (- is standard output)");
  state.options.report = value;
}

// A comma-separated list of outputs: at most one picture form (the filter
// writes one) and any of the text files.
void applyFormat(ParseState& state, const char* value) {
  const std::string list = value;
  bool vobSub = false, frameList = false;
  // Starts with nothing chosen and replaces the stored formats as a whole further down, so a
  // second --format does not add to the first.
  TextFormats text;
  std::size_t start = 0;
  while (true) {
    // Cuts one name per round. For "vobsub,srt" the comma is at 6, the first name is "vobsub" and
    // start becomes 7; then no comma is left and the rest, "srt", is the last name. A trailing
    // comma, as in "srt,", gives an empty last name, which is refused.
    const std::size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Pointing at the flag of the name lets one set of checks serve every format: null is an
    // unknown name, and a flag that is already true is a repeated one.
    bool* chosen = name == "vobsub"      ? &vobSub
                   : name == "framelist" ? &frameList
                   : name == "srt"       ? &text.srt
                   : name == "vtt"       ? &text.vtt
                   : name == "ass"       ? &text.ass
                                         : nullptr;
    if (chosen == nullptr)
      badValue("format", value,
               name.empty() ? std::string("an empty name in the list")
                            : "'" + name + "' is none of vobsub, framelist, srt, vtt, ass");
    if (*chosen) badValue("format", value, "'" + name + "' is given twice");
    *chosen = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Checked after the loop, so the order of the names does not matter and the repeated-name error
  // comes first.
  if (vobSub && frameList)
    badValue("format", value, "vobsub and framelist exclude each other (the filter writes one picture form)");
  state.options.formatGiven = true;
  // False when only text is asked for. configFragment looks at this before vobSubOutput, because
  // that setting is 1 for text alone as well.
  state.options.pictureFiles = vobSub || frameList;
  state.options.text = text;
  // Text alone runs the filter in the VobSub form, which classifies each
  // subtitle in place, with no files.
  state.options.settings.vobSubOutput = frameList ? 0 : 1;
}

void applyLang(ParseState& state, const char* value) {
  if (value[0] == '\0') badValue("lang", value, "expected language codes such as eng, deu, chi_sim or eng+fra");
  state.options.lang = value;
}

void applyMinConfidence(ParseState& state, const char* value) {
  int32_t n;
  if (!parseInt32(value, n) || n < 0 || n > 100) badValue("min-confidence", value, "expected a number from 0 to 100");
  state.options.minConfidence = n;
}

void applyOcrThreads(ParseState& state, const char* value) {
  int32_t n;
  if (!parseInt32(value, n) || n < 0 || n > 64)
    badValue("ocr-threads", value, "expected a number from 0 (automatic) to 64");
  state.options.ocrThreads = n;
}

void applyReview(ParseState& state, const char*) { state.options.review = true; }

void applyHelp(ParseState& state, const char*) { state.options.action = CliAction::help; }
void applyVersion(ParseState& state, const char*) { state.options.action = CliAction::version; }

// The options of lumire-extract's own, around the settings' options.
const OptionEntry kOutputOption = {"output", 'o', "BASE", OptionKind::custom, nullptr, applyOutput,
                                   "base path of the output files; a directory takes INPUT's name", "INPUT without its extension", true};

// The filter's output form as one of the outputs of --format.
const OptionEntry kFormatOption = {
    "format", 'f', "LIST", OptionKind::custom, nullptr, applyFormat,
    "comma-separated outputs: vobsub (.idx and .sub) or framelist (.sif and one .bmp per subtitle), and text "
    "read by OCR: srt, vtt, ass",
    "vobsub,srt; vobsub with --detector filter", true};

// The program's own settings (such as a region of the picture) are entries
// here with isSetting set; configFragment prints each of them back.
const OptionEntry kProgramOptions[] = {
    {"config", 0, "LINE", OptionKind::custom, nullptr, applyConfig,
     "take the settings from a script line Config(...) or from --print-config's output; later options "
     "override them",
     nullptr, true},
    {"detector", 0, "NAME", OptionKind::custom, nullptr, applyDetector,
     "strokes: follow each subtitle's lettering, settings from a scan of the video; filter: the plug-in's "
     "detection, byte for byte (--config implies it; --noise and --min-frames are its own)",
     "strokes", false},
    {"region", 0, "X,Y,W,H", OptionKind::custom, nullptr, applyRegion,
     "where subtitles may appear, in pixels or % of the frame from the top left; repeat for several "
     "(strokes)",
     "auto, from the scan", true},
    {"exclude", 0, "X,Y,W,H", OptionKind::custom, nullptr, applyExclude,
     "a rectangle never taken as lettering, such as a logo; as --region, may repeat (strokes)", nullptr, true},
    {"print-config", 0, nullptr, OptionKind::custom, nullptr, applyPrintConfig,
     "print the settings as options for --config and exit", nullptr, false},
    {"start", 0, "T", OptionKind::custom, nullptr, applyStart,
     "first frame to process: a frame number or a time hh:mm:ss.mmm", "0", false},
    {"end", 0, "T", OptionKind::custom, nullptr, applyEnd,
     "first frame no longer processed (exclusive), as for --start", "the end of the video", false},
    {"preview", 0, "FRAME", OptionKind::custom, nullptr, applyPreview,
     "write BASE-keyed.png and BASE-classified.png of one frame and exit", nullptr, false},
    {"stream", 0, "N", OptionKind::custom, nullptr, applyStream,
     "read stream N of the file, numbered as ffmpeg's -map 0:N numbers them", "the one ffmpeg picks", false},
    {"no-seek", 0, nullptr, OptionKind::custom, nullptr, applyNoSeek,
     "decode from the first frame to reach --start or --preview instead of seeking", nullptr, false},
    {"no-autorotate", 0, nullptr, OptionKind::custom, nullptr, applyNoAutorotate,
     "take the pictures as stored, without the stream's display rotation", nullptr, false},
    {"scores", 0, "FILE.csv", OptionKind::customOptional, nullptr, applyScores,
     "write each frame's change score and event as CSV", "BASE-scores.csv", false},
    {"plot", 0, "FILE.svg", OptionKind::customOptional, nullptr, applyPlot,
     "plot the change score, the noise lines and the subtitles as SVG", "BASE-scores.svg", false},
    {"lang", 0, "CODES", OptionKind::custom, nullptr, applyLang,
     "OCR language of the text outputs: Tesseract codes, '+'-joined (eng, deu, chi_sim, eng+fra)", "eng", false},
    {"min-confidence", 0, "N", OptionKind::custom, nullptr, applyMinConfidence,
     "text lines the OCR engine reads with a confidence (0-100) below N are counted and flagged", "75", false},
    {"ocr-threads", 0, "N", OptionKind::custom, nullptr, applyOcrThreads,
     "OCR workers beside the decoding, one engine each; 0 = one", "0", false},
    {"review", 0, nullptr, OptionKind::custom, nullptr, applyReview,
     "write the proofreading page BASE.html, each subtitle's picture as the OCR engine saw it (in BASE-review/) "
     "beside its text, times and confidence; needs a text output",
     nullptr, false},
    {"quiet", 'q', nullptr, OptionKind::custom, nullptr, applyQuiet, "no progress line", nullptr, false},
    {"threads", 0, "N", OptionKind::custom, nullptr, applyThreads,
     "at most N threads in each pool of a run: decoder, conversion and keying bands; 0 = every core", "0", false},
    {"skip-existing", 0, nullptr, OptionKind::custom, nullptr, applySkipExisting,
     "skip an input whose outputs are all there (resumes a batch)", nullptr, false},
    {"report", 0, "FILE", OptionKind::custom, nullptr, applyReport,
     "write a JSON report of every input to FILE (- for standard output)", nullptr, false},
    {"help", 'h', nullptr, OptionKind::custom, nullptr, applyHelp, "show this help and exit", nullptr, false},
    {"version", 0, nullptr, OptionKind::custom, nullptr, applyVersion, "show the version and exit", nullptr, false},
};

// The first setting of a group of components, such as the key colour's red.
bool startsGroup(int index) {
  // The components of a group have to stand next to each other in kSettings, as only the entry
  // before is compared. For three neighbours of one name this gives true, false, false. A setting
  // after a non-component entry starts a group of its own.
  return index == 0 || kSettings[index - 1].option.spelling != SettingSpelling::component ||
         std::strcmp(kSettings[index - 1].name, kSettings[index].name) != 0;
}

// The settings of the group that starts at `first`.
int groupSize(const SettingDescriptor* first) {
  int n = 1;
  // The bound is tested before first[n] is read, since the group may be the last in the table.
  // `first` has to be the start of a group: from a later component only the rest would be counted.
  while (first + n != std::end(kSettings) && first[n].option.spelling == SettingSpelling::component &&
         std::strcmp(first[n].name, first->name) == 0)
    ++n;
  return n;
}

// Every option in the order of --help: the output base, the settings in the
// order of the setting table, then the program's own options.
std::vector<OptionEntry> makeOptionTable() {
  // The order in which entries are pushed is the order of --help, and also the order of the
  // lookups, where the first match wins.
  std::vector<OptionEntry> table;
  table.push_back(kOutputOption);
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    const SettingOption& o = s.option;
    switch (o.spelling) {
      case SettingSpelling::number:
        table.push_back({s.name, o.shortName, o.valueName, OptionKind::number, &s, nullptr, s.help, nullptr, true});
        break;
      case SettingSpelling::component:
        // A group becomes a single option whose entry points at its first setting; applyComponents
        // finds the others from there. The remaining components add nothing to the table.
        if (startsGroup(i))
          table.push_back(
              {s.name, o.shortName, o.valueName, OptionKind::component, &s, nullptr, s.help, nullptr, true});
        break;
      case SettingSpelling::switches: {
        // A switch becomes two options on one setting. The short name goes to the "on" spelling
        // alone, so that findShort has no second entry with the same letter to skip.
        const OptionEntry on = {s.name, o.shortName, nullptr, OptionKind::switchOn, &s, nullptr, s.help, nullptr, true};
        const OptionEntry off = {o.off, 0, nullptr, OptionKind::switchOff, &s, nullptr, o.offHelp, nullptr, true};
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
        // The output form is one of the outputs of the program's --format.
        if (s.field == &ExtractorInstance::vobSubOutput) {
          // This entry has no setting, so the output form is stored by applyFormat and not by
          // applyChoice, and it is not recorded in givenSettings.
          table.push_back(kFormatOption);
          break;
        }
        table.push_back({s.name, o.shortName, o.valueName, OptionKind::choice, &s, nullptr, s.help, nullptr, true});
        break;
      case SettingSpelling::none:
        break;
    }
  }
  for (const OptionEntry& entry : kProgramOptions) table.push_back(entry);
  return table;
}

const std::vector<OptionEntry>& optionTable() {
  // Built at the first call and not changed afterwards, so the entry pointers that findLong and
  // findShort hand out stay valid until the program ends.
  static const std::vector<OptionEntry> table = makeOptionTable();
  return table;
}

// Compares whole names: a shortened form such as --out does not find --output. The caller has to
// handle null, which stands for an unknown option.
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

// Holds the words for 0 to 6. applyComponents writes larger counts as digits, so its bound of 7
// has to change together with this list.
const char* const kCountWords[] = {"no", "one", "two", "three", "four", "five", "six"};

std::string joinedDefaults(const SettingDescriptor* first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(first[i].defaultValue);
  }
  return text;
}

std::string rangeText(const SettingDescriptor& s) {
  return std::to_string(s.minimum) + "-" + std::to_string(s.maximum);
}

bool withinRange(const SettingDescriptor& s, int32_t value) { return value >= s.minimum && value <= s.maximum; }

// Pointer subtraction, so the result has a meaning only for a descriptor inside kSettings.
int settingIndex(const SettingDescriptor* s) { return static_cast<int>(s - kSettings); }

// The name of each component as the value's name gives them: "R,G,B".
std::string componentName(const char* valueName, int index) {
  // For "R,G,B" and index 1 the parts are R, G and B and the result is "G". An index beyond the
  // parts gives a numbered name instead: index 3 reads "number 4".
  std::vector<std::string> parts;
  std::string part;
  for (const char* p = valueName;; ++p) {
    if (*p == ',' || *p == '\0') {
      parts.push_back(part);
      part.clear();
      if (*p == '\0') break;
    } else {
      part += *p;
    }
  }
  return index < static_cast<int>(parts.size()) ? parts[static_cast<std::size_t>(index)]
                                                 : "number " + std::to_string(index + 1);
}

// Works in three passes: read every number, check every range, then store. A bad last component is
// thus reported before the first one has changed a setting.
void applyComponents(const OptionEntry& entry, ParseState& state, const char* value) {
  const SettingDescriptor* first = entry.setting;
  const int count = groupSize(first);
  std::vector<int32_t> values(static_cast<std::size_t>(count));
  if (!parseIntegerList(value, count, values.data())) {
    const std::string howMany = count < 7 ? kCountWords[count] : std::to_string(count);
    badValue(entry.longName, value,
             "expected " + howMany + " numbers " + entry.valueName + " such as " + joinedDefaults(first, count));
  }
  for (int i = 0; i < count; ++i) {
    const int32_t v = values[static_cast<std::size_t>(i)];
    if (!withinRange(first[i], v))
      badValue(entry.longName, value,
               componentName(entry.valueName, i) + " " + std::to_string(v) + " lies outside its range " +
                   rangeText(first[i]));
  }
  for (int i = 0; i < count; ++i) {
    state.options.settings.*first[i].field = values[static_cast<std::size_t>(i)];
    // Clears the mark of each component here, because applyOption leaves this kind out: it knows
    // the first setting of the group and would clear that one alone.
    state.fromConfigLine[settingIndex(first + i)] = false;
  }
}

// Stores 1 for the setting's "on" word and 0 for its "off" word. The comparison is exact, so a
// word in other capitals is an error that names both.
void applyChoice(const OptionEntry& entry, ParseState& state, const char* value) {
  const SettingOption& o = entry.setting->option;
  int32_t& field = state.options.settings.*entry.setting->field;
  if (std::strcmp(value, o.on) == 0) {
    field = 1;
  } else if (std::strcmp(value, o.off) == 0) {
    field = 0;
  } else {
    badValue(entry.longName, value, std::string("the ") + entry.longName + " is " + o.on + " or " + o.off);
  }
}

void applyOption(const OptionEntry& entry, ParseState& state, const char* value) {
  CliOptions& options = state.options;
  // An option of a setting replaces what a --config line gave it.
  if (entry.setting != nullptr && entry.kind != OptionKind::component)
    state.fromConfigLine[settingIndex(entry.setting)] = false;
  // Records the spelling used, which for a switch turned off is its "off" name; CliOptions::gave
  // compares with that. Options in a fragment are recorded too, while the values of a script line
  // do not pass through here.
  if (entry.setting != nullptr) options.givenSettings.push_back(entry.longName);
  switch (entry.kind) {
    case OptionKind::number: {
      int32_t n;
      if (!parseInt32(value, n)) badValue(entry.longName, value, "not a whole number");
      // On the command line the dialog's range holds: a value its slider
      // cannot reach is a mistake, however the filter would take it.
      if (!withinRange(*entry.setting, n))
        badValue(entry.longName, value, "outside its range " + rangeText(*entry.setting));
      options.settings.*entry.setting->field = n;
      // A --level after a --key is that key's.
      if (entry.setting->field == &FilterSettings::preprocessLevel) {
        // The order on the command line decides: with no key so far the level is flagged as meant
        // for every key, otherwise it goes to the key given last. With two --key options and then
        // --level 3, the second key gets the 3 and the first is left as it was.
        if (options.keys.empty()) {
          options.levelForEveryKey = true;
        } else {
          options.keys.back().levelGiven = true;
          options.keys.back().level = n;
        }
      }
      break;
    }
    case OptionKind::component: {
      // The key colour may carry the polarity of its lettering.
      std::string colour = value;
      // -1 stands for a colour given without a polarity, 0 for light and 1 for dark lettering.
      int polarity = -1;
      const bool isKey = entry.setting->field == &FilterSettings::keyRed;
      if (isKey) {
        // For "255,255,255/dark" the slash is at 11, the word after it gives polarity 1, and the
        // copy is cut back to "255,255,255" for the number parser. The uncut `value` stays
        // available for the error messages.
        const std::size_t slash = colour.find('/');
        if (slash != std::string::npos) {
          const std::string word = colour.substr(slash + 1);
          if (word == "light") {
            polarity = 0;
          } else if (word == "dark") {
            polarity = 1;
          } else {
            badValue(entry.longName, value, "the lettering after '/' is light or dark");
          }
          colour.resize(slash);
        }
      }
      // Has to come before the key is recorded: it checks the numbers and writes them into the
      // settings, from which the new key is then copied. The settings end up with the last --key,
      // options.keys with all of them in order.
      applyComponents(entry, state, colour.c_str());
      if (isKey) {
        CliOptions::GivenKey key;
        key.red = options.settings.keyRed;
        key.green = options.settings.keyGreen;
        key.blue = options.settings.keyBlue;
        key.polarity = polarity;
        if (options.keys.size() >= static_cast<std::size_t>(kMaxKeys))
          badValue(entry.longName, value, "at most " + std::to_string(kMaxKeys) + " keys");
        options.keys.push_back(key);
      }
      break;
    }
    case OptionKind::switchOn:
      options.settings.*entry.setting->field = 1;
      break;
    case OptionKind::switchOff:
      options.settings.*entry.setting->field = 0;
      break;
    case OptionKind::choice:
      applyChoice(entry, state, value);
      break;
    case OptionKind::custom:
    case OptionKind::customOptional:
      // `value` may be null here, for an option without a value or with an optional one left out,
      // so each apply function has to match the kind and value name of its entry.
      entry.apply(state, value);
      break;
  }
}

// Whether `text` ends as the value name of an option with an optional value
// does, from its last dot on (".svg" of "FILE.svg"), in any case.
bool endsAsValueName(const std::string& text, const char* valueName) {
  // With "FILE.svg" the suffix is ".svg" and n is 4, so "plot.SVG" matches. A bare ".svg" does
  // not, because at least one character has to stand before the suffix.
  const char* suffix = std::strrchr(valueName, '.');
  if (suffix == nullptr) return false;
  const std::size_t n = std::strlen(suffix);
  if (text.size() <= n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const char a = text[text.size() - n + i], b = suffix[i];
    // The casts are needed: tolower is undefined for a negative char, which a byte of a non-ASCII
    // file name can be.
    if (std::tolower(static_cast<unsigned char>(a)) != std::tolower(static_cast<unsigned char>(b))) return false;
  }
  return true;
}

// The default --help shows for an option, or empty for none.
std::string defaultShown(const OptionEntry& entry) {
  // Null for the custom kinds, so the pointer may be used in the setting cases alone. Of the two
  // options of a switch, the one that matches the default shows "on" and the other shows nothing.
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
    case OptionKind::customOptional:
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
    // Leaves out settings that have no option and the later components of a group, so every group
    // is named once.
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
  // Added by hand, since kSettings describes numeric fields and the output path is text. It also
  // keeps the list from being empty.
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
    // The 1 counts the blank between the words: a line of 70 characters takes a word of 8, which
    // makes 79, but not one of 9. The test for an empty line lets a word longer than 79 stand on a
    // line of its own.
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

// For mistakes in how options are combined or spelled, where badValue reports the value of a
// single option. Both end with the exit status kExitUsage.
[[noreturn]] void usageError(const std::string& text) {
  throw CliError("lumire-extract: " + text + " (see lumire-extract --help)", kExitUsage);
}

bool isDigits(const char* begin, const char* end) {
  // An empty range is no number. This is what refuses empty parts of a time, as in "1::2", "5." or
  // ".5".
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
    // The limit is tested after each digit, so the value stays below ten times the limit plus ten
    // and cannot overflow 64 bits for the limits used here, at most 2^31. With a limit of 59, "75"
    // goes from 7 to 75 and is refused. After a failure `value` holds a partial number.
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
  // Zeroed before extractorInit runs, so a field that function does not set is 0 and not
  // indeterminate. Filling it bytewise requires a struct of plain data.
  std::memset(&settings, 0, sizeof settings);
  FilterActivation activation{};
  activation.instanceData = &settings;
  // The defaults come from the filter's own initialisation, which reaches the struct through
  // instanceData. This way the program holds no second list of them.
  extractorInit(&activation, nullptr);
  return settings;
}

// Digits alone are a frame number, anything with a colon or a dot is a time. `position` is written
// on success and left untouched on failure, as the result is built in a local copy.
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
  // Collects the parts between colons up to the dot or the end. For "1:02:03.5" they are 1, 2 and
  // 3, which make 3723 seconds; with the fraction of 500 ms the result is 3723500.
  for (const char* p = text;; ++p) {
    if (p == secondsEnd || *p == ':') {
      // Refuses a fourth part before it would be written beyond the end of the array.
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
    // The first digit counts 100 ms, the second 10, the third 1; then scale becomes 0 and the loop
    // ends. Further digits are dropped without rounding: ".2345" gives 234, and ".5" gives 500.
    for (const char* p = f; p != end && scale > 0; ++p, scale /= 10) fractionMs += (*p - '0') * scale;
  }
  int64_t seconds = 0;
  // Each step turns the sum so far into the next smaller unit, so the same loop serves one, two or
  // three parts.
  for (int i = 0; i < count; ++i) seconds = seconds * 60 + parts[i];
  if (count >= 2 && parts[count - 1] > 59) return false;
  result.isTime = true;
  result.timeMs = seconds * 1000 + fractionMs;
  position = result;
  return true;
}

// Asks for exactly `count` numbers and writes to `values` after all of them were read, so a
// failure leaves the caller's array as it was.
bool parseIntegerList(const char* text, int count, int32_t* values) {
  if (text == nullptr || count < 1) return false;
  std::vector<int32_t> read(static_cast<std::size_t>(count));
  const char* partStart = text;
  for (int32_t& value : read) {
    const char* partEnd = std::strchr(partStart, ',');
    const bool last = &value == &read.back();
    // Catches both wrong lengths. With a count of 3, "1,2" lacks the comma after its second
    // number, and "1,2,3,4" still has one after its third.
    if (last != (partEnd == nullptr)) return false;
    if (last) partEnd = partStart + std::strlen(partStart);
    if (!parseInt32(partStart, partEnd, value)) return false;
    // After the last number this points beyond the terminator, but the loop ends there and the
    // pointer is not read.
    partStart = partEnd + 1;
  }
  std::copy(read.begin(), read.end(), values);
  return true;
}

// Checks the form, not the range: numbers outside a channel's range pass, as long as parseInt32
// takes them. On failure the three outputs keep their values.
bool parseKeyColour(const char* text, int32_t& red, int32_t& green, int32_t& blue) {
  int32_t values[3];
  if (!parseIntegerList(text, 3, values)) return false;
  red = values[0];
  green = values[1];
  blue = values[2];
  return true;
}

namespace {

// Reads command-line words in order. In a --config fragment only the options
// of settings are taken: no input, no action, nothing for this run alone.
void parseWords(const std::vector<std::string>& words, ParseState& state) {
  CliOptions& options = state.options;
  const std::size_t count = words.size();
  bool optionsEnded = false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& arg = words[i];
    // A lone "-" is shorter than two characters and so counts as an input, which is how standard
    // input is named. After "--" every word is an input, whatever it starts with.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (state.inFragment) usageError("--config: '" + arg + "' is not an option of a setting");
      options.inputs.push_back(arg);
      if (options.inputs.size() == 1) options.input = arg;
      continue;
    }
    // In a fragment "--" is not accepted: it falls through to the lookup, finds no option with an
    // empty name and is reported as unknown. Otherwise the words after it could pass as inputs.
    if (arg == "--" && !state.inFragment) {
      optionsEnded = true;
      continue;
    }

    const OptionEntry* entry = nullptr;
    std::string shown;
    const char* inlineValue = nullptr;
    if (arg[1] == '-') {
      // The first '=' splits the word, so a value may contain others. In "--scores=x.csv" it is at
      // 8, the name is the 6 characters from 2 on, and the value starts at 9.
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      entry = findLong(name);
      shown = "--" + name;
      if (eq != std::string::npos) inlineValue = arg.c_str() + eq + 1;
    } else {
      entry = findShort(arg[1]);
      shown = arg.substr(0, 2);
      // All that follows the letter is the value, as in -oBASE. Short options therefore cannot be
      // joined: -qh is -q with a value and is refused below.
      if (arg.size() > 2) inlineValue = arg.c_str() + 2;
    }
    if (entry == nullptr) usageError("unknown option '" + shown + "'");
    if (state.inFragment && !entry->isSetting) usageError("--config: '" + shown + "' is not an option of a setting");

    if (entry->kind == OptionKind::customOptional) {
      // A value after '=' is taken whatever its ending, the next word only with the ending of the
      // value's name. In "--plot video.mkv" the second word stays an input, and the option is
      // applied with null.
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
      // The next word is taken even if it starts with '-'. A fragment, which starts that way,
      // could not follow --config as an argument of its own otherwise.
      value = words[++i].c_str();
    }
    applyOption(*entry, state, value);
  }
}

// The option words that give back the settings of one group where they
// differ from their defaults; nothing for settings at their defaults.
void addSettingWords(const SettingDescriptor* first, const ExtractorInstance& settings,
                     std::vector<std::string>& words) {
  const SettingOption& o = first->option;
  const int count = o.spelling == SettingSpelling::component ? groupSize(first) : 1;
  bool changed = false;
  // One component that differs is enough to print the whole group, because its option takes all
  // the numbers together.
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
      // Reached for a value that differs from the default, so the spelling printed is the one that
      // changes it.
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

// The steps after the parsing build on each other: the detector is settled first, then the options
// tied to it are checked, and the default output is chosen last. Mistakes leave as a CliError,
// whereas doubtful values of a script line end up in options.warnings.
CliOptions parseCommandLine(int argc, const char* const* argv) {
  CliOptions options;
  options.settings = defaultSettings();
  ParseState state{options};
  // Skips the program's name. With an argc of 0 both ends are argv itself, which gives an empty
  // list and not a range that ends before it starts.
  parseWords(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0)), state);
  // The page shows what the OCR engine read: without text there is nothing.
  if (options.action == CliAction::run && options.review && !options.text.any())
    usageError("--review shows the text read by OCR: give a text output too, as in -f srt or -f vobsub,srt");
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
  // Has to come before the two checks below. A script line alone selects the filter's detection
  // and then passes them, also with --scores; beside an explicit --detector strokes the next check
  // fails.
  if (options.configGiven && !options.detectorGiven) options.detector = Detector::filter;
  if (options.configGiven && options.detector != Detector::filter)
    usageError("--config takes the filter's settings and goes with --detector filter");
  if ((options.scores || options.plot) && options.detector != Detector::filter)
    usageError("--scores and --plot show the change score of the filter's detection; they go with --detector "
               "filter");
  // The default mode gives text and pictures; the filter's detection, as the
  // plug-in, writes its pictures alone unless --format asks for text.
  if (!options.formatGiven && options.detector == Detector::strokes) options.text.srt = true;
  return options;
}

// Writes the settings so that --config or a shell gives them back. The detector decides the form:
// a script line followed by what it cannot hold for the filter, plain options for the stroke
// tracker. Reading a script line would select the filter again, so the second form must not
// contain one.
std::string configFragment(const CliOptions& options, const ExtractorInstance& settings) {
  std::vector<std::string> words;
  if (options.detector == Detector::filter) {
    char line[kEscapedPathSize + 256];
    formatScriptLine(settings, line, static_cast<int>(sizeof line));
    words = {"--config", line};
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
    for (int i = 0; i < kSettingCount; ++i) {
      const SettingDescriptor& s = kSettings[i];
      if (s.field == &ExtractorInstance::vobSubOutput) continue;
      if (s.option.spelling != SettingSpelling::none && startsGroup(i)) addSettingWords(&s, settings, words);
    }
    if (settings.outputPath[0] != '\0') {
      words.push_back("-o");
      words.push_back(settings.outputPath);
    }
  }
  // The program's own settings, which no host line holds.
  if (options.text.any() || options.detector == Detector::strokes) {
    // The picture form comes first and the text formats follow in a fixed order, not as typed:
    // "ass,srt" comes back as "srt,ass". In stroke mode the list of a parsed command line has at
    // least one name, since applyFormat refuses an empty one and the default is srt.
    std::string list = !options.pictureFiles ? "" : settings.vobSubOutput != 0 ? "vobsub" : "framelist";
    for (const auto& text : {std::make_pair(options.text.srt, "srt"), std::make_pair(options.text.vtt, "vtt"),
                             std::make_pair(options.text.ass, "ass")})
      if (text.first) list += (list.empty() ? "" : ",") + std::string(text.second);
    words.push_back("-f");
    words.push_back(list);
  }
  for (const std::string& region : options.regions) {
    words.push_back("--region");
    words.push_back(region);
  }
  for (const std::string& exclude : options.excludes) {
    words.push_back("--exclude");
    words.push_back(exclude);
  }
  std::string text;
  // Quoting each word by itself is what lets splitShellWords find the same words again. A script
  // line holds parentheses, which are not among the plain characters, so it ends up in single
  // quotes.
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + shellQuoted(word);
  return text + '\n';
}

std::string shellQuoted(const std::string& word) {
  static const char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,._+:/=@%-";
  // An empty word has to be written as two quotes, or it would vanish between the blanks.
  // Characters missing from the list, such as '*', '~' or '$', cause quoting.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the word closes them, adds an
  // escaped quote and opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string reproducingCommandLine(const CliOptions& options, const ExtractorInstance& settings,
                                   const std::string& base, const std::string& input) {
  std::string line = "lumire-extract " + configFragment(options, settings);
  // The fragment ends in a line feed, which would cut the command in two once the other options
  // are added.
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const auto position = [](const FramePosition& p) {
    if (!p.isTime) return std::to_string(p.frame);
    char text[48];
    // Writes a time as seconds with three decimals, a form parsePosition reads back to the same
    // milliseconds: 3723500 becomes "3723.500". The padding with zeros matters, as 5 ms have to
    // read "0.005" and not "0.5".
    std::snprintf(text, sizeof text, "%lld.%03lld", static_cast<long long>(p.timeMs / 1000),
                  static_cast<long long>(p.timeMs % 1000));
    return std::string(text);
  };
  if (options.start.given) line += " --start " + position(options.start);
  if (options.end.given) line += " --end " + position(options.end);
  // The base comes after the fragment so that it wins over an output path in there. The "--" keeps
  // an input whose name starts with '-' from being read as an option.
  line += " -o " + shellQuoted(base) + " -- " + shellQuoted(input);
  return line;
}

// Splits as a shell does for quotes and backslashes, but expands nothing: '$' and '*' stay as they
// are. `words` is replaced on success and left alone when a quote is open or a backslash ends the
// text.
bool splitShellWords(const std::string& text, std::vector<std::string>& words) {
  std::vector<std::string> result;
  std::string word;
  // Kept apart from the text of the word, so that a pair of quotes with nothing inside still gives
  // an empty word.
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) result.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (c == '\'') {
      // Everything up to the next single quote is taken as it stands, backslashes included. The
      // word goes on after it, so 'it'\''s' joins its three pieces into it's.
      const std::size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) return false;
      word.append(text, i + 1, close - i - 1);
      i = close;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == '"') break;
        // Inside double quotes a backslash escapes the characters of this list alone; before any
        // other it stays in the word. So "a\b" keeps its backslash, while outside quotes a\b gives
        // ab.
        if (text[i] == '\\' && i + 1 < text.size() && std::strchr("$`\"\\\n", text[i + 1]) != nullptr) {
          if (text[i + 1] != '\n') word += text[i + 1];  // an escaped line feed joins the lines
          ++i;
        } else {
          word += text[i];
        }
      }
    } else if (c == '\\') {
      if (i + 1 >= text.size()) return false;
      if (text[i + 1] != '\n') word += text[i + 1];
      ++i;
    } else {
      word += c;
    }
  }
  if (inWord) result.push_back(word);
  words = result;
  return true;
}

// Gives advice and changes nothing; the list is empty when the key colour passes both thresholds.
// After a parsed command line the key looked at is the last --key, the one the settings hold.
std::vector<std::string> keyColourWarnings(const ExtractorInstance& settings) {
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
  // Starts at the top of a channel's range, so the first smaller channel replaces it.
  int32_t weakest = 255;
  for (int c = 0; c < 3; ++c) {
    if (static_cast<uint32_t>(key[c]) < font) below.push_back(std::string(names[c]) + " " + std::to_string(key[c]));
    weakest = std::min(weakest, key[c]);
  }
  if (!below.empty()) {
    std::string text = keyText + ": its " + listed(below) + (below.size() == 1 ? " is" : " are") +
                       " below --font " + std::to_string(font) +
                       ", so lettering of that colour is never font and its subpictures hold no lettering; ";
    // For key 255,200,40 and a threshold of 100, blue is below and the weakest channel is 40, so
    // --font 40 is named. With a channel at 0 no useful threshold is left, hence the other text.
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
    // The division rounds down, which keeps the value on the passing side: a sum of 100 gives 33,
    // and 3 x 33 is 99. Rounded up, 34 would ask for 102 and fail again.
    text += sum / 3 >= 1 ? "--antialias " + std::to_string(sum / 3) + " lets it through"
                         : "no --antialias value lets it through (--antialias 0 makes every pixel that is not "
                           "font antialiasing)";
    warnings.push_back(text);
  }
  return warnings;
}

// The list of options comes from the table, so a new entry shows up by itself. The paragraphs
// after it are fixed text and have to be kept in step with the parsing by hand.
std::string helpText() {
  std::ostringstream out;
  out << "Usage: lumire-extract [options] INPUT...\n"
         "Finds the subtitles burnt into the pictures of a video and writes them as a\n"
         "DVD VobSub stream (BASE.idx, BASE.sub) or a frame list (BASE.sif, BASE-N.bmp).\n"
         "An INPUT that is a directory means every video below it.\n\n"
         "Options:\n";
  for (const OptionEntry& entry : optionTable()) {
    std::string left = "  ";
    // The four blanks take the place of "-o, ", so that the long names line up.
    left += entry.shortName != 0 ? std::string("-") + entry.shortName + ", " : std::string("    ");
    left += "--";
    left += entry.longName;
    // The brackets and the '=' show that the value may be left out; the fixed text at the end
    // tells when the next argument is taken.
    if (entry.kind == OptionKind::customOptional) {
      left += "[=";
      left += entry.valueName;
      left += ']';
    } else if (entry.valueName != nullptr) {
      left += ' ';
      left += entry.valueName;
    }
    // Pads to column 28: "  -o, --output BASE" has 19 characters and gets 9 blanks. Longer ones
    // get a single blank, and their help starts further right.
    if (left.size() < 28) left.resize(28, ' ');
    else left += ' ';
    out << left << entry.help;
    const std::string shown = defaultShown(entry);
    if (!shown.empty()) out << " (default " << shown << ")";
    out << '\n';
  }
  out << '\n' << wrapped(configLineText());
  out << "  lumire-extract --config \"$(lumire-extract --print-config OPTIONS)\" INPUT\n";
  out << "\n--key may be given once for each colour of lettering; R,G,B/dark keys dark\n"
         "letters with a light edge, R,G,B/light light letters with a dark one. A --level\n"
         "after a --key is that key's; one before any --key holds for every key.\n"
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
