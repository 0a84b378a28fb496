// Places in the video (--start, --end, --preview) checked against the frames
// as they are decoded and named in messages, and frame numbers and times
// narrowed to the 32-bit fields of the host's frame state.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

// Whether the frame `index`, shown `sourceMs` after the first frame, is at or
// past `position`.
bool reached(const FramePosition& position, int64_t index, int64_t sourceMs);

// "frame N" or hh:mm:ss.mmm, as the user may have given it.
std::string describe(const FramePosition& position);

// `value` held to the range of a 32-bit frame-state field.
int32_t clampToInt32(int64_t value);
