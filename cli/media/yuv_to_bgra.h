// A fast conversion of 8-bit 4:2:0 pictures to BGRA that gives exactly the
// pixels of libswscale's exact conversion (bilinear, accurate rounding,
// bit-exact), learned from libswscale itself.
//
// For a picture of even size that conversion works like this:
// - each pair of pixels of a row shares one chroma sample, taken from chroma
//   row r0 and r1 of the source as (c[r0] + c[r1] + 1) >> 1: the first row
//   and every odd row but the last take one chroma row, the even rows and the
//   last row the rounded mean of two neighbours;
// - each colour channel is one clamped luma ramp read at the luma value
//   shifted by a whole offset that depends on the chroma: Cb alone for blue,
//   Cr alone for red, the sum of one offset of each for green.
// The ramp and the offsets are read off libswscale by converting small flat
// pictures, and then written as formulas of the form
// floor((x * p + q) / 65536), which the row loop computes eight pixels at a
// time. The whole model is then checked against libswscale on a picture of
// random pixels of the stream's own size; whatever does not match exactly
// (another library version, a size or format this does not cover) leaves the
// conversion to libswscale.
#pragma once

#include <cstdint>
#include <functional>

struct SwsContext;

// The learned conversion; each line is floor((x * p + q) / 65536).
struct Yuv420ToBgraFormulas {
  struct Line {
    int32_t p = 0, q = 0;
  };
  Line ramp;                         // luma index -> channel value, clamped to 0..255
  Line blue, red, greenCb, greenCr;  // chroma value -> offset of the luma index

  // The same in 16-bit lanes, where the ramp takes the form
  //   ramp(x) = x + e + floor((x + t) * slope / 65536)
  // over every index the offsets reach (a 16-bit high product). The offset
  // lines here carry e (blue, red, and green through its Cr line), so that
  // they give the index plus e; `shift` is t - e.
  bool words = false;
  int32_t slope = 0, shift = 0;
  Line blueWords, redWords, greenCbWords, greenCrWords;
};

// One row of a picture: luma row `luma`, the two chroma rows of Cb and of Cr
// whose rounded mean it takes, into `width` BGRA words (width even).
using Yuv420ToBgraRow = void (*)(const Yuv420ToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                                 const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out,
                                 int width);
struct Yuv420ToBgraRowVersion {
  const char* name;
  Yuv420ToBgraRow row;
  bool needsWords;  // runs only with formulas of the 16-bit form (`words`)
};

// Every row this processor runs: "portable" first, then on x86-64 where the
// processor has AVX2 "avx2 32-bit" and "avx2 16-bit". For the tests that hold
// each to the portable row and the benchmarks that time them.
int yuv420ToBgraRowVersions(const Yuv420ToBgraRowVersion** versions);

// The row one pixel pair at a time, without vector instructions.
void yuv420ToBgraRowPortable(const Yuv420ToBgraFormulas& f, const uint8_t* luma, const uint8_t* cb0,
                             const uint8_t* cb1, const uint8_t* cr0, const uint8_t* cr1, uint32_t* out, int width);

class Yuv420ToBgra {
 public:
  // Makes a libswscale converter of the settings to learn for pictures of
  // the given size, or null.
  using MakeConverter = std::function<SwsContext*(int width, int height)>;

  // Learns the conversion of 4:2:0 pictures of `width` x `height` from
  // converters that `make` gives, and checks the result against one of the
  // full size, which it writes into `scratch`: a BGRA picture of that size,
  // lines `scratchLinesize` bytes apart, whose pixels are lost. The row loop
  // is the widest of yuv420ToBgraRowVersions that this processor and the
  // learned formulas allow. Returns whether the fast conversion is in use.
  bool learn(int width, int height, const MakeConverter& make, uint8_t* scratch, int scratchLinesize);
  bool ready() const { return ready_; }

  // Converts rows `firstRow` to `endRow` - 1 of one picture of the learned
  // size: luma, Cb and Cr planes with their line sizes, into BGRA lines
  // `linesize` bytes apart. Rows are independent, so parts of a picture may
  // be converted at the same time.
  void convert(const uint8_t* const planes[3], const int linesizes[3], uint8_t* bgra, int linesize, int firstRow,
               int endRow) const;
  int height() const { return height_; }
  // The learned formulas, for the tests and benchmarks of the rows.
  const Yuv420ToBgraFormulas& formulas() const { return formulas_; }

 private:
  using Formulas = Yuv420ToBgraFormulas;
  using RowFunction = Yuv420ToBgraRow;

  bool learnFormulas(const MakeConverter& make);
  // Row `y` of a picture of the learned size into `out`.
  void convertRow(const uint8_t* const planes[3], const int linesizes[3], int y, uint32_t* out) const;

  Formulas formulas_{};
  RowFunction row_ = nullptr;
  int width_ = 0, height_ = 0;
  bool ready_ = false;
};
