#include "detect/events.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "detect/frames.h"
#include "image/post_process.h"
#include "output/bitmap.h"
#include "output/frame_list.h"
#include "output/index_file.h"
#include "output/output_names.h"
#include "output/subpicture.h"

namespace {

// The classified picture is kept by the instance once made, so the preview
// and later subtitles of the run reuse it.
Pixel32* classifiedPicture(ExtractorInstance& instance, int32_t width, int32_t height) {
  if (instance.classified == nullptr) {
    const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    instance.classified = static_cast<Pixel32*>(std::malloc(words * sizeof(Pixel32)));
  }
  return instance.classified;
}

// Classifies `keyed` into `picture`, which may be `keyed` itself.
MarkedOutput classify(ExtractorInstance& instance, const Pixel32* keyed, Pixel32* picture, int32_t width,
                      int32_t height) {
  MarkedOutput marked{nullptr, {0, 0, 0, 0}};
  if (picture == nullptr) return marked;
  postProcess(keyed, width, height, picture, marked.box.left, marked.box.firstRow, marked.box.right,
              marked.box.lastRow, instance.addEmphasis, instance.autoCrop, instance.fontThreshold,
              instance.antialiasThreshold);
  marked.picture = picture;
  return marked;
}

int32_t wrappingAdd(int32_t value, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
}

// Room left in the .sub before its 32-bit file position would overflow; far
// more than the packs of the largest unit a 16-bit size field allows.
constexpr int32_t kSubFileReserve = 1 << 20;

// A VobSub subtitle is stored whole or not at all: the unit is built first,
// and only a unit that fits its fields gets its index line and its packs.
MarkedOutput writeVobSubSubtitle(ExtractorInstance& instance, int32_t width, int32_t height, int32_t frameTimeMs,
                                 Pixel32* packedOutput) {
  MarkedOutput none{nullptr, {0, 0, 0, 0}};
  if (instance.subFile == nullptr || instance.subFilePos > INT32_MAX - kSubFileReserve) {
    ++instance.unstoredCount;
    return none;
  }
  // The previous keyed frame is classified straight into the output frame
  // when that is laid out as a packed frame (a bottom-up frame without
  // padding, as the video host hands over), which shows the classified
  // picture anyway; otherwise in place: after this call it is the working
  // buffer that the next call keys into, so its keyed picture is not needed
  // again. Either way no third frame is kept for the subtitle.
  Pixel32* const picture = packedOutput != nullptr ? packedOutput : instance.previousKeyed;
  MarkedOutput marked = classify(instance, instance.previousKeyed, picture, width, height);
  const int64_t presentation = static_cast<int64_t>(instance.startTimeMs) * 90;
  const int64_t duration = (static_cast<int64_t>(frameTimeMs) - instance.startTimeMs) * 90;
  SubpictureUnit unit{nullptr, 0};
  const CropBox& box = marked.box;
  if (buildSubpictureUnit(marked.picture, width, height, box.left, box.firstRow, box.right, box.lastRow, duration,
                          unit) != UnitStatus::Built) {
    // The output frame shows the plain previous keyed frame after all.
    if (picture != instance.previousKeyed)
      std::memcpy(picture, instance.previousKeyed,
                  static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(Pixel32));
    ++instance.unstoredCount;
    return none;
  }
  writeTimestampLine(instance.listFile, instance.startTimeMs, instance.subFilePos);
  instance.subFilePos += writeSubpicturePacks(unit, presentation, instance.subFile);
  releaseSubpictureUnit(unit);
  // Each stored subtitle reaches the files at once, so that what was found
  // survives a full disk or a host that ends without the end callback.
  std::fflush(instance.listFile);
  std::fflush(instance.subFile);
  ++instance.storedCount;
  return marked;
}

void writeFrameListSubtitle(ExtractorInstance& instance, int32_t width, int32_t height, int32_t frameNumber) {
  char name[kOutputNameSize];
  formatBitmapName(name, instance.outputPath, instance.bitmapCount);
  // The subtitle's last frame is the one before the frame that saw it gone.
  writeFrameListLine(instance.listFile, instance.startFrame, wrappingAdd(frameNumber, -1), name);
  // The line reaches the file before its bitmap takes up room on the disk.
  std::fflush(instance.listFile);
  if (writeBitmap(instance.previousKeyed, width, height, name)) {
    ++instance.storedCount;
  } else {
    ++instance.unstoredCount;
  }
  instance.bitmapCount = wrappingAdd(instance.bitmapCount, 1);
}

}  // namespace

MarkedOutput decideSubtitleEvents(ExtractorInstance& instance, const Pixel32* currentKeyed, int32_t width,
                                  int32_t height, int32_t changeScore, int32_t frameNumber, int32_t frameTimeMs,
                                  Pixel32* packedOutput) {
  MarkedOutput marked{nullptr, {0, 0, 0, 0}};

  // Post-processing preview: show the current frame as the subpicture encoder
  // would receive it, and detect nothing.
  if (instance.showPostProcessing != 0 && instance.vobSubOutput != 0) {
    return classify(instance, currentKeyed, classifiedPicture(instance, width, height), width, height);
  }
  if (instance.listFile == nullptr) return marked;

  const int64_t noise = instance.noiseThreshold;
  if (changeScore < -noise) {
    // Disappearance. previousKeyed holds the last picture of the subtitle.
    if (static_cast<int64_t>(frameNumber) - instance.startFrame > instance.timeThreshold) {
      if (instance.vobSubOutput != 0) {
        marked = writeVobSubSubtitle(instance, width, height, frameTimeMs, packedOutput);
      } else {
        writeFrameListSubtitle(instance, width, height, frameNumber);
      }
    }
    instance.startFrame = frameNumber;
    instance.startTimeMs = frameTimeMs;
  } else if (changeScore > noise) {
    instance.startFrame = frameNumber;
    instance.startTimeMs = frameTimeMs;
  }
  return marked;
}

void drawMarkedOutput(const MarkedOutput& marked, int32_t width, int32_t height, Pixel32* outputData,
                      int32_t outputPitch) {
  const CropBox& box = marked.box;
  for (int32_t r = 0; r < height; ++r) {
    Pixel32* out = frameRow(outputData, outputPitch, r);
    if (r == box.firstRow || r == box.lastRow) {
      for (int32_t c = 0; c < width; ++c) out[c] = kCropLineColour;
      continue;
    }
    const Pixel32* picture = marked.picture + static_cast<std::size_t>(r) * static_cast<std::size_t>(width);
    // A picture classified into the output frame is already there.
    if (picture != out) std::memcpy(out, picture, static_cast<std::size_t>(width) * sizeof(Pixel32));
    if (box.left >= 0 && box.left < width) out[box.left] = kCropLineColour;
    if (box.right >= 0 && box.right < width) out[box.right] = kCropLineColour;
  }
}
