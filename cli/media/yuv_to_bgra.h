// A fast conversion of planar YCbCr pictures to BGRA that gives exactly the
// pixels of libswscale's exact conversion (bilinear, accurate rounding,
// bit-exact), learned from libswscale itself: 4:2:0 and 4:2:2 pictures of 8
// to 12 bits a sample.
//
// For a picture of even size that conversion works like this:
// - each pair of pixels of a row shares one chroma sample; in 4:2:0 it is
//   taken from chroma rows r0 and r1 of the source: the first row and every
//   odd row but the last take one chroma row, the even rows and the last row
//   the rounded mean of two neighbours; in 4:2:2 each row takes its own;
// - samples of more than 8 bits are first brought to an 8-bit index with
//   rounding, luma (y + 2^(s-1)) >> s and chroma (c0 + c1 + 2^s) >> (s + 1)
//   (one chroma row counted twice), s the bits beyond 8; at the top of the
//   range the luma index reaches 256, while the chroma index is held at 255;
// - each colour channel is one clamped luma ramp read at the luma index
//   shifted by a whole offset that depends on the chroma index: Cb alone for
//   blue, Cr alone for red, the sum of one offset of each for green.
// The reduction, the ramp and the offsets are read off libswscale by
// converting small flat pictures, and then written as formulas of the form
// floor((x * p + q) / 65536), which the row loop computes eight pixels at a
// time. The whole model is then checked against libswscale on a picture of
// random pixels of the stream's own size; whatever does not match exactly
// (another library version, a size or format this does not cover) leaves the
// conversion to libswscale.
#pragma once

#include <cstdint>
#include <functional>

#include "track/frame.h"

struct SwsContext;

// The planar pictures the fast conversion may take: the bits of a sample (8:
// one byte each; 9 to 12: one native 16-bit word each) and whether the
// chroma planes have half the rows (4:2:0) or all of them (4:2:2). Both
// chroma planes have half the columns.
struct YuvLayout {
  int32_t depth = 8;
  bool halfHeightChroma = true;
};

// The layout of an AVPixelFormat; false for a format this conversion does
// not take (4:4:4, packed, RGB, big-endian words, ...).
bool yuvLayoutOf(int format, YuvLayout& layout);

// The learned conversion; each line is floor((x * p + q) / 65536).
struct YuvToBgraFormulas {
  struct Line {
    int32_t p = 0, q = 0;
  };
  int32_t shift = 0;                 // bits beyond 8 of a sample (s above)
  Line ramp;                         // luma index -> channel value, clamped to 0..255
  Line blue, red, greenCb, greenCr;  // chroma index -> offset of the luma index

  // The same in 16-bit lanes, where the ramp takes the form
  //   ramp(x) = x + e + floor((x + t) * slope / 65536)
  // over every index the offsets reach (a 16-bit high product). The offset
  // lines here carry e (blue, red, and green through its Cr line), so that
  // they give the index plus e; `wordsShift` is t - e.
  bool words = false;
  int32_t slope = 0, wordsShift = 0;
  Line blueWords, redWords, greenCbWords, greenCrWords;
};

// One row of a picture: luma row `luma`, the two chroma rows of Cb and of Cr
// whose rounded mean it takes (the same row twice for one), into `width`
// BGRA words (width even). Bytes for 8-bit samples, words for wider ones.
using YuvToBgraRow = void (*)(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                              const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width);
using YuvToBgraWideRow = void (*)(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                  const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                                  int width);
// Every second pixel of a row, `everyOther` and `wideEveryOther`: the same
// arguments with `width` the number of pixels written, pixel i from luma
// sample 2i and chroma sample i, the pixel the whole row has at column 2i.
// `kinds`, `kindsEveryOther`, `wideKinds` and `wideKindsEveryOther`, where
// a version has them: the kinds by a key (RowKey, may be null) and the luma
// of the pixels `row`, `everyOther`, `wide` and `wideEveryOther` make,
// without making their words; each returns how many of the first pixels it
// did.
using YuvToKindsRow = int (*)(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                              const uint8_t* cr0, const uint8_t* cr1, const RowKey* key, uint8_t* kinds,
                              uint8_t* lumaOut, int width);
using YuvToKindsWideRow = int (*)(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                  const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, const RowKey* key,
                                  uint8_t* kinds, uint8_t* lumaOut, int width);
struct YuvToBgraRowVersion {
  const char* name;
  YuvToBgraRow row;
  YuvToBgraWideRow wide;
  bool needsWords;  // runs only with formulas of the 16-bit form (`words`)
  YuvToBgraRow everyOther;
  YuvToBgraWideRow wideEveryOther;
  YuvToKindsRow kinds = nullptr;
  YuvToKindsRow kindsEveryOther = nullptr;
  YuvToKindsWideRow wideKinds = nullptr;
  YuvToKindsWideRow wideKindsEveryOther = nullptr;
};

// Every row this processor runs: "portable" first, then on x86-64 where the
// processor has AVX2 "avx2 32-bit" and "avx2 16-bit". For the tests that hold
// each to the portable row and the benchmarks that time them.
int yuvToBgraRowVersions(const YuvToBgraRowVersion** versions);

// The rows one pixel pair at a time, without vector instructions.
void yuvToBgraRowPortable(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0, const uint8_t* cb1,
                          const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width);
void yuvToBgraWideRowPortable(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                              const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out, int width);
void yuvToBgraEveryOtherPortable(const YuvToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                 const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int count);
void yuvToBgraWideEveryOtherPortable(const YuvToBgraFormulas& f, const uint16_t* luma, const uint16_t* cb0,
                                     const uint16_t* cb1, const uint16_t* cr0, const uint16_t* cr1, uint32_t* out,
                                     int count);

class YuvToBgra {
 public:
  // Makes a libswscale converter of the settings to learn for pictures of
  // the given size, or null.
  using MakeConverter = std::function<SwsContext*(int width, int height)>;

  // Learns the conversion of pictures of `layout` and `width` x `height`
  // from converters that `make` gives, and checks the result against one of
  // the full size, which it writes into `scratch`: a BGRA picture of that
  // size, lines `scratchLinesize` bytes apart, whose pixels are lost; with
  // null scratch it makes one of its own for the check and frees it again.
  // The row loop is the widest of yuvToBgraRowVersions that this processor
  // and the learned formulas allow. Returns whether the fast conversion is
  // in use.
  bool learn(const YuvLayout& layout, int width, int height, const MakeConverter& make, uint8_t* scratch = nullptr,
             int scratchLinesize = 0);
  bool ready() const { return ready_; }

  // Converts rows `firstRow` to `endRow` - 1 of one picture of the learned
  // size: luma, Cb and Cr planes with their line sizes in bytes, into BGRA
  // lines `linesize` bytes apart. Rows are independent, so parts of a
  // picture may be converted at the same time.
  void convert(const uint8_t* const planes[3], const int linesizes[3], uint8_t* bgra, int linesize, int firstRow,
               int endRow) const;
  // Columns x .. x + count - 1 of row `y` into `out` (count words), any x.
  // With `heldFrom`, an even row, the planes hold the picture's rows from
  // that row on (a cut of it): row y is converted as the whole picture's
  // row y, from the planes' row y - heldFrom and the chroma rows it takes.
  void convertRow(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count, uint32_t* out,
                  int heldFrom = 0) const;
  // Columns x, x + 2, .. x + 2 * (count - 1) of row `y` into `out` (count
  // words), any x: a look at half the columns for half the work.
  void convertEveryOther(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                         uint32_t* out, int heldFrom = 0) const;
  // The kinds by `key` (null: none) and the luma (null: none) of the
  // pixels convertRow and convertEveryOther give, made straight from the
  // planes where the chosen rows can (16-bit formulas): returns how many of
  // the first pixels it did, 0 where it cannot.
  int kindsRow(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count, const RowKey* key,
               uint8_t* kinds, uint8_t* luma, int heldFrom = 0) const;
  int kindsEveryOther(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                      const RowKey* key, uint8_t* kinds, uint8_t* luma, int heldFrom = 0) const;
  bool makesKinds() const { return kinds_ != nullptr || wideKinds_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  const YuvLayout& layout() const { return layout_; }
  // The learned formulas, for the tests and benchmarks of the rows.
  const YuvToBgraFormulas& formulas() const { return formulas_; }

 private:
  using Formulas = YuvToBgraFormulas;

  bool learnFormulas(const MakeConverter& make);
  bool check(const MakeConverter& make, uint8_t* scratch, int scratchLinesize) const;
  // The start of row y in the luma plane and of the two chroma rows it is
  // made from (the same row twice where chroma has every row), in planes
  // that hold the picture from row heldFrom on.
  struct RowPlanes {
    const uint8_t *luma, *cb0, *cb1, *cr0, *cr1;
  };
  RowPlanes rowPlanes(const uint8_t* const planes[3], const int linesizes[3], int y, int heldFrom) const;
  // Asks the processor to bring the samples of columns x .. x + count - 1
  // of row `y` into its cache (nothing past the picture's last row).
  void prefetch(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count,
                int heldFrom) const;
  // The kinds row `narrow` (8-bit samples) where set, else `wide`, from
  // luma sample `lumaAt` and chroma sample `chromaAt` of the row's planes.
  int runKinds(YuvToKindsRow narrow, YuvToKindsWideRow wide, const RowPlanes& r, int lumaAt, int chromaAt,
               const RowKey* key, uint8_t* kinds, uint8_t* luma, int count) const;
  // Pixels x .. x + count - 1 of row `y`, x and count even.
  void convertPairs(const uint8_t* const planes[3], const int linesizes[3], int y, int x, int count, uint32_t* out,
                    int heldFrom = 0) const;

  Formulas formulas_{};
  YuvLayout layout_{};
  YuvToBgraRow row_ = nullptr;
  YuvToBgraWideRow wide_ = nullptr;
  YuvToBgraRow everyOther_ = nullptr;
  YuvToBgraWideRow wideEveryOther_ = nullptr;
  YuvToKindsRow kinds_ = nullptr;
  YuvToKindsRow kindsEveryOther_ = nullptr;
  YuvToKindsWideRow wideKinds_ = nullptr;
  YuvToKindsWideRow wideKindsEveryOther_ = nullptr;
  int width_ = 0, height_ = 0;
  bool ready_ = false;
};
