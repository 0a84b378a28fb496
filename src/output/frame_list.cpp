/*
 * Puts one subtitle's entry on an open stream in up to three writes and folds their outcomes into
 * one result.
 */
#include "output/frame_list.h"

#include <cstring>

#include "output/write_error.h"

bool writeFrameListLine(std::FILE* stream, int32_t firstFrame, int32_t lastFrame, const char* bitmapName,
                        int* writeError) {
  if (stream == nullptr) return false;
  // "{first}{last}": two signed 32-bit numbers, at most 26 bytes.
  char frames[32];
  const int framesLength =
      std::snprintf(frames, sizeof frames, "{%d}{%d}", static_cast<int>(firstFrame), static_cast<int>(lastFrame));
  // A null name counts as empty: frames 10 and 52 then give just "{10}{52}" and the line end.
  const std::size_t nameLength = bitmapName != nullptr ? std::strlen(bitmapName) : 0;
  bool whole = std::fwrite(frames, 1, static_cast<std::size_t>(framesLength), stream) ==
               static_cast<std::size_t>(framesLength);
  // The write stands left of `&& whole`, so it still runs after an earlier one fell short.
  if (nameLength != 0) whole = std::fwrite(bitmapName, 1, nameLength, stream) == nameLength && whole;
  whole = std::fwrite("\r\n", 1, 2, stream) == 2 && whole;
  if (!whole) noteWriteError(writeError);
  return whole;
}
