#include "media/yuv_to_bgra.h"

#include "media/yuv_to_bgra_rows.h"

#include "image/runnable_versions.h"

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

int32_t floorLine(int32_t x, int32_t p, int32_t q) { return (x * p + q) >> 16; }

uint32_t channel(int32_t lumaTerm, int32_t chromaTerm) {
  const int32_t v = (lumaTerm + chromaTerm) >> 16;
  return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The pixel pair at `out` from its two luma indices and its chroma indices.
inline void writePair(const YuvToBgraFormulas& f, int32_t y0, int32_t y1, int32_t cb, int32_t cr, uint32_t* out) {
  const int32_t blue = floorLine(cb, f.blue.p, f.blue.q) * f.ramp.p + f.ramp.q;
  const int32_t red = floorLine(cr, f.red.p, f.red.q) * f.ramp.p + f.ramp.q;
  const int32_t green =
      (floorLine(cb, f.greenCb.p, f.greenCb.q) + floorLine(cr, f.greenCr.p, f.greenCr.q)) * f.ramp.p + f.ramp.q;
  const int32_t luma[2] = {y0 * f.ramp.p, y1 * f.ramp.p};
  for (int i = 0; i < 2; ++i)
    out[i] = channel(luma[i], blue) | channel(luma[i], green) << 8 | channel(luma[i], red) << 16 | 0xFF000000u;
}

// Samples of a picture of one layout, bytes or words, so that the probes and
// the check write either alike.
struct SamplePlanes {
  int32_t bytes;  // per sample
  std::vector<uint8_t> plane[3];
  int32_t linesize[3] = {0, 0, 0};

  SamplePlanes(const YuvLayout& layout, int width, int height) : bytes(layout.depth > 8 ? 2 : 1) {
    const int chromaRows = layout.halfHeightChroma ? height / 2 : height;
    for (int p = 0; p < 3; ++p) {
      const int w = p == 0 ? width : width / 2, h = p == 0 ? height : chromaRows;
      linesize[p] = w * bytes;
      plane[p].assign(static_cast<std::size_t>(linesize[p]) * h, 0);
    }
  }
  void set(int p, int x, int y, int32_t value) {
    uint8_t* at = plane[p].data() + static_cast<std::ptrdiff_t>(y) * linesize[p] + x * bytes;
    if (bytes == 1) {
      *at = static_cast<uint8_t>(value);
    } else {
      const uint16_t word = static_cast<uint16_t>(value);
      std::memcpy(at, &word, 2);
    }
  }
  int rows(int p) const { return static_cast<int>(plane[p].size() / static_cast<std::size_t>(linesize[p])); }
  void source(const uint8_t* planes[4], int lines[4]) const {
    for (int p = 0; p < 3; ++p) {
      planes[p] = plane[p].data();
      lines[p] = linesize[p];
    }
    planes[3] = nullptr;
    lines[3] = 0;
  }
};

// The flat probe pictures: 2 x (top + 1) wide and 8 high, each pixel pair
// one luma index 0..top, one chroma index for the whole picture. An index
// of 256 (samples of more than 8 bits) is the largest sample.
constexpr int kProbeHeight = 8;

int32_t sampleOfIndex(const YuvLayout& layout, int32_t index) {
  const int32_t shift = layout.depth - 8;
  return index > 255 ? (1 << layout.depth) - 1 : index << shift;
}

int32_t topIndex(const YuvLayout& layout) { return layout.depth > 8 ? 256 : 255; }

// Blue, green and red of each luma index, read off one converted probe.
struct ProbeRows {
  uint8_t blue[257], green[257], red[257];
};

bool convertProbe(SwsContext* sws, const YuvLayout& layout, int32_t cb, int32_t cr, ProbeRows& rows) {
  const int32_t top = topIndex(layout);
  const int width = 2 * (top + 1);
  SamplePlanes planes(layout, width, kProbeHeight);
  for (int y = 0; y < kProbeHeight; ++y)
    for (int x = 0; x < width; ++x) planes.set(0, x, y, sampleOfIndex(layout, x / 2));
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < planes.rows(p); ++y)
      for (int x = 0; x < width / 2; ++x) planes.set(p, x, y, sampleOfIndex(layout, p == 1 ? cb : cr));
  std::vector<uint8_t> out(static_cast<std::size_t>(width) * kProbeHeight * 4);
  const uint8_t* source[4];
  int sourceLines[4];
  planes.source(source, sourceLines);
  uint8_t* target[4] = {out.data(), nullptr, nullptr, nullptr};
  const int targetLines[4] = {width * 4, 0, 0, 0};
  if (sws_scale(sws, source, sourceLines, 0, kProbeHeight, target, targetLines) != kProbeHeight) return false;
  for (int v = 0; v <= top; ++v) {
    const uint8_t* pixel = &out[static_cast<std::size_t>(v) * 8];
    if (pixel[3] != 255 || std::memcmp(pixel, pixel + 4, 4) != 0) return false;
    for (int y = 1; y < kProbeHeight; ++y)
      if (std::memcmp(pixel, &out[(static_cast<std::size_t>(y) * width + v * 2) * 4], 4) != 0) return false;
    rows.blue[v] = pixel[0];
    rows.green[v] = pixel[1];
    rows.red[v] = pixel[2];
  }
  return true;
}

// The ramp outside 0..top stays at its end values.
int rampAt(const uint8_t* ramp, int top, int index) { return ramp[std::clamp(index, 0, top)]; }

// The whole offset o with row[y] == ramp(y + o) for every luma index y.
bool offsetOf(const uint8_t* ramp, int top, const uint8_t* row, int& offset) {
  int inside = -1;
  for (int y = 0; y <= top && inside < 0; ++y)
    if (row[y] > 0 && row[y] < 255) inside = y;
  if (inside < 0) return false;
  const uint8_t* found = std::find(ramp, ramp + top + 1, row[inside]);
  if (found == ramp + top + 1) return false;
  offset = static_cast<int>(found - ramp) - inside;
  for (int y = 0; y <= top; ++y)
    if (rampAt(ramp, top, y + offset) != row[y]) return false;
  return true;
}

// The q for which floor((x * slope + q) / 65536) == values[x - first] for x
// in first..last, as qLow..qHigh (empty when qLow > qHigh); values outside
// 0..255 count as clamped when `clamped`.
void offsetRange(const int* values, int first, int last, bool clamped, int64_t slope, int64_t& qLow,
                 int64_t& qHigh) {
  qLow = INT64_MIN / 4;
  qHigh = INT64_MAX / 4;
  for (int x = first; x <= last && qLow <= qHigh; ++x) {
    const int64_t v = values[x - first];
    const int64_t base = x * slope;
    if (!clamped || v > 0) qLow = std::max(qLow, v * 65536 - base);
    if (!clamped || v < 255) qHigh = std::min(qHigh, (v + 1) * 65536 - 1 - base);
  }
}

// Whether every product and sum of floor((x * p + q) / 65536) for x in
// first..last stays well inside 32 bits.
bool withinReach(int first, int last, int64_t p, int64_t q) {
  const int64_t reach = std::max<int64_t>(-int64_t{first}, last) * (p < 0 ? -p : p) + (q < 0 ? -q : q);
  return reach <= (int64_t{1} << 30);
}

// p and q with floor((x * p + q) / 65536) == values[x - first] for x in
// first..last; values outside 0..255 count as clamped when `clamped`.
bool fitLine(const int* values, int first, int last, bool clamped, int32_t& p, int32_t& q) {
  // Two points far apart bound the slope to a narrow range.
  int a = first, b = last;
  if (clamped) {
    // The ends of the ramp are cut off at 0 and 255.
    while (a <= last && values[a - first] <= 0) ++a;
    while (b >= first && values[b - first] >= 255) --b;
  }
  if (b <= a) return false;
  const int64_t rise = values[b - first] - values[a - first], run = b - a;
  const int64_t low = std::max<int64_t>(-(int64_t{1} << 24), (rise - 1) * 65536 / run - 2);
  const int64_t high = std::min<int64_t>(int64_t{1} << 24, (rise + 1) * 65536 / run + 2);
  for (int64_t slope = low; slope <= high; ++slope) {
    int64_t qLow, qHigh;
    offsetRange(values, first, last, clamped, slope, qLow, qHigh);
    if (qLow > qHigh) continue;
    if (!withinReach(first, last, slope, qLow)) return false;
    p = static_cast<int32_t>(slope);
    q = static_cast<int32_t>(qLow);
    return true;
  }
  return false;
}

// The 16-bit form of the ramp (see YuvToBgraFormulas) over the indices
// low..high whose clamped values are `values`, with e carried by the offset
// lines; leaves f.words false where it has no such form.
void fitWords(YuvToBgraFormulas& f, const int* values, int low, int high) {
  f.words = false;
  // x + e + floor((x + t) * m / 65536) is the line of slope 65536 + m and
  // offset t * m + e * 65536; x + t must stay a 16-bit value.
  const int64_t tLow = -32767 - int64_t{low}, tHigh = 32767 - int64_t{high};
  for (int delta = 0; delta <= 8; ++delta) {
    const int64_t m = f.ramp.p - 65536 + (delta % 2 == 0 ? delta / 2 : -(delta + 1) / 2);
    if (m < -32768 || m > 32767) continue;
    int64_t qLow, qHigh;
    offsetRange(values, low, high, true, 65536 + m, qLow, qHigh);
    if (qLow > qHigh) continue;
    // The smallest shifts first: they keep e small.
    for (int64_t step = 0; step <= 65536; ++step) {
      const int64_t t = step % 2 == 0 ? step / 2 : -(step + 1) / 2;
      if (t < tLow || t > tHigh) continue;
      const int64_t rest = qLow - t * m;
      const int64_t e = rest >= 0 ? (rest + 65535) / 65536 : -((-rest) / 65536);
      if (t * m + e * 65536 > qHigh) continue;
      // The offsets plus e are 16-bit values too.
      const int64_t lift = e * 65536;
      if (e < -30000 || e > 30000 || !withinReach(0, 255, f.blue.p, f.blue.q + lift) ||
          !withinReach(0, 255, f.red.p, f.red.q + lift) || !withinReach(0, 255, f.greenCr.p, f.greenCr.q + lift))
        continue;
      f.slope = static_cast<int32_t>(m);
      f.wordsShift = static_cast<int32_t>(t - e);
      f.blueWords = {f.blue.p, static_cast<int32_t>(f.blue.q + lift)};
      f.redWords = {f.red.p, static_cast<int32_t>(f.red.q + lift)};
      f.greenCbWords = f.greenCb;
      f.greenCrWords = {f.greenCr.p, static_cast<int32_t>(f.greenCr.q + lift)};
      f.words = true;
      return;
    }
  }
}

}  // namespace

void yuvToBgraRowPortable(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                          const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width) {
  for (int x = 0; x + 1 < width; x += 2) {
    const int32_t cb = (cb0[x / 2] + cb1[x / 2] + 1) >> 1;
    const int32_t cr = (cr0[x / 2] + cr1[x / 2] + 1) >> 1;
    writePair(f, luma[x], luma[x + 1], cb, cr, out + x);
  }
}

void yuvToBgraWideRowPortable(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                              const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                              int width) {
  const int32_t s = f.shift, lumaRound = (1 << s) >> 1, chromaRound = 1 << s;
  for (int x = 0; x + 1 < width; x += 2) {
    const int32_t cb = std::min((cb0[x / 2] + cb1[x / 2] + chromaRound) >> (s + 1), 255);
    const int32_t cr = std::min((cr0[x / 2] + cr1[x / 2] + chromaRound) >> (s + 1), 255);
    writePair(f, (luma[x] + lumaRound) >> s, (luma[x + 1] + lumaRound) >> s, cb, cr, out + x);
  }
}

void yuvToBgraEveryOtherPortable(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                 const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    uint32_t pair[2];
    writePair(f, luma[2 * i], 0, (cb0[i] + cb1[i] + 1) >> 1, (cr0[i] + cr1[i] + 1) >> 1, pair);
    out[i] = pair[0];
  }
}

void yuvToBgraWideEveryOtherPortable(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                     const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                                     int count) {
  const int32_t s = f.shift, lumaRound = (1 << s) >> 1, chromaRound = 1 << s;
  for (int i = 0; i < count; ++i) {
    const int32_t cb = std::min((cb0[i] + cb1[i] + chromaRound) >> (s + 1), 255);
    const int32_t cr = std::min((cr0[i] + cr1[i] + chromaRound) >> (s + 1), 255);
    uint32_t pair[2];
    writePair(f, (luma[2 * i] + lumaRound) >> s, 0, cb, cr, pair);
    out[i] = pair[0];
  }
}

namespace {

// The portable rows first, then the AVX2 rows where they were built.
const YuvToBgraRowVersion kRowVersions[] = {
    {"portable", yuvToBgraRowPortable, yuvToBgraWideRowPortable, false, yuvToBgraEveryOtherPortable,
     yuvToBgraWideEveryOtherPortable},
#if defined(LUMIRE_X86_AVX2)
    {"avx2 32-bit", yuvToBgraRowAvx2, yuvToBgraWideRowAvx2, false, yuvToBgraEveryOtherAvx2,
     yuvToBgraWideEveryOtherAvx2},
    {"avx2 16-bit", yuvToBgraRowAvx2Words, yuvToBgraWideRowAvx2Words, true, yuvToBgraEveryOtherAvx2Words,
     yuvToBgraWideEveryOtherAvx2, yuvToKindsRowAvx2Words, yuvToKindsEveryOtherAvx2Words, yuvToKindsWideRowAvx2Words,
     yuvToKindsWideEveryOtherAvx2Words},
#endif
};

// The chroma rows of picture row `row`, see the header.
void chromaRows(const YuvLayout& layout, int row, int height, int& first, int& second) {
  if (!layout.halfHeightChroma) {
    first = second = row;
  } else if (row == 0) {
    first = second = 0;
  } else if ((row & 1) != 0 && row != height - 1) {
    first = second = row / 2;
  } else {
    first = row / 2 - 1;
    second = row / 2;
  }
}

// A BGRA picture of pages mapped for the check alone, given back at once.
struct CheckPicture {
  uint8_t* data = nullptr;
  std::size_t size = 0;
  explicit CheckPicture(std::size_t bytes) : size(bytes) {
    void* pages = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = pages == MAP_FAILED ? nullptr : static_cast<uint8_t*>(pages);
  }
  ~CheckPicture() {
    if (data != nullptr) munmap(data, size);
  }
  CheckPicture(const CheckPicture&) = delete;
  CheckPicture& operator=(const CheckPicture&) = delete;
};

}  // namespace

bool yuvLayoutOf(int format, YuvLayout& layout) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  if (d == nullptr || d->nb_components != 3 || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                                            AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                                            AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER)) != 0)
    return false;
  if ((d->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || d->log2_chroma_w != 1 || d->log2_chroma_h > 1) return false;
  const int depth = d->comp[0].depth;
  if (depth < 8 || depth > 12) return false;
  // Each component in a plane of its own, at no offset, of whole bytes or
  // native little-endian words.
  for (int c = 0; c < 3; ++c) {
    const AVComponentDescriptor& comp = d->comp[c];
    if (comp.plane != c || comp.depth != depth || comp.shift != 0 || comp.offset != 0 ||
        comp.step != (depth > 8 ? 2 : 1))
      return false;
  }
  if (depth > 8 && (d->flags & AV_PIX_FMT_FLAG_BE) != 0) return false;
  layout.depth = depth;
  layout.halfHeightChroma = d->log2_chroma_h == 1;
  return true;
}

int yuvToBgraRowVersions(const YuvToBgraRowVersion** versions) {
  *versions = kRowVersions;
  // Both vector rows need AVX2.
  return runnableVersionCount(kRowVersions, 2);
}

bool YuvToBgra::learnFormulas(const MakeConverter& make) {
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> probe(make(2 * (topIndex(layout_) + 1), kProbeHeight),
                                                           sws_freeContext);
  if (!probe) return false;
  const int top = topIndex(layout_);
  ProbeRows neutral{};
  if (!convertProbe(probe.get(), layout_, 128, 128, neutral)) return false;
  // Neutral chroma reads the ramp itself, in all three channels.
  if (std::memcmp(neutral.blue, neutral.green, top + 1) != 0 || std::memcmp(neutral.blue, neutral.red, top + 1) != 0)
    return false;
  const uint8_t* ramp = neutral.blue;
  // Rising, flat only where cut off, and reaching both ends, so that beyond
  // the luma range it stays at 0 and 255.
  if (ramp[0] != 0 || ramp[top] != 255) return false;
  for (int i = 1; i <= top; ++i)
    if (ramp[i] < ramp[i - 1] || (ramp[i] == ramp[i - 1] && ramp[i] != 0 && ramp[i] != 255)) return false;

  int blue[257], red[257], greenCb[257], greenCr[257];
  for (int c = 0; c <= top; ++c) {
    ProbeRows byCb{}, byCr{};
    if (!convertProbe(probe.get(), layout_, c, 128, byCb) || !convertProbe(probe.get(), layout_, 128, c, byCr))
      return false;
    if (!offsetOf(ramp, top, byCb.blue, blue[c]) || !offsetOf(ramp, top, byCr.red, red[c]) ||
        !offsetOf(ramp, top, byCb.green, greenCb[c]) || !offsetOf(ramp, top, byCr.green, greenCr[c]))
      return false;
    // Cb moves blue and green only, Cr red and green only.
    if (std::memcmp(byCb.red, ramp, top + 1) != 0 || std::memcmp(byCr.blue, ramp, top + 1) != 0) return false;
  }
  if (blue[128] != 0 || red[128] != 0 || greenCb[128] != 0 || greenCr[128] != 0) return false;
  // A chroma index of 256 reads as 255: the chroma is clamped, the luma is
  // not.
  if (top > 255 && (blue[256] != blue[255] || red[256] != red[255] || greenCb[256] != greenCb[255] ||
                    greenCr[256] != greenCr[255]))
    return false;

  Formulas f{};
  f.shift = layout_.depth - 8;
  if (!fitLine(blue, 0, 255, false, f.blue.p, f.blue.q) || !fitLine(red, 0, 255, false, f.red.p, f.red.q) ||
      !fitLine(greenCb, 0, 255, false, f.greenCb.p, f.greenCb.q) ||
      !fitLine(greenCr, 0, 255, false, f.greenCr.p, f.greenCr.q))
    return false;
  // The ramp over every index the offsets reach.
  const int low = std::min({*std::min_element(blue, blue + 256), *std::min_element(red, red + 256),
                            *std::min_element(greenCb, greenCb + 256) + *std::min_element(greenCr, greenCr + 256)});
  const int high = top + std::max({*std::max_element(blue, blue + 256), *std::max_element(red, red + 256),
                                   *std::max_element(greenCb, greenCb + 256) +
                                       *std::max_element(greenCr, greenCr + 256)});
  std::vector<int> rampValues;
  for (int i = low; i <= high; ++i) rampValues.push_back(rampAt(ramp, top, i));
  if (!fitLine(rampValues.data(), low, high, true, f.ramp.p, f.ramp.q)) return false;
  fitWords(f, rampValues.data(), low, high);
  formulas_ = f;
  return true;
}

bool YuvToBgra::learn(const YuvLayout& layout, int width, int height, const MakeConverter& make, uint8_t* scratch,
                      int scratchLinesize) {
  ready_ = false;
  // Odd sizes and very low pictures are converted another way.
  if (layout.depth < 8 || layout.depth > 12 || width < 2 || height < 8 || (width & 1) != 0 ||
      (layout.halfHeightChroma && (height & 1) != 0) || width > (INT32_MAX / 4 - 64) / height)
    return false;
  layout_ = layout;
  if (!learnFormulas(make)) return false;
  width_ = width;
  height_ = height;
  // The versions run from narrowest to widest: the last one this processor
  // and the formulas allow.
  const YuvToBgraRowVersion* versions = nullptr;
  const int count = yuvToBgraRowVersions(&versions);
  const YuvToBgraRowVersion* chosen = &versions[0];
  for (int v = 1; v < count; ++v) {
    if (versions[v].needsWords && !formulas_.words) continue;
    chosen = &versions[v];
  }
  row_ = chosen->row;
  wide_ = chosen->wide;
  everyOther_ = chosen->everyOther;
  wideEveryOther_ = chosen->wideEveryOther;
  kinds_ = layout_.depth == 8 ? chosen->kinds : nullptr;
  kindsEveryOther_ = layout_.depth == 8 ? chosen->kindsEveryOther : nullptr;
  wideKinds_ = layout_.depth > 8 ? chosen->wideKinds : nullptr;
  wideKindsEveryOther_ = layout_.depth > 8 ? chosen->wideKindsEveryOther : nullptr;
  if (scratch != nullptr) {
    ready_ = check(make, scratch, scratchLinesize);
  } else {
    CheckPicture picture(static_cast<std::size_t>(width) * 4 * height);
    ready_ = picture.data != nullptr && check(make, picture.data, width * 4);
  }
  return ready_;
}

// A picture of random samples converted both ways: libswscale's whole
// conversion and the model row by row must give the same bytes. For samples
// of more than 8 bits, pictures that sweep every luma and every chroma value
// are checked first, so that the reduction is seen to hold for all of them.
bool YuvToBgra::check(const MakeConverter& make, uint8_t* scratch, int scratchLinesize) const {
  const auto same = [&](const SamplePlanes& planes, int width, int height, uint8_t* picture, int pictureLinesize) {
    std::unique_ptr<SwsContext, void (*)(SwsContext*)> whole(make(width, height), sws_freeContext);
    if (!whole) return false;
    const uint8_t* source[4];
    int sourceLines[4];
    planes.source(source, sourceLines);
    uint8_t* target[4] = {picture, nullptr, nullptr, nullptr};
    const int targetLines[4] = {pictureLinesize, 0, 0, 0};
    if (sws_scale(whole.get(), source, sourceLines, 0, height, target, targetLines) != height) return false;
    YuvToBgra model = *this;
    model.width_ = width;
    model.height_ = height;
    std::vector<uint32_t> line(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      model.convertPairs(source, sourceLines, y, 0, width, line.data());
      if (std::memcmp(line.data(), picture + static_cast<std::ptrdiff_t>(y) * pictureLinesize, width * 4) != 0)
        return false;
    }
    return true;
  };
  const int32_t samples = 1 << layout_.depth, mask = samples - 1;
  if (layout_.depth > 8) {
    // Pair i of the sweep holds sample i of the swept plane; the others
    // vary with i too, so that every value meets many others.
    const int width = 2 * samples;
    std::vector<uint8_t> picture(static_cast<std::size_t>(width) * 4 * kProbeHeight);
    for (int swept = 0; swept < 3; ++swept) {
      SamplePlanes planes(layout_, width, kProbeHeight);
      for (int p = 0; p < 3; ++p)
        for (int y = 0; y < planes.rows(p); ++y)
          for (int x = 0; x < (p == 0 ? width : width / 2); ++x) {
            const int32_t pair = p == 0 ? x / 2 : x;
            planes.set(p, x, y, p == swept ? pair : (pair * (37 + 16 * p) + 97 * y + (p == 0 ? x & 1 : 0)) & mask);
          }
      if (!same(planes, width, kProbeHeight, picture.data(), width * 4)) return false;
    }
  }
  SamplePlanes planes(layout_, width_, height_);
  uint32_t state = 0x9E3779B9u;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < planes.rows(p); ++y)
      for (int x = 0; x < (p == 0 ? width_ : width_ / 2); ++x) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        planes.set(p, x, y, static_cast<int32_t>(state >> 8) & mask);
      }
  return same(planes, width_, height_, scratch, scratchLinesize);
}

YuvToBgra::RowPlanes YuvToBgra::rowPlanes(const uint8_t* const planes[3], const int linesizes[3], int y,
                                           int heldFrom) const {
  int first, second;
  chromaRows(layout_, y, height_, first, second);
  const int chromaFrom = layout_.halfHeightChroma ? heldFrom / 2 : heldFrom;
  first -= chromaFrom;
  second -= chromaFrom;
  RowPlanes r;
  r.luma = planes[0] + static_cast<std::ptrdiff_t>(y - heldFrom) * linesizes[0];
  r.cb0 = planes[1] + static_cast<std::ptrdiff_t>(first) * linesizes[1];
  r.cb1 = planes[1] + static_cast<std::ptrdiff_t>(second) * linesizes[1];
  r.cr0 = planes[2] + static_cast<std::ptrdiff_t>(first) * linesizes[2];
  r.cr1 = planes[2] + static_cast<std::ptrdiff_t>(second) * linesizes[2];
  return r;
}

void YuvToBgra::convertPairs(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                             uint32_t* out, int heldFrom) const {
  const RowPlanes r = rowPlanes(planes, linesizes, y, heldFrom);
  const uint8_t *luma = r.luma, *cb0 = r.cb0, *cb1 = r.cb1, *cr0 = r.cr0, *cr1 = r.cr1;
  if (layout_.depth == 8) {
    const int c = x / 2;
    row_(formulas_, luma + x, cb0 + c, cb1 + c, cr0 + c, cr1 + c, out, count);
  } else {
    const auto words = [](const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); };
    const int c = x / 2;
    wide_(formulas_, words(luma) + x, words(cb0) + c, words(cb1) + c, words(cr0) + c, words(cr1) + c, out, count);
  }
}

void YuvToBgra::convertEveryOther(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                                  uint32_t* out, int heldFrom) const {
  if (count <= 0) return;
  const RowPlanes r = rowPlanes(planes, linesizes, y, heldFrom);
  const uint8_t *luma = r.luma, *cb0 = r.cb0, *cb1 = r.cb1, *cr0 = r.cr0, *cr1 = r.cr1;
  // Column x + 2i takes chroma sample x / 2 + i, for odd x as for even.
  const int c = x / 2;
  if (layout_.depth == 8) {
    everyOther_(formulas_, luma + x, cb0 + c, cb1 + c, cr0 + c, cr1 + c, out, count);
  } else {
    const auto words = [](const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); };
    wideEveryOther_(formulas_, words(luma) + x, words(cb0) + c, words(cb1) + c, words(cr0) + c, words(cr1) + c, out,
                    count);
  }
}

void YuvToBgra::convertRow(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                           uint32_t* out, int heldFrom) const {
  // Whole pixel pairs straight into `out`; a pixel at an odd edge from a
  // pair of its own.
  if (count <= 0) return;
  if ((x & 1) != 0) {
    uint32_t pair[2];
    convertPairs(planes, linesizes, y, x - 1, 2, pair, heldFrom);
    *out++ = pair[1];
    ++x;
    --count;
  }
  const int whole = count & ~1;
  if (whole > 0) convertPairs(planes, linesizes, y, x, whole, out, heldFrom);
  if (whole < count) {
    uint32_t pair[2];
    convertPairs(planes, linesizes, y, x + whole, 2, pair, heldFrom);
    out[whole] = pair[0];
  }
}

void YuvToBgra::prefetch(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                         int heldFrom) const {
  if (y >= height_ || y < heldFrom || count <= 0) return;
  const RowPlanes r = rowPlanes(planes, linesizes, y, heldFrom);
  const int bytes = layout_.depth > 8 ? 2 : 1;
  const auto fetch = [&](const uint8_t* row, int from, int samples) {
    for (int i = from * bytes; i < (from + samples) * bytes + 63; i += 64) __builtin_prefetch(row + i);
  };
  fetch(r.luma, x, count);
  for (const uint8_t* chroma : {r.cb0, r.cb1, r.cr0, r.cr1}) fetch(chroma, x / 2, count / 2 + 1);
}

int YuvToBgra::kindsRow(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                        const RowKey* key, uint8_t* kinds, uint8_t* luma, int heldFrom) const {
  if ((kinds_ == nullptr && wideKinds_ == nullptr) || count <= 0) return 0;
  const RowPlanes r = rowPlanes(planes, linesizes, y, heldFrom);
  // The rows are read one after the other, each a few short runs of
  // samples in four planes, fresh from the decoder and in no cache of this
  // core: the next row is fetched while this one is worked out.
  prefetch(planes, linesizes, y + 1, x, count, heldFrom);
  const auto from = [&](int at, int n, uint8_t* kindsAt, uint8_t* lumaAt) {
    return runKinds(kinds_, wideKinds_, r, at, at / 2, key, kindsAt, lumaAt, n);
  };
  if ((x & 1) == 0) return from(x, count, kinds, luma);
  // A row from an odd column: the rows start on a chroma sample, so the
  // first 32 pixels are made from the column before and all but that one
  // kept.
  constexpr int kBlock = 32;
  if (count <= kBlock) return 0;
  uint8_t firstKinds[kBlock], firstLuma[kBlock];
  if (from(x - 1, kBlock, firstKinds, firstLuma) < kBlock) return 0;
  for (int i = 1; i < kBlock; ++i) {
    if (key != nullptr) kinds[i - 1] = firstKinds[i];
    if (luma != nullptr) luma[i - 1] = firstLuma[i];
  }
  return kBlock - 1 + from(x + kBlock - 1, count - (kBlock - 1), key != nullptr ? kinds + kBlock - 1 : nullptr,
                           luma != nullptr ? luma + kBlock - 1 : nullptr);
}

int YuvToBgra::kindsEveryOther(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                               const RowKey* key, uint8_t* kinds, uint8_t* luma, int heldFrom) const {
  if ((kindsEveryOther_ == nullptr && wideKindsEveryOther_ == nullptr) || count <= 0) return 0;
  const RowPlanes r = rowPlanes(planes, linesizes, y, heldFrom);
  // The watch reads every second row.
  prefetch(planes, linesizes, y + 2, x, 2 * count, heldFrom);
  // Column x + 2i takes chroma sample x / 2 + i, for odd x as for even.
  return runKinds(kindsEveryOther_, wideKindsEveryOther_, r, x, x / 2, key, kinds, luma, count);
}

int YuvToBgra::runKinds(YuvToKindsRow narrow, YuvToKindsWideRow wide, const RowPlanes& r, int lumaAt, int chromaAt,
                        const RowKey* key, uint8_t* kinds, uint8_t* luma, int count) const {
  const int c = chromaAt;
  if (narrow != nullptr)
    return narrow(formulas_, r.luma + lumaAt, r.cb0 + c, r.cb1 + c, r.cr0 + c, r.cr1 + c, key, kinds, luma, count);
  const auto words = [](const uint8_t* p) { return reinterpret_cast<const uint16_t*>(p); };
  return wide(formulas_, words(r.luma) + lumaAt, words(r.cb0) + c, words(r.cb1) + c, words(r.cr0) + c,
              words(r.cr1) + c, key, kinds, luma, count);
}

void YuvToBgra::convert(const uint8_t* const planes[3], const int linesizes[3], uint8_t* bgra, int linesize,
                        int firstRow, int endRow) const {
  for (int y = std::max(0, firstRow); y < std::min(endRow, height_); ++y)
    convertPairs(planes, linesizes, y, 0, width_,
                 reinterpret_cast<uint32_t*>(bgra + static_cast<std::ptrdiff_t>(y) * linesize));
}
