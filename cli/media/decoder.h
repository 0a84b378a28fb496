// Decoding of the video stream with libavformat/libavcodec, with frame
// threads where the codec has them, in presentation order and with each
// frame's index in the stream.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>

struct AVFormatContext;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

struct VideoInfo {
  int32_t width = 0;  // of the pictures as stored
  int32_t height = 0;
  int64_t frameCount = 0;            // from the container, or estimated; 0 when unknown
  bool frameCountStored = false;     // the container states the count: it is exact
  int32_t microsecondsPerFrame = 0;  // from the stream's frame rate, 0 when unknown
  std::string codecName;
  int streamIndex = -1;  // in the file, as ffmpeg's -map 0:N numbers it
  int videoStreams = 0;  // of the file, cover art included
  // Clockwise quarter turns that show the pictures upright (see rotation.h),
  // -1 for an angle that is no multiple of 90 degrees.
  int displayTurns = 0;
  // Whether a seek keeps every frame's index in the stream: a constant frame
  // rate (average rate and timestamp rate agree), so that the index follows
  // from the timestamp, and a file that can be seeked with an index.
  bool exactSeek = false;
  int fieldOrder = 0;  // the stream's AVFieldOrder: unknown, progressive or an interlaced order
};

class VideoDecoder {
 public:
  using Warning = std::function<void(const std::string&)>;

  // Opens the video stream of `path` that libavformat rates best (the main
  // one when there are several, never cover art), or the stream `stream` of
  // the file when it is 0 or more, with `threads` decoder threads
  // (0: as many as libavcodec finds useful). Throws CliError naming the file
  // when it cannot be opened, holds no video stream or has no decoder, and
  // with kExitUsage when `stream` is no stream of the file or no video.
  // `stopRequested`, when given, is asked during reads that wait for data (a
  // pipe): once it says yes, the read gives up and `next` reports the end.
  VideoDecoder(const std::string& path, int threads, Warning warning, bool (*stopRequested)() = nullptr,
               int stream = -1);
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

  // Before the first `next`, with info().exactSeek: goes to the key frame
  // at or before frame `index`, so that `next` starts there, and numbers
  // every frame from its timestamp, round((pts - first pts) x frame rate).
  // That is done only when the timestamps of the packets before `index`
  // show every frame one frame time after the one before. Otherwise, or
  // should the seek land beyond `index` (an index that points past its key
  // frames), the file is opened again and decoded from its start. Returns
  // whether decoding goes on from a seek.
  bool seekBefore(int64_t index);
  // The first frame whose time may reach `ms`, or one before it: where a
  // seek to a time goes.
  int64_t frameNear(int64_t ms) const;

  // Whether the demuxer or the decoder reported a damaged end: data cut off
  // inside a packet, or a decoder error after the last frame.
  bool endedEarly() const { return demuxerComplained_ || errorSinceFrame_; }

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
  void open(const std::string& path, int threads, int stream);
  const AVCodec* chooseStream(int stream);
  void release();
  bool receive();
  bool accept();
  void restart();
  bool timestampsOnGrid(int64_t index, int64_t& firstPts);
  [[noreturn]] void fail(const std::string& what, int error) const;

  static int interruptRead(void* decoder);
  static void watchLog(void* context, int level, const char* format, va_list arguments);

  std::string path_;
  int threads_ = 0;
  int wantedStream_ = -1;
  bool (*stopRequested_)() = nullptr;
  Warning warning_;
  VideoInfo info_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int streamIndex_ = -1;
  int timeBaseNum_ = 0, timeBaseDen_ = 1;
  int rateNum_ = 0, rateDen_ = 1;  // frames per second, 0 when unknown
  bool numberFromPts_ = false;     // after a seek
  int64_t seekTarget_ = -1;        // the frame the seek went towards
  bool landed_ = false;            // the first frame after the seek came
  bool overshot_ = false;          // and lay beyond the frame sought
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
  bool demuxerComplained_ = false;
};
