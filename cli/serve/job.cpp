/*
 * Adapts what the page asks to the code the command line itself runs: probing, scanning,
 * previewing and running a video. pageOptions is the gate for settings: it puts them through the
 * command line's own parser, and the options it returns feed pageCommandLine, pagePreview and
 * runPageJob. pageScan needs the facts that pageVideoFacts returned, so the decoder is opened
 * before the scan is planned. No state is kept here between calls.
 */
#include "job.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "detection/auto_settings.h"
#include "run/batch.h"
#include "process/cli_error.h"
#include "media/decoder.h"
#include "outputs/output_names.h"
#include "detection/preview.h"
#include "media/video_probe.h"

namespace {

// A file that cannot be opened gives an empty string, not an exception.
std::string readWhole(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

bool isPageVideo(const std::string& path, std::string& reason) { return isVideoFile(path, reason); }

VideoFacts pageVideoFacts(const std::string& path) {
  VideoDecoder decoder(path, 1, [](const std::string&) {});
  const VideoInfo& info = decoder.info();
  VideoFacts facts;
  // A negative turn count is taken as 0, so the modulo tests below see only 0 or more.
  facts.turns = info.displayTurns > 0 ? info.displayTurns : 0;
  facts.storedWidth = info.width;
  facts.storedHeight = info.height;
  // An odd number of quarter turns swaps the sides: 1920x1080 stored with 1 turn becomes
  // 1080x1920, with 2 turns it stays 1920x1080.
  facts.width = facts.turns % 2 != 0 ? info.height : info.width;
  facts.height = facts.turns % 2 != 0 ? info.width : info.height;
  facts.frames = info.frameCount;
  facts.microsecondsPerFrame = info.microsecondsPerFrame;
  // Multiplying before dividing rounds only once: 100 frames of 41708 microseconds give 4170 ms,
  // where dividing first would give 4100. An unknown frame count of 0 gives 0 ms.
  facts.durationMs = info.frameCount * info.microsecondsPerFrame / 1000;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) facts.bytes = static_cast<int64_t>(st.st_size);
  return facts;
}

PageScan pageScan(const std::string& path, const VideoFacts& facts) {
  CliOptions options = pageOptions({}, path);
  const TrackerPlan plan =
      planTracker(options, path, facts.width, facts.height, facts.storedWidth, facts.storedHeight, facts.turns,
                  facts.microsecondsPerFrame, [](const std::string&) {});
  PageScan scan;
  scan.found = plan.found;
  scan.line = plan.chosen;
  scan.samples = plan.samples;
  // The page's key fields show the first key the scan found (the settings
  // line above them holds every key).
  const LetteringKey& key = plan.track.keys[0];
  scan.key[0] = key.colour.r;
  scan.key[1] = key.colour.g;
  scan.key[2] = key.colour.b;
  scan.level = key.level();
  scan.lettering = letteringWord(key);
  for (int32_t i = 0; i < plan.track.regionCount; ++i) {
    const Rect& r = plan.track.regions[i];
    scan.regions.push_back({r.x, r.y, r.width, r.height});
  }
  for (int32_t i = 0; i < plan.track.excludeCount; ++i) {
    const Rect& r = plan.track.excludes[i];
    scan.excludes.push_back({r.x, r.y, r.width, r.height});
  }
  return scan;
}

CliOptions pageOptions(const std::vector<std::string>& words, const std::string& input) {
  std::vector<std::string> all{"lumire-extract"};
  all.insert(all.end(), words.begin(), words.end());
  // The -- ends the options, so an input whose name starts with a dash is still read as a file.
  all.push_back("--");
  all.push_back(input);
  std::vector<const char*> argv;
  // The pointers lead into the strings of `all`, so they are taken only once it is complete; a
  // later push_back could move the strings and leave the pointers dangling.
  for (const std::string& word : all) argv.push_back(word.c_str());
  CliOptions options = parseCommandLine(static_cast<int>(argv.size()), argv.data());
  // Words can parse well and still ask for another action, a preview or a second input.
  // pageCommandLine and pagePreview rely on there being an input, as both take inputs.front().
  if (options.action != CliAction::run || options.preview.given || options.inputs.size() != 1)
    throw CliError("lumire-extract: the page's settings hold an option that is not a setting of a run", kExitUsage);
  options.quiet = true;
  return options;
}

std::string pageCommandLine(const CliOptions& options) {
  // The base goes in once, as -o; the settings' own output path stays empty.
  FilterSettings settings = options.settings;
  const std::string& input = options.inputs.front();
  // outputBase reads the output path, so this must come before the path is emptied.
  const std::string base = outputBase(settings.outputPath, input);
  settings.outputPath[0] = '\0';
  return reproducingCommandLine(options, settings, base, input);
}

PagePreview pagePreview(const CliOptions& given, int64_t frame) {
  char folder[] = "/tmp/lumire-preview-XXXXXX";
  if (::mkdtemp(folder) == nullptr) throw CliError("lumire-extract: --preview: cannot make a folder for its pictures");
  const std::string base = std::string(folder) + "/preview";
  CliOptions options = given;
  options.preview.given = true;
  options.preview.isTime = false;
  options.preview.frame = std::max<int64_t>(0, frame);
  options.quiet = true;
  FilterSettings settings = options.settings;
  // The base is 34 characters plus the NUL, whatever the video is called, because only the six X's
  // of the folder change.
  std::strcpy(settings.outputPath, base.c_str());
  PagePreview preview;
  try {
    runPreview(options, settings, decoderInput(options.inputs.front()));
    preview.keyedPng = readWhole(base + kKeyedPreviewSuffix);
    preview.classifiedPng = readWhole(base + kClassifiedPreviewSuffix);
  } catch (...) {
    std::remove((base + kKeyedPreviewSuffix).c_str());
    std::remove((base + kClassifiedPreviewSuffix).c_str());
    ::rmdir(folder);
    throw;
  }
  // The pictures are in memory by now. They go before the folder, since rmdir removes only an
  // empty one; the catch above does the same and passes the error on.
  std::remove((base + kKeyedPreviewSuffix).c_str());
  std::remove((base + kClassifiedPreviewSuffix).c_str());
  ::rmdir(folder);
  return preview;
}

int runPageJob(const CliOptions& options, RunHooks& hooks) { return runInputs(options, &hooks); }
