// The two shapes lettering is judged by in a picture of bytes, shared by the
// text mask (a frame's strokes) and the steady-key letters of a subtitle:
// the thin runs of one value across and down, and the connected area around
// a pixel (image/flood_area.h). The callers differ only in their rule: what
// closes a run, and what joins an area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/flood_area.h"

// Sets out[i] to 1 for every pixel of `map` (width x height bytes, line after
// line) that equals `value` and lies in a run of such pixels, along its line
// or down its column, of at most maxRun pixels that `closed` accepts; other
// bytes of `out` are left as they are. closed(first, length, step, before,
// after) is asked for each thin run: `first` points at its first pixel,
// `step` is the distance to the next one along the run (1 across, width
// down), and `before` and `after` count the pixels of the line or column
// beyond its two ends (0 at the picture's edge, where nothing beyond may be
// read). Only rows firstRow .. endRow - 1 of `out` are written: the runs
// across them and the runs down that cross them, each measured over the
// whole picture, so that slices of rows marked apart (on threads of their
// own) give the marks of the whole picture.
template <typename Closed>
void markThinRunsInRows(const uint8_t* map, int32_t width, int32_t height, uint8_t value, int32_t maxRun,
                        uint8_t* out, Closed closed, int32_t firstRow, int32_t endRow) {
  for (int32_t y = firstRow; y < endRow; ++y) {
    const uint8_t* line = map + static_cast<std::ptrdiff_t>(y) * width;
    uint8_t* marks = out + static_cast<std::ptrdiff_t>(y) * width;
    const uint8_t* above = y > 0 ? line - width : nullptr;
    int32_t x = 0;
    while (x < width) {
      const void* hit = std::memchr(line + x, value, static_cast<std::size_t>(width - x));
      if (hit == nullptr) break;
      x = static_cast<int32_t>(static_cast<const uint8_t*>(hit) - line);
      int32_t end = x;
      while (end < width && line[end] == value) ++end;
      // Across: the run [x, end) on this line.
      if (end - x <= maxRun && closed(line + x, end - x, std::ptrdiff_t{1}, x, width - end))
        std::memset(marks + x, 1, static_cast<std::size_t>(end - x));
      // Down: every column of the run where a run down starts on this line,
      // followed no further than one pixel past a thin run; on the first row
      // of the slice also the runs that started above it.
      for (int32_t c = x; c < end; ++c) {
        int32_t start = y;
        if (above != nullptr && above[c] == value) {
          if (y != firstRow) continue;
          while (start > 0 && y - start + 1 <= maxRun &&
                 map[static_cast<std::ptrdiff_t>(start - 1) * width + c] == value)
            --start;
          if (start > 0 && map[static_cast<std::ptrdiff_t>(start - 1) * width + c] == value) continue;
        }
        const uint8_t* column = map + static_cast<std::ptrdiff_t>(start) * width + c;
        int32_t length = 1;
        while (start + length < height && length <= maxRun &&
               column[static_cast<std::ptrdiff_t>(length) * width] == value)
          ++length;
        if (length > maxRun) continue;
        if (!closed(column, length, static_cast<std::ptrdiff_t>(width), start, height - start - length)) continue;
        const int32_t to = start + length < endRow ? start + length : endRow;
        for (int32_t i = y; i < to; ++i) out[static_cast<std::ptrdiff_t>(i) * width + c] = 1;
      }
      x = end;
    }
  }
}

// markThinRuns over every row.
template <typename Closed>
void markThinRuns(const uint8_t* map, int32_t width, int32_t height, uint8_t value, int32_t maxRun, uint8_t* out,
                  Closed closed) {
  markThinRunsInRows(map, width, height, value, maxRun, out, closed, 0, height);
}
