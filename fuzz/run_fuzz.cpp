// Fuzzes the whole filter run as a host drives it: init, Config, start, the
// run callback over a short sequence of frames, end, with random settings,
// frame sizes, pitches (wider than the picture, negative), frame numbers and
// times (going back, INT_MIN, INT_MAX), restarts and size changes between
// start and run.
//
// The same calls are made twice, once through the real run callback and once
// through the straightforward reference callback of the tests; output frames,
// run state and files must agree byte for byte. The files of the real run
// must also be whole: every index line points at a valid unit stamped at its
// time, the frame list has complete lines and every bitmap it names has the
// size of the frame. Neither run may touch the source frame or write beyond
// the output frame's picture.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "detect/run.h"
#include "detect/start_end.h"
#include "settings/instance.h"
#include "settings/script.h"
#include "support/reference_run.h"
#include "support/test_host.h"
#include "support/vobsub_reader.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "run_fuzz: %s\n", what);
    std::abort();
  }
}

// A scratch directory of this process, for the output files of one input;
// they are read and removed before the next input.
std::string scratchDir() {
  static std::string dir;
  if (dir.empty()) {
    const char* base = std::getenv("LUMIRE_FUZZ_SCRATCH");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/run-fuzz-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "cannot make a scratch directory");
    dir = pattern;
    std::atexit([] { rmdir(dir.c_str()); });
  }
  return dir;
}

std::string takeFile(const std::string& name, bool& exists) {
  std::string content;
  std::FILE* f = std::fopen(name.c_str(), "rb");
  exists = f != nullptr;
  if (f == nullptr) return content;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) content.append(chunk, n);
  std::fclose(f);
  std::remove(name.c_str());
  return content;
}

enum class Op { run, start, end, resize };

struct Step {
  Op op;
  int picture;
  FrameState state;
};

struct Scenario {
  int32_t width, height, otherWidth, otherHeight;
  int32_t sourcePitch, outputPitch;  // in words, at least the width
  bool sourcePositive, outputPositive;
  int32_t saved[9];
  int32_t keyRed, keyGreen, keyBlue, showPostProcessing;
  std::string outputPath;
  std::vector<std::vector<Pixel32>> pictures;  // of width x height
  std::vector<Pixel32> otherPicture;           // of the other size
  std::vector<Step> steps;
};

// What one pass saw, for the other pass to compare with.
struct Observed {
  std::vector<std::vector<Pixel32>> outputs;
  std::vector<std::vector<int32_t>> states;
  std::vector<std::string> files;
  std::vector<bool> present;
};

std::vector<int32_t> runState(const ExtractorInstance& in) {
  return {in.startFrame, in.startTimeMs, in.subFilePos, in.bitmapCount, in.storedCount, in.unstoredCount,
          in.listFile != nullptr, in.subFile != nullptr, in.previousKeyed != nullptr};
}

int32_t pickSetting(FuzzedDataProvider& in, int32_t usual, int32_t low, int32_t high) {
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      return usual;
    case 1:
      return in.ConsumeIntegralInRange<int32_t>(low, high);
    case 2:
      return INT32_MIN;
    case 3:
      return INT32_MAX;
    case 4:
      return in.ConsumeIntegralInRange<int32_t>(-2, 2);
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

int32_t pickNumber(FuzzedDataProvider& in, int32_t previous, int32_t step) {
  switch (in.ConsumeIntegralInRange<int>(0, 7)) {
    case 0:
    case 1:
    case 2:
      return static_cast<int32_t>(static_cast<uint32_t>(previous) + static_cast<uint32_t>(step));
    case 3:
      return static_cast<int32_t>(static_cast<uint32_t>(previous) +
                                  static_cast<uint32_t>(in.ConsumeIntegralInRange<int32_t>(-200, 200)));
    case 4:
      return INT32_MIN;
    case 5:
      return INT32_MAX;
    case 6:
      return in.ConsumeIntegralInRange<int32_t>(-3, 3);
    default:
      return in.ConsumeIntegral<int32_t>();
  }
}

std::vector<Pixel32> makePicture(FuzzedDataProvider& in, int32_t width, int32_t height, Pixel32 key) {
  std::vector<Pixel32> picture;
  const Pixel32 background = in.ConsumeIntegral<uint32_t>() & 0xFF3F3F3Fu;
  picture.assign(static_cast<std::size_t>(width) * height, background);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      break;
    case 1:
    case 2: {
      // Lettering: one or two blocks in the key colour or near it.
      for (int n = in.ConsumeIntegralInRange<int>(1, 2); n > 0; --n) {
        const int32_t left = in.ConsumeIntegralInRange<int32_t>(0, width - 1);
        const int32_t right = in.ConsumeIntegralInRange<int32_t>(left, width - 1);
        const int32_t first = in.ConsumeIntegralInRange<int32_t>(0, height - 1);
        const int32_t last = in.ConsumeIntegralInRange<int32_t>(first, height - 1);
        const Pixel32 ink = in.ConsumeBool() ? key : key ^ (in.ConsumeIntegral<uint32_t>() & 0xFF0F0F0Fu);
        fillRect(picture, width, left, first, right, last, ink);
      }
      break;
    }
    default: {
      uint64_t seed = in.ConsumeIntegral<uint64_t>() | 1;
      for (Pixel32& word : picture) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        word = static_cast<Pixel32>(seed >> 11);
      }
    }
  }
  return picture;
}

Scenario makeScenario(FuzzedDataProvider& in) {
  Scenario s;
  const bool large = in.ConsumeIntegralInRange<int>(0, 7) == 0;
  s.width = in.ConsumeIntegralInRange<int32_t>(1, large ? 200 : 40);
  s.height = in.ConsumeIntegralInRange<int32_t>(1, large ? 120 : 40);
  s.otherWidth = in.ConsumeIntegralInRange<int32_t>(1, 12);
  s.otherHeight = in.ConsumeIntegralInRange<int32_t>(1, 12);
  s.sourcePitch = s.width + in.ConsumeIntegralInRange<int32_t>(0, 3);
  s.outputPitch = s.width + in.ConsumeIntegralInRange<int32_t>(0, 3);
  s.sourcePositive = in.ConsumeBool();
  s.outputPositive = in.ConsumeBool();

  s.saved[0] = pickSetting(in, 0, 0, 765);        // preprocessLevel
  s.saved[1] = pickSetting(in, 10, 0, 100);       // noiseThreshold
  s.saved[2] = pickSetting(in, 2, 0, 10);         // timeThreshold
  s.saved[3] = pickSetting(in, 1, 0, 1);          // indexFromFrameZero
  s.saved[4] = pickSetting(in, 1, 0, 1);          // vobSubOutput
  s.saved[5] = pickSetting(in, 127, 0, 255);      // fontThreshold
  s.saved[6] = pickSetting(in, 63, 0, 255);       // antialiasThreshold
  s.saved[7] = pickSetting(in, 1, 0, 1);          // addEmphasis
  s.saved[8] = pickSetting(in, 1, 0, 1);          // autoCrop
  s.keyRed = pickSetting(in, 255, 0, 255);
  s.keyGreen = pickSetting(in, 255, 0, 255);
  s.keyBlue = pickSetting(in, 255, 0, 255);
  s.showPostProcessing = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? in.ConsumeIntegralInRange<int32_t>(-1, 2) : 0;

  const std::string dir = scratchDir() + "/";
  switch (in.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
      s.outputPath = dir + "out";
      break;
    case 1:
      s.outputPath = dir + "a \"quoted\" name \xC3\xA9\xFF";
      break;
    case 2:
      s.outputPath = dir + "missing/out";  // no such directory: no files
      break;
    case 3:
      s.outputPath = dir;  // the names are only the suffixes
      break;
    case 4:
      s.outputPath = dir + std::string(1023 - dir.size(), 'n');  // too long a name for the file system
      break;
    default:
      s.outputPath = dir + "\\back\\slash";
      break;
  }

  const Pixel32 key = (static_cast<Pixel32>(s.keyRed & 0xFF) << 16) | (static_cast<Pixel32>(s.keyGreen & 0xFF) << 8) |
                      static_cast<Pixel32>(s.keyBlue & 0xFF);
  for (int n = in.ConsumeIntegralInRange<int>(1, 4); n > 0; --n) s.pictures.push_back(makePicture(in, s.width, s.height, key));
  s.otherPicture = makePicture(in, s.otherWidth, s.otherHeight, key);

  FrameState state{0, 40000, 0, 40000, 0, 0};
  const int count = in.ConsumeIntegralInRange<int>(1, 14);
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    Step step{Op::run, 0, state};
    switch (in.ConsumeIntegralInRange<int>(0, 31)) {
      case 0: step.op = Op::start; break;
      case 1: step.op = Op::end; break;
      case 2: step.op = Op::resize; break;
      default: break;
    }
    step.picture = in.ConsumeIntegralInRange<int>(0, static_cast<int>(s.pictures.size()) - 1);
    state.outputFrame = pickNumber(in, state.outputFrame, 1);
    state.sourceFrame = pickNumber(in, state.sourceFrame, 1);
    state.outputFrameMs = pickNumber(in, state.outputFrameMs, 40);
    state.sourceFrameMs = pickNumber(in, state.sourceFrameMs, 40);
    step.state = state;
    s.steps.push_back(step);
  }
  return s;
}

// The files a run may leave, in a fixed order.
std::vector<std::string> outputNames(const std::string& path, int32_t bitmaps) {
  std::vector<std::string> names = {path + ".idx", path + ".sub", path + ".sif"};
  for (int32_t i = 0; i < bitmaps; ++i) names.push_back(path + "-" + std::to_string(i) + ".bmp");
  return names;
}

// One pass over the scenario. With `seen` from an earlier pass, everything
// must match it.
void play(const Scenario& s, bool reference, Observed& mine, const Observed* seen) {
  std::unique_ptr<unsigned char[]> block(new unsigned char[sizeof(ExtractorInstance)]());
  ExtractorInstance& instance = *reinterpret_cast<ExtractorInstance*>(block.get());
  TestFrame source(s.width, s.height, s.sourcePitch, s.sourcePositive);
  TestFrame output(s.width, s.height, s.outputPitch, s.outputPositive);
  TestFrame otherSource(s.otherWidth, s.otherHeight, s.otherWidth + 1, !s.sourcePositive);
  TestFrame otherOutput(s.otherWidth, s.otherHeight, s.otherWidth, s.outputPositive);
  otherSource.load(s.otherPicture);
  FrameState state{};
  FilterActivation activation{};
  activation.instanceData = &instance;
  activation.source = &source.frame();
  activation.output = &output.frame();
  activation.frameState = &state;

  int32_t bitmaps = 0;
  const auto record = [&](std::vector<Pixel32> picture) {
    mine.outputs.push_back(std::move(picture));
    mine.states.push_back(runState(instance));
    bitmaps = std::max(bitmaps, instance.bitmapCount);
    const std::size_t i = mine.outputs.size() - 1;
    if (seen != nullptr) {
      check(seen->outputs[i] == mine.outputs[i], "output frame differs from the reference callback");
      check(seen->states[i] == mine.states[i], "run state differs from the reference callback");
    }
  };

  check(extractorInit(&activation, nullptr) == 0, "init returns 0");
  // The saved settings go in through the script function, as a host's script
  // restores them; the key colour and the preview flag are set directly.
  std::vector<char> text(s.outputPath.begin(), s.outputPath.end());
  text.push_back('\0');
  char* textPointer = text.data();
  ScriptValue arguments[10] = {};
  for (int i = 0; i < 9; ++i) {
    arguments[i].type = kScriptValueInt;
    arguments[i].value.integer = s.saved[i];
  }
  arguments[9].type = kScriptValueText;
  arguments[9].value.text = &textPointer;
  Config(nullptr, &activation, arguments, 10);
  instance.keyRed = s.keyRed;
  instance.keyGreen = s.keyGreen;
  instance.keyBlue = s.keyBlue;
  instance.showPostProcessing = s.showPostProcessing;
  check(extractorStart(&activation, nullptr) == 0, "start returns 0");
  record({});

  for (const Step& step : s.steps) {
    switch (step.op) {
      case Op::start:
        check(extractorStart(&activation, nullptr) == 0, "start returns 0");
        record({});
        continue;
      case Op::end:
        check(extractorEnd(&activation, nullptr) == 0, "end returns 0");
        record({});
        continue;
      case Op::resize:
      case Op::run:
        break;
    }
    const bool resized = step.op == Op::resize;
    TestFrame& src = resized ? otherSource : source;
    TestFrame& out = resized ? otherOutput : output;
    activation.source = &src.frame();
    activation.output = &out.frame();
    if (!resized) src.load(s.pictures[step.picture]);
    const std::vector<Pixel32> before = src.packed();
    state = step.state;
    const int result = reference ? referenceRun(&activation, nullptr) : extractorRun(&activation, nullptr);
    check(result == 0, "run returns 0");
    check(src.packed() == before && src.guardsIntact(), "the source frame is not written");
    check(out.guardsIntact(), "nothing is written beyond the output picture");
    record(out.packed());
    activation.source = &source.frame();
    activation.output = &output.frame();
  }

  const int32_t stored = instance.storedCount, unstored = instance.unstoredCount;
  const int32_t subFilePos = instance.subFilePos;
  const bool vobSub = instance.vobSubOutput != 0;
  check(extractorEnd(&activation, nullptr) == 0, "end returns 0");
  check(instance.listFile == nullptr && instance.subFile == nullptr && instance.previousKeyed == nullptr,
        "end leaves no run state");

  // Files: read and removed. The path is read back from the record, which
  // holds at most 1023 of its characters.
  bitmaps = std::max(bitmaps, instance.bitmapCount);
  const std::string path = instance.outputPath;
  for (const std::string& name : outputNames(path, bitmaps)) {
    bool exists = false;
    mine.files.push_back(takeFile(name, exists));
    mine.present.push_back(exists);
  }
  if (seen != nullptr) {
    check(seen->present == mine.present, "the same files exist after both runs");
    check(seen->files == mine.files, "the files are the same after both runs");
    return;
  }

  // Whole files. A restart empties the files and resets the counters, so
  // the files always belong to the counters of the last start.
  const std::string& index = mine.files[0];
  const std::string& sub = mine.files[1];
  const std::string& list = mine.files[2];
  for (const std::string& text : {index, list}) {
    const std::vector<std::string> lines = splitCrLfLines(text);
    check(lines.empty() || lines.back()[0] != '!', "text files end with a whole line");
  }
  check(sub.size() % 2048 == 0, "the sub file is whole packs");
  if (vobSub && mine.present[0]) {
    const std::vector<IndexEntry> entries = readIndexEntries(index);
    check(static_cast<int32_t>(entries.size()) == stored, "one index line per stored subtitle");
    int64_t expectPos = 0;
    for (const IndexEntry& entry : entries) {
      check(entry.filePos == expectPos, "each unit follows the previous one's packs");
      const ReadUnit unit = readUnitAt(sub, entry.filePos);
      check(unit.valid, "every index line points at a valid unit");
      check(unit.pts == entry.timeMs * 90 % (int64_t{1} << 33), "the unit is stamped at its index time");
      expectPos += int64_t{unit.packs} * 2048;
    }
    check(expectPos == static_cast<int64_t>(sub.size()) && expectPos == subFilePos,
          "the sub file holds the indexed units and nothing else");
  }
  if (!vobSub && mine.present[2]) {
    const std::vector<std::string> lines = splitCrLfLines(list);
    check(static_cast<int32_t>(lines.size()) == stored + unstored, "one list line per subtitle");
    const int64_t rowBytes = (int64_t{s.width} * 3 + 3) / 4 * 4;
    int32_t bitmapsFound = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      int first = 0, last = 0, consumed = 0;
      check(std::sscanf(lines[i].c_str(), "{%d}{%d}%n", &first, &last, &consumed) == 2, "list line form");
      const std::string name = lines[i].substr(static_cast<std::size_t>(consumed));
      check(name == path + "-" + std::to_string(i) + ".bmp", "list line names its bitmap");
      if (mine.present[3 + i]) {
        check(static_cast<int64_t>(mine.files[3 + i].size()) == 54 + int64_t{s.height} * rowBytes,
              "bitmap of the frame's size");
        ++bitmapsFound;
      }
    }
    check(bitmapsFound == stored, "every stored subtitle has its bitmap");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Scenario scenario = makeScenario(in);
  Observed real, reference;
  play(scenario, false, real, nullptr);
  play(scenario, true, reference, &real);
  return 0;
}
