// Decoded pictures made by hand for the conversion tests: an AVFrame of a
// format, size and colour description, with buffers of its own.
#pragma once

#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

namespace lumire_test {

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

// A frame with its planes allocated (their contents undefined); a failure
// to allocate is a test failure.
FramePtr makeFrame(AVPixelFormat format, int width, int height, AVColorSpace space, AVColorRange range);

}  // namespace lumire_test
