// The crops of the video frame as the viewer saw each subtitle: for every
// subtitle handed over, its best frame (the middle of its frames, past a
// fade-in and before a fade-out) and the rectangle of its lettering with a
// margin around it cut out of the upright picture. The frames are read by a
// decoder of its own once the run has read the video (its reads and seeks
// never compete with the run's own), in subtitle order, so that it mostly
// decodes on from one to the next.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/frame_reader.h"
#include "settings/own_host.h"

// Pixels of the picture kept around the lettering's rectangle on each side.
constexpr int32_t kViewerMargin = 8;

struct ViewerCrop {
  int32_t frame = -1;  // the source frame the crop comes from, -1: none could be read
  int32_t x = 0, y = 0;  // its top-left corner in the upright picture
  RgbPicture picture;
};

// The best frame of a subtitle on screen from `startFrame` to `endFrame`.
int32_t bestFrameOf(int32_t startFrame, int32_t endFrame);

class ViewerCrops {
 public:
  // `path`, `stream` and `autorotate` as the run reads the video.
  ViewerCrops(const std::string& path, int stream, bool autorotate);
  ~ViewerCrops();
  ViewerCrops(const ViewerCrops&) = delete;
  ViewerCrops& operator=(const ViewerCrops&) = delete;

  // Source frame numbers are the subtitles' frame numbers plus this (the
  // first frame of a range that does not start at 0). Set before add().
  void setFrameOffset(int64_t offset) { offset_ = offset; }
  // Queues the crop of one subtitle, in subtitle order; `x`..`height` is its
  // lettering's rectangle in the upright picture, top-left origin.
  void add(int32_t startFrame, int32_t endFrame, int32_t x, int32_t y, int32_t width, int32_t height);
  // Reads the frames of every crop queued and returns the crops in the
  // order added; a crop whose frame could not be read has frame -1 and no
  // picture.
  std::vector<ViewerCrop> finish();

 private:
  struct Job {
    std::size_t index;
    int64_t frame;
    int32_t x, y, width, height;
  };
  void work();

  std::string path_;
  int stream_;
  bool autorotate_;
  int64_t offset_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> queue_;
  std::vector<ViewerCrop> crops_;
  bool closing_ = false;
  std::thread worker_;
};
