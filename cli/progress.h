// The progress line of a run on a terminal's stderr: frames, percentage,
// frames per second, the time left, the subtitles found so far and the OCR
// queue, redrawn at most four times a second.
#pragma once

#include <chrono>
#include <cstdint>

class Progress {
 public:
  // `total`: the frames of the range, 0 when unknown (no percentage, no ETA).
  // A disabled line shows nothing.
  Progress(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}

  // `done` frames of the range processed; `force` redraws even within a
  // quarter of a second of the last drawing; `ocrQueue`, when not negative,
  // the subtitles waiting for OCR or being read.
  void update(int64_t done, int32_t subtitles, bool force = false, int32_t ocrQueue = -1);
  // Clears the line, so that the summary starts on a clean one.
  void finish();

 private:
  bool enabled_;
  int64_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};
