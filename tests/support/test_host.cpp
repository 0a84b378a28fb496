/*
 * Plays the filter's host for tests. A TestHost ties an instance block, two guarded frames and a
 * frame state into one activation, which it passes to the init, start, run and end callbacks; run
 * can go to the reference callback instead. Alongside are row workers with a reversed order, a
 * sink that collects subtitles, and makers of pictures and repeatable random numbers.
 */
#include "support/test_host.h"

#include <algorithm>
#include <cstring>

#include "detect/run.h"
#include "detect/start_end.h"
#include "support/reference_run.h"

TestFrame::TestFrame(int32_t width, int32_t height, int32_t pitchWords, bool positivePitch)
    : width_(width), height_(height), pitchWords_(std::max(pitchWords, width)), positivePitch_(positivePitch) {
  // One guard row before and after the picture.
  storage_.assign(static_cast<std::size_t>(pitchWords_) * (static_cast<std::size_t>(std::max(height, 0)) + 2),
                  kGuardWord);
  for (int32_t r = 0; r < height_; ++r)
    for (int32_t c = 0; c < width_; ++c) storage_[index(r, c)] = 0;
  frame_.depth = 32;
  frame_.width = width;
  frame_.height = height;
  const int32_t pitchBytes = pitchWords_ * 4;
  frame_.pitch = positivePitch ? pitchBytes : -pitchBytes;
  frame_.modulo = pitchBytes - width * 4;
  frame_.size = pitchBytes * height;
  frame_.data = storage_.data() + index(0, 0);
}

// Maps a picture row to its word in storage, past the leading guard row. With height 2 and
// pitchWords_ 4, row 0 starts at word 4; with a negative pitch it starts at word 8 and row 1 at
// word 4, as frame_.data plus a negative step expects.
std::size_t TestFrame::index(int32_t row, int32_t column) const {
  const int32_t memoryRow = positivePitch_ ? row : height_ - 1 - row;
  return static_cast<std::size_t>(memoryRow + 1) * pitchWords_ + column;
}

Pixel32& TestFrame::at(int32_t row, int32_t column) { return storage_[index(row, column)]; }
Pixel32 TestFrame::at(int32_t row, int32_t column) const { return storage_[index(row, column)]; }

void TestFrame::fill(Pixel32 word) {
  for (int32_t r = 0; r < height_; ++r)
    for (int32_t c = 0; c < width_; ++c) at(r, c) = word;
}

void TestFrame::load(const std::vector<Pixel32>& packed) {
  for (int32_t r = 0; r < height_; ++r)
    for (int32_t c = 0; c < width_; ++c) at(r, c) = packed[static_cast<std::size_t>(r) * width_ + c];
}

std::vector<Pixel32> TestFrame::packed() const {
  std::vector<Pixel32> out(static_cast<std::size_t>(width_) * height_);
  for (int32_t r = 0; r < height_; ++r)
    for (int32_t c = 0; c < width_; ++c) out[static_cast<std::size_t>(r) * width_ + c] = at(r, c);
  return out;
}

// Words outside the picture must still hold the guard: with width 3 and pitchWords_ 4, column 3 of
// each row is checked as well as both guard rows.
bool TestFrame::guardsIntact() const {
  for (std::size_t i = 0; i < storage_.size(); ++i) {
    const std::size_t memoryRow = i / pitchWords_;
    const std::size_t column = i % pitchWords_;
    const bool inside = memoryRow >= 1 && memoryRow <= static_cast<std::size_t>(height_) &&
                        column < static_cast<std::size_t>(width_);
    if (!inside && storage_[i] != kGuardWord) return false;
  }
  return true;
}

TestHost::TestHost(int32_t width, int32_t height, int32_t sourcePitchWords, bool sourcePositive,
                   int32_t outputPitchWords, bool outputPositive)
    : block_(new unsigned char[sizeof(ExtractorInstance)]()),
      instance_(reinterpret_cast<ExtractorInstance*>(block_.get())),
      source_(width, height, sourcePitchWords, sourcePositive),
      output_(width, height, outputPitchWords, outputPositive) {
  // The host zero-fills the instance block it allocates.
  activation_.instanceData = instance_;
  activation_.source = &source_.frame();
  activation_.output = &output_.frame();
  activation_.frameState = &frameState_;
}

// Output::source puts input and output on the same memory; the last case keeps the frame's size
// but has null data and zero pitch.
void TestHost::setOutput(Output output) {
  noOutput_ = output_.frame();
  noOutput_.data = nullptr;
  noOutput_.pitch = 0;
  activation_.output = output == Output::apart ? &output_.frame() : output == Output::source ? &source_.frame() : &noOutput_;
}

TestHost::~TestHost() {
  if (started_) end();
}

int TestHost::init() { return extractorInit(&activation_, &functions_); }

int TestHost::start() {
  // Set before the call, so even a start that fails is followed by an end in the destructor.
  started_ = true;
  return extractorStart(&activation_, &functions_);
}

int TestHost::end() {
  // Cleared so that the destructor does not end the run again.
  started_ = false;
  return extractorEnd(&activation_, &functions_);
}

int TestHost::run(int32_t outputFrame, int32_t sourceFrame, int32_t outputMs, int32_t sourceMs) {
  frameState_.outputFrame = outputFrame;
  frameState_.sourceFrame = sourceFrame;
  frameState_.outputFrameMs = outputMs;
  frameState_.sourceFrameMs = sourceMs;
  frameState_.microsecondsPerOutputFrame = 40000;
  frameState_.microsecondsPerSourceFrame = 40000;
  // Both callbacks take the same activation, so their results can be compared on equal input.
  return reference_ ? referenceRun(&activation_, &functions_) : extractorRun(&activation_, &functions_);
}

int TestHost::runPicture(const std::vector<Pixel32>& packed, int32_t frame) {
  source_.load(packed);
  return run(frame);
}

namespace {
// Runs the slices on the calling thread, last to first: 3 slices run as 2, 1, 0, which exposes
// work that relies on ascending order.
void runSlicesReversed(void* context, void (*work)(void* job, int32_t slice), void* job) {
  for (int32_t slice = static_cast<const RowWorkers*>(context)->slices - 1; slice >= 0; --slice) work(job, slice);
}
}  // namespace

// The workers carry their own address as context, which is how the callback finds the slice count.
ReversedRowWorkers::ReversedRowWorkers(int32_t slices) : workers_{slices, runSlicesReversed, &workers_} {}

SubtitleCollector::SubtitleCollector() : sink_{deliver, this} {}

void SubtitleCollector::deliver(void* context, const DecidedSubtitle& subtitle) {
  auto& collector = *static_cast<SubtitleCollector*>(context);
  // The filter hands the whole frame.
  const std::size_t words = static_cast<std::size_t>(subtitle.width) * static_cast<std::size_t>(subtitle.heldRows);
  // The pixels are copied, so a collected subtitle does not depend on the picture after this call.
  collector.subtitles_.push_back(CollectedSubtitle{
      std::vector<Pixel32>(subtitle.picture, subtitle.picture + words), subtitle.width, subtitle.height, subtitle.box,
      subtitle.startFrame, subtitle.endFrame, subtitle.startTimeMs, subtitle.endTimeMs, subtitle.stored});
}

std::vector<Pixel32> solidPicture(int32_t width, int32_t height, Pixel32 word) {
  return std::vector<Pixel32>(static_cast<std::size_t>(width) * height, word);
}

// All four edges are inclusive: left 2 and right 4 fill three columns.
void fillRect(std::vector<Pixel32>& packed, int32_t width, int32_t left, int32_t firstRow, int32_t right,
              int32_t lastRow, Pixel32 word) {
  for (int32_t r = firstRow; r <= lastRow; ++r)
    for (int32_t c = left; c <= right; ++c) packed[static_cast<std::size_t>(r) * width + c] = word;
}

uint32_t TestRandom::next() {
  // Unsigned arithmetic wraps at 64 bits, and equal states give equal sequences. The folding below
  // mixes high bits into the low ones, on which the remainder in range() depends.
  state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
  const uint64_t x = state_ ^ (state_ >> 29);
  return static_cast<uint32_t>(x >> 32) ^ static_cast<uint32_t>(x);
}

// Both ends are included and low must not exceed high: -2 to 2 gives span 5 and offsets 0 to 4. In
// 64 bits the span also holds the full 32-bit range.
int32_t TestRandom::range(int32_t low, int32_t high) {
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(high) - low) + 1;
  return static_cast<int32_t>(low + static_cast<int64_t>(next() % span));
}
