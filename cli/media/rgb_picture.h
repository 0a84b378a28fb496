// A colour picture for a person: RGB bytes, three a pixel, top line first,
// no gap between lines.
#pragma once

#include <cstdint>
#include <string>

struct RgbPicture {
  int32_t width = 0, height = 0;
  std::string rgb;
  bool empty() const { return width <= 0 || height <= 0; }
};
