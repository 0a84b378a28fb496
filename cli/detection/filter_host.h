// The host of our own around the filter's callbacks: one zero-filled
// instance block, the activation record, the frames and the frame-state
// record, driven as the video host drives them (init, start, run per frame,
// end).
#pragma once

#include <cstdint>
#include <memory>

#include "host/host_api.h"
#include "settings/instance.h"

// Copies the user's settings (every entry of the setting table and the output
// path, ended by a zero byte) into an instance, leaving its run state alone.
void copySettings(FilterSettings& to, const FilterSettings& from);

class FilterHost {
 public:
  // Allocates the instance block zero-filled, as large as the filter
  // declares, calls the init callback and then takes `settings`.
  FilterHost(int32_t width, int32_t height, const FilterSettings& settings);
  ~FilterHost();
  FilterHost(const FilterHost&) = delete;
  FilterHost& operator=(const FilterHost&) = delete;

  ExtractorInstance& instance() { return *instance_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  void start();
  // Runs the filter in place on a top-down BGRA picture of the host's size:
  // `top` is its first (top) line, `linesize` the bytes from one line to the
  // next. The filter sees it upside down in its own terms, row 0 at the
  // bottom, through the last line and a negative pitch; nothing is copied.
  // The picture is source and output frame at once (the filter reads each
  // source word before it writes the output word there), so afterwards it
  // holds the output frame: one frame buffer fewer, and the output lines are
  // written while the source lines are still in the cache.
  void run(uint8_t* top, int linesize, const FrameState& state);
  // The same for a run whose product is the files alone: the filter gets an
  // output frame without data and writes none, so the picture is only read
  // and nothing of it goes back to memory.
  void runDiscardingOutput(const uint8_t* top, int linesize, const FrameState& state);
  void end();
  bool started() const { return started_; }
  // Lends the run callback threads for its keying sweep (none: nullptr).
  void lendRowWorkers(const RowWorkers* workers) { instance_->rowWorkers = workers; }
  // Receives each subtitle the moment the run callback decides it (none:
  // nullptr). The sink must outlive the run.
  void setSubtitleSink(const SubtitleSink* sink) { instance_->subtitleSink = sink; }

 private:
  void runFrame(const uint8_t* top, int linesize, bool discardOutput, const FrameState& state);

  int32_t width_, height_;
  std::unique_ptr<unsigned char[]> block_;
  ExtractorInstance* instance_;
  HostFrame source_{};
  HostFrame outputFrame_{};
  FrameState frameState_{};
  FilterActivation activation_{};
  FilterFunctions functions_{};
  bool started_ = false;
};
