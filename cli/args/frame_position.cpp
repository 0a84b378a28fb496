#include "args/frame_position.h"

#include <algorithm>
#include <cstdio>

#include "process/cli_error.h"

int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

bool reached(const FramePosition& position, int64_t index, int64_t sourceMs) {
  return position.isTime ? sourceMs >= position.timeMs : index >= position.frame;
}

std::string describe(const FramePosition& position) {
  if (!position.isTime) return "frame " + std::to_string(position.frame);
  char text[48];
  const int64_t t = position.timeMs;
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(t / 3600000),
                static_cast<long long>(t / 60000 % 60), static_cast<long long>(t / 1000 % 60),
                static_cast<long long>(t % 1000));
  return text;
}

namespace {

// The time of frame `index` at a constant frame rate, in whole milliseconds
// as the decoder counts a frame's time.
int64_t frameMs(int64_t index, int64_t microsecondsPerFrame) { return index * microsecondsPerFrame / 1000; }

}  // namespace

void checkRangeHoldsFrames(const FramePosition& start, const FramePosition& end, int64_t microsecondsPerFrame) {
  if (!end.given) return;
  // Without --start the range starts at the first frame, at time 0, in
  // whichever units --end uses.
  FramePosition first = start;
  if (!first.given) {
    first = FramePosition{};
    first.isTime = end.isTime;
  }
  const std::string startText = start.given ? "--start " + describe(start) : std::string("the first frame");
  bool empty = false;
  std::string reason;
  if (first.isTime == end.isTime) {
    empty = first.isTime ? end.timeMs <= first.timeMs : end.frame <= first.frame;
  } else if (microsecondsPerFrame > 0) {
    const double fps = 1e6 / static_cast<double>(microsecondsPerFrame);
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.3g fps", fps);
    if (first.isTime) {
      // The range holds frames from the first one at or after the start
      // time up to the end frame: empty when the one before the end frame
      // is still before the start time.
      empty = end.frame <= 0 || frameMs(end.frame - 1, microsecondsPerFrame) < first.timeMs;
      if (end.frame > 0)
        reason = " (frame " + std::to_string(end.frame - 1) + ", the last before it, is at " +
                 describe(FramePosition{true, true, 0, frameMs(end.frame - 1, microsecondsPerFrame)}) + " at " +
                 rate + ")";
    } else {
      empty = frameMs(first.frame, microsecondsPerFrame) >= end.timeMs;
      reason = " (frame " + std::to_string(first.frame) + " is at " +
               describe(FramePosition{true, true, 0, frameMs(first.frame, microsecondsPerFrame)}) + " at " + rate + ")";
    }
  }
  if (empty)
    throw CliError("lumire-extract: --end " + describe(end) + " is not after " + startText + reason +
                       ": the range holds no frame",
                   kExitUsage);
}
