// Row access into the host's frames, which have a signed pitch of their own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/pixels.h"

inline Pixel32* frameRow(Pixel32* data, int32_t pitch, int32_t row) {
  return reinterpret_cast<Pixel32*>(reinterpret_cast<unsigned char*>(data) +
                                    static_cast<std::ptrdiff_t>(pitch) * row);
}

inline const Pixel32* frameRow(const Pixel32* data, int32_t pitch, int32_t row) {
  return reinterpret_cast<const Pixel32*>(reinterpret_cast<const unsigned char*>(data) +
                                          static_cast<std::ptrdiff_t>(pitch) * row);
}
