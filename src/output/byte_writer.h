// Explicit byte order for the fixed formats: big-endian fields of the
// subpicture units and packs, little-endian fields of the bitmap headers.
#pragma once

#include <cstdint>

// The low 16 bits of `value`; callers check beforehand that it fits.
inline void putBig16(uint8_t* out, int64_t value) {
  out[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  out[1] = static_cast<uint8_t>(value & 0xFF);
}

inline void putLittle16(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline void putLittle32(uint8_t* out, uint32_t value) {
  putLittle16(out, value);
  putLittle16(out + 2, value >> 16);
}
