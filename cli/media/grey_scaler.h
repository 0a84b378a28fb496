// The scaler of the OCR pages made from a subtitle's grey lettering:
// libswscale's lanczos filter, which keeps the letters' edges sharp where a
// low-resolution line is blown up several times.
#pragma once

#include <cstdint>

// Scales a grey picture of fromWidth x fromHeight bytes (rows without gaps)
// to one of toWidth x toHeight; where libswscale cannot, the nearest source
// pixel.
void scaleGreyLanczos(const uint8_t* from, int32_t fromWidth, int32_t fromHeight, uint8_t* to, int32_t toWidth,
                      int32_t toHeight);
