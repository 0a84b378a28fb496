// The settings of a run with the stroke tracker: what the user gave
// (--key, --level, --region, --exclude) as given, the rest from the scan of
// the video, and the reusable command line of what was chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "args/options.h"
#include "track/scan.h"
#include "track/tracker.h"

struct TrackerPlan {
  bool found = true;  // false: the scan saw nothing that looks like subtitles
  TrackSettings track;
  std::string chosen;  // "--key R,G,B --level N --region X,Y,W,H ...", the settings used
  int32_t samples = 0;
};

// The rectangles of --region and --exclude in a width x height frame.
// Throws CliError (exit status kExitUsage) for a bad one.
void resolveRectangles(const CliOptions& options, int32_t width, int32_t height, TrackSettings& track);

// Resolves the rectangles in the upright `width` x `height` picture, then
// scans `input` for what the user did not give; its pictures are stored
// `storedWidth` x `storedHeight` and turned upright by `quarterTurns`.
// `microsecondsPerFrame` (0: unknown) sets the shortest subtitle in frames.
TrackerPlan planTracker(const CliOptions& options, const std::string& input, int32_t width, int32_t height, int32_t storedWidth,
                        int32_t storedHeight, int quarterTurns, int32_t microsecondsPerFrame,
                        const std::function<void(const std::string&)>& warning);

// The settings as a command-line fragment.
std::string settingsLine(const TrackSettings& track);

// What the user gave of the settings the scan finds: --key, --level (a
// strictness, turned into the key's tolerance) and the resolved regions.
ScanGiven givenSettings(const CliOptions& options, const TrackSettings& rectangles);
