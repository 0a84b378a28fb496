/*
 * Cuts a padded picture out of a video for each subtitle, at the middle frame of its span. add()
 * reserves a result slot and queues a job, work() decodes the jobs on a thread of its own, and
 * finish() waits for the queue to drain. One mutex guards queue, results and closing flag.
 */
#include "text/viewer_crops.h"

#include <algorithm>
#include <exception>

#include "process/signals.h"

int32_t bestFrameOf(int32_t startFrame, int32_t endFrame) {
  // Summed in 64 bits so that large frame numbers cannot overflow; 100 and 109 give 104, and an
  // end before the start gives the start.
  return static_cast<int32_t>((static_cast<int64_t>(startFrame) + std::max(startFrame, endFrame)) / 2);
}

ViewerCrops::ViewerCrops(const std::string& path, int stream, bool autorotate)
    : path_(path), stream_(stream), autorotate_(autorotate) {}

ViewerCrops::~ViewerCrops() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    queue_.clear();
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ViewerCrops::add(int32_t startFrame, int32_t endFrame, int32_t x, int32_t y, int32_t width, int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  Job job{crops_.size(), bestFrameOf(startFrame, endFrame) + offset_, x - kViewerMargin, y - kViewerMargin,
          width + 2 * kViewerMargin, height + 2 * kViewerMargin};
  crops_.emplace_back();
  queue_.push_back(job);
  changed_.notify_all();
}

void ViewerCrops::work() {
  leaveStopSignalsToOthers();
  std::unique_ptr<FrameReader> reader;
  bool failed = false;
  while (true) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
      // Empty here means closing: after finish() the queued jobs are still done first, while the
      // destructor has dropped them.
      if (queue_.empty()) return;
      job = queue_.front();
      queue_.pop_front();
    }
    ViewerCrop crop;
    try {
      if (!reader && !failed) reader.reset(new FrameReader(path_, stream_, autorotate_));
      if (reader && reader->seek(job.frame)) {
        crop.picture = cropOfFrame(*reader, job.x, job.y, job.width, job.height);
        crop.frame = static_cast<int32_t>(job.frame);
        crop.x = std::max(0, job.x);
        crop.y = std::max(0, job.y);
      }
    } catch (const std::exception&) {
      // A video this decoder cannot read gives no crops; the run itself
      // reports what is wrong with it.
      failed = true;
      reader.reset();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Written under the lock by index, since add() may move the elements as it grows the vector; a
    // failed job leaves an empty crop.
    crops_[job.index] = std::move(crop);
    changed_.notify_all();
  }
}

std::vector<ViewerCrop> ViewerCrops::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  if (!worker_.joinable()) worker_ = std::thread(&ViewerCrops::work, this);
  worker_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  return crops_;
}
