// The BGRA conversion against libswscale's exact conversion: the same bytes
// for every matrix and range, on random pictures (chroma rows mixed) and on
// pictures that hold every luma, Cb and Cr combination, where the fast
// conversion of 4:2:0 and 4:2:2 pictures of 8 to 12 bits learns to take
// them, and for what it does not cover.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include "media/conversion.h"
#include "support/ffmpeg/av_frames.h"
#include "media/yuv_to_bgra.h"

namespace {

// libswscale's notes on the JPEG formats are no news here.
const int kQuiet = (av_log_set_level(AV_LOG_QUIET), 0);

using lumire_test::FramePtr;
using lumire_test::makeFrame;

// Fills every plane byte by `byte(plane, x, y)`, for 8-bit formats.
template <typename Byte>
void fill(AVFrame* frame, Byte byte) {
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? frame->width : AV_CEIL_RSHIFT(frame->width, d->log2_chroma_w);
    const int h = plane == 0 ? frame->height : AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h);
    const int bytesPerSample = d->comp[0].depth > 8 ? 2 : 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w * bytesPerSample; ++x) frame->data[plane][y * frame->linesize[plane] + x] = byte(plane, x, y);
  }
}

// Random samples within the format's range: bytes, or words of its depth.
void fillRandom(AVFrame* frame, uint32_t seed) {
  std::mt19937 random(seed);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int depth = d->comp[0].depth;
  if (depth <= 8) {
    fill(frame, [&](int, int, int) { return static_cast<uint8_t>(random()); });
    return;
  }
  uint32_t word = 0;
  fill(frame, [&](int, int x, int) {
    if ((x & 1) == 0) word = random() & ((1u << depth) - 1);
    return static_cast<uint8_t>((x & 1) == 0 ? word & 0xFF : word >> 8);
  });
}

std::vector<uint8_t> pixelsOf(const BgraConverter& converter, int width, int height) {
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(&pixels[static_cast<std::size_t>(y) * width * 4], converter.bgra() + y * converter.linesize(),
                static_cast<std::size_t>(width) * 4);
  return pixels;
}

void noWarning(const std::string& text) { ADD_FAILURE() << text; }

// libswscale's own conversion of `frame`, with the settings the program
// converts with, scaled to width x height.
std::vector<uint8_t> libswscalePixels(const AVFrame* frame, int width, int height) {
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
      makeBgraScaler(frame->width, frame->height, frame->format, frame->color_range, frame->colorspace, width, height,
                     1),
      sws_freeContext);
  std::vector<uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  if (!sws) {
    ADD_FAILURE() << "no libswscale converter";
    return pixels;
  }
  uint8_t* target[4] = {pixels.data(), nullptr, nullptr, nullptr};
  const int lines[4] = {width * 4, 0, 0, 0};
  EXPECT_EQ(sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, target, lines), height);
  return pixels;
}

// Whether the fast conversion learns pictures of this frame's format and
// size.
bool learnsFast(const AVFrame* frame) {
  YuvLayout layout;
  if (!yuvLayoutOf(frame->format, layout)) return false;
  YuvToBgra fast;
  return fast.learn(layout, frame->width, frame->height, [&](int w, int h) {
    return makeBgraScaler(w, h, frame->format, frame->color_range, frame->colorspace, w, h, 1);
  });
}

struct Colour {
  const char* name;
  AVPixelFormat format;
  AVColorSpace space;
  AVColorRange range;
};

const Colour kColours[] = {
    {"unspecified", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
    {"bt601 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
    {"bt709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
    {"bt709 full", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
    {"smpte240m limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE240M, AVCOL_RANGE_MPEG},
    {"bt2020 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
    {"fcc full", AV_PIX_FMT_YUV420P, AVCOL_SPC_FCC, AVCOL_RANGE_JPEG},
    {"jpeg format", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG},
    {"jpeg format, bt709", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_UNSPECIFIED},
    {"10-bit unspecified", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED},
    {"10-bit bt709 limited", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
    {"10-bit bt2020 limited", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
    {"10-bit bt709 full", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
    {"10-bit smpte240m limited", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_SMPTE240M, AVCOL_RANGE_MPEG},
    {"9-bit bt601 limited", AV_PIX_FMT_YUV420P9LE, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
    {"12-bit bt2020 limited", AV_PIX_FMT_YUV420P12LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG},
    {"4:2:2 bt601 limited", AV_PIX_FMT_YUV422P, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
    {"4:2:2 bt709 full", AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG},
    {"4:2:2 jpeg format", AV_PIX_FMT_YUVJ422P, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG},
    {"4:2:2 10-bit bt709 limited", AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG},
    {"4:2:2 10-bit bt2020 full", AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_JPEG},
    {"4:2:2 12-bit bt601 limited", AV_PIX_FMT_YUV422P12LE, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG},
};

}  // namespace

TEST(FastConversion, RandomPicturesGiveLibswscalesBytesInEveryColourSpace) {
  struct Size {
    int width, height;
  };
  // Widths that leave a remainder after the 32- and 16-pixel steps, the
  // smallest height the fast way takes, and a full HD picture.
  const Size sizes[] = {{320, 240}, {34, 8}, {2, 10}, {62, 8}, {1918, 1080}};
  for (const Colour& colour : kColours) {
    for (const Size size : sizes) {
      FramePtr frame = makeFrame(colour.format, size.width, size.height, colour.space, colour.range);
      BgraConverter converter("fast", size.width, size.height, 1, noWarning);
      for (uint32_t seed = 1; seed <= 2; ++seed) {
        SCOPED_TRACE(std::string(colour.name) + " " + std::to_string(size.width) + "x" +
                     std::to_string(size.height) + " seed " + std::to_string(seed));
        fillRandom(frame.get(), seed);
        // The fast conversion takes these pictures; each of its row
        // versions is held to the portable row by conversion_rows_test.
        ASSERT_TRUE(learnsFast(frame.get()));
        converter.convert(frame.get(), 0);
        ASSERT_EQ(pixelsOf(converter, size.width, size.height), libswscalePixels(frame.get(), size.width, size.height));
      }
    }
  }
}

// Pictures of 512 x 128 with the same chroma rows throughout: chroma sample
// c of picture k is (Cb k, Cr c), and its two pixels in row r are luma 2r
// and 2r + 1, so that the 256 pictures hold every combination once.
TEST(FastConversion, EveryLumaAndChromaCombinationGivesLibswscalesBytes) {
  constexpr int kWidth = 512, kHeight = 128;
  const Colour tested[] = {kColours[1], kColours[2], kColours[3]};
  for (const Colour& colour : tested) {
    SCOPED_TRACE(colour.name);
    FramePtr frame = makeFrame(colour.format, kWidth, kHeight, colour.space, colour.range);
    ASSERT_TRUE(learnsFast(frame.get()));
    BgraConverter fastest("fast", kWidth, kHeight, 1, noWarning);
    int differing = 0;
    for (int cb = 0; cb < 256; ++cb) {
      fill(frame.get(), [&](int plane, int x, int y) {
        return static_cast<uint8_t>(plane == 0 ? 2 * y + (x & 1) : plane == 1 ? cb : x);
      });
      fastest.convert(frame.get(), cb);
      if (pixelsOf(fastest, kWidth, kHeight) != libswscalePixels(frame.get(), kWidth, kHeight)) ++differing;
    }
    EXPECT_EQ(differing, 0) << "pictures that differ";
  }
}

// Pictures of 10-bit samples 2048 x 16, each luma value in one pixel pair
// of every row and the chroma values running through every value against
// the others, in 4:2:0 and 4:2:2: the reduction of each sample to its
// 8-bit index is seen for all of them, the top of the range included.
TEST(FastConversion, EveryTenBitValueGivesLibswscalesBytes) {
  constexpr int kWidth = 2048, kHeight = 16;
  const Colour tested[] = {kColours[10], kColours[12], kColours[19]};
  for (const Colour& colour : tested) {
    SCOPED_TRACE(colour.name);
    FramePtr frame = makeFrame(colour.format, kWidth, kHeight, colour.space, colour.range);
    ASSERT_TRUE(learnsFast(frame.get()));
    BgraConverter fastest("fast", kWidth, kHeight, 1, noWarning);
    int differing = 0;
    for (int turn = 0; turn < 16; ++turn) {
      uint32_t word = 0;
      fill(frame.get(), [&](int plane, int x, int y) {
        const int sample = x / 2;
        if ((x & 1) == 0) {
          const int v = plane == 0 ? sample / 2 + (turn & 1) * (sample & 1)
                        : plane == 1 ? sample * (2 * turn + 1) + y * 61
                                     : sample * (4 * turn + 3) + y * 37 + turn * 129;
          word = static_cast<uint32_t>(v) & 1023;
        }
        return static_cast<uint8_t>((x & 1) == 0 ? word & 0xFF : word >> 8);
      });
      fastest.convert(frame.get(), turn);
      if (pixelsOf(fastest, kWidth, kHeight) != libswscalePixels(frame.get(), kWidth, kHeight)) ++differing;
    }
    EXPECT_EQ(differing, 0) << "pictures that differ";
  }
}

TEST(FastConversion, WhatItDoesNotCoverGoesThroughLibswscale) {
  struct Case {
    const char* name;
    AVPixelFormat format;
    int width, height;
  };
  const Case cases[] = {
      {"odd width", AV_PIX_FMT_YUV420P, 321, 240},
      {"odd height", AV_PIX_FMT_YUV420P, 320, 241},
      {"six rows", AV_PIX_FMT_YUV420P, 320, 6},
      {"odd width, 4:2:2", AV_PIX_FMT_YUV422P, 321, 240},
      {"odd width, 10-bit", AV_PIX_FMT_YUV420P10LE, 321, 240},
      {"4:4:4", AV_PIX_FMT_YUV444P, 320, 240},
      {"4:4:4 10-bit", AV_PIX_FMT_YUV444P10LE, 320, 240},
      {"16-bit 4:2:0", AV_PIX_FMT_YUV420P16LE, 320, 240},
      {"10-bit big-endian words", AV_PIX_FMT_YUV420P10BE, 320, 240},
      {"two planes, 4:2:0", AV_PIX_FMT_NV12, 320, 240},
      {"grey", AV_PIX_FMT_GRAY8, 320, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FramePtr frame = makeFrame(c.format, c.width, c.height, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
    if (c.format == AV_PIX_FMT_NV12 || c.format == AV_PIX_FMT_GRAY8) {
      for (int p = 0; p < 2 && frame->data[p] != nullptr; ++p)
        for (int y = 0; y < (p == 0 ? c.height : c.height / 2); ++y)
          for (int x = 0; x < c.width; ++x) frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(x * 7 + y * 3);
    } else {
      fillRandom(frame.get(), 7);
    }
    EXPECT_FALSE(learnsFast(frame.get()));
    BgraConverter converter("fast", c.width, c.height, 1, noWarning);
    converter.convert(frame.get(), 0);
    EXPECT_EQ(pixelsOf(converter, c.width, c.height), libswscalePixels(frame.get(), c.width, c.height));
  }
}

// A stream whose pictures change format midway is converted the way each
// format allows, with nothing of the earlier way left over.
TEST(FastConversion, AFormatChangeMidwayIsLearnedAgain) {
  constexpr int kWidth = 64, kHeight = 32;
  BgraConverter converter("fast", kWidth, kHeight, 1, noWarning);
  const Colour sequence[] = {kColours[2], kColours[10], kColours[3], kColours[19], kColours[1]};
  uint32_t seed = 11;
  for (const Colour& colour : sequence) {
    SCOPED_TRACE(colour.name);
    FramePtr frame = makeFrame(colour.format, kWidth, kHeight, colour.space, colour.range);
    fillRandom(frame.get(), ++seed);
    ASSERT_TRUE(learnsFast(frame.get()));
    converter.convert(frame.get(), 0);
    EXPECT_EQ(pixelsOf(converter, kWidth, kHeight), libswscalePixels(frame.get(), kWidth, kHeight));
  }
  FramePtr odd = makeFrame(AV_PIX_FMT_YUV444P, kWidth, kHeight, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
  fillRandom(odd.get(), 99);
  converter.convert(odd.get(), 0);
  EXPECT_EQ(pixelsOf(converter, kWidth, kHeight), libswscalePixels(odd.get(), kWidth, kHeight));
}

// With the rows the detection reads named, the conversion writes those
// rows, exactly as a whole conversion gives them over any number of
// threads, and leaves every other row as it was: the fast way, and
// libswscale for what the fast way does not take (4:4:4, two planes, grey),
// where a row of one of its output slices may be written beside the named
// ones, never more.
TEST(FastConversion, OnlyTheNamedRowsAreWrittenAndTheyAreTheWholeConversionsRows) {
  constexpr int kWidth = 96, kHeight = 64;
  constexpr uint8_t kUntouched = 0xA5;
  struct SpanCase {
    const char* name;
    std::vector<BgraConverter::RowSpan> spans;
    std::vector<bool> wanted;  // filled below from `spans`
  };
  std::vector<SpanCase> cases = {
      {"a bottom band", {{50, 64}}, {}},
      {"a top and a bottom band", {{0, 9}, {47, 60}}, {}},
      {"overlapping and out of order", {{30, 40}, {5, 12}, {35, 45}}, {}},
      {"beyond the picture", {{-10, 3}, {60, 200}}, {}},
      {"a single row", {{31, 32}}, {}},
  };
  for (SpanCase& c : cases) {
    c.wanted.assign(kHeight, false);
    for (const BgraConverter::RowSpan& span : c.spans)
      for (int y = std::max(span.first, 0); y < std::min(span.last, kHeight); ++y) c.wanted[y] = true;
  }
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_NV12, AV_PIX_FMT_GRAY8}) {
    FramePtr frame = makeFrame(format, kWidth, kHeight, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG);
    if (format == AV_PIX_FMT_NV12 || format == AV_PIX_FMT_GRAY8) {
      std::mt19937 random(5);
      for (int p = 0; p < 2 && frame->data[p] != nullptr; ++p)
        for (int y = 0; y < (p == 0 ? kHeight : kHeight / 2); ++y)
          for (int x = 0; x < kWidth; ++x) frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(random());
    } else {
      fillRandom(frame.get(), 5);
    }
    const bool fast = learnsFast(frame.get());
    EXPECT_EQ(fast, format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV420P10LE);
    const std::vector<uint8_t> expected = libswscalePixels(frame.get(), kWidth, kHeight);
    for (const SpanCase& c : cases) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + ", " + c.name + ", threads " +
                     std::to_string(threads));
        BgraConverter converter("fast", kWidth, kHeight, threads, noWarning);
        converter.convertOnly(c.spans);
        converter.convert(frame.get(), 0);
        // The same picture again over a marked one: untouched rows keep the mark.
        for (int y = 0; y < kHeight; ++y)
          std::memset(converter.bgra() + y * converter.linesize(), kUntouched, kWidth * 4);
        converter.convert(frame.get(), 0);
        const std::vector<uint8_t> got = pixelsOf(converter, kWidth, kHeight);
        int beside = 0;
        for (int y = 0; y < kHeight; ++y) {
          const std::size_t row = static_cast<std::size_t>(y) * kWidth * 4;
          const bool untouched = std::all_of(got.begin() + row, got.begin() + row + kWidth * 4,
                                             [](uint8_t b) { return b == kUntouched; });
          if (c.wanted[y] || !untouched) {
            ASSERT_TRUE(std::equal(got.begin() + row, got.begin() + row + kWidth * 4, expected.begin() + row)) << y;
            beside += c.wanted[y] ? 0 : 1;
          }
        }
        // The fast way writes the named rows alone; libswscale's slices
        // are a row or two at most.
        EXPECT_LE(beside, fast ? 0 : 2 * static_cast<int>(c.spans.size()));
      }
    }
  }
}
