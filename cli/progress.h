// The progress line of a run on a terminal's stderr: frames, percentage,
// frames per second, the time left and the subtitles found so far, redrawn
// at most four times a second.
#pragma once

#include <chrono>
#include <cstdint>

class Progress {
 public:
  // `total`: the frames of the range, 0 when unknown (no percentage, no ETA).
  // A disabled line shows nothing.
  Progress(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}

  // `done` frames of the range processed; `force` redraws even within a
  // quarter of a second of the last drawing.
  void update(int64_t done, int32_t subtitles, bool force = false);
  // Before the range: frame `at` decoded on the way to frame `target`
  // (0 when unknown), drawn at most four times a second.
  void skipping(int64_t at, int64_t target);
  // Clears the line, so that the summary starts on a clean one.
  void finish();

 private:
  bool enabled_;
  int64_t total_;
  bool shown_ = false;
  bool skipped_ = false;  // the rate of the range is counted from its first frame
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};
