// Decoding of the video stream with libavformat/libavcodec (frame threads)
// and conversion of each picture to 32-bit BGRA with libswscale (slice
// threads), at the stream's size, with exact and deterministic settings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "slice_workers.h"
#include "yuv_to_bgra.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;
struct AVBufferPool;

struct VideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  int64_t frameCount = 0;            // from the container, or estimated; 0 when unknown
  int32_t microsecondsPerFrame = 0;  // from the stream's frame rate, 0 when unknown
  std::string codecName;
};

// The libswscale flags of the conversion. Accurate rounding and bit-exact
// arithmetic make every machine give the same pixels; bilinear filtering
// applies only to the chroma planes, which are at a lower resolution.
int bgraConversionFlags();
// The same flags in the spelling of ffmpeg's -sws_flags.
const char* bgraConversionFlagsText();

// The threads of a --threads value: 0 stands for every core the process may
// run on.
int resolvedThreads(int threads);

class VideoDecoder {
 public:
  using Warning = std::function<void(const std::string&)>;

  // Opens the first video stream of `path` with `threads` decoder threads
  // (0: as many as libavcodec finds useful). Throws CliError naming the file
  // when it cannot be opened, holds no video stream or has no decoder.
  // `stopRequested`, when given, is asked during reads that wait for data (a
  // pipe): once it says yes, the read gives up and `next` reports the end.
  VideoDecoder(const std::string& path, int threads, Warning warning, bool (*stopRequested)() = nullptr);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  const VideoInfo& info() const { return info_; }

  // Decodes the next frame of the stream in presentation order. Returns false
  // at the end. A damaged frame that the decoder drops or marks as corrupt is
  // reported through the warning and skipped; the frame index stays the
  // frame's index in the stream. Throws CliError when reading the file fails
  // or when no frame can be decoded at all.
  bool next();

  // The frame `next` stopped at.
  int64_t index() const { return index_; }
  // floor((pts - pts of `originPts`) * time base * 1000).
  int64_t millisecondsSince(int64_t originPts) const;
  int64_t pts() const { return pts_; }
  // Frames of the stream skipped so far because they were damaged.
  int64_t skippedFrames() const { return skippedFrames_; }
  int64_t firstPts() const { return firstPts_; }

  // The decoded picture `next` stopped at, a reference-counted frame. Its
  // reference may be moved elsewhere (av_frame_move_ref); the next call of
  // `next` decodes into it again.
  AVFrame* frame() const { return frame_; }

 private:
  void open(const std::string& path, int threads);
  void release();
  bool receive();
  bool accept();
  [[noreturn]] void fail(const std::string& what, int error) const;

  static int interruptRead(void* decoder);

  std::string path_;
  bool (*stopRequested_)() = nullptr;
  Warning warning_;
  VideoInfo info_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int streamIndex_ = -1;
  int timeBaseNum_ = 0, timeBaseDen_ = 1;
  int64_t frameDuration_ = 0;  // in stream time base, 0 when unknown
  int64_t index_ = -1;
  int64_t pts_ = 0;
  int64_t firstPts_ = 0;
  int64_t previousPts_ = 0;
  bool haveFrame_ = false;
  bool errorSinceFrame_ = false;
  bool flushing_ = false;
  bool finished_ = false;
  int64_t failedPackets_ = 0;
  int64_t skippedFrames_ = 0;
  int64_t decodedFrames_ = 0;
};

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

  // How 8-bit 4:2:0 pictures are converted: the fast conversion where it
  // gives libswscale's pixels, the same in 32-bit lanes only or without
  // vector instructions, or libswscale always (the last three for tests).
  enum class Way { fastest, thirtyTwoBitLanes, portable, library };

  // Makes the pool and the first picture; throws CliError when memory is
  // short.
  BgraConverter(const std::string& path, int32_t width, int32_t height, int threads, Warning warning,
                Way way = Way::fastest);
  ~BgraConverter();
  BgraConverter(const BgraConverter&) = delete;
  BgraConverter& operator=(const BgraConverter&) = delete;

  // Converts `frame` (the source frame `index`) into the picture, which
  // stays valid until the next conversion and may be written in between
  // (the filter's output goes there). A picture of another size is scaled to
  // the stream's size. Throws CliError when the format cannot be converted
  // or memory for a picture is short.
  void convert(const AVFrame* frame, int64_t index);
  // The converted picture as a reference-counted BGRA frame; its reference
  // may be moved elsewhere (av_frame_move_ref), and the next conversion then
  // writes a buffer of its own.
  AVFrame* picture() const { return picture_; }
  // Rows are top-down, `linesize` bytes apart.
  uint8_t* bgra() const;
  int linesize() const;
  // Whether the last conversion took the fast way (tests).
  bool fast() const { return fast_.ready(); }
  // The fast conversion's row loop (tests).
  const char* fastRows() const { return fast_.rowName(); }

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
  Way way_ = Way::fastest;
  Yuv420ToBgra fast_;
  std::unique_ptr<SliceWorkers> slices_;  // made on the first fast conversion

  bool attachBuffer();
};
