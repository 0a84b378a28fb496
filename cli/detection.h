// The detection of an extraction run, on the filter thread: either the
// plug-in's own (its callbacks through the host of our own) or the stroke
// tracker. Both write the picture outputs through the subtitle store of one
// instance record and hand every subtitle, `stored` set, to the same sink,
// so the outputs built on the sink work alike with either.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host_api.h"
#include "settings/instance.h"
#include "track/tracker.h"

class FilterHost;

class Detection {
 public:
  virtual ~Detection() = default;
  // Opens the outputs; returns why not, or an empty string.
  virtual std::string start() = 0;
  // One top-down BGRA picture of the run's size, in frame order, with the
  // frame's numbers and times as the filter host gives them.
  virtual void run(const uint8_t* top, int linesize, const FrameState& state) = 0;
  // Ends the run: what is still on screen is written, the files closed.
  virtual void end() = 0;
  // The record whose subtitle store holds the outputs and their counters.
  virtual ExtractorInstance& instance() = 0;
  // Receives each subtitle after the store took it (none: nullptr); must
  // outlive the run.
  virtual void setSubtitleSink(const SubtitleSink* sink) = 0;
};

// The filter's detection through `host`, keying on up to `bands` threads.
// `outputName` is the base path, for messages.
std::unique_ptr<Detection> makeFilterDetection(FilterHost& host, int bands, const std::string& outputName);

// The stroke tracker with `track`, classifying on up to `bands` threads and
// writing into an instance with the user's `settings` (output form, base
// path, numbering) and the own output details: the .idx palette in the key
// colour and clocked packs.
std::unique_ptr<Detection> makeTrackerDetection(int32_t width, int32_t height, const ExtractorInstance& settings,
                                                const TrackSettings& track, int bands, const std::string& outputName);

// The classified picture of a decided subtitle as the frame list's bitmap
// shows it: lettering white, the rest black (tests).
void letteringPicture(const Pixel32* classified, int32_t width, int32_t height, Pixel32* out);
