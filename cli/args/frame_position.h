// Places in the video (--start, --end, --preview) checked against the frames
// as they are decoded and named in messages, the refusal of a range without
// frames, and frame numbers and times
// narrowed to the 32-bit fields of the host's frame state.
#pragma once

#include <cstdint>
#include <string>

#include "args/options.h"

// Whether the frame `index`, shown `sourceMs` after the first frame, is at or
// past `position`.
bool reached(const FramePosition& position, int64_t index, int64_t sourceMs);

// "frame N" or hh:mm:ss.mmm, as the user may have given it.
std::string describe(const FramePosition& position);

// Throws CliError (kExitUsage) when the range from `start` (frame 0 when not
// given) up to `end` (exclusive; the end of the video when not given) holds
// no frame. Ends in the same units are decided at once; a frame and a time
// need the frame duration, `microsecondsPerFrame`, which is 0 until the
// video is open (or when it is unknown): then they are left undecided, and
// so is a range whose only fault is that the video is shorter.
void checkRangeHoldsFrames(const FramePosition& start, const FramePosition& end, int64_t microsecondsPerFrame);

// `value` held to the range of a 32-bit frame-state field.
int32_t clampToInt32(int64_t value);
