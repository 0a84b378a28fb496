// The handoff of pictures from one thread of the run to the next: decoded
// pictures to the conversion thread, BGRA pictures to the filter thread. It
// has a fixed number of rooms; a picture stays in its room until the taking
// thread is done with it, and the putting thread waits only when every room
// is held. More rooms let the putting side run ahead over an uneven stretch
// (the decoder's frame threads keep getting packets while a picture is being
// converted) at the cost of the pictures they hold. Pictures go through in
// the order they are put, each with its frame numbers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/host_api.h"
#include "image/pixels.h"

struct AVFrame;

struct HandedFrame {
  int64_t index = 0;  // source frame number, for messages
  int64_t done = 0;   // frames of the range up to this one, for the progress line
  FrameState state{};
};

class FrameHandoff {
 public:
  // Throws CliError when memory is short.
  explicit FrameHandoff(int rooms = 1);
  ~FrameHandoff();
  FrameHandoff(const FrameHandoff&) = delete;
  FrameHandoff& operator=(const FrameHandoff&) = delete;

  // Putting side. Waits until a room is free, then moves the reference of
  // `picture` in (`picture` is left blank). Returns false, and leaves
  // `picture` alone, once the taking side has quit or the handoff is closed.
  bool put(AVFrame* picture, const HandedFrame& frame);
  // No more pictures come. With `dropWaiting` the pictures not yet taken are
  // released instead of handed over (a stop: only the current frame ends).
  void close(bool dropWaiting);

  // Taking side, one picture at a time. Waits for a picture and gives it with
  // its numbers; it stays in the handoff until `release`. Gives null when
  // the handoff is closed and holds nothing more.
  const AVFrame* take(HandedFrame& frame);
  // The taken picture is no longer needed; its room takes another.
  void release();
  // The taking side takes no more pictures (it failed or was stopped): the
  // pictures held are released and `put` refuses from now on.
  void quit();

 private:
  struct Room {
    AVFrame* picture = nullptr;
    HandedFrame frame;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Room> rooms_;
  std::size_t first_ = 0;    // the oldest held room: the taken one, or the next to take
  std::size_t held_ = 0;     // rooms holding a picture, the taken one included
  bool taken_ = false;       // the room at `first_` is with the taking side
  bool closed_ = false;
  bool quit_ = false;
};
