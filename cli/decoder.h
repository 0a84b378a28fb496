// Decoding of the video stream with libavformat/libavcodec, with frame
// threads where the codec has them, in presentation order and with each
// frame's index in the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

struct VideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  int64_t frameCount = 0;            // from the container, or estimated; 0 when unknown
  int32_t microsecondsPerFrame = 0;  // from the stream's frame rate, 0 when unknown
  std::string codecName;
  int fieldOrder = 0;  // the stream's AVFieldOrder: unknown, progressive or an interlaced order
};

class VideoDecoder {
 public:
  using Warning = std::function<void(const std::string&)>;

  // Opens the video stream of `path` that libavformat rates best (the main
  // one when there are several) with `threads` decoder threads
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
