// Reads a VobSub pair back through its real consumer: FFmpeg's VobSub
// demuxer on the .idx and its DVD subtitle decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A rectangle in top-down picture coordinates.
struct Rect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

// One packet of the VobSub demuxer and what the decoder made of it.
struct Decoded {
  std::vector<uint8_t> packet;
  bool shown = false;  // the decoder produced a subtitle
  int64_t ptsMs = -1;
  uint32_t startDisplay = 0;
  uint32_t endDisplay = 0;
  Rect rect;
  std::vector<uint32_t> argb;  // rect.w x rect.h, top-down
};

std::vector<Decoded> decodeVobSub(const std::string& idxPath);
