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
  if (source.width <= 0 || source.height <= 0 || output.data == nullptr) return;
  const std::size_t rowBytes = static_cast<std::size_t>(source.width) * sizeof(Pixel32);
  for (int32_t r = 0; r < source.height; ++r) {
    std::memmove(frameRow(output.data, output.pitch, r), frameRow(source.data, source.pitch, r), rowBytes);
  }
}

// One keying sweep over a frame, as a job that slices of it can share.
struct KeySweep {
  const HostFrame* source;
  const HostFrame* output;
  const Pixel32* previous;  // packed, row 0 first
  Pixel32* keyed;           // packed, row 0 first
  KeyParams key;
  int32_t slices;
  int64_t changes[kMaxRowSlices];  // each slice's change count
};

int64_t keyRows(const KeySweep& sweep, int32_t first, int32_t end) {
  const HostFrame& source = *sweep.source;
  const HostFrame& output = *sweep.output;
  const int32_t width = source.width;
  int64_t changeCount = 0;
  for (int32_t r = first; r < end; ++r) {
    const std::size_t packed = static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    Pixel32* const outputRow = output.data != nullptr ? frameRow(output.data, output.pitch, r) : nullptr;
    changeCount +=
        keyRow(frameRow(source.data, source.pitch, r), sweep.previous + packed, sweep.keyed + packed, outputRow,
               width, sweep.key);
  }
  return changeCount;
}

void keySlice(void* job, int32_t slice) {
  KeySweep& sweep = *static_cast<KeySweep*>(job);
  if (slice < 0 || slice >= sweep.slices) return;
  const SliceRows rows = rowsOfSlice(sweep.source->height, slice, sweep.slices);
  sweep.changes[slice] = keyRows(sweep, rows.first, rows.end);
}

// Slices the sweep is cut into: one without lent threads, and one when the
// output rows share memory (closer than a row apart), since slices must not
// write the same words.
int32_t sweepSlices(const RowWorkers* workers, const HostFrame& output, int32_t width, int32_t height) {
  if (workers == nullptr || workers->runSlices == nullptr || workers->slices <= 1) return 1;
  const int64_t pitch = output.pitch < 0 ? -static_cast<int64_t>(output.pitch) : output.pitch;
  if (output.data != nullptr && pitch < static_cast<int64_t>(width) * static_cast<int64_t>(sizeof(Pixel32)))
    return 1;
  int32_t slices = workers->slices < kMaxRowSlices ? workers->slices : kMaxRowSlices;
  if (slices > height) slices = height;
  return slices;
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
    const NumberedFrame numbered = numberedFrame(instance, *state);
    frameNumber = numbered.frame;
    frameTimeMs = numbered.timeMs;
  }

  // First pass, fused with the plain form of the second: key every pixel into
  // the working frame, count its change against the previous keyed frame and
  // show the previous keyed word, one frame behind. An output frame without
  // data (a host of our own that keeps only the files) is left unwritten.
  KeySweep sweep{};
  sweep.source = &source;
  sweep.output = &output;
  sweep.previous = instance.previousKeyed;
  sweep.keyed = instance.keyedWork;
  sweep.key = makeKeyParams(instance.keyRed, instance.keyGreen, instance.keyBlue, instance.preprocessLevel);
  sweep.slices = sweepSlices(instance.rowWorkers, output, width, height);
  int64_t changeCount = 0;
  if (sweep.slices > 1) {
    instance.rowWorkers->runSlices(instance.rowWorkers->context, keySlice, &sweep);
    for (int32_t slice = 0; slice < sweep.slices; ++slice) changeCount += sweep.changes[slice];
  } else {
    changeCount = keyRows(sweep, 0, height);
  }
  Pixel32* const keyed = instance.keyedWork;

  // An output frame laid out like the packed frames (rows a width apart,
  // row 0 first) can take a classified subtitle directly.
  const bool packed = static_cast<int64_t>(output.pitch) == static_cast<int64_t>(width) * static_cast<int64_t>(sizeof(Pixel32));
  Pixel32* const packedOutput = packed ? output.data : nullptr;
  instance.lastChangeScore = changeScore(changeCount, width, height);
  const MarkedOutput marked = decideSubtitleEvents(instance, keyed, width, height, instance.lastChangeScore,
                                                   frameNumber, frameTimeMs, packedOutput);
  if (marked.picture != nullptr && output.data != nullptr)
    drawMarkedOutput(marked, width, height, output.data, output.pitch);

  // This call's keyed frame becomes the previous one; the old buffer is
  // reused for the next call's keying.
  std::swap(instance.previousKeyed, instance.keyedWork);
  return 0;
}
