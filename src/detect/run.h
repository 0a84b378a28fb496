// The run callback: keys the source frame, scores its change against the
// previous keyed frame, detects the appearance and disappearance of subtitles,
// writes the finished ones and fills the output frame. An output frame whose
// data is null (a host of our own that keeps only the files) stays unwritten.
#pragma once

#include <cstdint>

#include "host/host_api.h"

int LUMIRE_CDECL extractorRun(FilterActivation* activation, const FilterFunctions* functions);

// Threads that a host of our own may lend the run callback for its keying
// sweep, through the instance's `rowWorkers`. The video host lends none (the
// instance is zero-filled) and the sweep runs on the calling thread. With
// them the frame is cut into bands of whole rows keyed at the same time:
// every row is keyed on its own and the change count is a sum, so the output
// frame, the files and the next keyed frame are the same to the byte. A
// host that lends them gives an output frame that is the source frame itself
// (row for row), lies apart from it, or has no data (it keeps only the
// files, and the run callback writes no output frame).
struct RowWorkers {
  int32_t bands;  // bands to cut a frame into; at most kMaxRowBands are used
  // Calls work(job, band) once for each band 0 .. bands - 1, at the same
  // time on different threads, and returns when every call has returned.
  void (*runBands)(void* context, void (*work)(void* job, int32_t band), void* job);
  void* context;
};

constexpr int32_t kMaxRowBands = 16;
