/*
 * Resamples one 8-bit grey plane through a libswscale context made and freed within the call, and
 * falls back to a nearest-pixel loop over the whole target when no context can be made or the row
 * count returned is not the one asked for.
 */
#include "media/grey_scaler.h"

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

void scaleGreyLanczos(const uint8_t* from, int32_t fromWidth, int32_t fromHeight, uint8_t* to, int32_t toWidth,
                      int32_t toHeight) {
  if (fromWidth <= 0 || fromHeight <= 0 || toWidth <= 0 || toHeight <= 0) return;
  SwsContext* context = sws_getContext(fromWidth, fromHeight, AV_PIX_FMT_GRAY8, toWidth, toHeight, AV_PIX_FMT_GRAY8,
                                       SWS_LANCZOS | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (context != nullptr) {
    const uint8_t* const source[4] = {from, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {fromWidth, 0, 0, 0};
    uint8_t* const target[4] = {to, nullptr, nullptr, nullptr};
    const int targetStride[4] = {toWidth, 0, 0, 0};
    const int rows = sws_scale(context, source, sourceStride, 0, fromHeight, target, targetStride);
    sws_freeContext(context);
    if (rows == toHeight) return;
  }
  // The source row is divided out before it is multiplied by fromWidth, so it stays whole: from 10
  // rows to 40, y = 7 gives 70 / 40 = 1, one source line down.
  for (int32_t y = 0; y < toHeight; ++y)
    for (int32_t x = 0; x < toWidth; ++x)
      to[static_cast<int64_t>(y) * toWidth + x] =
          from[static_cast<int64_t>(y) * fromHeight / toHeight * fromWidth + static_cast<int64_t>(x) * fromWidth / toWidth];
}
