// The handoff of decoded pictures from the decoding thread to the thread
// that converts them and runs the filter. It has room for one picture, which
// stays in the handoff until the filter thread has converted it: decoding
// the next frame overlaps converting and filtering this one, while at most
// one decoded picture is held beyond what the decoder itself keeps. Pictures
// go through in the order they are put, each with its frame numbers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "host/host_api.h"

struct AVFrame;

struct HandedFrame {
  int64_t index = 0;  // source frame number, for messages
  int64_t done = 0;   // frames of the range up to this one, for the progress line
  FrameState state{};
};

class FrameHandoff {
 public:
  // Throws CliError when memory is short.
  FrameHandoff();
  ~FrameHandoff();
  FrameHandoff(const FrameHandoff&) = delete;
  FrameHandoff& operator=(const FrameHandoff&) = delete;

  // Decoding side. Waits until the room is free, then moves the reference of
  // `picture` in (`picture` is left blank). Returns false, and leaves
  // `picture` alone, once the taking side has quit or the handoff is closed.
  bool put(AVFrame* picture, const HandedFrame& frame);
  // No more pictures come. With `dropWaiting` a picture not yet taken is
  // released instead of handed over (a stop: only the current frame ends).
  void close(bool dropWaiting);

  // Taking side. Waits for a picture and gives it with its numbers; it stays
  // in the handoff until `release`. Gives null when the handoff is closed and
  // holds nothing.
  const AVFrame* take(HandedFrame& frame);
  // The taken picture is no longer needed; the room takes the next one.
  void release();
  // The taking side takes no more pictures (it failed or was stopped): the
  // picture held is released and `put` refuses from now on.
  void quit();

 private:
  enum class Room { empty, waiting, taken };

  std::mutex mutex_;
  std::condition_variable changed_;
  AVFrame* picture_ = nullptr;
  HandedFrame frame_;
  Room room_ = Room::empty;
  bool closed_ = false;
  bool quit_ = false;
};
