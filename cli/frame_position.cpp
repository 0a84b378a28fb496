/*
 * Compares, prints and narrows frame positions by plain arithmetic, keeping no state between
 * calls.
 */
#include "frame_position.h"

#include <algorithm>
#include <cstdio>

int32_t clampToInt32(int64_t value) {
  // Clamped while still 64-bit, so the cast cannot wrap.
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

bool reached(const FramePosition& position, int64_t index, int64_t sourceMs) {
  return position.isTime ? sourceMs >= position.timeMs : index >= position.frame;
}

std::string describe(const FramePosition& position) {
  if (!position.isTime) return "frame " + std::to_string(position.frame);
  char text[48];
  const int64_t t = position.timeMs;
  // 3723004 ms gives 01:02:03.004; hours have no modulo and may pass two digits.
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(t / 3600000),
                static_cast<long long>(t / 60000 % 60), static_cast<long long>(t / 1000 % 60),
                static_cast<long long>(t % 1000));
  return text;
}
