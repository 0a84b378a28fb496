#include "options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_error.h"
#include "settings/script.h"
#include "settings/setting_table.h"

namespace {

CliOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "lumire-extract");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parseCommandLine(static_cast<int>(argv.size()), argv.data());
}

std::string scriptLine(const ExtractorInstance& settings) {
  char line[4096];
  formatScriptLine(settings, line, sizeof line);
  return line;
}

TEST(CliOptions, DefaultsAreTheFilterDefaults) {
  const CliOptions options = parse({"in.mkv"});
  EXPECT_EQ(options.action, CliAction::run);
  EXPECT_EQ(options.input, "in.mkv");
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
  const CliOptions o = parse({"--level", "700", "--key", "16,-3,300", "--noise=5", "--min-frames", "0", "--font", "200",
                              "--antialias", "40", "--no-emphasis", "--no-crop", "--source-numbering", "-f",
                              "framelist", "-o", "out/base", "-q", "--threads", "3", "in.mkv"});
  const ExtractorInstance& s = o.settings;
  EXPECT_EQ(s.preprocessLevel, 700);
  EXPECT_EQ(s.keyRed, 16);
  EXPECT_EQ(s.keyGreen, -3);
  EXPECT_EQ(s.keyBlue, 300);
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
  const std::string line = "Config(600, 20, 4, 0, 0, 100, 50, 0, 0, \"C:\\\\subs\\\\film\")";
  const CliOptions o = parse({"--noise", "7", "--config", line, "--level", "650", "x.mkv"});
  EXPECT_EQ(o.settings.noiseThreshold, 20);  // --noise before --config is replaced by the line
  EXPECT_EQ(o.settings.preprocessLevel, 650);
  EXPECT_EQ(o.settings.timeThreshold, 4);
  EXPECT_STREQ(o.settings.outputPath, "C:\\subs\\film");
  EXPECT_EQ(o.settings.keyRed, 255);  // the line carries no key colour
}

// The line --print-config prints, given back to --config, restores every
// saved setting: paths with the characters the escapes exist for included.
TEST(CliOptions, PrintedConfigLineReadsBackToTheSameSettings) {
  const char* paths[] = {"", "plain/base", "D:\\subs\\film", "with \"quotes\" and blanks", "line\nbreak\rreturn"};
  for (const char* path : paths) {
    CliOptions first = parse({"--level", "-5", "--noise", "2147483647", "--min-frames", "-2147483648",
                              "--source-numbering", "-f", "framelist", "--font", "1", "--antialias", "0",
                              "--no-emphasis", "--no-crop", "x.mkv"});
    std::strcpy(first.settings.outputPath, path);
    const std::string line = scriptLine(first.settings);
    const CliOptions second = parse({"--config", line});
    EXPECT_EQ(scriptLine(second.settings), line) << path;
    EXPECT_STREQ(second.settings.outputPath, path);
  }
}

struct BadValue {
  std::vector<std::string> args;
  const char* inMessage;  // the option or value the message must name
};

TEST(CliOptions, BadValuesAreRefusedWithAUsageError) {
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
      {{"a.mkv", "b.mkv"}, "b.mkv"},
  };
  for (const BadValue& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    try {
      parse(c.args);
      ADD_FAILURE() << "accepted " << shown;
    } catch (const CliError& error) {
      EXPECT_EQ(error.exitStatus(), kExitUsage) << shown;
      EXPECT_NE(std::string(error.what()).find(c.inMessage), std::string::npos) << shown << ": " << error.what();
      EXPECT_EQ(std::string(error.what()).find('\n'), std::string::npos) << "one line: " << error.what();
    }
  }
}

TEST(CliOptions, OutputPathLongerThanTheFiltersFieldIsRefused) {
  EXPECT_NO_THROW(parse({"-o", std::string(1023, 'a')}));
  EXPECT_THROW(parse({"-o", std::string(1024, 'a')}), CliError);
}

struct PositionCase {
  const char* text;
  bool ok;
  bool isTime;
  int64_t value;  // frame or milliseconds
};

TEST(CliOptions, PositionsAreFrameNumbersOrTimes) {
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
    ASSERT_EQ(parsePosition(c.text, p), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_TRUE(p.given);
    EXPECT_EQ(p.isTime, c.isTime) << c.text;
    EXPECT_EQ(c.isTime ? p.timeMs : p.frame, c.value) << c.text;
  }
}

TEST(CliOptions, DefaultOutputBaseDropsTheLastExtensionOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"film.mkv", "film"},         {"dir/film.part1.mkv", "dir/film.part1"},
      {"dir.d/film", "dir.d/film"}, {".hidden", ".hidden"},
      {"a/.hidden", "a/.hidden"},   {"/abs/x.mp4", "/abs/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(defaultOutputBase(c.first), c.second) << c.first;
}

TEST(CliOptions, HelpListsEveryOptionWithTheFiltersDefaults) {
  const std::string help = helpText();
  for (const char* option : {"--output", "--format", "--level", "--key", "--noise", "--min-frames", "--font",
                             "--antialias", "--no-emphasis", "--no-crop", "--source-numbering", "--config",
                             "--print-config", "--start", "--end", "--preview", "--quiet", "--threads", "--help",
                             "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  EXPECT_NE(help.find("(default 10)"), std::string::npos);   // noise
  EXPECT_NE(help.find("(default 127)"), std::string::npos);  // font
  EXPECT_NE(help.find("(default 63)"), std::string::npos);   // antialias
  EXPECT_EQ(parse({"--help"}).action, CliAction::help);
  EXPECT_EQ(parse({"--version"}).action, CliAction::version);
  EXPECT_EQ(parse({"--print-config"}).action, CliAction::printConfig);
}

using I = ExtractorInstance;

// Every spelling of a setting, from a command line with nothing else: the
// one field it names takes the value, every other setting keeps its default.
TEST(CliOptions, EverySettingsSpellingReachesItsOwnFieldOnly) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::pair<int32_t I::*, int32_t>> changed;
  } cases[] = {
      {{"--level", "765"}, {{&I::preprocessLevel, 765}}},
      {{"--noise=-4"}, {{&I::noiseThreshold, -4}}},
      {{"--min-frames", "2147483647"}, {{&I::timeThreshold, INT32_MAX}}},
      {{"--font", "+9"}, {{&I::fontThreshold, 9}}},
      {{"--antialias", "-2147483648"}, {{&I::antialiasThreshold, INT32_MIN}}},
      {{"--key", "1,2,3"}, {{&I::keyRed, 1}, {&I::keyGreen, 2}, {&I::keyBlue, 3}}},
      {{"--key=2147483647,-2147483648,+0"}, {{&I::keyRed, INT32_MAX}, {&I::keyGreen, INT32_MIN}, {&I::keyBlue, 0}}},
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
  const ExtractorInstance defaults = defaultSettings();
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const ExtractorInstance s = parse(c.args).settings;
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
  const struct {
    std::vector<std::string> args;
    bool pictureFiles;
    int32_t vobSub;
    bool srt, vtt, ass;
  } cases[] = {
      {{}, true, 1, false, false, false},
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
  const CliOptions o = parse({"--lang", "deu+eng", "--min-confidence", "0", "--ocr-threads", "3"});
  EXPECT_EQ(o.lang, "deu+eng");
  EXPECT_EQ(o.minConfidence, 0);
  EXPECT_EQ(o.ocrThreads, 3);
  EXPECT_EQ(parse({}).minConfidence, kDefaultMinConfidence);
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"-f", "vobsub,framelist"}, {"-f", "srt,srt"}, {"-f", ","}, {"-f", ""},
                                             {"-f", "srt,mp4"}, {"--lang", ""}, {"--min-confidence", "-1"},
                                             {"--min-confidence", "101"}, {"--ocr-threads", "65"}})
    EXPECT_THROW(parse(bad), CliError) << bad[0] << " " << bad[1];
}

// The options read integers with the filter's strict reader: what it takes,
// they take, and what it refuses is a usage error.
TEST(CliOptions, NumbersAreReadByTheStrictReader) {
  const char* texts[] = {"0", "-0", "+17", "2147483647", "-2147483648", "2147483648", "-2147483649",
                         "", "+", " 1", "1 ", "1.5", "0x1", "99999999999999999999"};
  for (const char* text : texts) {
    SCOPED_TRACE(std::string("[") + text + "]");
    int32_t expected = 0;
    const bool ok = parseInt32(text, expected);
    for (const char* option : {"--level", "--noise", "--min-frames", "--font", "--antialias"}) {
      if (ok) {
        EXPECT_NO_THROW(parse({option, text})) << option;
      } else {
        EXPECT_THROW(parse({option, text}), CliError) << option;
      }
    }
    const std::string key = std::string(text) + ",0,0";
    if (ok) {
      EXPECT_EQ(parse({"--key", key}).settings.keyRed, expected);
    } else {
      EXPECT_THROW(parse({"--key", key}), CliError);
    }
  }
  for (const char* key : {"1,2,3,", ",1,2", "1, 2,3", "1,2", "1,,2,3", " 1,2,3"}) {
    int32_t r = 7, g = 7, b = 7;
    EXPECT_FALSE(parseKeyColour(key, r, g, b)) << key;
    EXPECT_EQ(r + g + b, 21) << "a refused colour writes nothing: " << key;
    EXPECT_THROW(parse({"--key", key}), CliError) << key;
  }
}

TEST(CliOptions, HelpLinesOfTheSettingsShowTheirDefaults) {
  const std::string help = helpText();
  for (const char* line : {
           "  -f, --format LIST         comma-separated outputs: vobsub (.idx and .sub) or framelist (.sif and one .bmp "
           "per subtitle), and text read by OCR: srt, vtt, ass (default vobsub)\n",
           "      --min-confidence N    text lines the OCR engine reads with a confidence (0-100) below N are counted "
           "and flagged (default 70)\n",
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
  std::string help = helpText();
  for (char& c : help)
    if (c == '\n') c = ' ';
  const std::size_t holds = help.find("Config(...) (--config, --print-config) holds ");
  ASSERT_NE(holds, std::string::npos) << help;
  const std::size_t notHeld = help.find("It does not hold ", holds);
  ASSERT_NE(notHeld, std::string::npos) << help;
  const std::string heldPart = help.substr(holds, notHeld - holds);
  const std::string notHeldPart = help.substr(notHeld);
  for (const char* held : {"--level,", "--noise,", "--min-frames,", "--range-numbering/--source-numbering,",
                           "--format,", "--font,", "--antialias,", "--emphasis/--no-emphasis,", "--crop/--no-crop",
                           "the output base (-o)"})
    EXPECT_NE(heldPart.find(held), std::string::npos) << held;
  EXPECT_EQ(heldPart.find("--key"), std::string::npos);
  EXPECT_EQ(notHeldPart.rfind("It does not hold --key:", 0), 0u) << notHeldPart;

  // What the text says, --config does: the key colour stays, the rest is the line's.
  const CliOptions o = parse({"--key", "1,2,3", "--config", "Config(5, 6, 7, 0, 0, 8, 9, 0, 0, \"b\")"});
  EXPECT_EQ(o.settings.keyRed, 1);
  EXPECT_EQ(o.settings.keyBlue, 3);
  EXPECT_EQ(o.settings.fontThreshold, 8);
}

TEST(CliOptions, DoubleDashEndsTheOptions) {
  const CliOptions o = parse({"--", "-strange-name.mkv"});
  EXPECT_EQ(o.input, "-strange-name.mkv");
}

}  // namespace
