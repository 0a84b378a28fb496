// The frames the stroke tracker and the scan read, and the small geometry and
// colour records they share.
#pragma once

#include <cstdint>

#include "settings/lettering_key.h"

// One decoded picture as a host of ours holds it: 32-bit BGRA words (blue in
// the first byte, alpha ignored), top line first. `linesize` is the distance
// in bytes from the start of one line to the start of the next; it may be
// larger than width * 4 (padded lines) and may be negative (bottom-up buffer
// addressed from its top line).
struct FrameView {
  const uint8_t* top;
  int32_t linesize;
  int32_t width;
  int32_t height;
  int32_t frameNumber;  // 0-based number of the frame in the stream
  int32_t timeMs;       // the frame's own presentation time; the frame rate may vary
};

// A rectangle of whole pixels, top-left origin: x to the right, y downwards.
struct Rect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

// What add() and the constructors report about the input.
enum class TrackStatus {
  Ok,
  NoPicture,         // null picture pointer, no lines or a line shorter than width * 4 bytes
  SizeChanged,       // a frame of another size than the first one
  RegionOutside,     // a region that lies wholly outside the frame
  NoRegion,          // no region to track
  Finished,          // a frame after the end of the input
};

// One line of plain text for the status, for the program's error message.
const char* trackStatusMessage(TrackStatus status);

// Checks a frame's geometry: a picture, at least one line and one column,
// and lines of at least width * 4 bytes.
TrackStatus checkFrame(const FrameView& frame);

// `rect` clipped to a width x height frame; an empty result has width or
// height 0.
Rect clipRect(const Rect& rect, int32_t width, int32_t height);
