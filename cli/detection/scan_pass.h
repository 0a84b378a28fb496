// The scan pass before an extraction with the stroke tracker: frames sampled
// across the whole video, decoded on their own (seeking, so the run's
// decoder is not disturbed) and handed to the scan (track/scan.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "track/scan.h"

struct ScanPass {
  ScanResult result;
  bool seekable = true;  // false: the input cannot seek (a pipe), nothing was sampled
  int32_t samples = 0;
  int64_t decodedFrames = 0;  // frames decoded for the samples
};

// Samples `path`: in a file with key frames spread through it, the key frame
// at or before each of about 150 points spread over the whole video, on up to
// `threads` decoders at once (0: every core, at most four), each decoding
// that frame alone; a short video with few key frames is decoded through
// once, every k-th frame a sample, or where that is much decoding, a window
// of frames after each key frame (scan_pass.cpp). The pictures, stored at
// `storedWidth` x
// `storedHeight`, are converted to BGRA and turned upright by `quarterTurns`
// clockwise quarter turns as the run shows them. Throws CliError when the
// file cannot be read.
ScanPass scanVideo(const std::string& path, int32_t storedWidth, int32_t storedHeight, int quarterTurns,
                   const ScanGiven& given, int threads, const std::function<void(const std::string&)>& warning);
