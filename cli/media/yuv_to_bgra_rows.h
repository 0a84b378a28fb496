// The AVX2 conversion rows, in yuv_to_bgra_avx2.cpp, built only for x86-64
// (LUMIRE_X86_AVX2). Each gives the portable row's pixels; the 16-bit ones
// only with formulas of the 16-bit form. Only the conversion itself and the
// rows include this.
#pragma once

#include <cstdint>

#include "media/yuv_to_bgra.h"

#if defined(LUMIRE_X86_AVX2)
// Sixteen pixels (eight chroma samples) per step, in 32-bit lanes.
void yuvToBgraRowAvx2(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                      const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width);
void yuvToBgraWideRowAvx2(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0, const uint16_t* cb1,
                          const uint16_t* cr0, const uint16_t* cr1, uint32_t* out, int width);
// Thirty-two pixels (sixteen chroma samples) per step in 16-bit lanes; the
// rest of the row in 32-bit lanes.
void yuvToBgraRowAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                           const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width);
void yuvToBgraWideRowAvx2Words(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                               const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                               int width);
// Every second pixel, eight a step in 32-bit lanes, the last ones one at a
// time: no sample past the last one used is loaded.
void yuvToBgraEveryOtherAvx2(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                             const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int count);
void yuvToBgraWideEveryOtherAvx2(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                 const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                                 int count);
// Every second pixel, 32 a step in 16-bit lanes, the rest in 32-bit lanes.
void yuvToBgraEveryOtherAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                  const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int count);
// The kinds by `key` and the luma of the pixels the 16-bit rows make, 32 a
// step, without making their words (the key may be null: the luma alone);
// each returns how many of the first pixels it did.
int yuvToKindsRowAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                           const uint8_t* cr0, const uint8_t* cr1, const RowKey* key, uint8_t* kinds,
                           uint8_t* lumaOut, int width);
int yuvToKindsWideRowAvx2Words(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                               const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, const RowKey* key,
                               uint8_t* kinds, uint8_t* lumaOut, int width);
int yuvToKindsWideEveryOtherAvx2Words(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                      const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1,
                                      const RowKey* key, uint8_t* kinds, uint8_t* lumaOut, int count);
int yuvToKindsEveryOtherAvx2Words(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                  const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, const RowKey* key,
                                  uint8_t* kinds, uint8_t* lumaOut, int count);
#endif
