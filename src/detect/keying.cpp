#include "detect/keying.h"

#include "detect/keying_rows.h"
#include "settings/lettering_key.h"
#include "image/runnable_versions.h"

namespace {

int64_t clampKey(int64_t component) { return component < 0 ? 0 : (component > 255 ? 255 : component); }

}  // namespace

KeyParams makeKeyParams(int32_t keyRed, int32_t keyGreen, int32_t keyBlue, int32_t preprocessLevel) {
  // |k - C| for a key component k outside 0..255 is |clamp(k) - C| plus the
  // distance from k to the clamp, the same for every channel value C.
  const int64_t red = clampKey(keyRed), green = clampKey(keyGreen), blue = clampKey(keyBlue);
  const int64_t outside = (red > keyRed ? red - keyRed : keyRed - red) +
                          (green > keyGreen ? green - keyGreen : keyGreen - green) +
                          (blue > keyBlue ? blue - keyBlue : keyBlue - blue);
  int64_t tolerance = toleranceOfLevel(preprocessLevel) - outside;
  if (tolerance < -1) tolerance = -1;
  if (tolerance > kKeyDistanceMax) tolerance = kKeyDistanceMax;
  return KeyParams{static_cast<int32_t>(red), static_cast<int32_t>(green), static_cast<int32_t>(blue),
                   static_cast<int32_t>(tolerance)};
}

int32_t keyRowPlain(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
                    const KeyParams& key) {
  int32_t changes = 0;
  for (int32_t c = 0; c < count; ++c) {
    const Pixel32 s = source[c];
    const Pixel32 p = previous[c];
    const int32_t r = static_cast<int32_t>((s >> 16) & 0xFF);
    const int32_t g = static_cast<int32_t>((s >> 8) & 0xFF);
    const int32_t b = static_cast<int32_t>(s & 0xFF);
    const int32_t dr = key.red - r, dg = key.green - g, db = key.blue - b;
    const int32_t distance = (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
    const Pixel32 k = distance <= key.tolerance ? s : 0u;
    keyed[c] = k;
    if (out != nullptr) out[c] = p;
    const int32_t cr = static_cast<int32_t>((k >> 16) & 0xFF) - static_cast<int32_t>((p >> 16) & 0xFF);
    const int32_t cg = static_cast<int32_t>((k >> 8) & 0xFF) - static_cast<int32_t>((p >> 8) & 0xFF);
    const int32_t cb = static_cast<int32_t>(k & 0xFF) - static_cast<int32_t>(p & 0xFF);
    changes += (cr > 60) - (cr < -60) + (cg > 60) - (cg < -60) + (cb > 60) - (cb < -60);
  }
  return changes;
}

int32_t changeScore(int64_t changeCount, int32_t width, int32_t height) {
  // 64-bit: a 1920 x 1080 frame that changes completely counts 6,220,800,
  // whose product with 1000 leaves the 32-bit range. The quotient lies
  // within -3000..3000.
  const int64_t pixels = static_cast<int64_t>(width) * height;
  return static_cast<int32_t>(changeCount * 1000 / pixels);
}

namespace {

// The plain row first, then the vectorised rows that were built, narrowest
// first.
const KeyRowVersion kVersions[] = {
    {"plain", keyRowPlain},
#if defined(LUMIRE_X86_SSE2)
    {"sse2", keyRowSse2},
#endif
#if defined(LUMIRE_X86_AVX2)
    {"avx2", keyRowAvx2},
#endif
};

int32_t runnableVersions() { return runnableVersionCount(kVersions); }

}  // namespace

int32_t keyRow(const Pixel32* source, const Pixel32* previous, Pixel32* keyed, Pixel32* out, int32_t count,
               const KeyParams& key) {
  // The widest row this processor runs, chosen once.
  static const KeyRowFunction row = kVersions[runnableVersions() - 1].row;
  return row(source, previous, keyed, out, count, key);
}

int32_t keyRowVersions(const KeyRowVersion** versions) {
  *versions = kVersions;
  return runnableVersions();
}
