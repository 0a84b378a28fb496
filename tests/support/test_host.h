// A host of our own for the tests: it lays out activation records, frames of
// any pitch (wider than the picture, or negative with the data at the last
// row in memory) and frame-state records, and calls the real callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/host_api.h"
#include "settings/instance.h"
#include "settings/own_host.h"

// A frame in storage of its own. Every word outside the picture (the pitch
// padding and a guard row on either side) holds kGuardWord, so a test can
// tell whether anything beyond the width was written.
class TestFrame {
 public:
  static constexpr Pixel32 kGuardWord = 0xA5C3E7F1u;

  // `pitchWords` is the distance between rows in words (at least the width);
  // with `bottomUp` false the pitch is negative: row 0 is the last row in
  // memory, the layout of a top-down picture handed over without a copy.
  TestFrame(int32_t width, int32_t height, int32_t pitchWords, bool positivePitch);
  TestFrame(int32_t width, int32_t height) : TestFrame(width, height, width, true) {}

  HostFrame& frame() { return frame_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  Pixel32& at(int32_t row, int32_t column);
  Pixel32 at(int32_t row, int32_t column) const;
  void fill(Pixel32 word);
  // Copies a packed picture (row 0 first) into the frame.
  void load(const std::vector<Pixel32>& packed);
  // The picture as a packed frame.
  std::vector<Pixel32> packed() const;
  // True while no word outside the picture has changed.
  bool guardsIntact() const;

 private:
  int32_t width_, height_, pitchWords_;
  bool positivePitch_;
  std::vector<Pixel32> storage_;
  HostFrame frame_{};
  std::size_t index(int32_t row, int32_t column) const;
};

// One filter instance with its own source and output frames.
class TestHost {
 public:
  TestHost(int32_t width, int32_t height, int32_t sourcePitchWords, bool sourcePositive,
           int32_t outputPitchWords, bool outputPositive);
  TestHost(int32_t width, int32_t height) : TestHost(width, height, width, true, width, true) {}
  ~TestHost();

  ExtractorInstance& instance() { return *instance_; }
  TestFrame& source() { return source_; }
  TestFrame& output() { return output_; }
  FrameState& frameState() { return frameState_; }
  FilterActivation& activation() { return activation_; }

  // Runs frames through the straightforward reference callback instead of
  // the real one.
  void useReferenceRun(bool on) { reference_ = on; }
  // The output frame handed to the callbacks: a frame of its own, the
  // source frame itself (a host that filters in place), or one without data
  // (a host that keeps only the files).
  enum class Output { apart, source, none };
  void setOutput(Output output);

  int init();
  int start();
  int end();
  // Runs one frame with the given numbers and times.
  int run(int32_t outputFrame, int32_t sourceFrame, int32_t outputMs, int32_t sourceMs);
  // Runs one frame numbered `frame` in both numberings, at 40 ms a frame.
  int run(int32_t frame) { return run(frame, frame, frame * 40, frame * 40); }
  // Loads a packed picture into the source and runs it.
  int runPicture(const std::vector<Pixel32>& packed, int32_t frame);

 private:
  std::unique_ptr<unsigned char[]> block_;
  ExtractorInstance* instance_;
  TestFrame source_, output_;
  FrameState frameState_{};
  HostFrame noOutput_{};
  FilterActivation activation_{};
  FilterFunctions functions_{};
  bool started_ = false;
  bool reference_ = false;
};

// Row workers that run the slices one after another on the calling thread,
// last slice first, so that a slice that leans on another one shows.
class ReversedRowWorkers {
 public:
  explicit ReversedRowWorkers(int32_t slices);
  ReversedRowWorkers(const ReversedRowWorkers&) = delete;
  ReversedRowWorkers& operator=(const ReversedRowWorkers&) = delete;
  const RowWorkers* workers() const { return &workers_; }

 private:
  RowWorkers workers_;
};

// A subtitle sink that keeps a copy of every subtitle delivered to it.
struct CollectedSubtitle {
  std::vector<Pixel32> picture;  // packed, width x height
  int32_t width, height;
  CropBox box;
  int32_t startFrame, endFrame, startTimeMs, endTimeMs;
  bool stored;
};

class SubtitleCollector {
 public:
  SubtitleCollector();
  SubtitleCollector(const SubtitleCollector&) = delete;
  SubtitleCollector& operator=(const SubtitleCollector&) = delete;
  const SubtitleSink* sink() const { return &sink_; }
  const std::vector<CollectedSubtitle>& subtitles() const { return subtitles_; }

 private:
  static void deliver(void* context, const DecidedSubtitle& subtitle);
  SubtitleSink sink_;
  std::vector<CollectedSubtitle> subtitles_;
};

// A packed picture of one colour, and drawing helpers for synthetic frames.
std::vector<Pixel32> solidPicture(int32_t width, int32_t height, Pixel32 word);
void fillRect(std::vector<Pixel32>& packed, int32_t width, int32_t left, int32_t firstRow, int32_t right,
              int32_t lastRow, Pixel32 word);

// Deterministic pseudo-random words for property tests.
class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : state_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t next();
  int32_t range(int32_t low, int32_t high);  // inclusive
 private:
  uint64_t state_;
};
