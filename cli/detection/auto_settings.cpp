/*
 * Builds the stroke tracker's settings from the command line and, where that leaves gaps, from a
 * scan of the video. planTracker runs the steps in order: rectangles are resolved against the
 * upright picture, packed with keys and tolerances into a ScanGiven, then turned into a ScanResult
 * with or without sampling. Both ways end in trackSettingsFrom, after which the excludes, the
 * watch and the shortest duration are added, since givenSettings passes none of them on.
 * settingsLine goes the other way, from settings back to command-line text.
 */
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
  // Both counts restart at zero, so a second call replaces the earlier rectangles instead of
  // adding to them.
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
  shown.keyCount = track.keyCount;
  std::copy(track.keys, track.keys + kMaxKeys, shown.keys);
  shown.regionCount = track.regionCount;
  std::copy(track.regions, track.regions + kMaxRegions, shown.regions);
  shown.excludeCount = track.excludeCount;
  std::copy(track.excludes, track.excludes + kMaxExcludes, shown.excludes);
  char text[2048];
  formatScanResult(shown, text, sizeof text);
  return text;
}

ScanGiven givenSettings(const CliOptions& options, const TrackSettings& rectangles) {
  ScanGiven given;
  const FilterSettings& s = options.settings;
  // Clamped before the cast, which would otherwise wrap: 300 becomes 255 here, not 44, and -5
  // becomes 0, not 251.
  const auto channel = [](int32_t v) { return static_cast<uint8_t>(std::max(0, std::min(255, v))); };
  for (const CliOptions::GivenKey& key : options.keys) {
    if (given.colourCount >= kMaxKeys) break;
    const int32_t k = given.colourCount++;
    given.colours[k] = Rgb{channel(key.red), channel(key.green), channel(key.blue)};
    given.polarities[k] = key.polarity;
    given.dropShadows[k] = key.dropShadow;
    given.tolerances[k].given = key.levelGiven;
    // Worked out even for a key without a level of its own; the flag set above says whether it
    // counts as the user's.
    given.tolerances[k].value = LetteringKey::fromLevel(given.colours[k], key.level).tolerance;
  }
  given.tolerance.given = options.levelForEveryKey || (options.keys.empty() && options.gave("level"));
  // A --level before any --key holds for every key without one of its own,
  // whatever level a later key took.
  given.tolerance.value =
      LetteringKey::fromLevel(kWhiteLettering, options.levelForEveryKey ? options.everyKeyLevel : s.preprocessLevel)
          .tolerance;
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
  // Stays true only if there is a key and each key has a tolerance, its own or the shared one. Two
  // keys with a level on just the first and no shared level make it false, so the video is
  // scanned.
  bool levels = given.colourCount > 0;
  for (int32_t k = 0; k < given.colourCount; ++k) levels = levels && (given.tolerances[k].given || given.tolerance.given);
  if (levels && given.regionCount > 0) {
    // Nothing left to scan for.
    result = unsampledResult(given, width, height);
  } else {
    const ScanPass pass =
        scanVideo(input, storedWidth, storedHeight, quarterTurns, given, options.threads, warning);
    plan.samples = pass.samples;
    if (pass.seekable) {
      result = pass.result;
      // Given regions count as found even if the scan saw nothing, so the plan still gets its
      // settings line.
      plan.found = result.found || given.regionCount > 0;
    } else {
      warning(input + ": not a file that can be sampled; give --key, --level and --region for this video");
      result = unsampledResult(given, width, height);
    }
  }
  TrackSettings track = trackSettingsFrom(result);
  for (int32_t i = 0; i < rectangles.excludeCount && track.excludeCount < kMaxExcludes; ++i)
    track.excludes[track.excludeCount++] = rectangles.excludes[i];
  // Where the scan chose the bands, the rest of the frame is watched for
  // lettering it never sampled; given regions are all there is to look at.
  track.watch = given.regionCount == 0;
  // The guard keeps an unknown frame duration, 0, out of the division. The limit becomes whole
  // frames, rounded down: at 40000 microseconds a frame, 500 ms would be 500000 / 40000 = 12.
  // Taking the maximum means this can raise minFrames but not lower it.
  if (microsecondsPerFrame > 0)
    track.minFrames = std::max(track.minFrames, tune::kShortestSubtitleMs * 1000 / microsecondsPerFrame);
  plan.track = track;
  if (plan.found) plan.chosen = settingsLine(track);
  return plan;
}
