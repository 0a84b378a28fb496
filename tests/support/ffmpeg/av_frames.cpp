/*
 * Builds an AVFrame whose planes FFmpeg allocates; the smart pointer's deleter frees the frame and
 * drops its buffers.
 */
#include "support/ffmpeg/av_frames.h"

#include <gtest/gtest.h>

namespace lumire_test {

namespace {
void freeFrame(AVFrame* frame) { av_frame_free(&frame); }
}  // namespace

FramePtr makeFrame(AVPixelFormat format, int width, int height, AVColorSpace space, AVColorRange range) {
  FramePtr frame(av_frame_alloc(), freeFrame);
  if (!frame) {
    ADD_FAILURE() << "no frame";
    return frame;
  }
  frame->format = format;
  frame->width = width;
  frame->height = height;
  frame->colorspace = space;
  frame->color_range = range;
  // FFmpeg sizes the planes from the fields set above; alignment 0 lets it pick the line padding.
  if (av_frame_get_buffer(frame.get(), 0) < 0) ADD_FAILURE() << "no frame buffer";
  return frame;
}

}  // namespace lumire_test
