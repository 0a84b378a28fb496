// How lumire-extract meets a video before its first frame: which stream is
// read (named when the file holds several), how its pictures are turned
// upright, and how decoding gets to the first frame wanted, by a seek where
// the frame numbers stay exact and by decoding from the start otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "media/decoder.h"
#include "args/options.h"
#include "process/progress.h"

// The pictures as the filter sees them: upright unless --no-autorotate.
struct UprightSize {
  int turns = 0;  // clockwise quarter turns of the stored pictures
  int32_t width = 0, height = 0;
};

// Says which stream is read when the file holds several video streams
// (unless --quiet).
void noteStream(const CliOptions& options, const std::string& input, const VideoInfo& info);

// The turns and the size of the pictures the filter sees; an angle that is
// no multiple of 90 degrees is warned about and the pictures taken as
// stored.
UprightSize uprightSize(const CliOptions& options, const std::string& input, const VideoInfo& info);

// Before the first frame: seeks to the key frame before `target` where the
// numbering stays exact (unless --no-seek), or says, unless --quiet, that
// the frames before it are decoded. Returns whether it seeked.
bool goTowards(const CliOptions& options, const std::string& input, VideoDecoder& decoder,
               const FramePosition& target);

// The source frame that `target` names, or the frame near its time.
int64_t frameOf(const VideoDecoder& decoder, const FramePosition& target);
