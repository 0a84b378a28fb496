// The settings of a run with the stroke tracker: what the user gave
// (--key, --level, --region, --exclude) as given, the rest from the scan of
// the video, and the reusable command line of what was chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "options.h"
#include "track/tracker.h"

struct TrackerPlan {
  bool found = true;  // false: the scan saw nothing that looks like subtitles
  TrackSettings track;
  std::string chosen;  // "--key R,G,B --level N --region X,Y,W,H ...", the settings used
  int32_t samples = 0;
};

// --level is the filter's keying strictness for both detections: a pixel is
// key colour when |R-r|+|G-g|+|B-b| <= 765 - level. The tracker's level is
// that tolerance.
constexpr int32_t kLevelScale = 765;

// The rectangles of --region and --exclude in a width x height frame.
// Throws CliError (exit status kExitUsage) for a bad one.
void resolveRectangles(const CliOptions& options, int32_t width, int32_t height, TrackSettings& track);

// The shortest subtitle the tracker keeps: lettering on screen for less
// than this is a fragment of moving text (credits, a sign passing by).
constexpr int32_t kShortestSubtitleMs = 300;

// Resolves the rectangles, then scans `path` for what the user did not give.
// `microsecondsPerFrame` (0: unknown) sets the shortest subtitle in frames.
TrackerPlan planTracker(const CliOptions& options, int32_t width, int32_t height, int32_t microsecondsPerFrame,
                        const std::function<void(const std::string&)>& warning);

// The settings as a command-line fragment.
std::string settingsLine(const TrackSettings& track);
