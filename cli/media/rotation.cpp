#include "media/rotation.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
}

int displayQuarterTurns(const int32_t* matrix) {
  if (matrix == nullptr) return 0;
  // The matrix holds the counter-clockwise angle; ffmpeg turns the picture
  // back by it, clockwise, taken into [0, 360) the way its tool rounds it.
  const double angle = av_display_rotation_get(matrix);
  if (std::isnan(angle)) return 0;
  double theta = -std::round(angle);
  theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
  for (int turns = 0; turns < 4; ++turns)
    if (std::fabs(theta - 90 * turns) < 1.0) return turns;
  if (std::fabs(theta - 360) < 1.0) return 0;
  return -1;
}

void turnBgraRows(const uint8_t* stored, int storedLinesize, int width, int height, int quarterTurns,
                  uint8_t* turned, int turnedLinesize, int firstRow, int endRow) {
  const int turnedWidth = quarterTurns % 2 != 0 ? height : width;
  for (int y = firstRow; y < endRow; ++y) {
    uint8_t* out = turned + static_cast<std::ptrdiff_t>(y) * turnedLinesize;
    if (quarterTurns == 0) {
      std::memcpy(out, stored + static_cast<std::ptrdiff_t>(y) * storedLinesize, static_cast<std::size_t>(width) * 4);
      continue;
    }
    // (sx, sy) is the stored pixel shown at (x, y); it moves by (dx, dy)
    // from one x to the next.
    int sx, sy, dx, dy;
    switch (quarterTurns) {
      case 1:  // clockwise: the stored bottom-left corner comes to the top left
        sx = y, sy = height - 1, dx = 0, dy = -1;
        break;
      case 2:  // upside down
        sx = width - 1, sy = height - 1 - y, dx = -1, dy = 0;
        break;
      default:  // counter-clockwise: the stored top-right corner comes to the top left
        sx = width - 1 - y, sy = 0, dx = 0, dy = 1;
        break;
    }
    for (int x = 0; x < turnedWidth; ++x, sx += dx, sy += dy)
      std::memcpy(out + static_cast<std::ptrdiff_t>(x) * 4,
                  stored + static_cast<std::ptrdiff_t>(sy) * storedLinesize + static_cast<std::ptrdiff_t>(sx) * 4, 4);
  }
}
