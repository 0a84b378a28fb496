// The picture the classification benchmarks work on: a 1920x1080 frame of
// two lines of white lettering drawn by libass and keyed as the filter keys
// it, made once per program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/lettering_picture.h"

constexpr int32_t kSubtitleFrameWidth = 1920;
constexpr int32_t kSubtitleFrameHeight = 1080;

struct KeyedFrame {
  std::vector<Pixel32> pixels;
  std::string failure;  // why the frame could not be drawn; empty when it was
};

inline const KeyedFrame& subtitleFrame() {
  static const KeyedFrame frame = [] {
    KeyedFrame made;
    made.failure = lettering::renderPacked(
        kSubtitleFrameWidth, kSubtitleFrameHeight,
        lettering::pictureGraph(kSubtitleFrameWidth, kSubtitleFrameHeight,
                                {{"Where did you leave the keys to the lighthouse", 56, 190},
                                 {"when the storm came in last night", 56, 110}}),
        made.pixels);
    if (made.failure.empty()) lettering::keyOnWhite(made.pixels, lettering::kKeyLevel);
    return made;
  }();
  return frame;
}
