// Fuzzes the script persistence: the Config script function with any nine
// integers and any path bytes, the script-string callback with any host
// buffer length (0 and 1 included), and the caption. The line written for an
// instance must read back, by the host's rules, to the same settings.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/instance.h"
#include "settings/script.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "script_fuzz: %s\n", what);
    std::abort();
  }
}


// Reads the line back as the host's interpreter does for what the writer
// escapes: nine signed integers, then the text with \\ \" \n \r undone.
bool readBack(const std::string& line, int32_t (&values)[9], std::string& path) {
  const char* p = line.c_str();
  if (std::strncmp(p, "Config(", 7) != 0) return false;
  p += 7;
  for (int i = 0; i < 9; ++i) {
    char* end = nullptr;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || v < INT32_MIN || v > INT32_MAX) return false;
    values[i] = static_cast<int32_t>(v);
    if (std::strncmp(end, ", ", 2) != 0) return false;
    p = end + 2;
  }
  if (*p++ != '"') return false;
  path.clear();
  for (;;) {
    const char c = *p++;
    if (c == '\0') return false;
    if (c == '"') break;
    if (c != '\\') {
      path += c;
      continue;
    }
    switch (*p++) {
      case '\\': path += '\\'; break;
      case '"': path += '"'; break;
      case 'n': path += '\n'; break;
      case 'r': path += '\r'; break;
      default: return false;
    }
  }
  return std::strcmp(p, ")") == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  int32_t integers[9];
  for (int32_t& v : integers) v = in.ConsumeIntegral<int32_t>();
  const int32_t keyRed = in.ConsumeIntegral<int32_t>();
  const int32_t showPostProcessing = in.ConsumeIntegral<int32_t>();
  const int hostLength = in.ConsumeIntegralInRange<int>(-3, 2400);
  const bool nullText = in.ConsumeIntegralInRange<int>(0, 31) == 0;
  const std::string textBytes = in.ConsumeRemainingBytesAsString();

  // The host zero-fills the instance block; the init callback sets defaults.
  ExtractorInstance* instance = static_cast<ExtractorInstance*>(std::calloc(1, sizeof(ExtractorInstance)));
  FilterActivation activation{};
  activation.instanceData = instance;
  check(extractorInit(&activation, nullptr) == 0, "init returns 0");
  instance->keyRed = keyRed;
  instance->showPostProcessing = showPostProcessing;
  instance->subFilePos = 12345;
  instance->startFrame = -7;
  // Whatever the previous path was, only its first bytes are replaced.
  std::memset(instance->outputPath, 'q', sizeof instance->outputPath);

  // The host's text lives in a block of its own exact size, so a read past
  // its zero byte is caught.
  char* hostText = static_cast<char*>(std::malloc(textBytes.size() + 1));
  std::memcpy(hostText, textBytes.data(), textBytes.size());
  hostText[textBytes.size()] = '\0';
  ScriptValue arguments[10] = {};
  for (int i = 0; i < 9; ++i) {
    arguments[i].type = kScriptValueInt;
    arguments[i].value.integer = integers[i];
  }
  arguments[9].type = kScriptValueText;
  arguments[9].value.text = nullText ? nullptr : &hostText;

  ExtractorInstance expected;
  std::memcpy(&expected, instance, sizeof expected);
  for (int i = 0; i < 9; ++i) expected.*kSavedIntegers[i] = integers[i];
  const std::size_t given = nullText ? 0 : std::strlen(hostText);
  const std::size_t kept = given < kOutputPathSize - 1 ? given : kOutputPathSize - 1;
  std::memcpy(expected.outputPath, hostText, nullText ? 0 : kept);
  expected.outputPath[kept] = '\0';

  Config(nullptr, &activation, arguments, 10);
  check(std::memcmp(&expected, instance, sizeof expected) == 0,
        "Config stores the nine integers and the cut path, and nothing else");
  std::free(hostText);

  // The whole line, for reference.
  static char whole[8192];
  const int wholeLength = formatScriptLine(*instance, whole, sizeof whole);
  check(wholeLength >= 0 && static_cast<std::size_t>(wholeLength) < sizeof whole, "line length");
  check(std::strlen(whole) == static_cast<std::size_t>(wholeLength), "line holds no zero byte");

  // The host's buffer, exactly as long as it says (one byte when it says
  // less than 1, which must stay untouched).
  const std::size_t blockSize = hostLength > 0 ? static_cast<std::size_t>(hostLength) : 1;
  char* buffer = static_cast<char*>(std::malloc(blockSize));
  std::memset(buffer, 0x5A, blockSize);
  check(extractorScriptString(&activation, nullptr, buffer, hostLength), "script-string returns true");
  if (hostLength <= 0) {
    check(static_cast<unsigned char>(buffer[0]) == 0x5A, "a buffer of no length stays untouched");
  } else {
    const std::size_t room = static_cast<std::size_t>(hostLength) - 1;
    const std::size_t expectLength =
        static_cast<std::size_t>(wholeLength) < room ? static_cast<std::size_t>(wholeLength) : room;
    check(std::memchr(buffer, '\0', blockSize) != nullptr, "the cut line ends with a zero byte inside the buffer");
    check(std::strlen(buffer) == expectLength, "the line is cut to the buffer");
    check(std::memcmp(buffer, whole, expectLength) == 0, "the cut line is the line's beginning");
  }
  std::free(buffer);

  // Round trip: the line read back gives the saved settings.
  int32_t values[9];
  std::string path;
  check(readBack(whole, values, path), "the line reads back as Config(9 integers, \"text\")");
  for (int i = 0; i < 9; ++i) check(values[i] == instance->*kSavedIntegers[i], "an integer reads back unchanged");
  check(path == std::string(instance->outputPath), "the path reads back unchanged");

  ExtractorInstance* restored = static_cast<ExtractorInstance*>(std::calloc(1, sizeof(ExtractorInstance)));
  FilterActivation restoredActivation{};
  restoredActivation.instanceData = restored;
  extractorInit(&restoredActivation, nullptr);
  const char* problem = nullptr;
  check(parseConfigLine(whole, *restored, &problem), "our own reader takes the line");
  for (int i = 0; i < 9; ++i) check(restored->*kSavedIntegers[i] == instance->*kSavedIntegers[i], "parsed integer");
  check(std::strcmp(restored->outputPath, instance->outputPath) == 0, "parsed path");
  check(restored->keyRed == 255 && restored->showPostProcessing == 0, "key colour and preview flag untouched");
  std::free(restored);

  // The caption in a buffer of exactly the longest caption's size.
  char* caption = static_cast<char*>(std::malloc(kCaptionSize));
  extractorCaption(&activation, nullptr, caption);
  char expectCaption[64];
  std::snprintf(expectCaption, sizeof expectCaption, " - Ns=%03d / Tm=%03d", static_cast<int>(integers[1]),
                static_cast<int>(integers[2]));
  check(std::strcmp(caption, expectCaption) == 0, "caption");
  std::free(caption);

  std::free(instance);
  return 0;
}
