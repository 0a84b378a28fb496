// The detection of an extraction run, on the detection thread: either the
// plug-in's own (its callbacks through the host of our own) or the stroke
// tracker. Both write the picture outputs through a subtitle store and hand
// every subtitle, `stored` set, to the same sink, so the outputs built on
// the sink work alike with either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_api.h"
#include "settings/instance.h"
#include "track/tracker.h"

class FilterHost;
class DetectionFrames;
struct AVFrame;

class Detection {
 public:
  virtual ~Detection() = default;
  // Opens the outputs; returns why not, or an empty string.
  virtual std::string start() = 0;
  // One picture of the run, in frame order, with the frame's numbers and
  // times as the filter host gives them: a top-down BGRA picture of the
  // run's size for the filter, a decoded picture for the stroke tracker
  // (`index` is the source frame, for messages).
  virtual void run(const AVFrame* picture, int64_t index, const FrameState& state) = 0;
  // Ends the run: what is still on screen is written, the files closed.
  virtual void end() = 0;
  // The filter's settings the run writes with: the output form, the base
  // path, the numbering and the thresholds.
  virtual const FilterSettings& settings() const = 0;
  // The subtitle store that holds the outputs and their counters; a host
  // sets its own output choices there before start().
  virtual SubtitleStore& store() = 0;
  // The plug-in's whole record when the filter detects (its change score
  // and event state), else nullptr.
  virtual const ExtractorInstance* filterRecord() const { return nullptr; }
  // Receives each subtitle after the store took it (none: nullptr); must
  // outlive the run.
  virtual void setSubtitleSink(const SubtitleSink* sink) = 0;
};

// The filter's detection through `host`, keying on up to `bands` threads.
// `outputName` is the base path, for messages.
std::unique_ptr<Detection> makeFilterDetection(FilterHost& host, int bands, const std::string& outputName);

// The stroke tracker with `track`, classifying on up to `bands` threads and
// writing into a store of its own with the user's `settings` (output form,
// base path, numbering) and the own output details: the .idx palette in the
// key colour and clocked packs. It reads the decoded pictures through
// `frames`, the rows of its regions alone.
std::unique_ptr<Detection> makeTrackerDetection(int32_t width, int32_t height, const FilterSettings& settings,
                                                const TrackSettings& track, int bands, const std::string& outputName,
                                                std::unique_ptr<DetectionFrames> frames);

// The lent threads worth sharing out the classification and the text mask
// of `pixels` pixels over, at most `threads`: each slice at least
// kPixelsPerSlice. The text mask of a band of 1920 x 270 takes 0.36 ms on
// one thread and 0.69 ms on two, 0.79 ms on four (bench/track_bench,
// textMaskLent): the passes' hand-overs and the areas joined across slices
// cost more than the rows save, so a subtitle band of any common size is
// done on the detection thread, which keeps up with the decoder there; a
// whole 1080p picture (the scan's samples) gains a little from four.
constexpr int64_t kPixelsPerSlice = 524288;
int slicesWorthLending(int threads, int64_t pixels);

// The classified picture of a decided subtitle as the frame list's bitmap
// shows it: lettering white, the rest black (tests).
void letteringPicture(const Pixel32* classified, int32_t width, int32_t height, Pixel32* out);
