// The classified picture of one finished subtitle, made from its lettering
// marks: the rows of the lettering and of its ring only.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixels.h"
#include "settings/own_host.h"
#include "track/frame.h"

// Lettering marks of a finished subtitle's box, one byte a pixel.
enum LetteringInk : uint8_t { kNoInk = 0, kSoftInk = 1, kCoreInk = 2 };

struct HeldPicture {
  std::vector<Pixel32> words;  // packed rows fromRow .. fromRow + rows - 1 of the frame, width words each
  int32_t fromRow = 0;
  int32_t rows = 0;
  CropBox box{};  // packed-frame terms
};

// Lays `ink` (box.width x box.height marks, top row first; `box` in frame
// coordinates, top-left origin, inside the width x height frame) into packed
// rows and classifies them: core ink as Font, soft ink as Antialias, the ring
// around them as Emphasis, and the crop box as the Font pixels' box grown by
// one. `held` keeps its buffer from call to call.
void classifyLettering(const uint8_t* ink, const Rect& box, int32_t width, int32_t height, HeldPicture& held);

// The decided subtitle that shows `held` in its width x height frame, with
// no times yet and not stored.
DecidedSubtitle decidedSubtitleOf(const HeldPicture& held, int32_t width, int32_t height);
