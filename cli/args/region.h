// The rectangles of --region and --exclude: X,Y,W,H in pixels or in
// percentages of the frame, origin at the top left of the picture as the
// user sees it. The text is checked when the command line is read; the
// pixels follow once the frame size is known.
#pragma once

#include <cstdint>
#include <string>

#include "track/frame.h"

// Whether `text` is four values separated by commas, each whole pixels
// ("120") or a percentage ("12.5%"); `problem` says what is wrong otherwise.
bool regionTextValid(const std::string& text, std::string& problem);

// The rectangle of `text` in a width x height frame. Percentages of X and W
// are of the width, of Y and H of the height, rounded down. Refused, with
// `problem` saying why: malformed text, a percentage above 100, a zero width
// or height, a rectangle that reaches outside the frame.
bool resolveRegion(const std::string& text, int32_t width, int32_t height, Rect& rect, std::string& problem);
