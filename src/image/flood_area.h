// The connected area around a pixel of a picture, found by a flood that
// takes whole runs along a line: the steady-key letters of a subtitle and
// the pieces of ink on an OCR page are found by it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Floods the 4-connected area of `seed` (8-connected with `corners`: a
// diagonal step joins too, as it does in a thin slanted stroke) in a picture
// `width` pixels wide and `total` pixels in all. claim(j) takes pixel j into
// the area and marks it taken, or refuses it (not of the area, or taken
// already); the seed is claimed first. visit(i) is called for each pixel of
// the area in flood order, the seed first. Afterwards `queue` holds the
// area's pixels with their columns in pairs: queue[2k] a pixel,
// queue[2k + 1] its column, so that neither the flood nor its caller needs
// a division.
//
// The flood takes a pixel's whole run along its line at once, claiming to
// the left and right in memory order, so that each pixel taken is only
// looked beyond up and down: large areas (a bright sky under a luma key)
// cost half the claims and no jumps between lines for every neighbour.
template <typename Claim, typename Visit>
void floodArea(int32_t seed, int32_t width, int32_t total, std::vector<int32_t>& queue, Claim claim, Visit visit,
               bool corners = false) {
  queue.clear();
  // Queues pixel j in column x, claimed already, and the rest of its run.
  const auto takeRun = [&](int32_t j, int32_t x) {
    queue.push_back(j);
    queue.push_back(x);
    for (int32_t k = j - 1, c = x - 1; c >= 0 && claim(k); --k, --c) {
      queue.push_back(k);
      queue.push_back(c);
    }
    for (int32_t k = j + 1, c = x + 1; c < width && claim(k); ++k, ++c) {
      queue.push_back(k);
      queue.push_back(c);
    }
  };
  claim(seed);
  takeRun(seed, seed % width);
  for (std::size_t head = 0; head < queue.size(); head += 2) {
    const int32_t i = queue[head], x = queue[head + 1];
    visit(i);
    if (i >= width && claim(i - width)) takeRun(i - width, x);
    if (i + width < total && claim(i + width)) takeRun(i + width, x);
    if (!corners) continue;
    for (const int32_t row : {i - width, i + width}) {
      if (row < 0 || row >= total) continue;
      if (x > 0 && claim(row - 1)) takeRun(row - 1, x - 1);
      if (x + 1 < width && claim(row + 1)) takeRun(row + 1, x + 1);
    }
  }
}
