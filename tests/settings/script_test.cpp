// The script line, the Config script function and the caption, driven
// through the callbacks the host calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/instance.h"
#include "settings/script.h"
#include "support/test_host.h"

namespace {

// Room for the longest line of backslashes: 1023 of them doubled are 2046 characters, and nine
// integers of at most 11 characters with their separators add little more than a hundred.
constexpr int kHostScriptBuffer = 4096;

// The ten settings in the order of Config's arguments: nine integers, then the path. apply(),
// saved() and callConfig() rely on the same order, so a change to one must be made in the others.
struct Settings {
  int32_t values[9];
  std::string path;
};

// Sets the fields directly, without going through Config. The integers are stored before the path
// is checked, and a failed ASSERT leaves only this function, not the test that called it.
void apply(ExtractorInstance& instance, const Settings& s) {
  instance.preprocessLevel = s.values[0];
  instance.noiseThreshold = s.values[1];
  instance.timeThreshold = s.values[2];
  instance.indexFromFrameZero = s.values[3];
  instance.vobSubOutput = s.values[4];
  instance.fontThreshold = s.values[5];
  instance.antialiasThreshold = s.values[6];
  instance.addEmphasis = s.values[7];
  instance.autoCrop = s.values[8];
  ASSERT_LT(s.path.size(), static_cast<std::size_t>(kOutputPathSize));
  // The extra byte copies the terminating zero, which is why the path must be shorter than the
  // field.
  std::memcpy(instance.outputPath, s.path.c_str(), s.path.size() + 1);
}

// The reverse of apply(). The path is read as a C string, so outputPath must hold a zero byte.
Settings saved(const ExtractorInstance& instance) {
  return {{instance.preprocessLevel, instance.noiseThreshold, instance.timeThreshold, instance.indexFromFrameZero,
           instance.vobSubOutput, instance.fontThreshold, instance.antialiasThreshold, instance.addEmphasis,
           instance.autoCrop},
          instance.outputPath};
}

bool sameSettings(const Settings& a, const Settings& b) {
  // Comparing bytes is enough for the integers, since an array of int32_t has no padding between
  // its elements.
  return std::memcmp(a.values, b.values, sizeof a.values) == 0 && a.path == b.path;
}

// Gets the line as the host would, in a buffer one byte longer than the length it is told. That
// last byte is a guard: it must still be 0x7F afterwards. The length must be at least 1, because
// the search for the terminating zero covers just that many bytes.
std::string scriptLine(TestHost& host, int length = kHostScriptBuffer) {
  std::vector<char> buffer(static_cast<std::size_t>(length) + 1, '\x7f');
  EXPECT_TRUE(extractorScriptString(&host.activation(), nullptr, buffer.data(), length));
  const void* end = std::memchr(buffer.data(), '\0', static_cast<std::size_t>(length));
  EXPECT_NE(end, nullptr) << "the line is zero-terminated inside the buffer";
  EXPECT_EQ(buffer[static_cast<std::size_t>(length)], '\x7f') << "nothing past the host's length";
  // Without a zero byte the buffer is no C string, so an empty string is returned instead of
  // reading past its end.
  return end != nullptr ? std::string(buffer.data()) : std::string();
}

std::string caption(TestHost& host) {
  // Eight guard bytes follow the caption's own space, and the loop below checks that they keep
  // their fill.
  char buffer[kCaptionSize + 8];
  std::memset(buffer, '\x7f', sizeof buffer);
  extractorCaption(&host.activation(), nullptr, buffer);
  EXPECT_NE(std::memchr(buffer, '\0', kCaptionSize), nullptr) << "caption within 34 characters and its zero";
  for (std::size_t i = kCaptionSize; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], '\x7f');
  return buffer;
}

// Calls Config exactly as the host does: nine integer values, then a text
// value whose pointer leads to the pointer of a text the host frees after the
// call (here: overwritten, to show that Config kept a copy).
void callConfig(TestHost& host, const Settings& s) {
  ScriptValue arguments[10] = {};
  for (int i = 0; i < 9; ++i) {
    arguments[i].type = kScriptValueInt;
    arguments[i].value.integer = s.values[i];
  }
  std::vector<char> text(s.path.begin(), s.path.end());
  text.push_back('\0');
  // The argument holds the address of this pointer and not the text itself, so the pointer has to
  // live until Config returns.
  char* textPointer = text.data();
  arguments[9].type = kScriptValueText;
  arguments[9].value.text = &textPointer;
  Config(nullptr, &host.activation(), arguments, 10);
  // The terminating zero is overwritten too, so an instance that had kept the pointer would show
  // "#" characters in place of the path.
  std::fill(text.begin(), text.end(), '#');
}

TEST(ScriptLine, NewInstance) {
  TestHost host(4, 4);
  host.init();
  EXPECT_EQ(scriptLine(host), "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")");
}

TEST(ScriptLine, Goldens) {
  struct Case {
    const char* name;
    Settings settings;
    const char* line;
  };
  // Flags such as 7 and -2 are expected back as numbers, not reduced to 0 or 1. In the last case
  // the quote, line feed, carriage return and backslash each become two characters, which leaves
  // the line's only bare quotes at the two ends of the string.
  const Case cases[] = {
      {"windows path: backslashes doubled",
       {{0, 10, 2, 1, 1, 127, 63, 1, 1}, "D:\\subs\\film"},
       "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"D:\\\\subs\\\\film\")"},
      {"blanks and non-ASCII bytes unchanged",
       {{0, 10, 2, 1, 1, 127, 63, 1, 1}, "C:\\My Films\\caf\xe9 \xc3\xa9t\xe9\t'x'"},
       "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"C:\\\\My Films\\\\caf\xe9 \xc3\xa9t\xe9\t'x'\")"},
      {"negative and large values, flags as stored",
       {{-1, 1000, -5, 7, -2, 2147483647, INT32_MIN, 0, 2}, "a"},
       "Config(-1, 1000, -5, 7, -2, 2147483647, -2147483648, 0, 2, \"a\")"},
      {"quote and line breaks cannot end the string or the line",
       {{765, 100, 15, 0, 0, 255, 255, 0, 0}, "a\"b\nc\rd\\"},
       "Config(765, 100, 15, 0, 0, 255, 255, 0, 0, \"a\\\"b\\nc\\rd\\\\\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host(4, 4);
    host.init();
    apply(host.instance(), c.settings);
    EXPECT_EQ(scriptLine(host), c.line);
  }
}

TEST(ScriptLine, LongestPathOfBackslashesIsNeverCut) {
  TestHost host(4, 4);
  host.init();
  std::memset(host.instance().outputPath, '\\', kOutputPathSize - 1);
  host.instance().outputPath[kOutputPathSize - 1] = '\0';
  const std::string line = scriptLine(host);
  // The text before the path has 39 characters, the doubled path 2046 and the end 2, so 2087
  // characters are expected.
  const std::string expected =
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"" + std::string(2 * (kOutputPathSize - 1), '\\') + "\")";
  EXPECT_EQ(line, expected);
  // With no buffer and size 0 the function still returns the full length, not counting the
  // terminating zero, so a caller can measure the line first.
  EXPECT_EQ(formatScriptLine(host.instance(), nullptr, 0), static_cast<int>(expected.size()));
}

TEST(ScriptLine, PathWithoutZeroByteIsReadTo1023Characters) {
  TestHost host(4, 4);
  host.init();
  std::memset(host.instance().outputPath, 'p', kOutputPathSize);  // no zero byte at all
  char escaped[kEscapedPathSize];
  // The field has 1024 bytes and no zero, yet 1023 characters are read: the last byte is left out
  // as the place where the terminator belongs.
  EXPECT_EQ(escapeScriptText(host.instance().outputPath, escaped), static_cast<std::size_t>(kOutputPathSize - 1));
  EXPECT_EQ(std::string(escaped), std::string(kOutputPathSize - 1, 'p'));
}

TEST(ScriptLine, CutToTheHostsLength) {
  TestHost host(4, 4);
  host.init();
  apply(host.instance(), {{0, 10, 2, 1, 1, 127, 63, 1, 1}, "D:\\subs\\film"});
  const std::string whole = "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"D:\\\\subs\\\\film\")";
  struct Case {
    int length;
    std::string expected;
  };
  // The length counts the terminating zero, so a length of n gives at most n - 1 characters. The
  // whole line has 55: length 40 stops just after the opening quote, 55 loses the closing
  // parenthesis, and 56 is the first that fits everything.
  const Case cases[] = {
      {1, ""},
      {2, "C"},
      {40, whole.substr(0, 39)},
      {static_cast<int>(whole.size()), whole.substr(0, whole.size() - 1)},
      {static_cast<int>(whole.size()) + 1, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(scriptLine(host, c.length), c.expected);
  }
}

TEST(ScriptLine, LengthZeroOrLessWritesNothing) {
  TestHost host(4, 4);
  host.init();
  // scriptLine() cannot be used here, since it expects a terminating zero and these lengths leave
  // no room for one. The callback must still report success.
  for (int length : {0, -1}) {
    char buffer[8];
    std::memset(buffer, '\x7f', sizeof buffer);
    EXPECT_TRUE(extractorScriptString(&host.activation(), nullptr, buffer, length));
    for (char c : buffer) EXPECT_EQ(c, '\x7f');
  }
}

TEST(Caption, Goldens) {
  struct Case {
    int32_t noise, time;
    const char* text;
  };
  // Numbers are filled with zeros to a width of three that includes the sign, so -5 becomes "-05".
  // Longer ones are written whole: -123 takes four characters and INT32_MIN eleven.
  const Case cases[] = {
      {10, 2, " - Ns=010 / Tm=002"},
      {1000, 15, " - Ns=1000 / Tm=015"},
      {-5, 0, " - Ns=-05 / Tm=000"},
      {100, -123, " - Ns=100 / Tm=-123"},
      {INT32_MIN, INT32_MIN, " - Ns=-2147483648 / Tm=-2147483648"},
      {INT32_MAX, INT32_MAX, " - Ns=2147483647 / Tm=2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TestHost host(4, 4);
    host.init();
    host.instance().noiseThreshold = c.noise;
    host.instance().timeThreshold = c.time;
    EXPECT_EQ(caption(host), c.text);
  }
  // The longest caption has two labels of 6 characters and two numbers of 11, 34 in all, and
  // kCaptionSize adds the zero. A longer label would need a larger size.
  EXPECT_EQ(std::strlen(" - Ns=-2147483648 / Tm=-2147483648"), kCaptionSize - 1);
}

TEST(ConfigFunction, StoresTheTenArgumentsUncheckedAndNothingElse) {
  TestHost host(4, 4);
  host.init();
  ExtractorInstance& instance = host.instance();
  // These fields are not among Config's arguments. They get values different from their defaults
  // so that a reset would show as well as an overwrite.
  instance.keyRed = 12;
  instance.keyGreen = 34;
  instance.keyBlue = 56;
  instance.showPostProcessing = 1;
  instance.subFilePos = 777;
  instance.bitmapCount = 9;
  instance.startFrame = 11;
  instance.startTimeMs = 440;
  // Negative numbers, a threshold of 300 and flags of 5 and 2 must arrive as given, because Config
  // does not clamp or normalise.
  const Settings settings{{-7, 1000, 100, 5, -1, 300, -300, 2, 0}, "E:\\out put\\x"};
  callConfig(host, settings);
  EXPECT_TRUE(sameSettings(saved(instance), settings));
  EXPECT_EQ(instance.keyRed, 12);
  EXPECT_EQ(instance.keyGreen, 34);
  EXPECT_EQ(instance.keyBlue, 56);
  EXPECT_EQ(instance.showPostProcessing, 1);
  EXPECT_EQ(instance.subFilePos, 777);
  EXPECT_EQ(instance.bitmapCount, 9);
  EXPECT_EQ(instance.startFrame, 11);
  EXPECT_EQ(instance.startTimeMs, 440);
  EXPECT_EQ(instance.listFile, nullptr);
  EXPECT_EQ(instance.previousKeyed, nullptr);
}

TEST(ConfigFunction, NewInstanceGivenALineKeysOnWhiteOutsidePreview) {
  TestHost host(4, 4);
  host.init();
  ASSERT_TRUE(parseConfigLine("Config(5, 20, 3, 0, 0, 100, 50, 0, 0, \"f\")", host.instance()));
  // The line carries no key colour, so white is what init() set, and parsing must leave it alone.
  EXPECT_EQ(host.instance().keyRed, 255);
  EXPECT_EQ(host.instance().keyGreen, 255);
  EXPECT_EQ(host.instance().keyBlue, 255);
  EXPECT_EQ(host.instance().showPostProcessing, 0);
  EXPECT_EQ(host.instance().timeThreshold, 3);
}

TEST(ConfigFunction, TextCutTo1023BytesAndTerminated) {
  struct Case {
    std::size_t length;
    std::size_t kept;
  };
  // The lengths lie on both sides of the limit: 1023 bytes fit with their zero, while 1024 lose
  // one byte.
  for (const Case c : {Case{1022, 1022}, Case{1023, 1023}, Case{1024, 1023}, Case{5000, 1023}}) {
    SCOPED_TRACE(c.length);
    TestHost host(4, 4);
    host.init();
    // With no zero byte left in the field, a missing terminator would show as a wrong length or as
    // "#" characters after the text.
    std::memset(host.instance().outputPath, '#', kOutputPathSize);
    Settings s{{1, 2, 3, 4, 5, 6, 7, 8, 9}, std::string(c.length, 'q')};
    callConfig(host, s);
    EXPECT_EQ(std::strlen(host.instance().outputPath), c.kept);
    EXPECT_EQ(std::string(host.instance().outputPath), std::string(c.kept, 'q'));
    // The field after outputPath in the record is untouched.
    EXPECT_EQ(host.instance().listFile, nullptr);
  }
}

// What the host's script does with the line: it stores it inside its own
// statement and reads the string literal back with the C escapes undone; the
// interpreter then calls Config. parseConfigLine does the reading.
TEST(ScriptRoundTrip, SettingsAndPathsComeBackUnchanged) {
  // Every byte value but zero, which would end the path. The 255 bytes include the quote, the
  // backslash and the line breaks.
  std::string allBytes;
  for (int b = 1; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
  const Settings table[] = {
      {{0, 10, 2, 1, 1, 127, 63, 1, 1}, ""},
      {{0, 10, 2, 1, 1, 127, 63, 1, 1}, "D:\\subs\\film"},
      {{765, 100, 15, 0, 0, 255, 255, 0, 0}, "\\\\server\\share\\a b\\"},
      {{-1, -100, 1000, 2, -3, 2147483647, INT32_MIN, 100, -100}, "/home/user/subtitles/film"},
      {{1, 1, 1, 1, 1, 1, 1, 1, 1}, "quote\" lf\n cr\r tab\t end\\"},
      {{3, 4, 5, 1, 0, 6, 7, 1, 0}, allBytes},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0}, std::string(kOutputPathSize - 1, '\\')},
  };
  for (const Settings& s : table) {
    SCOPED_TRACE(s.path.substr(0, 40));
    TestHost writer(4, 4);
    writer.init();
    apply(writer.instance(), s);
    const std::string line = scriptLine(writer);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a line without line breaks";

    // A second instance does the reading, so settings left over in the writer cannot make the
    // comparison pass.
    TestHost reader(4, 4);
    reader.init();
    // The prefix and the semicolon are the host's part of the statement, and the parser has to
    // accept them around the line.
    const std::string hostStatement = "VirtualDub.video.filters.instance[0]." + line + ";";
    const char* problem = nullptr;
    ASSERT_TRUE(parseConfigLine(hostStatement.c_str(), reader.instance(), &problem)) << problem;
    EXPECT_TRUE(sameSettings(saved(reader.instance()), s));
  }
}

TEST(ParseConfigLine, HostEscapesAndForms) {
  struct Case {
    const char* line;
    std::string path;
  };
  // A hex escape takes at most two digits, unlike in C++, so \x414 is "A" followed by "4". An
  // octal one takes at most three: \0618 is "1" followed by "8". An escaped zero ends the path,
  // which leaves "ab", and a parenthesis or semicolon inside the quotes is plain text.
  const Case cases[] = {
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")", ""},
      {"  Config ( 0 ,10,2 , 1,1,127,63,1,1 , \"a\" ) ;  ", "a"},
      {"VirtualDub.video.filters.instance[12].Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"x\");", "x"},
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"D:\\\\subs\\\\film\")", "D:\\subs\\film"},
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\\x41\\x4a\\x7\\xe9z\")", "AJ\x07\xe9z"},
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\\x414\")", "A4"},
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\\101\\0618\\t\\\"\\'\\?\")", "A18\t\"'?"},
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"ab\\x00cd\")", "ab"},
      {"Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"a)b;c\")", "a)b;c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TestHost host(4, 4);
    host.init();
    const char* problem = nullptr;
    ASSERT_TRUE(parseConfigLine(c.line, host.instance(), &problem)) << problem;
    EXPECT_EQ(std::string(host.instance().outputPath), c.path);
  }
}

TEST(ParseConfigLine, IntegersInOrderWithinThirtyTwoBits) {
  TestHost host(4, 4);
  host.init();
  // The first two values are the ends of the 32-bit range, one with an explicit plus sign. The
  // others differ from one another, so two swapped fields would be noticed.
  ASSERT_TRUE(parseConfigLine("Config(-2147483648, +2147483647, 3, 4, 5, 6, 7, 8, -9, \"p\")", host.instance()));
  EXPECT_TRUE(sameSettings(saved(host.instance()), {{INT32_MIN, INT32_MAX, 3, 4, 5, 6, 7, 8, -9}, "p"}));
}

TEST(ParseConfigLine, RejectsMalformedLinesAndLeavesTheInstanceAlone) {
  const char* const lines[] = {
      "",
      "Config",
      "Config(0, 10, 2, 1, 1, 127, 63, 1, \"\")",              // eight integers
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, 1, \"\")",        // ten integers
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1)",                 // no text
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"abc)",          // open string
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"abc\\",         // escape at the end
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"a\\qb\")",      // unknown escape
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\\xzz\")",      // \x without digits
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\"",            // no ')'
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\") x",         // trailing text
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\");;",
      "Config(2147483648, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",  // beyond 32 bits
      "Config(-2147483649, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "Config(99999999999999999999, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "Config(1.5, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "Config(0x10, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "Config(-, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, '')",
      "Konfig(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "x = Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
      "MyConfig(0, 10, 2, 1, 1, 127, 63, 1, 1, \"\")",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    TestHost host(4, 4);
    host.init();
    // Neither value occurs in the lines. Many of them are wrong only after a valid noise value of
    // 10, so storing fields while still reading would change the 42.
    std::strcpy(host.instance().outputPath, "before");
    host.instance().noiseThreshold = 42;
    const char* problem = nullptr;
    EXPECT_FALSE(parseConfigLine(line, host.instance(), &problem));
    ASSERT_NE(problem, nullptr);
    EXPECT_GT(std::strlen(problem), 0u);
    // The reason must fit on one line, with no line break in it.
    EXPECT_EQ(std::strchr(problem, '\n'), nullptr);
    EXPECT_STREQ(host.instance().outputPath, "before");
    EXPECT_EQ(host.instance().noiseThreshold, 42);
    EXPECT_EQ(host.instance().preprocessLevel, 0);
  }
  ExtractorInstance instance{};
  // A null line is refused like a malformed one, here also without asking for the reason.
  EXPECT_FALSE(parseConfigLine(nullptr, instance));
}

TEST(ParseConfigLine, OverlongTextIsCutLikeConfig) {
  TestHost host(4, 4);
  host.init();
  // The 3000 backslashes are 1500 escaped pairs. Undoing the escapes gives 1500 characters, which
  // are then cut to 1023; cutting the escaped text first would leave only about half as many.
  const std::string line = "Config(0, 10, 2, 1, 1, 127, 63, 1, 1, \"" + std::string(3000, '\\') + "\")";
  ASSERT_TRUE(parseConfigLine(line.c_str(), host.instance()));
  EXPECT_EQ(std::string(host.instance().outputPath), std::string(1023, '\\'));
}

}  // namespace
