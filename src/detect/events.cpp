#include "detect/events.h"

#include <cstdlib>
#include <cstring>

#include "detect/frames.h"
#include "image/post_process.h"
#include "output/subtitle_store.h"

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

ClassSettings classSettingsOf(const ExtractorInstance& instance) {
  return ClassSettings{instance.fontThreshold, instance.antialiasThreshold, instance.addEmphasis != 0,
                       instance.autoCrop != 0};
}

// Classifies `keyed` into `picture`, which may be `keyed` itself.
MarkedOutput classify(const ExtractorInstance& instance, const Pixel32* keyed, Pixel32* picture, int32_t width,
                      int32_t height) {
  MarkedOutput marked{nullptr, {0, 0, 0, 0}};
  if (picture == nullptr) return marked;
  postProcess(keyed, width, height, picture, marked.box, classSettingsOf(instance));
  marked.picture = picture;
  return marked;
}

int32_t wrappingAdd(int32_t value, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
}

// Hands a decided subtitle to the host of our own that asked for it.
void deliver(const ExtractorInstance& instance, const MarkedOutput& marked, int32_t width, int32_t height,
             const SubtitleSpan& span, StoreOutcome outcome) {
  const SubtitleSink* sink = instance.subtitleSink;
  if (sink == nullptr || sink->deliver == nullptr || marked.picture == nullptr) return;
  const DecidedSubtitle subtitle{marked.picture, width, height, marked.box, span.startFrame, span.endFrame,
                                 span.startTimeMs, span.endTimeMs, outcome == StoreOutcome::Stored,
                                 0, height};
  sink->deliver(sink->context, subtitle);
}

// The VobSub form stores the classified picture. The previous keyed frame is
// classified straight into the output frame when that is laid out as a
// packed frame (a bottom-up frame without padding, as the video host hands
// over), which shows the classified picture anyway; otherwise in place:
// after this call it is the working buffer that the next call keys into, so
// its keyed picture is not needed again. Either way no third frame is kept
// for the subtitle. A subtitle the store has no room for is classified only
// for a sink, in place.
MarkedOutput decideVobSubSubtitle(ExtractorInstance& instance, int32_t width, int32_t height,
                                  const SubtitleSpan& span, Pixel32* packedOutput) {
  const MarkedOutput none{nullptr, {0, 0, 0, 0}};
  if (!subtitleStoreHasRoom(instance, instance)) {
    MarkedOutput forSink = none;
    if (instance.subtitleSink != nullptr)
      forSink = classify(instance, instance.previousKeyed, instance.previousKeyed, width, height);
    storeSubtitle(instance, instance, nullptr, width, height, forSink.box, span);
    deliver(instance, forSink, width, height, span, StoreOutcome::NoRoom);
    return none;
  }
  Pixel32* const picture = packedOutput != nullptr ? packedOutput : instance.previousKeyed;
  const MarkedOutput marked = classify(instance, instance.previousKeyed, picture, width, height);
  const StoreOutcome outcome = storeSubtitle(instance, instance, marked.picture, width, height, marked.box, span);
  deliver(instance, marked, width, height, span, outcome);
  if (outcome == StoreOutcome::NotBuilt) {
    // The output frame shows the plain previous keyed frame after all.
    if (picture != instance.previousKeyed)
      std::memcpy(picture, instance.previousKeyed,
                  static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * sizeof(Pixel32));
    return none;
  }
  return marked;
}

// The frame list stores the keyed picture as it is. A sink gets it classified
// afterwards, in place: the keyed picture is not needed again (see above).
void decideFrameListSubtitle(ExtractorInstance& instance, int32_t width, int32_t height, const SubtitleSpan& span) {
  const StoreOutcome outcome = storeSubtitle(instance, instance, instance.previousKeyed, width, height, CropBox{0, 0, 0, 0}, span);
  if (instance.subtitleSink == nullptr) return;
  const MarkedOutput marked = classify(instance, instance.previousKeyed, instance.previousKeyed, width, height);
  deliver(instance, marked, width, height, span, outcome);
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
  // Without a list file there is nothing to store in, and only a sink still
  // takes the subtitles.
  if (instance.listFile == nullptr && instance.subtitleSink == nullptr) return marked;

  const int64_t noise = instance.noiseThreshold;
  if (changeScore < -noise) {
    // Disappearance. previousKeyed holds the last picture of the subtitle,
    // which was on screen up to the frame before this one.
    if (static_cast<int64_t>(frameNumber) - instance.startFrame > instance.timeThreshold) {
      const SubtitleSpan span{instance.startFrame, wrappingAdd(frameNumber, -1), instance.startTimeMs, frameTimeMs};
      if (instance.vobSubOutput != 0) {
        marked = decideVobSubSubtitle(instance, width, height, span, packedOutput);
      } else {
        decideFrameListSubtitle(instance, width, height, span);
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
