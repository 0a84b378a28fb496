/*
 * Defines the command-line options and turns one option with its value into changes of a
 * ParseState. makeOptionTable joins the output option, entries generated from kSettings and the
 * program's own entries into one table, which is built once and serves lookup, help and
 * applyOption alike. applyOption works by the entry's kind: it checks and writes a filter setting
 * itself, or calls the entry's apply function. A value that fails its check throws CliError
 * through badValue. Options act in the order given, which matters for --level after --key and for
 * options that follow --config.
 */
#include "args/option_table.h"

#include <cstring>
#include <iterator>

#include "args/region.h"
#include "args/shell_words.h"
#include "process/cli_error.h"
#include "settings/script.h"
#include "track/tracker.h"

namespace option_table {

// Takes the long name without dashes, as the message adds them. Since it never returns, callers
// can go on after a failed check without an else, as applyThreads does with n.
[[noreturn]] void badValue(const char* option, const char* value, const std::string& expected) {
  throw CliError(std::string("lumire-extract: invalid value '") + value + "' for --" + option + ": " + expected,
                 kExitUsage);
}

// For mistakes that belong to no single value; the message points to --help instead of naming what
// was expected.
[[noreturn]] void usageError(const std::string& text) {
  throw CliError("lumire-extract: " + text + " (see lumire-extract --help)", kExitUsage);
}

namespace {

void applyOutput(ParseState& state, const char* value) {
  if (value[0] == '\0') badValue("output", value, "an empty base path");
  if (std::strlen(value) > static_cast<std::size_t>(kOutputPathSize - 1))
    badValue("output", value, "longer than the filter's 1023-character output path");
  // The length check above leaves one of the kOutputPathSize places for the terminating zero that
  // strcpy adds, so it has to stay ahead of this copy.
  std::strcpy(state.options.settings.outputPath, value);
}


// A --config value that starts with an option is the fragment --print-config
// prints, not a script line (which starts with Config or the host's prefix).
bool isFragment(const char* value) {
  while (*value == ' ' || *value == '\t' || *value == '\n') ++value;
  // Leading blanks and line breaks were skipped first, so a fragment that starts on a fresh line
  // is still recognised. An empty value counts as a script line and is left to parseConfigLine to
  // judge.
  return *value == '-';
}

// Takes either of two forms. A fragment is split into words that run through parseWords on this
// same state, so its options act as if they stood in place of --config. A script line fills the
// settings directly and sets configGiven, which a fragment does not do by itself.
void applyConfig(ParseState& state, const char* value) {
  if (isFragment(value)) {
    if (state.inFragment) badValue("config", value, "a fragment inside a fragment; expected a script line Config(...)");
    std::vector<std::string> words;
    if (!splitShellWords(value, words)) badValue("config", value, "a quote left open or a backslash at the end");
    // Lets a --config inside the fragment know where it is: a script line is still accepted there,
    // another fragment is refused, so the recursion through parseWords goes one level deep.
    state.inFragment = true;
    parseWords(words, state);
    state.inFragment = false;
    return;
  }
  const char* problem = nullptr;
  if (!parseConfigLine(value, state.options.settings, &problem)) badValue("config", value, problem);
  // Marks each setting a script line can hold, whether or not its value differs from the default.
  // A later option for the same setting clears its mark again in applyOption or applyComponents.
  for (int i = 0; i < kSettingCount; ++i)
    if (kSettings[i].inConfigLine) state.fromConfigLine[i] = true;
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
  // Set for both names, so that an explicit "strokes" can be told from a detector nobody chose.
  options.detectorGiven = true;
}

// "auto" empties the list, so it withdraws the regions given before it but not those after: A,
// auto, B leaves only B. Any other value is stored as text once regionTextValid accepts it, and
// the count is checked before adding, so the list never exceeds kMaxRegions.
void applyRegion(ParseState& state, const char* value) {
  CliOptions& options = state.options;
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

// Each use adds one rectangle, up to kMaxExcludes. No word here empties the list, unlike "auto"
// for --region.
void applyExclude(ParseState& state, const char* value) {
  CliOptions& options = state.options;
  std::string problem;
  if (!regionTextValid(value, problem)) badValue("exclude", value, problem);
  if (options.excludes.size() >= static_cast<std::size_t>(kMaxExcludes))
    badValue("exclude", value, "at most " + std::to_string(kMaxExcludes) + " rectangles");
  options.excludes.push_back(value);
}

// Shares options.action with --serve, --help and --version, so each of them overwrites what an
// earlier one stored.
void applyPrintConfig(ParseState& state, const char*) { state.options.action = CliAction::printConfig; }

// Gives --start, --end and --preview the same forms; the option's name serves only the message.
// Start and end are not compared here, since they may come in either order: that is left to
// checkRangeHoldsFrames.
void readPosition(const char* option, const char* value, FramePosition& position) {
  if (!parsePosition(value, position))
    badValue(option, value, "expected a frame number or a time hh:mm:ss.mmm");
}
void applyStart(ParseState& state, const char* value) { readPosition("start", value, state.options.start); }
void applyEnd(ParseState& state, const char* value) { readPosition("end", value, state.options.end); }
void applyPreview(ParseState& state, const char* value) { readPosition("preview", value, state.options.preview); }

void applyQuiet(ParseState& state, const char*) { state.options.quiet = true; }

// A null value means the option came without a file name: it counts as given and the path becomes
// empty, also when an earlier use had named a file. A name typed as an empty string is refused, so
// the two cases stay apart.
void readFileName(const char* option, const char* value, bool& given, std::string& path) {
  if (value != nullptr && value[0] == '\0') badValue(option, value, "an empty file name");
  given = true;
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
  // parseInt32 has to come first: n is uninitialised until it succeeds, and || stops at the first
  // failed check before n is read.
  if (!parseInt32(value, n) || n < 0 || n > 256) badValue("threads", value, "expected a number from 0 (automatic) to 256");
  state.options.threads = n;
}

void applyStream(ParseState& state, const char* value) {
  int32_t n;
  // Only the lower bound can be checked from the text alone; how many streams the input has is not
  // known while options are parsed.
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
  // The choices gather in locals and reach the options only after the whole list has passed. A
  // second --format therefore replaces the first instead of adding to it.
  bool vobSub = false, frameList = false;
  TextFormats text;
  std::size_t start = 0;
  // For "vobsub,srt" the first pass finds the comma at 6, takes "vobsub" and moves start to 7; the
  // second finds no comma, takes "srt" and leaves. A trailing comma causes one more pass with an
  // empty name, which is refused.
  while (true) {
    const std::size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Pointing at the flag lets one test catch unknown names (null) and another catch repeats
    // (already true). A new output form needs its flag here and its name in the message below.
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
  if (vobSub && frameList)
    badValue("format", value, "vobsub and framelist exclude each other (the filter writes one picture form)");
  state.options.formatGiven = true;
  // "srt,vtt" gives false here while vobSubOutput still becomes 1; "framelist,srt" gives true and
  // vobSubOutput 0.
  state.options.pictureFiles = vobSub || frameList;
  state.options.text = text;
  // Text alone runs the filter in the VobSub form, which classifies each
  // subtitle in place, with no files.
  state.options.settings.vobSubOutput = frameList ? 0 : 1;
}

void applyLang(ParseState& state, const char* value) {
  // Only an empty value is refused at this point; the codes are stored as typed.
  if (value[0] == '\0') badValue("lang", value, "expected language codes such as eng, deu, chi_sim or eng+fra");
  state.options.lang = value;
}

void applyOcrEngine(ParseState& state, const char* value) {
  CliOptions& options = state.options;
  if (std::strcmp(value, "auto") == 0) {
    options.ocrEngine = OcrEngineChoice::automatic;
  } else if (std::strcmp(value, "ppocr") == 0) {
    options.ocrEngine = OcrEngineChoice::ppocr;
  } else if (std::strcmp(value, "tesseract") == 0) {
    options.ocrEngine = OcrEngineChoice::tesseract;
  } else {
    badValue("ocr-engine", value, "the engine is auto, ppocr or tesseract");
  }
}

void applyMinConfidence(ParseState& state, const char* value) {
  int32_t n;
  if (!parseInt32(value, n) || n < 0 || n > 100) badValue("min-confidence", value, "expected a number from 0 to 100");
  state.options.minConfidence = n;
}

void applyOcrThreads(ParseState& state, const char* value) {
  int32_t n;
  // The limit differs from that of --threads, 64 against 256, and the two numbers are stored
  // without being compared here.
  if (!parseInt32(value, n) || n < 0 || n > 64)
    badValue("ocr-threads", value, "expected a number from 0 (automatic) to 64");
  state.options.ocrThreads = n;
}

void applyReview(ParseState& state, const char*) { state.options.review = true; }

// Selects the serving action as well as the directory, so --serve alone is enough. Without a
// directory the value is null and an empty string is stored; a directory typed as empty is
// refused.
void applyServe(ParseState& state, const char* value) {
  if (value != nullptr && value[0] == '\0') badValue("serve", value, "an empty directory name");
  state.options.action = CliAction::serve;
  state.options.serveDirectory = value != nullptr ? value : "";
}

void applyPort(ParseState& state, const char* value) {
  int32_t n;
  // 65535 is the highest TCP port number.
  if (!parseInt32(value, n) || n < 0 || n > 65535) badValue("port", value, "expected a port number from 0 (a free one) to 65535");
  state.options.port = n;
}

void applyHelp(ParseState& state, const char*) { state.options.action = CliAction::help; }
void applyVersion(ParseState& state, const char*) { state.options.action = CliAction::version; }

// The options of lumire-extract's own, around the settings' options.
const OptionEntry kOutputOption = {"output", 'o', "BASE", OptionKind::custom, nullptr, applyOutput,
                                   "base path of the output files; a directory takes INPUT's name", "INPUT without its extension", true, HelpGroup::common};

// The filter's output form as one of the outputs of --format.
const OptionEntry kFormatOption = {
    "format", 'f', "LIST", OptionKind::custom, nullptr, applyFormat,
    "comma-separated outputs: vobsub (.idx and .sub) or framelist (.sif and one .bmp per subtitle), and text "
    "read by OCR: srt, vtt, ass",
    "vobsub,srt; vobsub with --detector filter", true, HelpGroup::common};

// The program's own settings (such as a region of the picture) are entries
// here with isSetting set; configFragment prints each of them back.
const OptionEntry kProgramOptions[] = {
    {"config", 0, "LINE", OptionKind::custom, nullptr, applyConfig,
     "take the settings from a script line Config(...) or from --print-config's output; later options "
     "override them",
     nullptr, true, HelpGroup::filterDetection},
    {"detector", 0, "NAME", OptionKind::custom, nullptr, applyDetector,
     "strokes: follow each subtitle's lettering, settings from a scan of the video; filter: the plug-in's "
     "detection, byte for byte (--config implies it; --noise and --min-frames are its own)",
     "strokes", false, HelpGroup::advanced},
    {"region", 0, "X,Y,W,H", OptionKind::custom, nullptr, applyRegion,
     "where subtitles may appear, in pixels or % of the frame from the top left; repeat for several "
     "(strokes)",
     "auto, from the scan", true, HelpGroup::whereToLook},
    {"exclude", 0, "X,Y,W,H", OptionKind::custom, nullptr, applyExclude,
     "a rectangle never taken as lettering, such as a logo; as --region, may repeat (strokes)", nullptr, true, HelpGroup::whereToLook},
    {"print-config", 0, nullptr, OptionKind::custom, nullptr, applyPrintConfig,
     "print the settings as options for --config and exit", nullptr, false, HelpGroup::filterDetection},
    {"start", 0, "T", OptionKind::custom, nullptr, applyStart,
     "first frame to process: a frame number or a time hh:mm:ss.mmm", "0", false, HelpGroup::advanced},
    {"end", 0, "T", OptionKind::custom, nullptr, applyEnd,
     "first frame no longer processed (exclusive), as for --start", "the end of the video", false, HelpGroup::advanced},
    {"preview", 0, "FRAME", OptionKind::custom, nullptr, applyPreview,
     "write BASE-keyed.png and BASE-classified.png of one frame and exit", nullptr, false, HelpGroup::filterDetection},
    {"stream", 0, "N", OptionKind::custom, nullptr, applyStream,
     "read stream N of the file, numbered as ffmpeg's -map 0:N numbers them", "the one ffmpeg picks", false, HelpGroup::advanced},
    {"no-seek", 0, nullptr, OptionKind::custom, nullptr, applyNoSeek,
     "decode from the first frame to reach --start or --preview instead of seeking", nullptr, false, HelpGroup::advanced},
    {"no-autorotate", 0, nullptr, OptionKind::custom, nullptr, applyNoAutorotate,
     "take the pictures as stored, without the stream's display rotation", nullptr, false, HelpGroup::advanced},
    {"scores", 0, "FILE.csv", OptionKind::customOptional, nullptr, applyScores,
     "write each frame's change score and event as CSV", "BASE-scores.csv", false, HelpGroup::filterDetection},
    {"plot", 0, "FILE.svg", OptionKind::customOptional, nullptr, applyPlot,
     "plot the change score, the noise lines and the subtitles as SVG", "BASE-scores.svg", false, HelpGroup::filterDetection},
    {"lang", 0, "CODES", OptionKind::custom, nullptr, applyLang,
     "OCR language of the text outputs: Tesseract codes, '+'-joined (eng, deu, chi_sim, chi_tra, eng+fra)",
     "found from the first subtitles: chi_sim, chi_tra or eng", false, HelpGroup::common},
    {"ocr-engine", 0, "NAME", OptionKind::custom, nullptr, applyOcrEngine,
     "auto: PP-OCR for chi_sim, PP-OCR with Tesseract's chi_tra beside it for chi_tra, Tesseract for every "
     "other language (measured); ppocr: the PP-OCRv4 model through ONNX Runtime alone; tesseract: Tesseract 5",
     "auto", false, HelpGroup::advanced},
    {"min-confidence", 0, "N", OptionKind::custom, nullptr, applyMinConfidence,
     "text lines the OCR engine reads with a confidence (0-100) below N are counted and flagged", "75", false, HelpGroup::advanced},
    {"ocr-threads", 0, "N", OptionKind::custom, nullptr, applyOcrThreads,
     "OCR workers beside the decoding, one engine each; 0 = one, and more while subtitles wait to be read, "
     "up to --threads and four", "0", false, HelpGroup::advanced},
    {"review", 0, nullptr, OptionKind::custom, nullptr, applyReview,
     "write the proofreading page BASE.html, each subtitle's picture as the OCR engine saw it (in BASE-review/) "
     "beside its text, times and confidence; needs a text output",
     nullptr, false, HelpGroup::common},
    {"quiet", 'q', nullptr, OptionKind::custom, nullptr, applyQuiet, "no progress line", nullptr, false, HelpGroup::common},
    {"threads", 0, "N", OptionKind::custom, nullptr, applyThreads,
     "at most N threads in each pool of a run: the decoder's, the conversion's, the detection's row slices "
     "and the OCR workers; 0 = one per core", "0", false, HelpGroup::manyVideos},
    {"skip-existing", 0, nullptr, OptionKind::custom, nullptr, applySkipExisting,
     "skip an input whose outputs are all there (resumes a batch)", nullptr, false, HelpGroup::manyVideos},
    {"report", 0, "FILE", OptionKind::custom, nullptr, applyReport,
     "write a JSON report of every input to FILE (- for standard output)", nullptr, false, HelpGroup::common},
    {"serve", 0, "DIR", OptionKind::customOptional, nullptr, applyServe,
     "serve a web page on 127.0.0.1 for the videos under DIR: see the scan, adjust, run, proofread and save; "
     "prints its address with a token and runs until Ctrl-C",
     "the working directory", false, HelpGroup::webPage},
    {"port", 0, "N", OptionKind::custom, nullptr, applyPort, "the port of --serve; 0 takes a free one", "0", false, HelpGroup::webPage},
    {"help", 'h', nullptr, OptionKind::custom, nullptr, applyHelp, "show this help and exit", nullptr, false, HelpGroup::program},
    {"version", 0, nullptr, OptionKind::custom, nullptr, applyVersion, "show the version and exit", nullptr, false, HelpGroup::program},
};


}  // namespace

// The first setting of a group of components, such as the key colour's red.
bool startsGroup(int index) {
  // A component continues a group only when the setting before it is a component of the same name.
  // Three such settings at indices 4, 5 and 6 give true, false, false. Index 0 is tested first
  // because it has no predecessor to read. The members of a group must therefore stand side by
  // side in kSettings.
  return index == 0 || kSettings[index - 1].option.spelling != SettingSpelling::component ||
         std::strcmp(kSettings[index - 1].name, kSettings[index].name) != 0;
}

// The settings of the group that starts at `first`.
int groupSize(const SettingDescriptor* first) {
  // The count starts at 1 for the setting itself and `first` must be the group's first member:
  // pointed at the second of three, this returns 2. The end of the table is tested before the next
  // entry is read.
  int n = 1;
  while (first + n != std::end(kSettings) && first[n].option.spelling == SettingSpelling::component &&
         std::strcmp(first[n].name, first->name) == 0)
    ++n;
  return n;
}

namespace {

// Where --help lists the options of a setting: the key colour where to look,
// every other setting with the filter's detection, which they belong to.
HelpGroup settingGroup(const SettingDescriptor& s) {
  // The name alone decides, so renaming the key setting would move it to the other heading without
  // a compile error.
  return std::strcmp(s.name, "key") == 0 ? HelpGroup::whereToLook : HelpGroup::filterDetection;
}

// Every option: the output base, the settings in the order of the setting
// table, then the program's own options; --help lists them by group.
std::vector<OptionEntry> makeOptionTable() {
  std::vector<OptionEntry> table;
  table.push_back(kOutputOption);
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    const SettingOption& o = s.option;
    switch (o.spelling) {
      case SettingSpelling::number:
        // &s points at the element of kSettings itself, not at a copy; settingIndex depends on
        // that.
        table.push_back({s.name, o.shortName, o.valueName, OptionKind::number, &s, nullptr, s.help, nullptr, true,
                         settingGroup(s)});
        break;
      case SettingSpelling::component:
        // The group's first setting stands for all of it, so the components of a colour become one
        // option that takes a comma-separated list.
        if (startsGroup(i))
          table.push_back({s.name, o.shortName, o.valueName, OptionKind::component, &s, nullptr, s.help, nullptr,
                           true, settingGroup(s)});
        break;
      case SettingSpelling::switches: {
        // Both entries of the pair refer to the same setting. Only this one carries the short
        // name; the other has its own name and help text from the setting's option.
        const OptionEntry on = {s.name,  o.shortName, nullptr, OptionKind::switchOn, &s, nullptr, s.help, nullptr,
                                true,    settingGroup(s)};
        const OptionEntry off = {o.off, 0, nullptr, OptionKind::switchOff, &s, nullptr, o.offHelp, nullptr,
                                 true,  settingGroup(s)};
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
        if (s.field == &FilterSettings::vobSubOutput) {
          // Takes the place of a choice entry for this setting. Its setting pointer is null, so
          // applyOption passes the value to applyFormat and not to applyChoice.
          table.push_back(kFormatOption);
          break;
        }
        table.push_back({s.name, o.shortName, o.valueName, OptionKind::choice, &s, nullptr, s.help, nullptr, true,
                         settingGroup(s)});
        break;
      case SettingSpelling::none:
        break;
    }
  }
  for (const OptionEntry& entry : kProgramOptions) table.push_back(entry);
  return table;
}

}  // namespace

const std::vector<OptionEntry>& optionTable() {
  // Built on the first call and kept until the program ends, so the pointers findLong and
  // findShort return stay valid. The language runs this initialisation once, even when threads
  // call at the same time.
  static const std::vector<OptionEntry> table = makeOptionTable();
  return table;
}

// Expects the name without its dashes and matches it whole, so abbreviations are not found. Null
// means there is no such option.
const OptionEntry* findLong(const std::string& name) {
  for (const OptionEntry& entry : optionTable())
    if (name == entry.longName) return &entry;
  return nullptr;
}

// Entries without a short name hold 0 there; the first test keeps a zero character from matching
// one of them.
const OptionEntry* findShort(char c) {
  for (const OptionEntry& entry : optionTable())
    if (entry.shortName != 0 && entry.shortName == c) return &entry;
  return nullptr;
}


// `count` must not reach past the group, so callers take it from groupSize. The help page and the
// error message of applyComponents both show this text, and so give the same example.
std::string joinedDefaults(const SettingDescriptor* first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(first[i].defaultValue);
  }
  return text;
}

// A minimum of 0 and a maximum of 255 read "0-255".
std::string rangeText(const SettingDescriptor& s) {
  return std::to_string(s.minimum) + "-" + std::to_string(s.maximum);
}

// Both ends belong to the range.
bool withinRange(const SettingDescriptor& s, int32_t value) { return value >= s.minimum && value <= s.maximum; }

// Works by pointer subtraction, so `s` must point into kSettings. The result is also the setting's
// index in fromConfigLine.
int settingIndex(const SettingDescriptor* s) { return static_cast<int>(s - kSettings); }

namespace {

// Indexed by the count itself, which is why the list begins with "no". It covers 0 to 6, and the
// test for less than 7 in applyComponents must change along with it.
const char* const kCountWords[] = {"no", "one", "two", "three", "four", "five", "six"};

// The name of each component as the value's name gives them: "R,G,B".
std::string componentName(const char* valueName, int index) {
  // Splits the value's name at its commas: "R,G,B" becomes R, G and B, and index 1 gives G. The
  // terminating zero closes the last part as a comma would, then ends the loop.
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
  // A value name with fewer parts than the group has components still yields a usable message:
  // index 3 becomes "number 4".
  return index < static_cast<int>(parts.size()) ? parts[static_cast<std::size_t>(index)]
                                                 : "number " + std::to_string(index + 1);
}

void applyComponents(const OptionEntry& entry, ParseState& state, const char* value) {
  const SettingDescriptor* first = entry.setting;
  const int count = groupSize(first);
  std::vector<int32_t> values(static_cast<std::size_t>(count));
  if (!parseIntegerList(value, count, values.data())) {
    const std::string howMany = count < 7 ? kCountWords[count] : std::to_string(count);
    badValue(entry.longName, value,
             "expected " + howMany + " numbers " + entry.valueName + " such as " + joinedDefaults(first, count));
  }
  // All components are checked before the first is written, so with ranges of 0-255 the value
  // 10,20,999 throws and leaves the earlier colour whole.
  for (int i = 0; i < count; ++i) {
    const int32_t v = values[static_cast<std::size_t>(i)];
    if (!withinRange(first[i], v))
      badValue(entry.longName, value,
               componentName(entry.valueName, i) + " " + std::to_string(v) + " lies outside its range " +
                   rangeText(first[i]));
  }
  for (int i = 0; i < count; ++i) {
    state.options.settings.*first[i].field = values[static_cast<std::size_t>(i)];
    // applyOption leaves component groups out when it clears this mark, because it would reach
    // only the group's first setting; here every member is cleared.
    state.fromConfigLine[settingIndex(first + i)] = false;
  }
}

void applyChoice(const OptionEntry& entry, ParseState& state, const char* value) {
  const SettingOption& o = entry.setting->option;
  // The field is reached through the descriptor's pointer to member. The on name stores 1 and the
  // off name 0, the same meaning defaultShown gives them; any other word throws with the field
  // unchanged.
  int32_t& field = state.options.settings.*entry.setting->field;
  if (std::strcmp(value, o.on) == 0) {
    field = 1;
  } else if (std::strcmp(value, o.off) == 0) {
    field = 0;
  } else {
    badValue(entry.longName, value, std::string("the ") + entry.longName + " is " + o.on + " or " + o.off);
  }
}

}  // namespace

// The component and choice kinds read `value` directly, so the caller must supply one for them.
// The two switch kinds ignore it, and the custom kinds hand it on as it is, null included.
void applyOption(const OptionEntry& entry, ParseState& state, const char* value) {
  CliOptions& options = state.options;
  // An option of a setting replaces what a --config line gave it.
  if (entry.setting != nullptr && entry.kind != OptionKind::component)
    state.fromConfigLine[settingIndex(entry.setting)] = false;
  // Records the option as spelled, so a setting switched off appears under its off name, and a
  // repeated option appears again. Options without a setting, such as --format, are not recorded
  // here.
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
        // With --level 40 before any --key, the level is kept for every key. In --key A --level 40
        // --key B it belongs to A alone, and B gets none from it. The filter's own setting was
        // already written above in both cases.
        if (options.keys.empty()) {
          options.levelForEveryKey = true;
          options.everyKeyLevel = n;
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
      // -1 means not stated, which must stay distinct from 0. As polarity and dropShadow, "light"
      // gives 0 and -1, "dark" 1 and -1, "shadow" 0 and 1, and a colour without a slash -1 and -1.
      int polarity = -1, dropShadow = -1;
      const bool isKey = entry.setting->field == &FilterSettings::keyRed;
      if (isKey) {
        const std::size_t slash = colour.find('/');
        if (slash != std::string::npos) {
          const std::string word = colour.substr(slash + 1);
          if (word == "light") {
            polarity = 0;
          } else if (word == "dark") {
            polarity = 1;
          } else if (word == "shadow") {
            polarity = 0;
            dropShadow = 1;
          } else {
            badValue(entry.longName, value, "the lettering after '/' is light, dark or shadow");
          }
          // The word has to go before applyComponents, which takes numbers only: "10,20,30/dark"
          // is cut at index 8 and leaves "10,20,30".
          colour.resize(slash);
        }
      }
      applyComponents(entry, state, colour.c_str());
      if (isKey) {
        CliOptions::GivenKey key;
        // Reads back what applyComponents has just checked and stored. The settings hold only the
        // latest colour, while options.keys collects each one in the order given.
        key.red = options.settings.keyRed;
        key.green = options.settings.keyGreen;
        key.blue = options.settings.keyBlue;
        key.polarity = polarity;
        key.dropShadow = dropShadow;
        if (options.keys.size() >= static_cast<std::size_t>(kMaxKeys))
          badValue(entry.longName, value, "at most " + std::to_string(kMaxKeys) + " keys");
        options.keys.push_back(key);
      }
      break;
    }
    case OptionKind::switchOn:
      // Both switches of a pair write this one field, so the later one on the command line wins.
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
      // Entries made from a setting have a null apply and never get here; an entry of a custom
      // kind must have one.
      entry.apply(state, value);
      break;
  }
}

}  // namespace option_table
