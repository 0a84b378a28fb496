/*
 * Runs the extraction filter outside a video host by keeping the records it expects: an instance,
 * a source frame, an output frame and a frame state. The constructor wires their addresses into
 * one activation record and initialises the filter; start, run for each picture and end then pass
 * that same record to the filter's callbacks.
 */
#include "filter_host.h"

#include <cstring>
#include <new>

#include "cli_error.h"
#include "detect/run.h"
#include "output/run_files.h"

// Copies field by field, so a setting added to ExtractorInstance reaches the filter only if it is
// added here too. The last byte of the path is set to zero in case the source filled the whole
// array.
void copySettings(ExtractorInstance& to, const ExtractorInstance& from) {
  to.preprocessLevel = from.preprocessLevel;
  to.keyRed = from.keyRed;
  to.keyGreen = from.keyGreen;
  to.keyBlue = from.keyBlue;
  to.noiseThreshold = from.noiseThreshold;
  to.timeThreshold = from.timeThreshold;
  to.indexFromFrameZero = from.indexFromFrameZero;
  to.vobSubOutput = from.vobSubOutput;
  to.fontThreshold = from.fontThreshold;
  to.antialiasThreshold = from.antialiasThreshold;
  to.addEmphasis = from.addEmphasis;
  to.autoCrop = from.autoCrop;
  to.showPostProcessing = from.showPostProcessing;
  std::memcpy(to.outputPath, from.outputPath, sizeof to.outputPath);
  to.outputPath[kOutputPathSize - 1] = '\0';
}

namespace {

void describeFrame(HostFrame& frame, int32_t width, int32_t height) {
  frame.depth = 32;
  frame.width = width;
  frame.height = height;
}

}  // namespace

// activation_ holds the addresses of this object's own members, so a bitwise copy of the host
// would still point into the old one.
FilterHost::FilterHost(int32_t width, int32_t height, const ExtractorInstance& settings)
    : width_(width), height_(height) {
  const std::size_t outputBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  block_.reset(new (std::nothrow) unsigned char[sizeof(ExtractorInstance)]());
  output_.reset(new (std::nothrow) uint8_t[outputBytes]());
  if (!block_ || !output_) throw CliError("lumire-extract: out of memory for frames of " + std::to_string(width) + "x" + std::to_string(height));
  instance_ = reinterpret_cast<ExtractorInstance*>(block_.get());

  describeFrame(source_, width, height);
  describeFrame(outputFrame_, width, height);
  // The output frame is ours, top-down like the decoded pictures, so that
  // it reads upright as it lies in memory.
  outputFrame_.pitch = -width * 4;
  // Points at the last row, from which the negative pitch leads upward: at 720x480 the pitch is
  // -2880 and the data begins 479 * 2880 = 1379520 bytes into the buffer.
  outputFrame_.data = reinterpret_cast<Pixel32*>(output_.get() + static_cast<std::size_t>(height - 1) * width * 4);
  outputFrame_.size = width * height * 4;

  activation_.instanceData = instance_;
  activation_.source = &source_;
  activation_.output = &outputFrame_;
  activation_.frameState = &frameState_;

  extractorInit(&activation_, &functions_);
  // Copied after extractorInit, so that the caller's values are the ones in place when start runs.
  copySettings(*instance_, settings);
}

FilterHost::~FilterHost() {
  if (started_) end();
}

void FilterHost::start() {
  extractorStart(&activation_, &functions_);
  started_ = true;
}

void FilterHost::run(const uint8_t* top, int linesize, const FrameState& state) {
  // The filter takes the source as const in practice; the host record has a
  // plain pointer, as the video host's does.
  uint8_t* bottom = const_cast<uint8_t*>(top) + static_cast<std::ptrdiff_t>(height_ - 1) * linesize;
  source_.data = reinterpret_cast<Pixel32*>(bottom);
  // The step comes from linesize and not from the width, because decoded rows may be padded.
  source_.pitch = -linesize;
  source_.size = linesize * height_;
  // Copied into the member because the activation record already points at it.
  frameState_ = state;
  extractorRun(&activation_, &functions_);
}

void FilterHost::end() {
  if (!started_) return;
  // Cleared before the callback, so that the destructor or a second call does not end the run
  // twice.
  started_ = false;
  extractorEnd(&activation_, &functions_);
}
