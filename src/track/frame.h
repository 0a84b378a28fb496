// The frames the stroke tracker and the scan read, and the small geometry and
// colour records they share.
#pragma once

#include <cstdint>

#include "settings/lettering_key.h"

// Rows made as they are read, for a host that holds a picture in another
// form (a decoder's planes): read(context, y, x, count, out) writes the
// BGRA words of columns x .. x + count - 1 of row y into `out`, exactly the
// words the host would have stored in a BGRA picture. It is called for the
// rows that are read alone, from several threads at once for different
// rows.
// everyOther, when set, writes the words of columns x, x + 2, ..
// x + 2 * (count - 1) alike, for a host that makes half the columns for
// less than a whole row.
// kinds, when set, classifies the words read would give by a key straight
// from the host's own pixels, for a host that can do so for less than
// making the words: it writes the kind byte (1 key colour, 2 edge, 0 other,
// as the classification by key gives them) of each of the first pixels of
// columns x .. x + count - 1 into `kinds` and, when `luma` is not null, the
// luma of each into `luma`, and returns how many pixels it did (0 to count,
// any number: the caller classifies the rest from read's words).
// kindsEveryOther is the same for every second column, as everyOther; with a
// null key it writes the luma alone.
struct RowKey {
  int32_t r, g, b;    // the key colour
  int32_t tolerance;  // the largest sum of the channels' distances to it
  int32_t turn;       // 255 for dark lettering (its luma is turned), else 0
  int32_t edgeLuma;   // the largest turned luma of an edge pixel
};
using RowKinds = int32_t (*)(const void* context, int32_t y, int32_t x, int32_t count, const RowKey* key,
                             uint8_t* kinds, uint8_t* luma);
struct FrameRows {
  void (*read)(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out);
  const void* context;
  void (*everyOther)(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out) = nullptr;
  RowKinds kinds = nullptr;
  RowKinds kindsEveryOther = nullptr;
};

// One decoded picture as a host of ours holds it: 32-bit BGRA words (blue in
// the first byte, alpha ignored), top line first. `linesize` is the distance
// in bytes from the start of one line to the start of the next; it may be
// larger than width * 4 (padded lines) and may be negative (bottom-up buffer
// addressed from its top line). With `rows` set the picture is not stored:
// `top` is null and each row is made when it is read.
struct FrameView {
  const uint8_t* top;
  int32_t linesize;
  int32_t width;
  int32_t height;
  int32_t frameNumber;  // 0-based number of the frame in the stream
  int32_t timeMs;       // the frame's own presentation time; the frame rate may vary
  FrameRows rows{nullptr, nullptr};
};

// The BGRA bytes of columns x .. x + count - 1 of row y: in the picture, or
// made by its rows into room of the calling thread, valid until that thread
// asks for another row.
const uint8_t* framePixels(const FrameView& frame, int32_t y, int32_t x, int32_t count);
// The BGRA bytes of columns x, x + 2, .. x + 2 * (count - 1) of row y, one
// word after the other, in room of the calling thread as framePixels' (the
// two share it: valid until that thread asks for another row).
const uint8_t* framePixelsEveryOther(const FrameView& frame, int32_t y, int32_t x, int32_t count);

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

// Checks a frame's geometry: a picture (or its rows), at least one line and
// one column, and lines of at least width * 4 bytes.
TrackStatus checkFrame(const FrameView& frame);

// `rect` clipped to a width x height frame; an empty result has width or
// height 0.
Rect clipRect(const Rect& rect, int32_t width, int32_t height);
