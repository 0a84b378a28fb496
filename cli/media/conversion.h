// Conversion of decoded pictures to 32-bit BGRA with libswscale (slice
// threads), or with the fast conversion of 4:2:0 and 4:2:2 pictures where it
// gives libswscale's pixels, at the stream's size, with exact and
// deterministic settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/yuv_to_bgra.h"

struct AVFrame;
struct AVBufferPool;
struct SwsContext;
class SliceWorkers;

// The libswscale flags of the conversion. Accurate rounding and bit-exact
// arithmetic make every machine give the same pixels; bilinear filtering
// applies only to the chroma planes, which are at a lower resolution.
int bgraConversionFlags();
// The same flags in the spelling of ffmpeg's -sws_flags.
const char* bgraConversionFlagsText();

// libswscale's converter of pictures of one source format (an AVPixelFormat),
// range, colour space and size into BGRA pictures of outWidth x outHeight,
// split into horizontal slices over `threads` threads, with the frame's own
// range and matrix as ffmpeg's scale filter takes them; null when libswscale
// cannot make it. The caller frees it with sws_freeContext.
SwsContext* makeBgraScaler(int width, int height, int format, int range, int space, int outWidth, int outHeight,
                           int threads);


// The fast conversion of pictures of one format, range, colour space and
// size (yuv_to_bgra.h), learned once in the process and shared by every
// converter that asks; null where it does not give libswscale's pixels.
std::shared_ptr<const YuvToBgra> fastConversionFor(int format, int range, int space, int width, int height);

// The conversion of decoded pictures to BGRA pictures of the stream's size,
// split into horizontal slices over several threads. Each slice computes its
// lines exactly as a conversion of the whole picture would, so the pixels do
// not depend on the number of threads. The pictures come from a pool of
// buffers of the stream's size: a picture whose reference is moved away
// (handed to the filter) returns its buffer to the pool when released, and
// the next conversion takes a buffer from there again, so a run that keeps
// two pictures in flight allocates two buffers in all.
class BgraConverter {
 public:
  using Warning = std::function<void(const std::string&)>;

  // Makes the pool and the first picture for pictures stored at `width` x
  // `height` and shown turned by `quarterTurns` clockwise quarter turns (0
  // to 3, see rotation.h): the BGRA pictures are upright, `height` x `width`
  // for an odd number of turns. Throws CliError when memory is short.
  // 4:2:0 and 4:2:2 pictures of 8 to 12 bits at the stream's size take the
  // fast conversion where it gives libswscale's pixels (yuv_to_bgra.h);
  // everything else goes through libswscale (makeBgraScaler).
  BgraConverter(const std::string& path, int32_t width, int32_t height, int threads, Warning warning,
                int quarterTurns = 0);
  ~BgraConverter();
  BgraConverter(const BgraConverter&) = delete;
  BgraConverter& operator=(const BgraConverter&) = delete;

  // Converts `frame` (the source frame `index`) into the picture, which
  // stays valid until the next conversion and may be written in between
  // (the filter's output goes there). A picture of another size is scaled to
  // the stream's size. Throws CliError when the format cannot be converted
  // or memory for a picture is short.
  void convert(const AVFrame* frame, int64_t index);
  // The rows of the upright picture (top-down, `first` included, `last`
  // not) that the detection reads; the others need not be converted. On an
  // unturned picture only these rows are written (by libswscale too, which
  // then converts each span as its whole conversion gives it), and a row
  // never written takes no memory: each picture has pages of its own. A
  // turned picture, and any picture with no spans (the start), is converted
  // whole.
  struct RowSpan {
    int32_t first, last;
  };
  void convertOnly(std::vector<RowSpan> spans);
  // The converted picture as a reference-counted BGRA frame; its reference
  // may be moved elsewhere (av_frame_move_ref), and the next conversion then
  // writes a buffer of its own.
  AVFrame* picture() const { return picture_; }
  // Rows are top-down, `linesize` bytes apart.
  uint8_t* bgra() const;
  int linesize() const;

 private:
  std::string path_;
  int32_t width_, height_;
  int threads_;
  Warning warning_;
  SwsContext* sws_ = nullptr;
  AVBufferPool* pool_ = nullptr;
  int poolLinesize_ = 0;
  AVFrame* picture_ = nullptr;
  int swsWidth_ = 0, swsHeight_ = 0, swsFormat_ = -1, swsRange_ = -1, swsSpace_ = -1;
  bool warnedSize_ = false;
  std::shared_ptr<const YuvToBgra> fast_;
  std::unique_ptr<SliceWorkers> slices_;  // made on the first fast or turned conversion
  int turns_ = 0;
  int32_t shownWidth_, shownHeight_;  // of the upright picture
  AVFrame* stored_ = nullptr;        // the picture as stored, before it is turned
  std::vector<RowSpan> spans_;       // rows to convert, in order and apart; empty: all

  void turn();

  bool attachBuffer();
};
