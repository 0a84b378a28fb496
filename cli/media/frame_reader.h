// Frames of a video picked by number for a person to look at: read by a
// decoder of their own (never the run's), turned upright and converted to
// BGRA as a run converts them. Going forward a little decodes on; going
// back, or far forward, opens the video again at the key frame before the
// frame where the numbering stays exact (as --start does), else from the
// first frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/decoder.h"
#include "media/rgb_picture.h"

class BgraConverter;

class FrameReader {
 public:
  // Opens `path` (stream `stream`, -1: the one FFmpeg picks), turning the
  // pictures by their display rotation when `autorotate`. Throws CliError
  // when the video cannot be opened.
  FrameReader(const std::string& path, int stream = -1, bool autorotate = true);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  const VideoInfo& info() const;
  int32_t width() const { return width_; }  // of the upright pictures
  int32_t height() const { return height_; }

  // Makes frame `index` of the stream the picture; false when the video
  // ends before it (the picture is then the last frame). Throws CliError
  // when the video cannot be read.
  bool seek(int64_t index);
  // The picture of the frame reached: top-down BGRA rows `linesize` apart.
  const uint8_t* top() const;
  int linesize() const;
  int64_t index() const { return shown_; }

 private:
  void reopen(int64_t index);

  std::string path_;
  int stream_;
  int turns_ = 0;
  int32_t width_ = 0, height_ = 0;
  std::unique_ptr<VideoDecoder> decoder_;
  std::unique_ptr<BgraConverter> converter_;
  int64_t shown_ = -1;
};

// A rectangle of the frame reached, held to the frame.
RgbPicture cropOfFrame(const FrameReader& reader, int32_t x, int32_t y, int32_t width, int32_t height);
