// The decision step of the run callback: appearance and disappearance of
// subtitles from the change score. A finished subtitle goes to the subtitle
// store (output/subtitle_store.h) in the VobSub or the frame-list form, and
// to the instance's subtitle sink when a host of our own set one.
#pragma once

#include <cstdint>

#include "image/pixels.h"
#include "settings/instance.h"

// What the second pass shows: the plain previous keyed frame when `picture`
// is null, otherwise the classified picture with white lines through the
// crop box's columns and rows.
struct MarkedOutput {
  const Pixel32* picture;
  CropBox box;
};

// Takes the decision for one frame. `currentKeyed` is this call's keyed
// frame, instance.previousKeyed still the previous call's. `packedOutput` is
// the output frame's data when it is laid out as a packed frame (else null):
// a VobSub subtitle is then classified straight into it, and the marked
// picture is the output frame itself.
MarkedOutput decideSubtitleEvents(ExtractorInstance& instance, const Pixel32* currentKeyed, int32_t width,
                                  int32_t height, int32_t changeScore, int32_t frameNumber, int32_t frameTimeMs,
                                  Pixel32* packedOutput);

// Fills the output frame with the marked picture; rows of a picture that is
// the output frame itself only get the crop lines.
void drawMarkedOutput(const MarkedOutput& marked, int32_t width, int32_t height, Pixel32* outputData,
                      int32_t outputPitch);

constexpr Pixel32 kCropLineColour = 0x00FFFFFF;
