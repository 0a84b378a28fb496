/*
 * Passes pictures one at a time between two threads under one mutex and one condition variable.
 * The single room goes from empty to waiting in put, to taken in take and back to empty in
 * release, so a second put waits until the taker is done. close ends the supply, while quit wakes
 * and stops both sides.
 */
#include "frame_handoff.h"

extern "C" {
#include <libavutil/frame.h>
}

#include "cli_error.h"

FrameHandoff::FrameHandoff() {
  // The one holder, made once: handing a picture over moves references only.
  picture_ = av_frame_alloc();
  if (picture_ == nullptr) throw CliError("lumire-extract: out of memory");
}

FrameHandoff::~FrameHandoff() { av_frame_free(&picture_); }

bool FrameHandoff::put(AVFrame* picture, const HandedFrame& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return room_ == Room::empty || quit_; });
  // On false the picture has not been moved and still belongs to the caller.
  if (quit_ || closed_) return false;
  // An empty room means picture_ holds no reference, as av_frame_move_ref requires of its target.
  av_frame_move_ref(picture_, picture);
  frame_ = frame;
  room_ = Room::waiting;
  changed_.notify_all();
  return true;
}

void FrameHandoff::close(bool dropWaiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  if (dropWaiting && room_ == Room::waiting) {
    av_frame_unref(picture_);
    room_ = Room::empty;
  }
  changed_.notify_all();
}

const AVFrame* FrameHandoff::take(HandedFrame& frame) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return room_ == Room::waiting || closed_ || quit_; });
  // After a close that keeps the waiting picture, that picture is still handed out before null is
  // returned.
  if (room_ != Room::waiting || quit_) return nullptr;
  room_ = Room::taken;
  frame = frame_;
  return picture_;
}

void FrameHandoff::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (room_ != Room::taken) return;
  av_frame_unref(picture_);
  room_ = Room::empty;
  changed_.notify_all();
}

void FrameHandoff::quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  av_frame_unref(picture_);
  room_ = Room::empty;
  changed_.notify_all();
}
