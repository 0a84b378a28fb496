// Colour keying of a source frame on the subtitle colour and the signed
// change count against the previous keyed frame.
#pragma once

#include <cstdint>

#include "image/pixels.h"
#include "settings/instance.h"

// The key colour and tolerance reduced to a form the row loop can use with
// 32-bit arithmetic: key components clamped to 0..255, the part of the
// distance that lies outside that range taken off the tolerance, and the
// tolerance clamped to -1..765 (below 0 nothing passes, at 765 every pixel).
struct KeyParams {
  int32_t red;
  int32_t green;
  int32_t blue;
  int32_t tolerance;
};

KeyParams makeKeyParams(int32_t keyRed, int32_t keyGreen, int32_t keyBlue, int32_t preprocessLevel);

// One row of the fused keying pass: keys `count` source words into `keyed`,
// copies the previous keyed words into `out` (the plain output, one frame
// behind) and returns this row's change count: per channel +1 for a rise of
// more than 60 against `previous`, -1 for a fall of more than 60. `out` may
// be the same memory as `source`: each word is read before it is written.
// With `out` null nothing is shown: the output frame goes nowhere.
int32_t keyRow(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
               const KeyParams& key);

// Every version of the row this processor runs, as name and function: the
// plain row ("plain") first, then the vectorised rows built for this
// processor family, narrowest first ("sse2" on x86, the row the 32-bit
// plug-in keys with; "avx2" on x86-64 where the processor has it). Each gives
// keyRowPlain's result; keyRow takes the last. For the tests and benchmarks
// that check or time each one.
using KeyRowFunction = int32_t (*)(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out,
                                   int32_t count, const KeyParams& key);
struct KeyRowVersion {
  const char* name;
  KeyRowFunction row;
};
int32_t keyRowVersions(const KeyRowVersion** versions);

// The same row in plain per-pixel code, one channel at a time: the version
// the vectorised one is checked against.
int32_t keyRowPlain(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                    const KeyParams& key);

// changeCount per mille of the frame's pixels, truncated toward zero.
int32_t changeScore(int64_t changeCount, int32_t width, int32_t height);
