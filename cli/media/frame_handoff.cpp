/*
 * Passes pictures between two threads through a ring of rooms under one mutex and one condition
 * variable. put fills the room after the last held one, take lends out the oldest, and release
 * empties it and moves on, which keeps the order. close and quit end the two sides and wake the
 * waiting threads.
 */
#include "media/frame_handoff.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "process/cli_error.h"

FrameHandoff::FrameHandoff(int rooms) : rooms_(rooms < 1 ? 1 : rooms) {
  // The holders, made once: handing a picture over moves references only.
  for (Room& room : rooms_) {
    room.picture = av_frame_alloc();
    if (room.picture == nullptr) {
      // The destructor does not run when a constructor throws; rooms not reached yet hold null,
      // which av_frame_free accepts.
      for (Room& made : rooms_) av_frame_free(&made.picture);
      throw CliError("lumire-extract: out of memory");
    }
  }
}

FrameHandoff::~FrameHandoff() {
  for (Room& room : rooms_) av_frame_free(&room.picture);
}

bool FrameHandoff::put(AVFrame* picture, const HandedFrame& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return held_ < rooms_.size() || quit_; });
  if (quit_ || closed_) return false;
  // With 3 rooms, first_ 2 and held_ 2, this is room (2 + 2) % 3 = 1.
  Room& room = rooms_[(first_ + held_) % rooms_.size()];
  av_frame_move_ref(room.picture, picture);
  room.frame = frame;
  ++held_;
  changed_.notify_all();
  return true;
}

void FrameHandoff::close(bool dropWaiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  if (dropWaiting) {
    // Keeps only the picture being worked on.
    const std::size_t keep = taken_ ? 1 : 0;
    for (std::size_t i = keep; i < held_; ++i) av_frame_unref(rooms_[(first_ + i) % rooms_.size()].picture);
    held_ = keep;
  }
  changed_.notify_all();
}

const AVFrame* FrameHandoff::take(HandedFrame& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return (held_ > 0 && !taken_) || closed_ || quit_; });
  if (held_ == 0 || taken_ || quit_) return nullptr;
  taken_ = true;
  frame = rooms_[first_].frame;
  return rooms_[first_].picture;
}

void FrameHandoff::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // After quit nothing is taken, so a late release changes nothing.
  if (!taken_) return;
  av_frame_unref(rooms_[first_].picture);
  taken_ = false;
  first_ = (first_ + 1) % rooms_.size();
  --held_;
  changed_.notify_all();
}

void FrameHandoff::quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  // This includes the taken picture: the pointer from take must no longer be read.
  for (std::size_t i = 0; i < held_; ++i) av_frame_unref(rooms_[(first_ + i) % rooms_.size()].picture);
  held_ = 0;
  taken_ = false;
  changed_.notify_all();
}
