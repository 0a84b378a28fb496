// A classified picture for the subpicture tests: width x height class
// colours, row 0 the bottom line, all Background to begin with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/pixels.h"

struct Picture {
  int32_t width;
  int32_t height;
  std::vector<Pixel32> words;

  Picture(int32_t w, int32_t h) : width(w), height(h), words(static_cast<std::size_t>(w) * h, Background) {}
  Pixel32& at(int32_t row, int32_t column) { return words[static_cast<std::size_t>(row) * width + column]; }
  Pixel32 at(int32_t row, int32_t column) const { return words[static_cast<std::size_t>(row) * width + column]; }
  const Pixel32* data() const { return words.data(); }
};
