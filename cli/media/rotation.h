// The display rotation of a video stream (a phone held upright records its
// pictures on their side and says so in a display matrix), and the quarter
// turns of a BGRA picture that show it upright.
#pragma once

#include <cstdint>

// The clockwise quarter turns (0 to 3) that ffmpeg's command-line tool
// applies, by its transpose and flip filters, to show the pictures of a
// stream with this 3x3 display matrix; 0 without a matrix. -1 for an angle
// that is no multiple of 90 degrees, which needs a free rotation.
int displayQuarterTurns(const int32_t* matrix);

// Rows [firstRow, endRow) of `turned`, the `width` x `height` BGRA picture
// `stored` turned by `quarterTurns` clockwise quarter turns (0 to 3). The
// turned picture is `height` x `width` for an odd number of turns. Rows of
// both are top-down, `storedLinesize` and `turnedLinesize` bytes apart.
void turnBgraRows(const uint8_t* stored, int storedLinesize, int width, int height, int quarterTurns,
                  uint8_t* turned, int turnedLinesize, int firstRow, int endRow);
