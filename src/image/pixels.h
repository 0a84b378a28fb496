// Pixel words, packed frames, the crop box and the four pixel classes of a
// classified subtitle picture.
#pragma once

#include <cstdint>

// A 32-bit pixel word: blue in bits 0-7, green 8-15, red 16-23; the top byte
// is carried along by copies and never interpreted. The host's frames carry
// the same words.
typedef uint32_t Pixel32;

// A packed frame is width x height Pixel32 words, row after row with no gap,
// row 0 the bottom line of the picture: the pixel in row r, column c is word
// r * width + c.

// Inclusive coordinates in packed-frame terms; firstRow is the lowest line of
// the box in the picture, lastRow its highest.
struct CropBox {
  int32_t left;
  int32_t firstRow;
  int32_t right;
  int32_t lastRow;
};

// The class colours double as preview colours and as carriers of the 2-bit
// DVD pixel code, which sits in bits 6-7 of the blue byte.
enum PixelClass : Pixel32 {
  Background = 0x800000,  // code 0, transparent in the subpicture
  Emphasis = 0x80807F,    // code 1, the outline ring
  Font = 0xFFFF80,        // code 2, the lettering
  Antialias = 0x8000C0,   // code 3, the lettering's soft edge
};

inline uint32_t classCode(Pixel32 word) { return (word >> 6) & 3u; }

// Set for Font and Antialias, clear for Background and Emphasis.
constexpr Pixel32 kLetteringBit = 0x80;
