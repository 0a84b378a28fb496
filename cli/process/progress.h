// The progress line of a run on a terminal's stderr: frames, percentage,
// frames per second, the time left, the subtitles found so far and the OCR
// queue, redrawn at most four times a second. In a batch the line starts with
// the input's place in the batch and ends with the time left for the whole
// batch.
#pragma once

#include <chrono>
#include <cstdint>

// Where a batch stands when one input starts: the time left for the batch
// is reckoned from the bytes of the inputs, done and to do.
struct BatchPosition {
  int index = 0;  // 1-based number of this input
  int count = 0;
  int64_t bytesBefore = 0;   // bytes of the inputs run before this one
  int64_t bytesTotal = 0;    // bytes of every input to run
  int64_t inputBytes = 0;    // bytes of this input
  std::chrono::steady_clock::time_point begin;  // when the first input started
};

class Progress {
 public:
  // `total`: the frames of the range, 0 when unknown (no percentage, no ETA).
  // A disabled line shows nothing.
  Progress(bool enabled, int64_t total, const BatchPosition* batch = nullptr)
      : enabled_(enabled), total_(total), batch_(batch) {}

  // `done` frames of the range processed; `force` redraws even within a
  // quarter of a second of the last drawing; `ocrQueue`, when not negative,
  // the subtitles waiting for OCR or being read.
  void update(int64_t done, int32_t subtitles, bool force = false, int32_t ocrQueue = -1);
  // Before the range: frame `at` decoded on the way to frame `target`
  // (0 when unknown), drawn at most four times a second.
  void skipping(int64_t at, int64_t target);
  // Clears the line, so that the summary starts on a clean one.
  void finish();

 private:
  bool enabled_;
  int64_t total_;
  const BatchPosition* batch_;
  bool shown_ = false;
  bool skipped_ = false;  // the rate of the range is counted from its first frame
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};
