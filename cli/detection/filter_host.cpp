/*
 * Runs the plug-in's callbacks without its usual host: the constructor makes the instance record
 * and the frame descriptions, and the activation ties them together by pointer. Since it points
 * into this object, start, run and end only update the members and pass the same activation on.
 * The order is init, start, a run for each frame, then end, which the destructor makes up for if
 * it was left out.
 */
#include "detection/filter_host.h"

#include <cstring>
#include <new>

#include "process/cli_error.h"
#include "detect/run.h"
#include "detect/start_end.h"
#include "settings/setting_table.h"

void copySettings(FilterSettings& to, const FilterSettings& from) {
  to = from;
  to.outputPath[kOutputPathSize - 1] = '\0';
}

namespace {

void describeFrame(HostFrame& frame, int32_t width, int32_t height) {
  frame.depth = 32;
  frame.width = width;
  frame.height = height;
}

}  // namespace

FilterHost::FilterHost(int32_t width, int32_t height, const FilterSettings& settings)
    : width_(width), height_(height) {
  // The trailing () zeroes the block, so the record starts as all zero bytes before extractorInit
  // sees it.
  block_.reset(new (std::nothrow) unsigned char[sizeof(ExtractorInstance)]());
  if (!block_) throw CliError("lumire-extract: out of memory");
  instance_ = reinterpret_cast<ExtractorInstance*>(block_.get());

  describeFrame(source_, width, height);
  describeFrame(outputFrame_, width, height);

  activation_.instanceData = instance_;
  activation_.source = &source_;
  activation_.output = &outputFrame_;
  activation_.frameState = &frameState_;

  extractorInit(&activation_, &functions_);
  // Copied after extractorInit, so the user's settings replace whatever it put in those fields.
  copySettings(*instance_, settings);
}

FilterHost::~FilterHost() {
  if (started_) end();
}

void FilterHost::start() {
  extractorStart(&activation_, &functions_);
  started_ = true;
}

void FilterHost::run(uint8_t* top, int linesize, const FrameState& state) { runFrame(top, linesize, false, state); }

void FilterHost::runDiscardingOutput(const uint8_t* top, int linesize, const FrameState& state) {
  runFrame(top, linesize, true, state);
}

void FilterHost::runFrame(const uint8_t* top, int linesize, bool discardOutput, const FrameState& state) {
  // The filter gets the picture bottom-up: data points at the last row and the negative pitch
  // steps upwards. With 1080 rows of 7680 bytes, it starts 1079 * 7680 = 8286720 bytes past top.
  const uint8_t* bottom = top + static_cast<std::ptrdiff_t>(height_ - 1) * linesize;
  // The filter never writes its source frame.
  source_.data = reinterpret_cast<Pixel32*>(const_cast<uint8_t*>(bottom));
  source_.pitch = -linesize;
  source_.size = linesize * height_;
  if (discardOutput) {
    outputFrame_.data = nullptr;
    outputFrame_.pitch = 0;
    outputFrame_.size = 0;
  } else {
    outputFrame_.data = source_.data;
    outputFrame_.pitch = source_.pitch;
    outputFrame_.size = source_.size;
  }
  frameState_ = state;
  extractorRun(&activation_, &functions_);
}

void FilterHost::end() {
  if (!started_) return;
  // Cleared first, so a later end() or the destructor does not call extractorEnd again.
  started_ = false;
  extractorEnd(&activation_, &functions_);
}
