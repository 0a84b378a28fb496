// Frames of a video as FFmpeg's command-line tool decodes them: 32-bit BGRA,
// top-down, read one at a time from a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "image/pixels.h"

class RawVideoReader {
 public:
  // `inputArguments` are ffmpeg's arguments before the output, for example
  // "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -vf ...".
  RawVideoReader(const std::string& inputArguments, int32_t width, int32_t height);
  ~RawVideoReader();
  RawVideoReader(const RawVideoReader&) = delete;
  RawVideoReader& operator=(const RawVideoReader&) = delete;

  // The next frame, top-down; false at the end of the video.
  bool next(std::vector<Pixel32>& topDown);
  // True when ffmpeg ran and ended without an error (after the last frame).
  bool finishedCleanly();

 private:
  std::FILE* pipe_;
  int32_t width_, height_;
  int status_ = -1;
};

// The host's row order, row 0 the bottom line, from a top-down picture.
std::vector<Pixel32> bottomUp(const std::vector<Pixel32>& topDown, int32_t width, int32_t height);

// Quotes a word for the shell.
std::string shellQuote(const std::string& word);
