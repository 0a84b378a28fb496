// The subtitle store: the picture outputs of a run and everything written to
// them. Its record (settings/instance.h) owns the list file (.idx or .sif)
// and .sub, the .sub position, the bitmap numbers, the counters of stored,
// unstored and unlettered subtitles, the bytes handed to the list file, the
// first write that failed and the first failed write of each output; the
// filter's settings say the form, the base path and the thresholds. Every write is checked where it happens: the header,
// each index or frame-list line, each pack, each bitmap, the last bytes at
// the end. The decision step decides; the store writes.
#pragma once

#include <cstdint>

#include "image/pixels.h"
#include "settings/instance.h"

// Frames and times of one subtitle: on screen from startFrame to endFrame,
// from startTimeMs until endTimeMs, the time of the frame that saw it gone.
struct SubtitleSpan {
  int32_t startFrame;
  int32_t endFrame;
  int32_t startTimeMs;
  int32_t endTimeMs;
  // The palette entries of its lettering (output/subpicture.h), 0 the first
  // lettering colour; and whether its edge is light (dark lettering).
  int32_t colourIndex;
  int32_t darkLettering;
};

enum class StoreOutcome : int32_t {
  Stored = 0,   // the outputs hold it whole
  NoRoom,       // no file to take it, or a .sub position that would overflow
  NotBuilt,     // its subpicture unit does not fit the unit's fields
  WriteFailed,  // a write of its line, its packs or its bitmap fell short
};

// Closes any files a run left open without its end callback and clears the
// position, the bitmap numbers, the counters and the error.
void clearSubtitleStore(SubtitleStore& store);

// Clears the store, then creates the files of the chosen form under
// settings.outputPath: .idx with its header and .sub, or .sif. Files that
// cannot be created stay null, and the error says why. With noPictureFiles
// set nothing is created and no error noted.
void openSubtitleStore(SubtitleStore& store, const FilterSettings& settings, int32_t width, int32_t height);

// Whether a VobSub subtitle can be stored at all: the .sub is open and its
// position leaves room for the packs of the largest unit. The frame list
// takes every subtitle its list file is open for.
bool subtitleStoreHasRoom(const SubtitleStore& store, const FilterSettings& settings);

// Stores one subtitle in the run's form and counts it. VobSub: `picture` is
// the classified picture (width x height packed words) and `box` its crop
// box; only the box's rows are read, and `height` places them on the
// display; a unit that is built gets its timestamp line and its packs. Frame
// list: `picture` is the keyed picture, written as the next bitmap beside
// its line; `box` is not used. A null picture counts the subtitle as not
// stored. A subtitle written after a write of the list file or the .sub fell
// short counts as not stored: it lies behind the cut. Stored subtitles
// without lettering are counted: a unit whose box has no Font or Antialias
// pixel, a bitmap none of whose pixels would classify as either. Units not
// built are counted by reason (too large, outside the display area); with
// removeShortBitmaps set, a bitmap that fell short is removed.
// With noPictureFiles set nothing is written or counted (NoRoom).
StoreOutcome storeSubtitle(SubtitleStore& store, const FilterSettings& settings, const Pixel32* picture,
                           int32_t width, int32_t height, const CropBox& box, const SubtitleSpan& span);

// Closes the files, noting a failure of their last bytes.
void closeSubtitleStore(SubtitleStore& store);
