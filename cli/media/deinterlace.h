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
  // Builds buffer -> bwdif -> buffersink for frames like `first`; with
  // `rows` above 0, the frames are cut to their rows firstRow .. firstRow +
  // rows - 1 before bwdif (firstRow a multiple of four, so that the fields
  // and the chroma rows stay as they are), and only those rows come out.
  // Rows further than kDeinterlaceReach from the cut's edges (or at the
  // picture's own edges) are as the whole picture's deinterlacing gives
  // them. Throws CliError when libavfilter cannot set it up.
  explicit Deinterlacer(const AVFrame* first, int firstRow = 0, int rows = 0);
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

// Rows beyond which bwdif reads no row of a field: a cut this far from the
// rows that are read leaves them as the whole picture gives them.
constexpr int kDeinterlaceReach = 16;

// Whether a stream with this field order or this first frame is interlaced.
bool isInterlaced(int fieldOrder, const AVFrame* first);
