// Deinterlacing of an interlaced stream before the conversion to BGRA, with
// FFmpeg's own bwdif filter through libavfilter: one frame out for each
// frame in (mode send_frame), the fields told apart as the frames say.
#pragma once

#include <cstdint>
#include <deque>

struct AVFrame;
struct AVFilterGraph;
struct AVFilterContext;

class Deinterlacer {
 public:
  // Builds buffer -> bwdif -> buffersink for frames like `first`. Throws
  // CliError when libavfilter cannot set it up.
  explicit Deinterlacer(const AVFrame* first);
  ~Deinterlacer();
  Deinterlacer(const Deinterlacer&) = delete;
  Deinterlacer& operator=(const Deinterlacer&) = delete;

  // Takes a decoded frame (the filter keeps a reference of its own). The
  // filter looks one frame ahead, so the frame comes out after the next one
  // went in, or after finish().
  void push(const AVFrame* frame);
  // No more frames: the last one comes out.
  void finish();
  // The next deinterlaced frame into `out` (unreferenced before); false
  // when none is ready.
  bool pull(AVFrame* out);

 private:
  AVFilterGraph* graph_ = nullptr;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  int64_t pts_ = 0;
};

// Whether a stream with this field order or this first frame is interlaced.
bool isInterlaced(int fieldOrder, const AVFrame* first);
