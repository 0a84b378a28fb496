#include "track/lettering.h"

#include <algorithm>

#include "image/post_process.h"
#include "track/tunables.h"

// A whole frame would be the largest buffer the tracker keeps, and all its
// rows but the lettering's would come out Background. The rows held are the
// lettering's and two on either side, where the frame has them: the ring and
// the grown crop box reach one row beyond the lettering, and the sweep never
// rings its own first and last rows, which must therefore lie beyond the
// ring, as they do in the whole frame. Classified apart, the held rows come
// out word for word as in the whole frame.
void classifyLettering(const uint8_t* ink, const Rect& box, int32_t width, int32_t height, HeldPicture& held) {
  const int32_t lowRow = std::max(0, height - 1 - (box.y + box.height - 1) - tune::kPictureMargin);
  const int32_t highRow = std::min(height - 1, height - 1 - box.y + tune::kPictureMargin);
  held.fromRow = lowRow;
  held.rows = std::max(0, highRow - lowRow + 1);
  held.words.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(held.rows), 0);
  for (int32_t y = 0; y < box.height; ++y) {
    const int32_t row = height - 1 - (box.y + y) - lowRow;
    Pixel32* out = held.words.data() + static_cast<std::size_t>(row) * width + box.x;
    const uint8_t* marks = ink + static_cast<std::size_t>(y) * box.width;
    for (int32_t x = 0; x < box.width; ++x) {
      out[x] = marks[x] == kCoreInk ? 0x00FFFFFFu : (marks[x] == kSoftInk ? 0x00808080u : 0u);
    }
  }
  postProcess(held.words.data(), width, held.rows, held.words.data(), held.box, ClassSettings{tune::kPictureFontThreshold, tune::kPictureAntialiasThreshold, true, true});
  held.box.firstRow += lowRow;
  held.box.lastRow += lowRow;
}

DecidedSubtitle decidedSubtitleOf(const HeldPicture& held, int32_t width, int32_t height) {
  DecidedSubtitle subtitle{};
  subtitle.picture = held.words.data();
  subtitle.width = width;
  subtitle.height = height;
  subtitle.box = held.box;
  subtitle.heldFromRow = held.fromRow;
  subtitle.heldRows = held.rows;
  return subtitle;
}
