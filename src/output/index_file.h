// The VobSub index file (.idx): its fixed header and one timestamp line per
// subtitle. Every line end is written as CR LF.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes the whole header, with the frame size in its size line. Nothing is
// written through a null stream. Returns whether every byte was handed to the
// stream; `writeError`, when given and still 0, takes the errno of the first
// write that fell short (so for the writers below). `letteringColour` 0
// writes the classic palette (white lettering, grey antialiasing); otherwise
// 0x1000000 | 0xRRGGBB gives the lettering that colour in the palette, its
// antialiasing half of it and the outline black.
bool writeIndexHeader(std::FILE* stream, int32_t width, int32_t height, int* writeError = nullptr,
                      int32_t letteringColour = 0, const int32_t* otherColours = nullptr);
// Several lettering colours (`otherColours`, kOtherLetteringColours words,
// 0 for none) take the entries below: the n-th other colour Font 13 - 2n and
// Antialias 12 - 2n, as subpicture units of colourIndex n show them. A colour
// word with kDarkLetteringBit set is dark lettering with a light edge: its
// antialiasing lies halfway to white, and its units show the edge as entry
// 1, white.
constexpr int32_t kOtherLetteringColours = 5;
constexpr int32_t kDarkLetteringBit = 0x2000000;

// Formats "timestamp: hh:mm:ss:mmm, filepos: 000000000" with CR LF for a
// subtitle starting at startTimeMs whose packs begin at filePos. Hours keep
// all their digits; a negative start is shown as 00:00:00:000. Returns the
// number of characters (at most size - 1 are stored).
int formatTimestampLine(char* line, std::size_t size, int32_t startTimeMs, int32_t filePos);

// Writes that line into the index; nothing through a null stream. Returns
// whether every byte was handed to the stream.
bool writeTimestampLine(std::FILE* stream, int32_t startTimeMs, int32_t filePos, int* writeError = nullptr);
