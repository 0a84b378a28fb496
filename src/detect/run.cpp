#include "detect/run.h"

#include <cstring>
#include <utility>

#include "detect/events.h"
#include "detect/frames.h"
#include "detect/keying.h"
#include "settings/instance.h"

namespace {

// Without its frames (not allocated, or a source of another size than the
// start callback prepared for) the call shows the source unchanged and
// touches no state.
void passThrough(const HostFrame& source, HostFrame& output) {
  if (source.width <= 0 || source.height <= 0) return;
  const std::size_t rowBytes = static_cast<std::size_t>(source.width) * sizeof(Pixel32);
  for (int32_t r = 0; r < source.height; ++r) {
    std::memmove(frameRow(output.data, output.pitch, r), frameRow(source.data, source.pitch, r), rowBytes);
  }
}

}  // namespace

int LUMIRE_CDECL extractorRun(FilterActivation* activation, const FilterFunctions*) {
  ExtractorInstance& instance = *instanceOf(activation);
  const HostFrame& source = *activation->source;
  HostFrame& output = *activation->output;
  const int32_t width = source.width;
  const int32_t height = source.height;

  if (instance.previousKeyed == nullptr || instance.keyedWork == nullptr || width != instance.runWidth ||
      height != instance.runHeight || width <= 0 || height <= 0) {
    passThrough(source, output);
    return 0;
  }

  // Frame number and time in the numbering the user chose.
  const FrameState* state = activation->frameState;
  int32_t frameNumber = 0, frameTimeMs = 0;
  if (state != nullptr) {
    frameNumber = instance.indexFromFrameZero != 0 ? state->outputFrame : state->sourceFrame;
    frameTimeMs = instance.indexFromFrameZero != 0 ? state->outputFrameMs : state->sourceFrameMs;
  }

  // First pass, fused with the plain form of the second: key every pixel into
  // the working frame, count its change against the previous keyed frame and
  // show the previous keyed word, one frame behind.
  const KeyParams key =
      makeKeyParams(instance.keyRed, instance.keyGreen, instance.keyBlue, instance.preprocessLevel);
  Pixel32* const previous = instance.previousKeyed;
  Pixel32* const keyed = instance.keyedWork;
  int64_t changeCount = 0;
  for (int32_t r = 0; r < height; ++r) {
    const std::size_t packed = static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    const Pixel32* sourceRow = frameRow(source.data, source.pitch, r);
    Pixel32* outputRow = frameRow(output.data, output.pitch, r);
    changeCount += keyRow(sourceRow, previous + packed, keyed + packed, outputRow, width, key);
  }

  const MarkedOutput marked = decideSubtitleEvents(instance, keyed, width, height,
                                                   changeScore(changeCount, width, height), frameNumber,
                                                   frameTimeMs);
  if (marked.picture != nullptr) drawMarkedOutput(marked, width, height, output.data, output.pitch);

  // This call's keyed frame becomes the previous one; the old buffer is
  // reused for the next call's keying.
  std::swap(instance.previousKeyed, instance.keyedWork);
  return 0;
}
