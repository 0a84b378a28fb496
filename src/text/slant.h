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

// Above this slant a line is italic. Measured on lines drawn by libass
// (DejaVu Sans, Liberation Sans, FreeSans, Liberation Serif at 28, 48 and
// 64 px, with and without \i1): upright lines -0.04 to 0.00, italic and
// oblique ones 0.13 to 0.22; the threshold sits between them.
constexpr double kItalicSlant = 0.1;

inline bool isItalicSlant(double slant) { return slant > kItalicSlant; }
