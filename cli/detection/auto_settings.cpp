#include "detection/auto_settings.h"

#include <algorithm>

#include "process/cli_error.h"
#include "args/region.h"
#include "detection/scan_pass.h"
#include "track/scan.h"

namespace {

Rect resolved(const char* option, const std::string& text, int32_t width, int32_t height) {
  Rect rect{};
  std::string problem;
  if (!resolveRegion(text, width, height, rect, problem))
    throw CliError("lumire-extract: invalid value '" + text + "' for --" + option + ": " + problem, kExitUsage);
  return rect;
}

}  // namespace

void resolveRectangles(const CliOptions& options, int32_t width, int32_t height, TrackSettings& track) {
  track.regionCount = 0;
  for (const std::string& text : options.regions)
    if (track.regionCount < kMaxRegions) track.regions[track.regionCount++] = resolved("region", text, width, height);
  track.excludeCount = 0;
  for (const std::string& text : options.excludes)
    if (track.excludeCount < kMaxExcludes)
      track.excludes[track.excludeCount++] = resolved("exclude", text, width, height);
}

std::string settingsLine(const TrackSettings& track) {
  ScanResult shown;
  shown.found = true;
  shown.key = track.key;
  shown.regionCount = track.regionCount;
  std::copy(track.regions, track.regions + kMaxRegions, shown.regions);
  shown.excludeCount = track.excludeCount;
  std::copy(track.excludes, track.excludes + kMaxExcludes, shown.excludes);
  char text[1024];
  formatScanResult(shown, text, sizeof text);
  return text;
}

ScanGiven givenSettings(const CliOptions& options, const TrackSettings& rectangles) {
  ScanGiven given;
  const FilterSettings& s = options.settings;
  given.colour.given = options.gave("key");
  given.colour.value = Rgb{static_cast<uint8_t>(std::max(0, std::min(255, s.keyRed))),
                           static_cast<uint8_t>(std::max(0, std::min(255, s.keyGreen))),
                           static_cast<uint8_t>(std::max(0, std::min(255, s.keyBlue)))};
  given.tolerance.given = options.gave("level");
  given.tolerance.value = LetteringKey::fromLevel(given.colour.value, s.preprocessLevel).tolerance;
  given.regionCount = rectangles.regionCount;
  std::copy(rectangles.regions, rectangles.regions + kMaxRegions, given.regions);
  return given;
}

TrackerPlan planTracker(const CliOptions& options, const std::string& input, int32_t width, int32_t height, int32_t storedWidth,
                        int32_t storedHeight, int quarterTurns, int32_t microsecondsPerFrame,
                        const std::function<void(const std::string&)>& warning) {
  TrackerPlan plan;
  TrackSettings rectangles;
  resolveRectangles(options, width, height, rectangles);
  const ScanGiven given = givenSettings(options, rectangles);
  ScanResult result;
  if (given.colour.given && given.tolerance.given && given.regionCount > 0) {
    // Nothing left to scan for.
    result = unsampledResult(given, width, height);
  } else {
    const ScanPass pass =
        scanVideo(input, storedWidth, storedHeight, quarterTurns, given, options.threads, warning);
    plan.samples = pass.samples;
    if (pass.seekable) {
      result = pass.result;
      plan.found = result.found || given.regionCount > 0;
    } else {
      warning(input + ": not a file that can be sampled; give --key, --level and --region for this video");
      result = unsampledResult(given, width, height);
    }
  }
  TrackSettings track = trackSettingsFrom(result);
  for (int32_t i = 0; i < rectangles.excludeCount && track.excludeCount < kMaxExcludes; ++i)
    track.excludes[track.excludeCount++] = rectangles.excludes[i];
  if (microsecondsPerFrame > 0)
    track.minFrames = std::max(track.minFrames, tune::kShortestSubtitleMs * 1000 / microsecondsPerFrame);
  plan.track = track;
  if (plan.found) plan.chosen = settingsLine(track);
  return plan;
}
