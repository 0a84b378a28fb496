// Pictures for the user, as PNG through FFmpeg's PNG encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes a BGRA picture as an RGB PNG (the top byte of each word, which the
// filter never interprets, is left out). `firstLine` is the top line of the
// picture as shown and `step` the signed byte distance to the line below it,
// so a picture stored bottom-up is written upright with a negative step.
// Throws CliError naming the file when it cannot be encoded or written.
void writePng(const std::string& fileName, const uint8_t* firstLine, std::ptrdiff_t step, int width, int height);

// Writes an 8-bit grey picture, `width` bytes a line with the top line first
// and no gap between lines, as a grey PNG. Returns false and sets `reason`
// (the system's or the encoder's words, without the file name) when it cannot
// be encoded or written; a file that was begun is removed.
bool writeGreyPng(const std::string& fileName, const uint8_t* pixels, int width, int height, std::string& reason);

// An RGB picture (three bytes a pixel, top line first, no gap between lines)
// written as an RGB PNG, as writeGreyPng writes a grey one.
bool writeRgbPng(const std::string& fileName, const uint8_t* rgb, int width, int height, std::string& reason);

// The bytes of a PNG of an RGB or a grey picture laid out as above, for a
// picture that is sent rather than written. False with `reason` on failure.
bool rgbPng(const uint8_t* rgb, int width, int height, std::string& png, std::string& reason);
bool greyPng(const uint8_t* pixels, int width, int height, std::string& png, std::string& reason);
