// The slant of a line of lettering, to tell italic lines from upright ones.
#pragma once

#include <cstdint>

#include "image/pixels.h"
#include "text/grey_picture.h"

// Slant of the lettering of one line inside `line` (top-left frame terms) of
// a classified picture (packed frame, row 0 the bottom line), as the
// horizontal shift per pixel of height: 0 upright, about 0.2 for a typical
// italic or oblique face leaning right, negative leaning left. It is the
// shear that, undone, stacks the ink into the sharpest column profile
// (vertical strokes become vertical). Font and Antialias pixels count as
// ink. Returns 0 for a null picture, an empty rectangle or one without ink.
double estimateSlant(const Pixel32* picture, int32_t width, int32_t height, const FrameRect& line);

// Above this slant a line is italic. Upright faces measure 0.00-0.03 and
// oblique/italic ones 0.17-0.23 (see the italic tests); the threshold sits
// between them.
constexpr double kItalicSlant = 0.1;

inline bool isItalicSlant(double slant) { return slant > kItalicSlant; }
