/*
 * Merges what the user gave with what scanVideo finds into one TrackSettings. planTracker resolves
 * the rectangles first, so a bad one throws before any time goes into scanning. It then starts
 * from one of three sources: the given values alone, fixed defaults for an input that cannot be
 * sampled, or the scan's result with the given values laid over it. settingsLine turns the outcome
 * into text, which is left empty when nothing was found.
 */
#include "auto_settings.h"

#include <algorithm>

#include "cli_error.h"
#include "region.h"
#include "scan_pass.h"
#include "track/scan.h"

namespace {

Rect resolved(const char* option, const std::string& text, int32_t width, int32_t height) {
  Rect rect{};
  std::string problem;
  if (!resolveRegion(text, width, height, rect, problem))
    throw CliError("lumire-extract: invalid value '" + text + "' for --" + option + ": " + problem, kExitUsage);
  return rect;
}

// Turns strictness into tolerance and holds it within 0 to 765: level 600 gives 165, level 800
// gives 0.
int32_t toleranceOf(int32_t level) { return std::max(0, std::min(kLevelScale, kLevelScale - level)); }

}  // namespace

void resolveRectangles(const CliOptions& options, int32_t width, int32_t height, TrackSettings& track) {
  // Starting from zero replaces rectangles already in `track`. Texts beyond the capacity of the
  // array are passed over without being parsed.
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
  // The inverse of toleranceOf, so the printed level can be given again as --level: a tolerance of
  // 165 prints as 600.
  shown.level = kLevelScale - track.level;
  shown.regionCount = track.regionCount;
  std::copy(track.regions, track.regions + kMaxRegions, shown.regions);
  shown.excludeCount = track.excludeCount;
  std::copy(track.excludes, track.excludes + kMaxExcludes, shown.excludes);
  char text[1024];
  formatScanResult(shown, text, sizeof text);
  return text;
}

TrackerPlan planTracker(const CliOptions& options, int32_t width, int32_t height, int32_t microsecondsPerFrame,
                        const std::function<void(const std::string&)>& warning) {
  TrackerPlan plan;
  TrackSettings given;
  resolveRectangles(options, width, height, given);
  const ExtractorInstance& s = options.settings;
  ScanGiven scanGiven;
  scanGiven.hasKey = options.gave("key");
  // Clamped before the cast, because a value such as 300 would otherwise wrap round to 44 in a
  // byte.
  scanGiven.key = Rgb{static_cast<uint8_t>(std::max(0, std::min(255, s.keyRed))),
                      static_cast<uint8_t>(std::max(0, std::min(255, s.keyGreen))),
                      static_cast<uint8_t>(std::max(0, std::min(255, s.keyBlue)))};
  scanGiven.hasLevel = options.gave("level");
  scanGiven.level = toleranceOf(s.preprocessLevel);
  scanGiven.regionCount = given.regionCount;
  std::copy(given.regions, given.regions + kMaxRegions, scanGiven.regions);

  TrackSettings track;
  if (scanGiven.hasKey && scanGiven.hasLevel && scanGiven.regionCount > 0) {
    // Nothing left to scan for.
    track = given;
    track.key = scanGiven.key;
    track.level = scanGiven.level;
  } else {
    const ScanPass pass = scanVideo(options.input, width, height, scanGiven, options.threads, warning);
    plan.samples = pass.samples;
    if (!pass.seekable) {
      // A stream read once: no samples, so white lettering in the bottom
      // third and the top fifth unless the user said otherwise.
      warning(options.input + ": not a file that can be sampled; give --key, --level and --region for this video");
      track = given;
      track.key = scanGiven.hasKey ? scanGiven.key : Rgb{255, 255, 255};
      if (scanGiven.hasLevel) track.level = scanGiven.level;
      // In a 1920x1080 frame these are 1920x360 starting at y = 720 and 1920x216 starting at y =
      // 0. `plan.found` keeps its default of true on this path, so the settings line is still
      // written.
      if (track.regionCount == 0) {
        track.regions[track.regionCount++] = Rect{0, height - height / 3, width, height / 3};
        track.regions[track.regionCount++] = Rect{0, 0, width, height / 5};
      }
    } else {
      track = trackSettingsFrom(pass.result);
      // A region from the user counts as found even when the scan saw nothing, so the settings are
      // still reported.
      plan.found = pass.result.found || given.regionCount > 0;
      if (given.regionCount > 0) {
        // Given regions replace the scanned ones instead of joining them.
        track.regionCount = given.regionCount;
        std::copy(given.regions, given.regions + kMaxRegions, track.regions);
      }
      if (scanGiven.hasKey) track.key = scanGiven.key;
      if (scanGiven.hasLevel) track.level = scanGiven.level;
    }
  }
  for (int32_t i = 0; i < given.excludeCount && track.excludeCount < kMaxExcludes; ++i)
    track.excludes[track.excludeCount++] = given.excludes[i];
  // At 40000 microseconds per frame this is 300000 / 40000 = 7 frames, rounded down. It can only
  // raise the minimum, and the test also keeps an unknown rate of 0 out of the division.
  if (microsecondsPerFrame > 0)
    track.minFrames = std::max(track.minFrames, kShortestSubtitleMs * 1000 / microsecondsPerFrame);
  plan.track = track;
  if (plan.found) plan.chosen = settingsLine(track);
  return plan;
}
