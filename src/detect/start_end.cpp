#include "detect/start_end.h"

#include <cstdint>
#include <cstdlib>

#include "output/subtitle_store.h"
#include "settings/instance.h"

namespace {

void releaseFrames(ExtractorInstance& instance) {
  std::free(instance.previousKeyed);
  instance.previousKeyed = nullptr;
  std::free(instance.keyedWork);
  instance.keyedWork = nullptr;
  std::free(instance.classified);
  instance.classified = nullptr;
  instance.runWidth = 0;
  instance.runHeight = 0;
}

// Bytes of one packed frame, or 0 when the size is not positive or does not
// fit the address space.
std::size_t packedFrameBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * sizeof(Pixel32);
  if (bytes > SIZE_MAX / 2) return 0;
  return static_cast<std::size_t>(bytes);
}

}  // namespace

int LUMIRE_CDECL extractorStart(FilterActivation* activation, const FilterFunctions*) {
  ExtractorInstance& instance = *instanceOf(activation);
  const int32_t width = activation->source->width;
  const int32_t height = activation->source->height;

  releaseFrames(instance);
  instance.startFrame = 0;
  instance.startTimeMs = 0;
  instance.lastChangeScore = 0;
  clearSubtitleStore(instance);

  const std::size_t bytes = packedFrameBytes(width, height);
  if (bytes != 0) {
    instance.previousKeyed = static_cast<Pixel32*>(std::calloc(1, bytes));
    instance.keyedWork = static_cast<Pixel32*>(std::malloc(bytes));
  }
  if (instance.previousKeyed == nullptr || instance.keyedWork == nullptr) {
    // Without its frames the run passes pictures through and detects
    // nothing, so there is nothing to open files for.
    releaseFrames(instance);
    return 0;
  }
  instance.runWidth = width;
  instance.runHeight = height;

  if (instance.showPostProcessing != 0 && instance.vobSubOutput != 0) return 0;
  openSubtitleStore(instance, instance, width, height);
  return 0;
}

int LUMIRE_CDECL extractorEnd(FilterActivation* activation, const FilterFunctions*) {
  ExtractorInstance& instance = *instanceOf(activation);
  releaseFrames(instance);
  closeSubtitleStore(instance);
  return 0;
}
