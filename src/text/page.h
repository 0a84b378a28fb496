// Picture preparation for OCR: from a classified subtitle picture and its
// crop box to one grey page per line of lettering, black ink on white paper,
// top line first, scaled to the size the engine reads best.
#pragma once

#include <cstdint>
#include <vector>

#include "image/pixels.h"
#include "text/grey_picture.h"

struct PageSettings {
  // Height in page pixels that the extent of a line's lettering (top of its
  // capitals or ascenders to the bottom of its descenders) is scaled to;
  // capitals then stand about 40 pixels high, the size Tesseract's LSTM
  // models read best. Chosen by measurement, see page.cpp.
  int32_t lineHeight = 56;
  // White paper around the lettering on every side of the page, in page pixels.
  int32_t margin = 12;
  // Grey of Antialias pixels (the lettering's soft edge) on the page: 0 as
  // dark as the lettering, 255 paper. Font is always 0, Emphasis and
  // Background always 255. Pixels with a shade below 255 count as lettering
  // for finding lines and their boxes.
  int32_t antialiasShade = 0;
  // One page per line of lettering; otherwise one page for the whole box.
  bool splitLines = true;
  // Marks set in the middle of their cell, as Traditional Chinese fonts set
  // the full-width comma, full stop and enumeration comma, are moved to the
  // foot of the line where Simplified Chinese fonts set them (a model that
  // learnt Simplified Chinese reads them so). A mark is a run of columns
  // with ink, apart from the others, small, in the middle of the line's
  // height (page.cpp).
  bool lowerCentredMarks = false;
  // Where the subtitle brings its lettering as grey ink on paper (the frames
  // as they showed it), the page is made of that grey picture scaled up,
  // not of the pixel classes: at a low resolution the classes are a few
  // pixels across, and the grey holds the letters' shapes between them.
  bool fromGrey = true;
  // Scales a grey picture of fromWidth x fromHeight bytes to one of
  // toWidth x toHeight (rows without gaps); null: sampling by area. A host
  // with a real scaler (libswscale's lanczos) lends it here.
  void (*scaleGrey)(const uint8_t* from, int32_t fromWidth, int32_t fromHeight, uint8_t* to, int32_t toWidth,
                    int32_t toHeight) = nullptr;
};

// The lettering of a subtitle as grey ink on paper (0 ink, 255 paper) over
// a rectangle of the frame (top-left origin), rect.width() x rect.height()
// bytes, top row first.
struct GreyLettering {
  const uint8_t* pixels = nullptr;
  FrameRect rect;
};

struct LinePicture {
  GreyPicture page;     // what the engine reads
  FrameRect box;        // the lettering of this line in the frame, top-left origin
  int32_t inkHeight;    // box height in frame pixels
};

// True for the pixel classes that count as lettering: Font always,
// Antialias when asked.
inline bool isInk(Pixel32 word, bool antialiasIsInk) {
  const uint32_t code = classCode(word);
  return code == 2 || (antialiasIsInk && code == 3);
}

// Turns the lettering inside `box` (packed-frame terms, row 0 the bottom line;
// clipped to the frame) into pages, top line first. Lines are the bands of
// rows with ink separated by empty rows; a thin band close to a line (an
// accent, the dots of i and j) joins it, and specks, bands under a few pixels
// high and noise (a band whose bounding box is mostly ink) are left out.
// A null picture, a frame or box with no pixels, or a box outside the frame
// gives no lines. Allocates only the returned pages.
// With `grey` (and settings.fromGrey) each line's page is made of the grey
// lettering inside the line's rectangle, paper where it holds none.
std::vector<LinePicture> prepareLines(const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                                      const PageSettings& settings = PageSettings(),
                                      const GreyLettering* grey = nullptr);

// The rectangle of `box` in the frame's top-left terms, clipped to the frame
// (empty when nothing of it lies inside).
FrameRect frameRectOf(const CropBox& box, int32_t width, int32_t height);
