/*
 * Settles what has to be known before a video's first frame: the stream notice, the upright size,
 * and whether decoding starts at a seek point or at the beginning. Notices go to stderr.
 */
#include "media/video_start.h"

#include <cstdio>
#include <string>

#include "args/frame_position.h"
#include "process/warning.h"

void noteStream(const CliOptions& options, const std::string& input, const VideoInfo& info) {
  if (info.videoStreams > 1 && !options.quiet)
    std::fprintf(stderr, "lumire-extract: %s: reading stream %d (%s, %dx%d) of %d video streams; --stream N reads another\n",
                 input.c_str(), info.streamIndex, info.codecName.c_str(), info.width, info.height,
                 info.videoStreams);
}

UprightSize uprightSize(const CliOptions& options, const std::string& input, const VideoInfo& info) {
  UprightSize size;
  if (options.autorotate && info.displayTurns < 0)
    warn(input + ": the display rotation is no multiple of 90 degrees; the pictures are taken as stored");
  // A negative angle leaves turns at 0, as does switched-off rotation. One turn makes a stored
  // 1920x1080 picture 1080x1920, while two turns keep its size.
  if (options.autorotate && info.displayTurns > 0) size.turns = info.displayTurns;
  size.width = size.turns % 2 != 0 ? info.height : info.width;
  size.height = size.turns % 2 != 0 ? info.width : info.height;
  return size;
}

int64_t frameOf(const VideoDecoder& decoder, const FramePosition& target) {
  return target.isTime ? decoder.frameNear(target.timeMs) : target.frame;
}

// False means that the decoder was not moved by a successful seek, also when no target was given
// or it is the first frame, where there is nothing to skip.
bool goTowards(const CliOptions& options, const std::string& input, VideoDecoder& decoder,
               const FramePosition& target) {
  if (!target.given) return false;
  const int64_t frame = frameOf(decoder, target);
  if (frame <= 0) return false;
  // The order matters: seekBefore moves the decoder, so it is tried only once seeking is allowed
  // and exact.
  if (options.seek && decoder.info().exactSeek && decoder.seekBefore(frame)) return true;
  // Asked for by --no-seek, it goes without saying.
  if (options.seek && !options.quiet) {
    const char* why = "no exact seek in this file (a variable frame rate or no index)";
    std::fprintf(stderr, "lumire-extract: %s: %s: decoding from the first frame to %s\n", input.c_str(), why,
                 describe(target).c_str());
  }
  return false;
}
