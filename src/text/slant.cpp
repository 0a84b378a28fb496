#include "text/slant.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Shears tried, as shift per pixel of height: from a slight lean to the left
// to well past any italic face, in steps fine enough for the threshold.
constexpr double kLowestShear = -0.3;
constexpr double kHighestShear = 0.5;
constexpr double kShearStep = 0.01;

}  // namespace

double estimateSlant(const Pixel32* picture, int32_t width, int32_t height, const FrameRect& line) {
  if (picture == nullptr || width <= 0 || height <= 0) return 0.0;
  const int32_t left = std::max<int32_t>(line.left, 0);
  const int32_t right = std::min<int32_t>(line.right, width - 1);
  const int32_t top = std::max<int32_t>(line.top, 0);
  const int32_t bottom = std::min<int32_t>(line.bottom, height - 1);
  if (left > right || top > bottom) return 0.0;

  // Ink pixels as (column, height above the line's bottom).
  std::vector<std::pair<int32_t, int32_t>> ink;
  for (int32_t y = top; y <= bottom; ++y) {
    const Pixel32* row = picture + static_cast<std::size_t>(height - 1 - y) * width;
    for (int32_t x = left; x <= right; ++x) {
      if (row[x] & kLetteringBit) ink.emplace_back(x - left, bottom - y);
    }
  }
  if (ink.empty()) return 0.0;

  const int32_t lineHeight = bottom - top + 1;
  const int32_t reach = static_cast<int32_t>(std::ceil(std::max(-kLowestShear, kHighestShear) * lineHeight)) + 1;
  std::vector<int32_t> columns(static_cast<std::size_t>(right - left + 1 + 2 * reach));
  double bestShear = 0.0;
  double bestScore = -1.0;
  const int steps = static_cast<int>(std::lround((kHighestShear - kLowestShear) / kShearStep));
  for (int i = 0; i <= steps; ++i) {
    const double shear = kLowestShear + i * kShearStep;
    std::fill(columns.begin(), columns.end(), 0);
    for (const auto& p : ink) {
      columns[static_cast<std::size_t>(reach + p.first - static_cast<int32_t>(std::lround(shear * p.second)))] += 1;
    }
    // Sum of squared column counts: largest when strokes stack up.
    double score = 0.0;
    for (int32_t c : columns) score += static_cast<double>(c) * c;
    // Prefer the smaller shear on a tie, so a picture without strokes reads upright.
    if (score > bestScore + 1e-9 || (std::fabs(score - bestScore) <= 1e-9 && std::fabs(shear) < std::fabs(bestShear))) {
      bestScore = score;
      bestShear = shear;
    }
  }
  return bestShear;
}
