/*
 * Checks how a command line becomes a CliOptions record, and how the settings in that record are
 * printed as text that can be read back. The tests reach the parser through parse(), and a refused
 * line surfaces as a CliError carrying the usage exit status. Most tests walk a table of cases,
 * and some work out what they expect from kSettings, so they follow that table's defaults and
 * ranges. The round trips feed the output of formatScriptLine or configFragment back into parse()
 * and compare the two records. Each test builds its own options, so none relies on another having
 * run.
 */
#include "args/options.h"
#include "args/shell_words.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "process/cli_error.h"
#include "settings/script.h"
#include "settings/setting_table.h"

namespace {

// Puts a program name at index 0, as a real argv has it, and hands the parser pointers into the
// strings of args. The insert has to come before the pointers are gathered, because it moves the
// strings and would leave earlier pointers dangling. A CliError passes through to the caller,
// which the refusal tests depend on.
CliOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lumire-extract");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

// Gives the host's script line for the settings. A path of 1023 characters, the longest the
// options take, fits the 4096 bytes together with the numbers even if each character needs a
// two-character escape.
std::string scriptLine(const FilterSettings& settings) {
  char line[4096];
  formatScriptLine(settings, line, sizeof line);
  return line;
}

TEST(CliOptions, DefaultsAreTheFilterDefaults) {
  const CliOptions options = parse({"in.mkv"});
  EXPECT_EQ(options.action, CliAction::run);
  EXPECT_EQ(options.inputs, std::vector<std::string>{"in.mkv"});
  // One string comparison covers the nine numbers of the script line and the path. The key colour
  // and showPostProcessing are not part of that line, so they are checked one by one below.
  EXPECT_EQ(scriptLine(options.settings), "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")");
  EXPECT_EQ(options.settings.keyRed, 255);
  EXPECT_EQ(options.settings.keyGreen, 255);
  EXPECT_EQ(options.settings.keyBlue, 255);
  EXPECT_EQ(options.settings.showPostProcessing, 0);
  EXPECT_FALSE(options.start.given);
  EXPECT_FALSE(options.end.given);
  EXPECT_EQ(options.threads, 0);
}

TEST(CliOptions, EachOptionReachesItsSetting) {
  // Each value differs from its default (noise 5 against 10, min-frames 0 against 2, the switches
  // 0 against 1), so an option that is read but not stored fails its check. The spellings are
  // mixed on purpose of coverage: a value as the next word, a value after an equals sign, and
  // short options.
  const CliOptions o = parse({"--level", "700", "--key", "16,3,200", "--noise=5", "--min-frames", "0", "--font", "200",
                              "--antialias", "40", "--no-emphasis", "--no-crop", "--source-numbering", "-f",
                              "framelist", "-o", "out/base", "-q", "--threads", "3", "in.mkv"});
  const FilterSettings& s = o.settings;
  EXPECT_EQ(s.preprocessLevel, 700);
  EXPECT_EQ(s.keyRed, 16);
  EXPECT_EQ(s.keyGreen, 3);
  EXPECT_EQ(s.keyBlue, 200);
  EXPECT_EQ(s.noiseThreshold, 5);
  EXPECT_EQ(s.timeThreshold, 0);
  EXPECT_EQ(s.fontThreshold, 200);
  EXPECT_EQ(s.antialiasThreshold, 40);
  EXPECT_EQ(s.addEmphasis, 0);
  EXPECT_EQ(s.autoCrop, 0);
  EXPECT_EQ(s.indexFromFrameZero, 0);
  EXPECT_EQ(s.vobSubOutput, 0);
  EXPECT_STREQ(s.outputPath, "out/base");
  EXPECT_TRUE(o.quiet);
  EXPECT_EQ(o.threads, 3);
}

TEST(CliOptions, OptionsAfterConfigOverrideItAndConfigOverridesEarlierOnes) {
  // Within the line each separator of the path is a pair of backslashes, and reading turns each
  // pair into one, which gives the path expected below. The level shows the order at work: the
  // line sets 600, then the later --level makes it 650.
  const std::string line = "Config(600, 20, 4, 0, 0, 100, 50, 0, 0, \"C:\\\\subs\\\\film\")";
  const CliOptions o = parse({"--noise", "7", "--config", line, "--level", "650", "x.mkv"});
  EXPECT_EQ(o.settings.noiseThreshold, 20);  // --noise before --config is replaced by the line
  EXPECT_EQ(o.settings.preprocessLevel, 650);
  EXPECT_EQ(o.settings.timeThreshold, 4);
  EXPECT_STREQ(o.settings.outputPath, "C:\\subs\\film");
  EXPECT_EQ(o.settings.keyRed, 255);  // the line carries no key colour
}

// The host's script line, given back to --config, restores every saved
// setting: values no dialog offers (a host script may hold them) and paths
// with the characters the escapes exist for included.
TEST(CliOptions, PrintedConfigLineReadsBackToTheSameSettings) {
  const char* paths[] = {"", "plain/base", "D:\\subs\\film", "with \"quotes\" and blanks", "line\nbreak\rreturn"};
  for (const char* path : paths) {
    // These options move the numbering, the output form, both thresholds, the emphasis and the
    // crop off their defaults. A number the reader skipped would fall back to its default in the
    // second record and make the two lines differ.
    CliOptions first = parse({"--source-numbering", "-f", "framelist", "--font", "1", "--antialias", "0",
                              "--no-emphasis", "--no-crop", "x.mkv"});
    // These are written into the record directly because the options would refuse them: --level,
    // for one, takes only 0 to 765. The script line has no such limit, so --config must bring back
    // even the two ends of int32_t.
    first.settings.preprocessLevel = -5;
    first.settings.noiseThreshold = INT32_MAX;
    first.settings.timeThreshold = INT32_MIN;
    std::strcpy(first.settings.outputPath, path);
    const std::string line = scriptLine(first.settings);
    const CliOptions second = parse({"--config", line});
    EXPECT_EQ(scriptLine(second.settings), line) << path;
    // The path is compared in its plain form as well. If printing lost a character, both lines
    // could still agree, and only this check would show it.
    EXPECT_STREQ(second.settings.outputPath, path);
  }
}

struct BadValue {
  std::vector<std::string> args;
  const char* inMessage;  // the option or value the message must name
};

TEST(CliOptions, BadValuesAreRefusedWithAUsageError) {
  // No case names an input file. Other tests parse lines without one successfully, so a refusal
  // here comes from the option itself. The list covers text that is no number, 2147483648 as one
  // more than int32_t holds, key colours with too few, too many or empty parts, a second count of
  // 61, a missing value, and a value given to a switch.
  const BadValue cases[] = {
      {{"--level", "abc"}, "--level"},
      {{"--level", "12x"}, "12x"},
      {{"--level", ""}, "--level"},
      {{"--level", "2147483648"}, "2147483648"},
      {{"--noise", "1.5"}, "--noise"},
      {{"--min-frames", "-"}, "--min-frames"},
      {{"--font", " 1"}, "--font"},
      {{"--key", "255,255"}, "--key"},
      {{"--key", "255,255,255,0"}, "--key"},
      {{"--key", "a,b,c"}, "--key"},
      {{"--key", "1,,3"}, "--key"},
      {{"-f", "mp4"}, "mp4"},
      {{"--format", "VobSub"}, "VobSub"},
      {{"--config", "Config(1, 2)"}, "--config"},
      {{"--config", "Konfig(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")"}, "--config"},
      {{"--start", "1:2:3:4"}, "--start"},
      {{"--end", "00:61.000"}, "--end"},
      {{"--preview", "-3"}, "--preview"},
      {{"--threads", "-1"}, "--threads"},
      {{"--bogus"}, "--bogus"},
      {{"--level"}, "--level"},
      {{"--quiet=yes"}, "--quiet"},
      {{"-o", ""}, "--output"},
      {{"--report", ""}, "--report"},
  };
  for (const BadValue& c : cases) {
    std::string shown;
    // The brackets keep an empty argument or a leading blank visible in the failure text.
    for (const std::string& a : c.args) shown += "[" + a + "]";
    try {
      parse(c.args);
      // ADD_FAILURE records the failure and lets the loop go on, so one accepted case does not
      // hide the rest of the table.
      ADD_FAILURE() << "accepted " << shown;
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage) << shown;
      EXPECT_NE(std::string(error.what()).find(c.inMessage), std::string::npos) << shown << ": " << error.what();
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one line: " << error.what();
    }
  }
}

TEST(CliOptions, OutputPathLongerThanTheFiltersFieldIsRefused) {
  // A path of 1023 characters and its closing zero make 1024 bytes. One character more would leave
  // no room for the zero, and the parser refuses it instead of cutting the path short.
  EXPECT_NO_THROW(parse({"-o", std::string(1023, 'a')}));
  EXPECT_THROW(parse({"-o", std::string(1024, 'a')}), CliError);
}

// One text for parsePosition. When ok is false the other two members are not looked at; otherwise
// isTime decides whether value is compared with the milliseconds or with the frame number.
struct PositionCase {
  const char* text;
  bool ok;
  bool isTime;
  int64_t value;  // frame or milliseconds
};

TEST(CliOptions, PositionsAreFrameNumbersOrTimes) {
  // Digits alone are a frame number, up to 2147483647; a dot or a colon makes the text a time. For
  // example 01:02:03.004 is 3600000 + 120000 + 3000 + 4 = 3723004 ms. Digits past the milliseconds
  // are cut off, not rounded: 12.3456 gives 12345. A dot needs digits on both sides, and seconds
  // after a colon stay below 60.
  const PositionCase cases[] = {
      {"0", true, false, 0},           {"250", true, false, 250},        {"2147483647", true, false, 2147483647},
      {"2147483648", false, false, 0}, {"1.5", true, true, 1500},        {"0.04", true, true, 40},
      {"12.3456", true, true, 12345},  {"1:30", true, true, 90000},      {"01:02:03.004", true, true, 3723004},
      {"0:59.999", true, true, 59999}, {"0:60", false, false, 0},        {"1:2:3:4", false, false, 0},
      {"", false, false, 0},           {"-1", false, false, 0},          {"1.", false, false, 0},
      {".5", false, false, 0},         {"1:", false, false, 0},          {"ab", false, false, 0},
      {"100:00:00.000", true, true, 360000000},
  };
  for (const PositionCase& c : cases) {
    FramePosition p;
    // The assertion comes first because the fields of p are only checked after an accepted text.
    ASSERT_EQ(parsePosition(c.text, p), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_TRUE(p.given);
    EXPECT_EQ(p.isTime, c.isTime) << c.text;
    EXPECT_EQ(c.isTime ? p.timeMs : p.frame, c.value) << c.text;
  }
}

TEST(CliOptions, HelpListsEveryOptionWithTheFiltersDefaults) {
  const std::string help = helpText();
  for (const char* option : {"--output", "--format", "--level", "--key", "--noise", "--min-frames", "--font",
                             "--antialias", "--no-emphasis", "--no-crop", "--source-numbering", "--config",
                             "--print-config", "--start", "--end", "--preview", "--quiet", "--threads", "--help",
                             "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // These three look for the default anywhere in the help, not beside its option. The test of the
  // complete help lines further down ties some defaults to their options.
  EXPECT_NE(help.find("(default 10)"), std::string::npos);   // noise
  EXPECT_NE(help.find("(default 127)"), std::string::npos);  // font
  EXPECT_NE(help.find("(default 63)"), std::string::npos);   // antialias
  EXPECT_EQ(parse({"--help"}).action, CliAction::help);
  EXPECT_EQ(parse({"--version"}).action, CliAction::version);
  EXPECT_EQ(parse({"--print-config"}).action, CliAction::printConfig);
}

using I = FilterSettings;

// Every spelling of a setting, from a command line with nothing else: the
// one field it names takes the value, every other setting keeps its default.
TEST(CliOptions, EverySettingsSpellingReachesItsOwnFieldOnly) {
  // The list of changed fields holds only what should differ from the defaults. An empty list
  // therefore says that the arguments cancel out, as --no-crop followed by --crop does: the later
  // switch wins and the setting is back at its default.
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<int32_t I::*, int32_t>> changed;
  } cases[] = {
      {{"--level", "765"}, {{&I::preprocessLevel, 765}}},
      {{"--noise=4"}, {{&I::noiseThreshold, 4}}},
      {{"--min-frames", "15"}, {{&I::timeThreshold, 15}}},
      {{"--font", "+9"}, {{&I::fontThreshold, 9}}},
      {{"--antialias", "0"}, {{&I::antialiasThreshold, 0}}},
      {{"--key", "1,2,3"}, {{&I::keyRed, 1}, {&I::keyGreen, 2}, {&I::keyBlue, 3}}},
      {{"--key=+255,-0,+0"}, {{&I::keyRed, 255}, {&I::keyGreen, 0}, {&I::keyBlue, 0}}},
      {{"--source-numbering"}, {{&I::indexFromFrameZero, 0}}},
      {{"--source-numbering", "--range-numbering"}, {}},
      {{"-f", "framelist"}, {{&I::vobSubOutput, 0}}},
      {{"--format=framelist", "--format", "vobsub"}, {}},
      {{"-fframelist"}, {{&I::vobSubOutput, 0}}},
      {{"--no-emphasis"}, {{&I::addEmphasis, 0}}},
      {{"--no-emphasis", "--emphasis"}, {}},
      {{"--no-crop"}, {{&I::autoCrop, 0}}},
      {{"--no-crop", "--crop"}, {}},
  };
  const FilterSettings defaults = defaultSettings();
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const FilterSettings s = parse(c.args).settings;
    // Walking the whole setting table, not just the changed fields, is what catches an option that
    // also writes a neighbour's field. For --key 1,2,3 three entries expect 1, 2 and 3, and the
    // others expect their defaults.
    for (const SettingDescriptor& setting : kSettings) {
      int32_t expected = defaults.*setting.field;
      for (const auto& change : c.changed)
        if (change.first == setting.field) expected = change.second;
      EXPECT_EQ(s.*setting.field, expected) << setting.name;
    }
  }
}

// --format takes a list: at most one picture form and any text files; text
// alone keeps the VobSub form for the filter and asks for no picture files.
TEST(CliOptions, FormatListChoosesThePictureFormAndTheTextFiles) {
  // A later --format replaces the earlier list as a whole and is not added to it. With framelist
  // followed by srt the picture form returns from 0 to 1, picture files are off and only SRT is
  // left. The first two rows show that the default list depends on the detector: SRT is included
  // by default, but not with --detector filter.
  const struct {
    std::vector<std::string> args;
    bool pictureFiles;
    int32_t vobSub;
    bool srt, vtt, ass;
  } cases[] = {
      {{}, true, 1, true, false, false},
      {{"--detector", "filter"}, true, 1, false, false, false},
      {{"-f", "srt"}, false, 1, true, false, false},
      {{"-f", "vobsub,srt"}, true, 1, true, false, false},
      {{"-f", "ass,framelist,vtt"}, true, 0, false, true, true},
      {{"--format=srt,vtt,ass"}, false, 1, true, true, true},
      {{"-f", "framelist", "-f", "srt"}, false, 1, true, false, false},
      {{"-f", "srt", "-f", "vobsub"}, true, 1, false, false, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    const CliOptions o = parse(c.args);
    EXPECT_EQ(o.pictureFiles, c.pictureFiles) << shown;
    EXPECT_EQ(o.settings.vobSubOutput, c.vobSub) << shown;
    EXPECT_EQ(o.text.srt, c.srt) << shown;
    EXPECT_EQ(o.text.vtt, c.vtt) << shown;
    EXPECT_EQ(o.text.ass, c.ass) << shown;
  }
  // These values are checked further down, between the engine checks. The confidence of 0 is the
  // lowest one allowed and must be stored as given, not taken for an option left out.
  const CliOptions o = parse({"--lang", "deu+eng", "--min-confidence", "0", "--ocr-threads", "3"});
  EXPECT_EQ(o.lang, "deu+eng");
  // No --lang: the language is found from the video; the engine by it.
  EXPECT_EQ(parse({}).lang, "");
  EXPECT_EQ(parse({}).ocrEngine, OcrEngineChoice::automatic);
  EXPECT_EQ(parse({"--ocr-engine", "ppocr"}).ocrEngine, OcrEngineChoice::ppocr);
  // The last --ocr-engine wins, so auto can undo an engine named earlier on the same line.
  EXPECT_EQ(parse({"--ocr-engine", "tesseract", "--ocr-engine", "auto"}).ocrEngine, OcrEngineChoice::automatic);
  EXPECT_EQ(parse({"--ocr-engine=tesseract"}).ocrEngine, OcrEngineChoice::tesseract);
  EXPECT_THROW(parse({"--ocr-engine", "paddle"}), CliError);
  EXPECT_EQ(o.minConfidence, 0);
  EXPECT_EQ(o.ocrThreads, 3);
  EXPECT_EQ(parse({}).minConfidence, kDefaultMinConfidence);
  // The format lists fail for two picture forms at once, a form named twice, empty items, and an
  // unknown name beside a good one. The others are an empty language and numbers just outside
  // their ranges, such as a confidence of -1 or 101.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"-f", "vobsub,framelist"}, {"-f", "srt,srt"}, {"-f", ","}, {"-f", ""},
                                             {"-f", "srt,mp4"}, {"--lang", ""}, {"--min-confidence", "-1"},
                                             {"--min-confidence", "101"}, {"--ocr-threads", "65"}})
    EXPECT_THROW(parse(bad), CliError) << bad[0] << " " << bad[1];
}

// auto reads Chinese (alone or with English) with PP-OCR and every other
// language with Tesseract, as the accuracy videos measured.
TEST(CliOptions, AutomaticEngineFollowsTheLanguage) {
  // The names are matched whole, not by how they begin: chi_sim_vert goes to Tesseract although
  // chi_sim goes to PP-OCR. English is accepted on either side of a Chinese language, while any
  // other partner in the table, as in chi_sim+deu, moves the choice to Tesseract.
  const struct {
    const char* lang;
    OcrEngineChoice engine;
  } cases[] = {
      {"chi_sim", OcrEngineChoice::ppocr},       {"chi_tra", OcrEngineChoice::ppocr},
      {"chi_sim+eng", OcrEngineChoice::ppocr},   {"eng+chi_tra", OcrEngineChoice::ppocr},
      {"eng", OcrEngineChoice::tesseract},       {"deu", OcrEngineChoice::tesseract},
      {"chi_sim+deu", OcrEngineChoice::tesseract}, {"jpn", OcrEngineChoice::tesseract},
      {"kor", OcrEngineChoice::tesseract},       {"chi_sim_vert", OcrEngineChoice::tesseract},
  };
  for (const auto& c : cases) EXPECT_EQ(automaticEngine(c.lang), c.engine) << c.lang;
}

// The options read integers with the filter's strict reader: what it takes
// within the setting's range, they take; what it refuses, or what lies
// outside the range, is a usage error.
TEST(CliOptions, NumbersAreReadByTheStrictReader) {
  // The texts sit around the limits of int32_t and around the forms a looser reader might let
  // through: signs alone, blanks on either side, a fraction, a hexadecimal prefix and a number far
  // too long.
  const char* texts[] = {"0", "-0", "+17", "2147483647", "-2147483648", "2147483648", "-2147483649",
                         "", "+", " 1", "1 ", "1.5", "0x1", "99999999999999999999"};
  const struct {
    const char* option;
    int32_t I::*field;
  } options[] = {{"--level", &I::preprocessLevel}, {"--noise", &I::noiseThreshold},
                 {"--min-frames", &I::timeThreshold}, {"--font", &I::fontThreshold},
                 {"--antialias", &I::antialiasThreshold}};
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("[") + text + "]");
    int32_t expected = 0;
    // The strict reader itself says what to expect, so the table above needs no column of results
    // and the options cannot drift away from that reader unnoticed.
    const bool read = parseInt32(text, expected);
    for (const auto& o : options) {
      // The descriptor is looked up by its member pointer, which gives the range to apply. The
      // assertion below stops the test if a setting has left the table, before the pointer is
      // used.
      const SettingDescriptor* setting = nullptr;
      for (const SettingDescriptor& s : kSettings)
        if (s.field == o.field) setting = &s;
      ASSERT_NE(setting, nullptr);
      // Both conditions matter. The text +17 reads as 17, which --level takes but --min-frames
      // refuses because its range ends at 15; 2147483647 also reads well and lies outside these
      // ranges.
      if (read && expected >= setting->minimum && expected <= setting->maximum) {
        EXPECT_EQ(parse({o.option, text}).settings.*o.field, expected) << o.option;
      } else {
        EXPECT_THROW(parse({o.option, text}), CliError) << o.option;
      }
    }
    // The same text stands as the red part, with zeros for the others. A blank or an empty text
    // must be refused here too, so the parts of a colour get the same strict reading as a single
    // number.
    const std::string key = std::string(text) + ",0,0";
    if (read && expected >= 0 && expected <= 255) {
      EXPECT_EQ(parse({"--key", key}).settings.keyRed, expected);
    } else {
      EXPECT_THROW(parse({"--key", key}), CliError);
    }
  }
  for (const char* key : {"1,2,3,", ",1,2", "1, 2,3", "1,2", "1,,2,3", " 1,2,3"}) {
    // The three sevens are markers. Since 7 + 7 + 7 is 21, a sum of 21 after the refusal shows
    // that no channel was written, even where the first parts were good, as in 1,2,3 followed by a
    // comma.
    int32_t r = 7, g = 7, b = 7;
    EXPECT_FALSE(parseKeyColour(key, r, g, b)) << key;
    EXPECT_EQ(r + g + b, 21) << "a refused colour writes nothing: " << key;
    EXPECT_THROW(parse({"--key", key}), CliError) << key;
  }
}

TEST(CliOptions, HelpLinesOfTheSettingsShowTheirDefaults) {
  const std::string help = helpText();
  // Each entry is a whole line of the help up to its line end, so wording, column and default are
  // all pinned. A change to an option's help text has to be made here as well. Long entries are
  // one string written in two pieces.
  for (const char* line : {
           "  -f, --format LIST         comma-separated outputs: vobsub (.idx and .sub) or framelist (.sif and one .bmp "
           "per subtitle), and text read by OCR: srt, vtt, ass (default vobsub,srt; vobsub with --detector filter)\n",
           "      --min-confidence N    text lines the OCR engine reads with a confidence (0-100) below N are counted "
           "and flagged (default 75)\n",
           "      --level N             keying strictness 0..765: a pixel is kept when |R-r|+|G-g|+|B-b| <= 765-N "
           "(default 0)\n",
           "      --key R,G,B           colour of the subtitles (default 255,255,255)\n",
           "      --min-frames N        a subtitle is written only when it lasts more than N frames (default 2)\n",
           "      --no-emphasis         no outline (emphasis) pixels around the lettering\n",
           "      --emphasis            outline pixels around the lettering (default on)\n",
           "      --source-numbering    number frames and times from the start of the stream, not of the range\n",
           "      --range-numbering     number frames and times from the first frame processed (default on)\n",
       })
    EXPECT_NE(help.find(line), std::string::npos) << line;
  EXPECT_EQ(help.find("--show-post-processing"), std::string::npos) << "the dialog's preview is no option";
}

// --help names the settings the host's Config(...) line holds and those it
// does not: the ones --config leaves as they are.
TEST(CliOptions, HelpSaysWhichSettingsTheConfigLineHolds) {
  // Line ends become blanks so that a phrase is found wherever the help text happens to wrap it.
  std::string help = helpText();
  for (char& c : help)
    if (c == '\n') c = ' ';
  const std::size_t holds = help.find("Config(...) (--config, --print-config) holds ");
  ASSERT_NE(holds, std::string::npos) << help;
  const std::size_t notHeld = help.find("It does not hold ", holds);
  ASSERT_NE(notHeld, std::string::npos) << help;
  // The help is cut in two at the second sentence. Each option can then be looked for in the part
  // where it belongs, and --key can be shown to be missing from the first.
  const std::string heldPart = help.substr(holds, notHeld - holds);
  const std::string notHeldPart = help.substr(notHeld);
  for (const char* held : {"--level,", "--noise,", "--min-frames,", "--range-numbering/--source-numbering,",
                           "--format,", "--font,", "--antialias,", "--emphasis/--no-emphasis,", "--crop/--no-crop",
                           "the output base (-o)"})
    EXPECT_NE(heldPart.find(held), std::string::npos) << held;
  EXPECT_EQ(heldPart.find("--key"), std::string::npos);
  // Searching backwards from position 0 can only match at the start, so this tests that the key is
  // the first thing named as not held.
  EXPECT_EQ(notHeldPart.rfind("It does not hold --key:", 0), 0u) << notHeldPart;

  // What the text says, --config does: the key colour stays, the rest is the line's.
  const CliOptions o = parse({"--key", "1,2,3", "--config", "Config(5, 6, 7, 0, 0, 8, 9, 0, 0, \"b\")"});
  // The line comes after --key and still leaves the colour at 1,2,3, while the font threshold
  // takes the 8 from the line.
  EXPECT_EQ(o.settings.keyRed, 1);
  EXPECT_EQ(o.settings.keyBlue, 3);
  EXPECT_EQ(o.settings.fontThreshold, 8);
}

std::string shownArgs(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

// The usage error of a command line, or "" when it is accepted.
std::string usageErrorOf(const std::vector<std::string>& args) {
  // An empty result means the line was accepted, so callers check for it before they look into the
  // message. The exit status is checked here for all of them, and an exception of another type is
  // not caught and fails the test.
  try {
    parse(args);
  } catch (const CliError& error) {
    EXPECT_EQ(error.exitStatus(), kExitUsage) << shownArgs(args);
    return error.what();
  }
  return "";
}

// A value the dialog's control cannot reach is a bad command line, and the
// message names the option, the value and the range.
TEST(CliOptions, ValuesOutsideTheDialogsRangesAreABadCommandLine) {
  // The value column holds the words the message should contain, not just the number. For a key
  // colour the channel is named by its letter, so 300,-20,0 must be reported with R 300; nothing
  // is required here about its green part.
  const struct {
    std::vector<std::string> args;
    const char* value;
    const char* range;
  } cases[] = {
      {{"--level", "9999"}, "'9999' for --level", "0-765"},   {{"--level=-1"}, "'-1' for --level", "0-765"},
      {{"--noise", "-1"}, "'-1' for --noise", "0-100"},       {{"--noise", "101"}, "'101' for --noise", "0-100"},
      {{"--min-frames", "-1"}, "'-1' for --min-frames", "0-15"},
      {{"--min-frames", "16"}, "'16' for --min-frames", "0-15"},
      {{"--font", "999"}, "'999' for --font", "0-255"},       {{"--font", "256"}, "'256' for --font", "0-255"},
      {{"--antialias", "-1"}, "'-1' for --antialias", "0-255"},
      {{"--key", "300,-20,0"}, "R 300", "0-255"},             {{"--key", "0,-1,0"}, "G -1", "0-255"},
      {{"--key", "0,0,256"}, "B 256", "0-255"},
      // A fragment holds command-line options: the same ranges hold there.
      {{"--config", "--key 255,255,256"}, "B 256", "0-255"},
  };
  for (const auto& c : cases) {
    const std::string message = usageErrorOf(c.args);
    ASSERT_FALSE(message.empty()) << "accepted " << shownArgs(c.args);
    EXPECT_NE(message.find(c.value), std::string::npos) << message;
    EXPECT_NE(message.find(c.range), std::string::npos) << message;
  }
}

// The ends of every setting's range, as the setting table gives them, are
// taken; one beyond either end is refused.
TEST(CliOptions, EachRangeEndIsTakenAndOneBeyondIsRefused) {
  int checked = 0;
  for (int i = 0; i < kSettingCount; ++i) {
    const SettingDescriptor& s = kSettings[i];
    // Only settings that take a number, alone or as part of a group, have ends to try on the
    // command line. Switches and the output form are skipped.
    if (s.option.spelling != SettingSpelling::number && s.option.spelling != SettingSpelling::component) continue;
    // A component: the others of its group stay at their defaults.
    int group = i;
    while (group > 0 && std::strcmp(kSettings[group - 1].name, s.name) == 0) --group;
    // Builds the option and its value for setting i, filling in defaults for the rest of its
    // group. For the green channel, group is the index of red, and a value of 256 gives --key
    // 255,256,255. This needs the members of a group to stand next to each other in the table, in
    // the order the option lists them.
    auto args = [&](int64_t value) {
      std::string text;
      for (int j = group; j < kSettingCount && std::strcmp(kSettings[j].name, s.name) == 0; ++j)
        text += (j > group ? "," : "") + (j == i ? std::to_string(value) : std::to_string(kSettings[j].defaultValue));
      return std::vector<std::string>{std::string("--") + s.name, text};
    };
    for (const int64_t end : {int64_t{s.minimum}, int64_t{s.maximum}}) {
      SCOPED_TRACE(shownArgs(args(end)));
      EXPECT_EQ(parse(args(end)).settings.*s.field, end);
    }
    const std::string range = std::to_string(s.minimum) + "-" + std::to_string(s.maximum);
    // The sums are done in 64 bits, so stepping past an end cannot overflow even if a range
    // reached the limits of int32_t. For the level the two values are -1 and 766, and each message
    // must show 0-765.
    for (const int64_t beyond : {int64_t{s.minimum} - 1, int64_t{s.maximum} + 1}) {
      const std::string message = usageErrorOf(args(beyond));
      EXPECT_NE(message.find(range), std::string::npos) << shownArgs(args(beyond)) << ": " << message;
    }
    ++checked;
  }
  // The count guards the skip at the top of the loop: if the settings' spellings changed and fewer
  // were tried, the test would otherwise pass without a word.
  EXPECT_EQ(checked, 8);  // level, the key's three, noise, min-frames, font, antialias
}

// A host's script line is taken as the filter takes it, values outside the
// ranges included, with one warning per such value that is still in force.
TEST(CliOptions, AConfigLineOutsideTheRangesIsTakenWithAWarning) {
  // Five of the nine numbers lie outside their ranges: 9999, -1, 16, 999 and 7. The antialias
  // threshold of 63 and the three ones are within theirs and must bring no warning.
  const std::string wild = "Config(9999, -1, 16, 1, 1, 999, 63, 7, 1, \"b\")";
  // Warnings follow the final values, not the line as read. In the third row later options replace
  // level, font and emphasis, which leaves two warnings. In the fourth --level comes before the
  // line and is overwritten by 9999, so all five remain. In the last, --noise inside the fragment
  // removes one.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> warned;  // the settings warned about, in table order
  } cases[] = {
      {{"--config", "Config(765, 100, 15, 0, 0, 255, 0, 0, 1, \"b\")"}, {}},
      {{"--config", wild}, {"level 9999 ", "noise -1 ", "min-frames 16 ", "font 999 ", "emphasis 7 "}},
      {{"--config", wild, "--level", "700", "--font", "127", "--no-emphasis"}, {"noise -1 ", "min-frames 16 "}},
      {{"--level", "700", "--config", wild}, {"level 9999 ", "noise -1 ", "min-frames 16 ", "font 999 ", "emphasis 7 "}},
      {{"--config", "--config '" + wild + "' --noise 5"}, {"level 9999 ", "min-frames 16 ", "font 999 ", "emphasis 7 "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shownArgs(c.args));
    const CliOptions o = parse(c.args);
    // The sizes have to agree before the loop indexes both lists by the same number.
    ASSERT_EQ(o.warnings.size(), c.warned.size());
    for (std::size_t i = 0; i < c.warned.size(); ++i) {
      // Matches only at the start of the warning. The blank that ends each expected text closes
      // the number, so -1 cannot pass for -10.
      EXPECT_EQ(o.warnings[i].rfind("--config: " + c.warned[i], 0), 0u) << o.warnings[i];
      EXPECT_NE(o.warnings[i].find("lies outside its range"), std::string::npos) << o.warnings[i];
    }
  }
  const CliOptions o = parse({"--config", wild});
  // The numbers are stored as the line gives them and are not brought into range; the warning is
  // the only effect of being outside.
  EXPECT_EQ(o.settings.preprocessLevel, 9999);
  EXPECT_EQ(o.settings.noiseThreshold, -1);
  EXPECT_EQ(o.settings.timeThreshold, 16);
  EXPECT_EQ(o.settings.fontThreshold, 999);
  EXPECT_EQ(o.settings.addEmphasis, 7);
}

// Every setting of a record and its output path.
void expectSameSettings(const FilterSettings& got, const FilterSettings& want) {
  for (const SettingDescriptor& s : kSettings) EXPECT_EQ(got.*s.field, want.*s.field) << s.name;
  EXPECT_STREQ(got.outputPath, want.outputPath);
}

// What --print-config prints gives every setting back, the key colour and
// awkward paths included, both as one --config argument and as the words a
// shell's eval makes of it.
TEST(CliOptions, ThePrintedFragmentGivesEverySettingBack) {
  // The rows go from no options at all to each end of several ranges, then to paths with quotes,
  // shell signs, control characters and a leading dash. The key colour is included because the
  // script line cannot carry it and the fragment has to add it.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--key", "255,255,0"},
      {"--key", "0,0,0", "--level", "765", "--noise", "0", "--min-frames", "15", "--font", "0", "--antialias", "255"},
      {"-f", "framelist", "--no-emphasis", "--no-crop", "--source-numbering", "--key", "1,2,3"},
      {"-o", "it's a \"base\" with $HOME and `x` and \\"},
      {"-o", "line\nbreak\ttab\rreturn", "--key", "9,8,7"},
      {"-o", "-leading-dash"},
  };
  for (const auto& args : lines) {
    SCOPED_TRACE(shownArgs(args));
    // The filter's detection: its settings travel in a host script line.
    std::vector<std::string> filterArgs = {"--detector", "filter"};
    filterArgs.insert(filterArgs.end(), args.begin(), args.end());
    const CliOptions first = parse(filterArgs);
    const std::string fragment = configFragment(first, first.settings);
    ASSERT_FALSE(fragment.empty());
    EXPECT_EQ(fragment.back(), '\n');
    // The first line end must also be the last character, so a line end inside the path has to be
    // printed as an escape.
    EXPECT_EQ(fragment.find('\n'), fragment.size() - 1) << "one line: " << fragment;
    EXPECT_EQ(fragment.rfind("--config 'Config(", 0), 0u) << fragment;
    // Here the whole fragment is one argument and the parser splits it into words itself. The
    // second way below splits it first and parses the words as an ordinary command line; both must
    // lead to the same settings.
    expectSameSettings(parse({"--config", fragment}).settings, first.settings);

    std::vector<std::string> words;
    ASSERT_TRUE(splitShellWords(fragment, words)) << fragment;
    expectSameSettings(parse(words).settings, first.settings);
  }
}

// A host's script line may hold any output form number (the filter takes
// it as it is); with text outputs beside it the printed fragment still gives
// the number back, whichever order -f and --config came in.
TEST(CliOptions, TheFragmentKeepsTheLinesOutputFormBesideTextOutputs) {
  const std::vector<std::vector<std::string>> cases = {
      {"-f", "ass", "--config=Config(0,5,0,5,3,1,0,2,5,\"\")"},
      {"-f", "srt", "--config=Config(0,5,0,5,3,1,0,2,2,\"\")"},
      {"--config=Config(0,5,0,5,3,1,0,2,0,\"x\")", "-f", "framelist,vtt"},
      {"-f", "vobsub,srt", "--config=Config(700,5,0,5,3,1,0,2,1,\"\")"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(shownArgs(args));
    const CliOptions first = parse(args);
    const std::string fragment = configFragment(first, first.settings);
    // The loop runs over two records: the fragment read as one --config argument, and the fragment
    // split into words first. The lambda is called on the spot to make the second. It uses
    // EXPECT_TRUE because the ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    for (const CliOptions& again : {parse({"--config", fragment}), [&] {
           std::vector<std::string> words;
           EXPECT_TRUE(splitShellWords(fragment, words)) << fragment;
           return parse(words);
         }()}) {
      expectSameSettings(again.settings, first.settings);
      // Picture files and text formats are fields of the options, outside the settings compared
      // above, so they are checked on their own.
      EXPECT_EQ(again.pictureFiles, first.pictureFiles) << fragment;
      EXPECT_EQ(again.text.srt, first.text.srt) << fragment;
      EXPECT_EQ(again.text.vtt, first.text.vtt) << fragment;
      EXPECT_EQ(again.text.ass, first.text.ass) << fragment;
    }
  }
}

// --review needs a text output, and the default mode has one (SRT) unless
// --format leaves it out.
TEST(CliOptions, ReviewGoesWithTheDefaultTextOutput) {
  // The fourth row is refused without any --format, because the filter's detection has no text
  // output by default. The fifth names srt and makes the same line acceptable.
  const struct {
    std::vector<std::string> args;
    bool accepted;
  } cases[] = {
      {{"--review", "in.mkv"}, true},
      {{"--review", "-o", "out/rv", "in.mkv"}, true},
      {{"--review", "-f", "vobsub", "in.mkv"}, false},
      {{"--review", "--detector", "filter", "in.mkv"}, false},
      {{"--review", "--detector", "filter", "-f", "srt", "in.mkv"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shownArgs(c.args));
    if (c.accepted) {
      const CliOptions o = parse(c.args);
      EXPECT_TRUE(o.review);
      EXPECT_TRUE(o.text.any());
    } else {
      try {
        parse(c.args);
        ADD_FAILURE() << "accepted";
      } catch (const CliError& error) {
        EXPECT_EQ(error.exitStatus(), kExitUsage);
        // The message has to say what to add, not only that the line was refused.
        EXPECT_NE(std::string(error.what()).find("give a text output too"), std::string::npos) << error.what();
      }
    }
  }
}

TEST(CliOptions, TheFragmentNamesTheKeyOnlyWhenItIsNotWhite) {
  // White is left out even when it is spelled out, as in the second row, and one channel off by
  // one, 255,254,255, is enough to print it. In the last row the quote in the path closes the
  // quoted text, is added with a backslash, and opens it again.
  const struct {
    std::vector<std::string> args;
    const char* fragment;
  } cases[] = {
      {{}, "--config 'Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")'\n"},
      {{"--key", "255,255,255", "--level", "700"}, "--config 'Config(700, 10, 2, 1, 1, 127, 63, 1, 1, \"\")'\n"},
      {{"--key", "255,255,0"}, "--config 'Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")' --key 255,255,0\n"},
      {{"--key", "255,254,255", "-o", "a'b"},
       "--config 'Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"a'\\''b\")' --key 255,254,255\n"},
  };
  for (const auto& c : cases) {
    // The detector is given first in each case, since only the filter's detection prints its
    // settings as a script line.
    std::vector<std::string> args = {"--detector", "filter"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliOptions o = parse(args);
    EXPECT_EQ(configFragment(o, o.settings), c.fragment) << shownArgs(c.args);
  }
}

// The default mode's settings travel as options, not as a host script line
// (which would choose the filter's detection): what differs from the
// defaults, the outputs and the regions, and they read back to the same run.
TEST(CliOptions, TheDefaultModesFragmentKeepsItsDetectorAndRegions) {
  // Only settings that differ from the defaults are printed, while the output list appears even
  // when it is the default one. A region given in percent is printed in percent again, and the
  // path with a blank is quoted for the shell.
  const struct {
    std::vector<std::string> args;
    const char* fragment;
  } cases[] = {
      {{}, "-f vobsub,srt\n"},
      {{"--key", "255,255,0", "--level", "600", "--region", "0,80%,100%,20%", "--exclude", "10,10,50,20"},
       "--key 255,255,0 --level 600 -f vobsub,srt --region 0,80%,100%,20% --exclude 10,10,50,20\n"},
      {{"-f", "srt,ass", "--no-emphasis", "-o", "out/a b"}, "--no-emphasis -o 'out/a b' -f srt,ass\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shownArgs(c.args));
    const CliOptions o = parse(c.args);
    const std::string fragment = configFragment(o, o.settings);
    EXPECT_EQ(fragment, c.fragment);
    std::vector<std::string> words;
    ASSERT_TRUE(splitShellWords(fragment, words));
    const CliOptions again = parse(words);
    // The detector is not written in the fragment. It comes back because no script line is there
    // to choose the filter's detection.
    EXPECT_EQ(again.detector, Detector::strokes);
    expectSameSettings(again.settings, o.settings);
    EXPECT_EQ(again.regions, o.regions);
    EXPECT_EQ(again.excludes, o.excludes);
    EXPECT_EQ(again.text.srt, o.text.srt);
    EXPECT_EQ(again.text.ass, o.text.ass);
    EXPECT_EQ(again.pictureFiles, o.pictureFiles);
    EXPECT_EQ(parse({"--config", fragment}).detector, Detector::strokes) << "a fragment without a script line";
  }
}

TEST(CliOptions, ShellWordsSplitAsAShellDoes) {
  // Pieces that touch form one word, so x'y'"z" is xyz, and a pair of quotes with nothing inside
  // is an empty word where blanks alone give none. Within single quotes a backslash is an ordinary
  // character. Within double quotes it escapes a quote, a backslash or a dollar sign, and before e
  // it stays. An open quote or a backslash at the very end is refused.
  const struct {
    const char* text;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {"", true, {}},
      {"  a  b\tc\n", true, {"a", "b", "c"}},
      {"'a b' \"c d\"", true, {"a b", "c d"}},
      {"'it'\\''s'", true, {"it's"}},
      {"x'y'\"z\"", true, {"xyz"}},
      {"''", true, {""}},
      {"\"a\\\"b\\\\c\\$d\\e\"", true, {"a\"b\\c$d\\e"}},
      {"a\\ b", true, {"a b"}},
      {"'\\'", true, {"\\"}},
      {"'open", false, {}},
      {"\"open", false, {}},
      {"end\\", false, {}},
  };
  for (const auto& c : cases) {
    // The marker shows both sides of the rule: success replaces what the vector held, and failure
    // leaves it as it was, even if some words had already been read.
    std::vector<std::string> words = {"untouched"};
    ASSERT_EQ(splitShellWords(c.text, words), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(words, c.words) << c.text;
    } else {
      EXPECT_EQ(words, std::vector<std::string>{"untouched"}) << c.text;
    }
  }
  for (const char* word : {"", "plain", "a b", "'", "''", "\"$x\" `y` \\z", "new\nline", "*?[]~#&;|<>(){}!"}) {
    std::vector<std::string> words;
    // The word is quoted twice with a blank between. A quoting that runs on into its neighbour, or
    // drops the empty word, then gives something other than two equal words.
    ASSERT_TRUE(splitShellWords(shellQuoted(word) + " " + shellQuoted(word), words)) << word;
    EXPECT_EQ(words, (std::vector<std::string>{word, word}));
  }
}

// A fragment holds settings only: no input, no action, no option of this
// run alone, and no fragment within it.
TEST(CliOptions, AFragmentHoldsOnlySettings) {
  // The second column is what the message must contain, mostly the word that does not belong. Two
  // rows fail for their form instead: a quote left open, and --key with no value after it. Asking
  // for help inside a fragment is an error too, not an action.
  const struct {
    const char* fragment;
    const char* inMessage;
  } cases[] = {
      {"--config 'Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")' film.mkv", "film.mkv"},
      {"--threads 3", "--threads"},
      {"--print-config", "--print-config"},
      {"--key 1,2,3 --help", "--help"},
      {"--key 1,2,3 -- x.mkv", "--"},
      {"--config '--key 1,2,3'", "fragment inside a fragment"},
      {"--config 'Config(0, 10", "quote left open"},
      {"--key", "--key"},
      {"--bogus", "--bogus"},
  };
  for (const auto& c : cases) {
    const std::string message = usageErrorOf({"--config", c.fragment});
    ASSERT_FALSE(message.empty()) << "accepted " << c.fragment;
    EXPECT_NE(message.find(c.inMessage), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// The key colour's channels against the thresholds as the pixel classes
// compare them: a channel below the font threshold keeps lettering of that
// colour from being font, an R+G+B below three times the antialias
// threshold from being antialiasing. The suggestion is the highest value
// that lets the key colour through, and none where only 0 would.
TEST(CliOptions, AKeyColourThatCannotReachAThresholdIsWarnedWithAValueThatPasses) {
  // Each inner list is one expected warning, given as parts of its text. With a key of 255,120,100
  // green and blue miss the font threshold of 127, and the suggestion is the smallest channel,
  // 100. With 40,40,40 the sum 120 is below 3 x 63 = 189, and 120 / 3 gives 40. With 255,255,0 and
  // 200 the sum 510 is below 600, which gives 170.
  const struct {
    int32_t key[3];
    int32_t font, antialias;
    std::vector<std::vector<const char*>> warnings;  // the parts each warning holds
  } cases[] = {
      {{255, 255, 255}, 127, 63, {}},
      {{127, 127, 127}, 127, 63, {}},  // a channel exactly at the threshold reaches it
      {{255, 255, 0}, 127, 63, {{"--key 255,255,0", "its blue 0 is below --font 127", "no --font value"}}},
      {{255, 255, 100}, 127, 63, {{"its blue 100 is below --font 127", "--font 100 lets it through"}}},
      {{255, 120, 100}, 127, 63, {{"its green 120 and blue 100 are below --font 127", "--font 100 lets"}}},
      {{255, 255, 0}, 0, 63, {}},
      {{40, 40, 40}, 30, 63, {{"R+G+B 120 is below 3 x --antialias 63", "--antialias 40 lets it through"}}},
      {{255, 255, 0}, 127, 200, {{"blue 0 is below --font 127"}, {"R+G+B 510 is below 3 x --antialias 200",
                                                                  "--antialias 170 lets"}}},
      {{0, 0, 0}, 127, 63, {{"red 0, green 0 and blue 0 are below", "no --font value"},
                            {"R+G+B 0 is below", "no --antialias value"}}},
      // Thresholds a host line may hold: compared unsigned, as the pixel classes compare them.
      {{255, 255, 255}, -1, 63, {{"below --font 4294967295", "--font 255 lets"}}},
      {{255, 255, 255}, 256, 63, {{"red 255, green 255 and blue 255 are below --font 256", "--font 255 lets"}}},
  };
  for (const auto& c : cases) {
    // The record is filled in directly, not parsed, because --font would refuse the -1 and 256 of
    // the last two rows.
    FilterSettings s = defaultSettings();
    s.keyRed = c.key[0];
    s.keyGreen = c.key[1];
    s.keyBlue = c.key[2];
    s.fontThreshold = c.font;
    s.antialiasThreshold = c.antialias;
    const std::vector<std::string> got = keyColourWarnings(s);
    SCOPED_TRACE(std::to_string(c.key[0]) + "," + std::to_string(c.key[1]) + "," + std::to_string(c.key[2]) +
                 " font " + std::to_string(c.font) + " antialias " + std::to_string(c.antialias));
    // The number of warnings must match exactly, so an extra one fails the case as a missing one
    // does. An empty list says the colour reaches both thresholds.
    ASSERT_EQ(got.size(), c.warnings.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      for (const char* part : c.warnings[i]) EXPECT_NE(got[i].find(part), std::string::npos) << got[i];
      EXPECT_EQ(got[i].find('\n'), std::string::npos);
    }
  }
}

// After the double dash a word that begins with a dash is an input name; without it, the parser
// would look for an option of that spelling.
TEST(CliOptions, DoubleDashEndsTheOptions) {
  const CliOptions o = parse({"--", "-strange-name.mkv"});
  EXPECT_EQ(o.inputs, std::vector<std::string>{"-strange-name.mkv"});
}

}  // namespace
