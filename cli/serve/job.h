// What the --serve page asks of the rest of lumire-extract, in one place:
// which files are videos and what they hold, the scan of a video, the
// options of the page's settings as the command line reads them, the
// --preview pictures, and a run. The page's server reaches the program
// through these alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "args/options.h"
#include "run/run_hooks.h"

struct VideoFacts {
  int32_t width = 0, height = 0;  // of the upright pictures
  int32_t storedWidth = 0, storedHeight = 0;  // of the pictures as stored
  int turns = 0;                              // clockwise quarter turns that show them upright
  int64_t frames = 0;             // 0: unknown
  int32_t microsecondsPerFrame = 0;
  int64_t durationMs = 0;
  int64_t bytes = 0;
};

// Whether `path` is a video the program reads (the batch's probe).
bool isPageVideo(const std::string& path, std::string& reason);

// Throws CliError when the video cannot be opened.
VideoFacts pageVideoFacts(const std::string& path);

// What the scan before a run finds in the video, as a run with no settings
// would find it.
struct PageScan {
  bool found = false;
  std::string line;  // the "settings found" options
  int32_t key[3] = {255, 255, 255};
  // How the key's lettering was found, as --key writes it after a '/':
  // "light", "dark" or "shadow", or empty when its colour tells.
  std::string lettering;
  int32_t level = 0;  // as --level takes it
  struct Box {
    int32_t x, y, width, height;
  };
  std::vector<Box> regions, excludes;
  int32_t samples = 0;
};
PageScan pageScan(const std::string& path, const VideoFacts& facts);

// The options of a run of the page: `words` (options such as --key, --level,
// --region) read as the command line reads them, with `input` as the one
// INPUT. Throws CliError with the command line's message for a bad word.
CliOptions pageOptions(const std::vector<std::string>& words, const std::string& input);

// The command line that does what the page's run does.
std::string pageCommandLine(const CliOptions& options);

// The --preview pictures of frame `frame` with the settings of `options`,
// as PNG bytes, and the preview's line on the frame's change score. Throws
// CliError as --preview fails.
struct PagePreview {
  std::string keyedPng, classifiedPng;
};
PagePreview pagePreview(const CliOptions& options, int64_t frame);

// Runs `options` as the command line runs them, telling `hooks`; returns
// the exit status.
int runPageJob(const CliOptions& options, RunHooks& hooks);
