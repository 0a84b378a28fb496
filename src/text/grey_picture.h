// An 8-bit grey picture as an OCR engine reads it, and rectangles in the
// frame as the viewer sees it.
#pragma once

#include <cstdint>
#include <vector>

// width x height bytes, row after row with no gap, row 0 the TOP line;
// 0 is black ink, 255 white paper.
struct GreyPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;

  uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Inclusive pixel coordinates in the frame with the origin at its top-left
// corner (y grows downwards), as a viewer and a subtitle format place text.
struct FrameRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = -1;
  int32_t bottom = -1;

  bool empty() const { return left > right || top > bottom; }
  int32_t width() const { return right - left + 1; }
  int32_t height() const { return bottom - top + 1; }
};

inline bool operator==(const FrameRect& a, const FrameRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
