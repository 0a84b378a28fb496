/*
 * Gives the tracker and the scan a FrameView of each decoded picture by one of three routes.
 * view() takes the fast one where it can, handing out callbacks that convert rows from the
 * decoder's planes on demand; otherwise libswscale converts either the held cut, read through
 * readCutRow, or the whole picture, read directly from its buffer. The callbacks get this object
 * as their context and use the planes, strides and cut position left by the latest view(), so a
 * view must not be read after the next call.
 */
#include "detection/detection_frames.h"

#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

// Masking with 3 brings the turns into 0..3: 5 becomes 1 and -1 becomes 3.
DetectionFrames::DetectionFrames(const std::string& path, int32_t width, int32_t height, int threads, Warning warning,
                                 int quarterTurns)
    : path_(path),
      width_(width),
      height_(height),
      threads_(threads),
      warning_(std::move(warning)),
      turns_(quarterTurns & 3) {}

DetectionFrames::~DetectionFrames() = default;

// Kept as well as passed on, because the converter may not exist yet; view() applies the spans
// when it makes the whole-picture one.
void DetectionFrames::readOnly(std::vector<BgraConverter::RowSpan> spans) {
  spans_ = std::move(spans);
  if (converter_) converter_->convertOnly(spans_);
}

// The converter was made for the previous number of rows, so it is dropped and made again on
// demand. A format of -1 matches no decoded picture, which forces the next view() to choose its
// conversion anew.
void DetectionFrames::holdRows(int32_t firstRow, int32_t rows) {
  heldFrom_ = firstRow;
  heldRows_ = rows;
  converter_.reset();
  format_ = -1;
}

void DetectionFrames::readRow(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out) {
  const DetectionFrames& self = *static_cast<const DetectionFrames*>(context);
  self.fast_->convertRow(self.planes_, self.linesizes_, y, x, count, out, self.heldFrom_);
}

void DetectionFrames::readEveryOther(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out) {
  const DetectionFrames& self = *static_cast<const DetectionFrames*>(context);
  self.fast_->convertEveryOther(self.planes_, self.linesizes_, y, x, count, out, self.heldFrom_);
}

int32_t DetectionFrames::readKinds(const void* context, int32_t y, int32_t x, int32_t count, const RowKey* key,
                                   uint8_t* kinds, uint8_t* luma) {
  const DetectionFrames& self = *static_cast<const DetectionFrames*>(context);
  return self.fast_->kindsRow(self.planes_, self.linesizes_, y, x, count, key, kinds, luma, self.heldFrom_);
}

int32_t DetectionFrames::readKindsEveryOther(const void* context, int32_t y, int32_t x, int32_t count,
                                             const RowKey* key, uint8_t* kinds, uint8_t* luma) {
  const DetectionFrames& self = *static_cast<const DetectionFrames*>(context);
  return self.fast_->kindsEveryOther(self.planes_, self.linesizes_, y, x, count, key, kinds, luma, self.heldFrom_);
}

void DetectionFrames::readCutRow(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out) {
  const DetectionFrames& self = *static_cast<const DetectionFrames*>(context);
  // Callers count rows in the whole picture, while the buffer starts at the cut: with heldFrom_ at
  // 800, row 810 is the buffer's row 10. A pixel is 4 bytes, hence x * 4.
  const uint8_t* row = self.converter_->bgra() + static_cast<std::ptrdiff_t>(y - self.heldFrom_) *
                                                     self.converter_->linesize() + static_cast<std::ptrdiff_t>(x) * 4;
  std::memcpy(out, row, static_cast<std::size_t>(count) * 4);
}

FrameView DetectionFrames::view(const AVFrame* frame, int64_t index, int32_t frameNumber, int32_t timeMs) {
  // The conversion is looked up only when one of these properties changes, as a stream may switch
  // format or size midway; other frames reuse the earlier choice.
  if (frame->format != format_ || frame->color_range != range_ || frame->colorspace != space_ ||
      frame->width != frameWidth_ || frame->height != frameHeight_) {
    format_ = frame->format;
    range_ = frame->color_range;
    space_ = frame->colorspace;
    frameWidth_ = frame->width;
    frameHeight_ = frame->height;
    fast_.reset();
    const int32_t rows = heldRows_ > 0 ? heldRows_ : height_;
    if (turns_ == 0 && frame->width == width_ && frame->height == rows)
      fast_ = fastConversionFor(format_, range_, space_, width_, height_);
  }
  // An odd number of quarter turns swaps the sides: 1920x1080 stored is shown as 1080x1920.
  const int32_t shownWidth = turns_ % 2 != 0 ? height_ : width_, shownHeight = turns_ % 2 != 0 ? width_ : height_;
  fromPlanes_ = fast_ != nullptr;
  if (fromPlanes_) {
    for (int p = 0; p < 3; ++p) {
      // The planes are borrowed, not copied, which is why the view lasts only while the frame
      // holds its picture.
      planes_[p] = frame->data[p];
      linesizes_[p] = frame->linesize[p];
    }
    FrameView view{nullptr, 0, shownWidth, shownHeight, frameNumber, timeMs};
    view.rows = FrameRows{readRow, this, readEveryOther};
    // The kinds readers are set only where the conversion can make them; elsewhere the view offers
    // just the pixel readers.
    if (fast_->makesKinds()) {
      view.rows.kinds = readKinds;
      view.rows.kindsEveryOther = readKindsEveryOther;
    }
    return view;
  }
  if (heldRows_ > 0) {
    // A cut the fast way does not take: libswscale's picture of the cut,
    // read at the cut's rows.
    if (!converter_) converter_.reset(new BgraConverter(path_, width_, heldRows_, threads_, warning_));
    converter_->convert(frame, index);
    FrameView view{nullptr, 0, width_, height_, frameNumber, timeMs};
    view.rows = FrameRows{readCutRow, this};
    return view;
  }
  if (!converter_) {
    converter_.reset(new BgraConverter(path_, width_, height_, threads_, warning_, turns_));
    converter_->convertOnly(spans_);
  }
  converter_->convert(frame, index);
  return FrameView{converter_->bgra(), converter_->linesize(), shownWidth, shownHeight, frameNumber, timeMs};
}
