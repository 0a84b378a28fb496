// The frames the stroke tracker and the scan read (track/frame.h), made from
// decoded pictures. Where the fast conversion takes a picture's format at the
// stream's size (yuv_to_bgra.h) and the picture is shown as stored, the view
// makes each row from the decoder's planes when it is read, on the thread
// that reads it, with libswscale's colours: no BGRA picture is stored, and
// the rows that are never read are never converted. Anything else (a turned
// picture, another size or format) is converted by libswscale into a BGRA
// picture of the rows that are read (BgraConverter), with the same colours.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/conversion.h"
#include "track/frame.h"

struct AVFrame;

class DetectionFrames {
 public:
  using Warning = std::function<void(const std::string&)>;

  // For pictures stored at `width` x `height` and shown turned by
  // `quarterTurns` clockwise quarter turns; `threads` bounds the threads of
  // a libswscale conversion (0: every core).
  DetectionFrames(const std::string& path, int32_t width, int32_t height, int threads, Warning warning,
                  int quarterTurns = 0);
  ~DetectionFrames();
  DetectionFrames(const DetectionFrames&) = delete;
  DetectionFrames& operator=(const DetectionFrames&) = delete;

  // The rows of the upright picture that are read (the tracker's regions);
  // none, as at the start: every row may be.
  void readOnly(std::vector<BgraConverter::RowSpan> spans);
  // The pictures handed over from now on hold only the rows firstRow ..
  // firstRow + rows - 1 of the stream's picture (firstRow even; a cut made
  // before deinterlacing), the rows read among them; the views are of the
  // whole picture all the same. Not for turned pictures.
  void holdRows(int32_t firstRow, int32_t rows);

  // The upright view of `frame` (the source frame `index`, for messages),
  // numbered and timed as given. It is valid while `frame` holds its
  // picture and until the next call. Throws CliError as
  // BgraConverter::convert does.
  FrameView view(const AVFrame* frame, int64_t index, int32_t frameNumber, int32_t timeMs);

  // Whether the last view makes its rows from the planes.
  bool fromPlanes() const { return fromPlanes_; }

 private:
  static void readRow(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out);
  static void readEveryOther(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out);
  static int32_t readKinds(const void* context, int32_t y, int32_t x, int32_t count, const RowKey* key, uint8_t* kinds,
                           uint8_t* luma);
  static int32_t readKindsEveryOther(const void* context, int32_t y, int32_t x, int32_t count, const RowKey* key,
                                     uint8_t* kinds, uint8_t* luma);
  static void readCutRow(const void* context, int32_t y, int32_t x, int32_t count, uint32_t* out);

  std::string path_;
  int32_t width_, height_;
  int threads_;
  Warning warning_;
  int turns_;
  std::vector<BgraConverter::RowSpan> spans_;
  std::shared_ptr<const YuvToBgra> fast_;
  int format_ = -1, range_ = -1, space_ = -1, frameWidth_ = 0, frameHeight_ = 0;
  const uint8_t* planes_[3] = {nullptr, nullptr, nullptr};
  int linesizes_[3] = {0, 0, 0};
  std::unique_ptr<BgraConverter> converter_;  // made when first needed
  int32_t heldFrom_ = 0, heldRows_ = 0;       // the cut the pictures hold (0 rows: whole pictures)
  bool fromPlanes_ = false;
};
