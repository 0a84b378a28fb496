// What a host of our own lends the filter through the instance: threads for
// the keying sweep and a sink for the subtitles it decides. The video host
// lends neither (it zero-fills the instance), and the filter then runs on the
// calling thread and hands its subtitles to the files alone.
#pragma once

#include <cstdint>

#include "image/pixels.h"

// Threads for the keying sweep, through the instance's `rowWorkers`. With
// them the frame is cut into slices of whole rows keyed at the same time:
// every row is keyed on its own and the change count is a sum, so the output
// frame, the files and the next keyed frame are the same to the byte. A
// host that lends them gives an output frame that is the source frame itself
// (row for row), lies apart from it, or has no data (it keeps only the
// files, and the run callback writes no output frame).
struct RowWorkers {
  int32_t slices;  // slices to cut a frame into; at most kMaxRowSlices are used
  // Calls work(job, slice) once for each slice 0 .. slices - 1, at the same
  // time on different threads, and returns when every call has returned.
  void (*runSlices)(void* context, void (*work)(void* job, int32_t slice), void* job);
  void* context;
};

constexpr int32_t kMaxRowSlices = 16;

// The rows [first, end) of slice `slice` when `rows` rows are cut into
// `slices` slices as even as whole rows allow.
struct SliceRows {
  int32_t first, end;
};
inline SliceRows rowsOfSlice(int32_t rows, int32_t slice, int32_t slices) {
  return SliceRows{static_cast<int32_t>(static_cast<int64_t>(rows) * slice / slices),
                 static_cast<int32_t>(static_cast<int64_t>(rows) * (slice + 1) / slices)};
}

// One subtitle as the decision step has just decided it.
struct DecidedSubtitle {
  const Pixel32* picture;  // the classified picture: packed rows heldFromRow .. heldFromRow + heldRows - 1 of the
                           // width x height frame, row 0 the bottom line; read-only, valid only during the call
  int32_t width, height;   // the frame's size: positions are frame positions
  CropBox box;             // inclusive, packed-frame terms (image/pixels.h), within the held rows
  int32_t startFrame;      // first frame the subtitle is on screen
  int32_t endFrame;        // last frame it is on screen (the frame before the one that saw it gone)
  int32_t startTimeMs;     // as in the .idx line
  int32_t endTimeMs;       // time of the frame that saw it gone (VobSub start + duration)
  bool stored;             // whether the picture outputs hold it whole
  // The rows `picture` holds. The filter hands the whole frame (0 and
  // height); the stroke tracker only the rows of the lettering and its ring,
  // every row outside them being Background.
  int32_t heldFromRow;
  int32_t heldRows;
  // What lumire-extract's own detection knows besides (zero from the filter):
  int32_t keyIndex;     // the lettering key that followed it, 0 the first
  uint32_t colour;      // 0x1000000 | 0xRRGGBB: the lettering's colour; 0 unknown
  bool darkLettering;   // dark letters with a light edge
  // The lettering as grey ink on white paper (0 ink, 255 paper) as the frames
  // showed it, greyWidth x greyHeight bytes, top row first, over the frame
  // rectangle whose top-left corner is (greyLeft, greyTop), top-left origin;
  // null when there is none. Valid only during the call.
  const uint8_t* grey;
  int32_t greyLeft, greyTop, greyWidth, greyHeight;
};

// Receives every decided subtitle, through the instance's `subtitleSink`, on
// the thread of the run callback, in the order of the subtitles, the moment
// it is decided: stored or not, in either output form.
struct SubtitleSink {
  void (*deliver)(void* context, const DecidedSubtitle& subtitle);
  void* context;
};
