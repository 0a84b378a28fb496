// Every row of the fast BGRA conversion that this processor runs against the
// portable row, one test per row: formulas learned from libswscale for a few
// colour spaces and sample sizes, rows of every width class (remainders
// after the 16- and 32-pixel steps) and samples at their edge values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <random>
#include <ostream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "media/conversion.h"
#include "media/yuv_to_bgra.h"
#include "track/strokes.h"

// A version prints as its name in test listings.
void PrintTo(const YuvToBgraRowVersion& version, std::ostream* os) { *os << version.name; }

namespace {

struct Matrix {
  const char* name;
  int space;  // SWS_CS_*
  int full;   // 1: full range source
};

// The formulas of 4:2:0 pictures of `format` in one colour space, learned
// as the program learns them.
YuvToBgraFormulas learned(const Matrix& matrix, AVPixelFormat format = AV_PIX_FMT_YUV420P) {
  auto make = [&](int width, int height) -> SwsContext* {
    SwsContext* sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGRA, bgraConversionFlags(),
                                     nullptr, nullptr, nullptr);
    if (sws == nullptr) return nullptr;
    const int* coefficients = sws_getCoefficients(matrix.space);
    sws_setColorspaceDetails(sws, coefficients, matrix.full, coefficients, 1, 0, 1 << 16, 1 << 16);
    return sws;
  };
  constexpr int kWidth = 64, kHeight = 8;
  YuvLayout layout;
  EXPECT_TRUE(yuvLayoutOf(format, layout));
  YuvToBgra conversion;
  EXPECT_TRUE(conversion.learn(layout, kWidth, kHeight, make)) << matrix.name;
  return conversion.formulas();
}

const Matrix kMatrices[] = {
    {"bt601 limited", SWS_CS_ITU601, 0},
    {"bt709 full", SWS_CS_ITU709, 1},
    {"smpte240m limited", SWS_CS_SMPTE240M, 0},
};

class ConversionRowVersions : public ::testing::TestWithParam<YuvToBgraRowVersion> {};

// The low byte of each sample of each plane: the same planes as 8-bit
// samples, for the rows of both sample sizes.
std::vector<std::vector<uint8_t>> lowBytes(std::initializer_list<const std::vector<uint16_t>*> planes) {
  std::vector<std::vector<uint8_t>> bytes;
  for (const std::vector<uint16_t>* plane : planes) {
    bytes.emplace_back();
    for (const uint16_t w : *plane) bytes.back().push_back(static_cast<uint8_t>(w));
  }
  return bytes;
}

TEST_P(ConversionRowVersions, GiveThePortableRowsPixels) {
  const YuvToBgraRowVersion& version = GetParam();
  std::mt19937 random(2718);
  // Bytes at the ends of the luma and chroma ranges and at neutral chroma,
  // mixed with random ones.
  const uint8_t edges[] = {0, 1, 15, 16, 17, 128, 234, 235, 236, 239, 240, 241, 254, 255};
  auto byte = [&]() {
    return random() % 3 == 0 ? edges[random() % sizeof edges] : static_cast<uint8_t>(random());
  };
  std::vector<int> widths = {2, 4, 14, 16, 18, 30, 32, 34, 46, 48, 50, 62, 64, 66, 94, 96, 98, 1918, 1920};
  for (int i = 0; i < 40; ++i) widths.push_back(2 * static_cast<int>(1 + random() % 150));
  for (const Matrix& matrix : kMatrices) {
    const YuvToBgraFormulas formulas = learned(matrix);
    if (version.needsWords && !formulas.words) continue;
    for (const int width : widths) {
      SCOPED_TRACE(std::string(matrix.name) + ", width " + std::to_string(width));
      const int chroma = width / 2;
      std::vector<uint8_t> luma(width), cb0(chroma), cb1(chroma), cr0(chroma), cr1(chroma);
      for (std::vector<uint8_t>* plane : {&luma, &cb0, &cb1, &cr0, &cr1})
        for (uint8_t& b : *plane) b = byte();
      std::vector<uint32_t> want(width);
      yuvToBgraRowPortable(formulas, luma.data(), cb0.data(), cb1.data(), cr0.data(), cr1.data(), want.data(),
                              width);
      // A word past the row must stay as it was.
      constexpr uint32_t kGuard = 0x5A5A5A5Au;
      std::vector<uint32_t> got(width + 1, kGuard);
      version.row(formulas, luma.data(), cb0.data(), cb1.data(), cr0.data(), cr1.data(), got.data(), width);
      ASSERT_EQ(got.back(), kGuard);
      got.pop_back();
      ASSERT_EQ(got, want);
    }
  }
}

// The rows of samples wider than a byte: 10- and 12-bit formulas, samples
// at the ends of their range (the top of which reaches index 256) mixed
// with random ones.
TEST_P(ConversionRowVersions, WideRowsGiveThePortableRowsPixels) {
  const YuvToBgraRowVersion& version = GetParam();
  std::mt19937 random(3141);
  std::vector<int> widths = {2, 4, 14, 16, 18, 30, 32, 34, 46, 48, 50, 62, 64, 66, 94, 96, 98, 1918, 1920};
  for (int i = 0; i < 40; ++i) widths.push_back(2 * static_cast<int>(1 + random() % 150));
  const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P12LE};
  for (const AVPixelFormat format : formats) {
    const int depth = format == AV_PIX_FMT_YUV420P10LE ? 10 : 12;
    const int top = (1 << depth) - 1;
    const int edges[] = {0, 1, 2, 3, 4, 63, 64, 65, 512, 939, 940, 941, 959, 960, 961, top - 2, top - 1, top};
    auto sample = [&]() {
      return static_cast<uint16_t>(random() % 3 == 0 ? edges[random() % (sizeof edges / sizeof edges[0])]
                                                      : random() % (top + 1));
    };
    for (const Matrix& matrix : kMatrices) {
      const YuvToBgraFormulas formulas = learned(matrix, format);
      ASSERT_EQ(formulas.shift, depth - 8);
      if (version.needsWords && !formulas.words) continue;
      for (const int width : widths) {
        SCOPED_TRACE(std::string(matrix.name) + ", " + std::to_string(depth) + " bits, width " +
                     std::to_string(width));
        const int chroma = width / 2;
        std::vector<uint16_t> luma(width), cb0(chroma), cb1(chroma), cr0(chroma), cr1(chroma);
        for (std::vector<uint16_t>* plane : {&luma, &cb0, &cb1, &cr0, &cr1})
          for (uint16_t& w : *plane) w = sample();
        std::vector<uint32_t> want(width);
        yuvToBgraWideRowPortable(formulas, luma.data(), cb0.data(), cb1.data(), cr0.data(), cr1.data(), want.data(),
                                 width);
        constexpr uint32_t kGuard = 0x5A5A5A5Au;
        std::vector<uint32_t> got(width + 1, kGuard);
        version.wide(formulas, luma.data(), cb0.data(), cb1.data(), cr0.data(), cr1.data(), got.data(), width);
        ASSERT_EQ(got.back(), kGuard);
        got.pop_back();
        ASSERT_EQ(got, want);
      }
    }
  }
}

// Every second pixel of a row, from its first or its second column, is the
// portable whole row's pixel there, for 8-bit and wider samples; the words
// past the count stay as they were.
TEST_P(ConversionRowVersions, EveryOtherPixelIsTheWholeRowsPixel) {
  const YuvToBgraRowVersion& version = GetParam();
  std::mt19937 random(1618);
  std::vector<int> widths = {2, 4, 14, 16, 18, 30, 32, 34, 62, 64, 66, 94, 96, 98, 126, 128, 130, 1918, 1920};
  for (int i = 0; i < 40; ++i) widths.push_back(2 * static_cast<int>(1 + random() % 150));
  constexpr uint32_t kGuard = 0x5A5A5A5Au;
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE}) {
    const bool wide = format != AV_PIX_FMT_YUV420P;
    const int top = wide ? 1023 : 255;
    for (const Matrix& matrix : kMatrices) {
      const YuvToBgraFormulas formulas = learned(matrix, format);
      if (version.needsWords && !formulas.words) continue;
      for (const int width : widths) {
        const int chroma = width / 2;
        std::vector<uint16_t> luma(width), cb0(chroma), cb1(chroma), cr0(chroma), cr1(chroma);
        for (std::vector<uint16_t>* plane : {&luma, &cb0, &cb1, &cr0, &cr1})
          for (uint16_t& w : *plane) w = static_cast<uint16_t>(random() % 4 == 0 ? (random() % 2) * top : random() % (top + 1));
        const std::vector<std::vector<uint8_t>> bytes = lowBytes({&luma, &cb0, &cb1, &cr0, &cr1});
        std::vector<uint32_t> whole(width);
        if (wide) {
          yuvToBgraWideRowPortable(formulas, luma.data(), cb0.data(), cb1.data(), cr0.data(), cr1.data(), whole.data(),
                                   width);
        } else {
          yuvToBgraRowPortable(formulas, bytes[0].data(), bytes[1].data(), bytes[2].data(), bytes[3].data(),
                               bytes[4].data(), whole.data(), width);
        }
        for (const int first : {0, 1}) {
          SCOPED_TRACE(std::string(matrix.name) + (wide ? ", 10 bits" : ", 8 bits") + ", width " +
                       std::to_string(width) + ", from column " + std::to_string(first));
          const int count = (width - first + 1) / 2;
          std::vector<uint32_t> got(count + 1, kGuard);
          if (wide) {
            version.wideEveryOther(formulas, luma.data() + first, cb0.data(), cb1.data(), cr0.data(), cr1.data(),
                                   got.data(), count);
          } else {
            version.everyOther(formulas, bytes[0].data() + first, bytes[1].data(), bytes[2].data(), bytes[3].data(),
                               bytes[4].data(), got.data(), count);
          }
          ASSERT_EQ(got.back(), kGuard);
          for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], whole[first + 2 * i]) << "pixel " << i;
        }
      }
    }
  }
}

// The kinds by a key and the luma that a version makes straight from the
// samples are those of the portable row's words (classifyWordsByKey,
// lumaOfWords): light and dark keys, a key that takes nothing and one that
// takes everything, and the luma alone. A row takes every pixel from 32 on
// (none below); every second pixel all but the last from 33 on; nothing
// past what it reports is written.
struct KindsKey {
  const char* name;
  LetteringKey key;
  int32_t edge;
};
const KindsKey kKindsKeys[] = {
    {"white", LetteringKey{Rgb{250, 250, 250}, Polarity::LightOnDark, 120}, 80},
    {"yellow", LetteringKey{Rgb{230, 220, 40}, Polarity::LightOnDark, 200}, 60},
    {"dark", LetteringKey{Rgb{20, 30, 25}, Polarity::DarkOnLight, 90}, 100},
    {"exact", LetteringKey{Rgb{128, 128, 128}, Polarity::LightOnDark, 0}, 0},
    {"everything", LetteringKey{Rgb{0, 255, 0}, Polarity::LightOnDark, 765}, 255},
};

// `make(key, kinds, luma)` against the kinds and luma of `pixels`, for each
// key and for none; it must do at least `least` of them.
void checkKinds(const std::vector<uint32_t>& pixels, int least,
                const std::function<int(const RowKey*, uint8_t*, uint8_t*)>& make) {
  const int count = static_cast<int>(pixels.size());
  const uint8_t* words = reinterpret_cast<const uint8_t*>(pixels.data());
  std::vector<uint8_t> wantLuma(count);
  lumaOfWords(words, count, wantLuma.data());
  constexpr uint8_t kGuard = 0xA5;
  for (std::size_t k = 0; k <= sizeof kKindsKeys / sizeof kKindsKeys[0]; ++k) {
    const bool keyed = k < sizeof kKindsKeys / sizeof kKindsKeys[0];
    SCOPED_TRACE(std::string("key ") + (keyed ? kKindsKeys[k].name : "none"));
    std::vector<uint8_t> want(count);
    RowKey rowKey{};
    if (keyed) {
      classifyWordsByKey(words, count, kKindsKeys[k].key, kKindsKeys[k].edge, want.data());
      rowKey = rowKeyOf(kKindsKeys[k].key, kKindsKeys[k].edge);
    }
    std::vector<uint8_t> gotKinds(count + 1, kGuard), gotLuma(count + 1, kGuard);
    const int done = make(keyed ? &rowKey : nullptr, keyed ? gotKinds.data() : nullptr, gotLuma.data());
    ASSERT_GE(done, least);
    ASSERT_LE(done, count);
    for (int i = 0; i <= count; ++i) {
      if (i >= done) {
        ASSERT_EQ(gotLuma[i], kGuard) << "pixel " << i;
        ASSERT_EQ(gotKinds[i], kGuard) << "pixel " << i;
        continue;
      }
      ASSERT_EQ(gotLuma[i], wantLuma[i]) << "pixel " << i;
      if (keyed) ASSERT_EQ(gotKinds[i], want[i]) << "pixel " << i;
    }
    if (!keyed) ASSERT_EQ(gotKinds[0], kGuard);
  }
}

TEST_P(ConversionRowVersions, KindsAreThoseOfThePortableRowsWords) {
  const YuvToBgraRowVersion& version = GetParam();
  if (version.kinds == nullptr) GTEST_SKIP() << "no kinds in this version";
  std::mt19937 random(5772);
  std::vector<int> widths = {2, 30, 32, 34, 62, 64, 66, 96, 1070, 1920};
  for (int i = 0; i < 30; ++i) widths.push_back(2 * static_cast<int>(1 + random() % 150));
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P12LE}) {
    const bool wide = format != AV_PIX_FMT_YUV420P;
    const int top = format == AV_PIX_FMT_YUV420P ? 255 : format == AV_PIX_FMT_YUV420P10LE ? 1023 : 4095;
    for (const Matrix& matrix : kMatrices) {
      const YuvToBgraFormulas formulas = learned(matrix, format);
      if (version.needsWords && !formulas.words) continue;
      for (const int width : widths) {
        const int chroma = width / 2;
        // Pixels near the key colours as well as anywhere: the plain keys
        // take some and leave some.
        std::vector<uint16_t> luma(width), cb0(chroma), cb1(chroma), cr0(chroma), cr1(chroma);
        for (uint16_t& w : luma)
          w = static_cast<uint16_t>(random() % 2 == 0 ? top - random() % (top / 4) : random() % (top + 1));
        for (std::vector<uint16_t>* plane : {&cb0, &cb1, &cr0, &cr1})
          for (uint16_t& w : *plane)
            w = static_cast<uint16_t>(random() % 2 == 0 ? top / 2 - top / 25 + random() % (top / 12) : random() % (top + 1));
        const std::vector<std::vector<uint8_t>> bytes = lowBytes({&luma, &cb0, &cb1, &cr0, &cr1});
        std::vector<uint32_t> words(width);
        if (wide)
          yuvToBgraWideRowPortable(formulas, luma.data(), cb0.data(), cb1.data(), cr0.data(), cr1.data(), words.data(),
                                   width);
        else
          yuvToBgraRowPortable(formulas, bytes[0].data(), bytes[1].data(), bytes[2].data(), bytes[3].data(),
                               bytes[4].data(), words.data(), width);
        // -1: the whole row; 0 and 1: every second pixel from that column.
        for (const int first : {-1, 0, 1}) {
          SCOPED_TRACE(std::string(matrix.name) + ", " + std::to_string(top + 1) + " levels, width " +
                       std::to_string(width) + ", from " + std::to_string(first));
          const int count = first < 0 ? width : (width - first + 1) / 2;
          std::vector<uint32_t> pixels;
          for (int i = 0; i < count; ++i) pixels.push_back(words[first < 0 ? i : first + 2 * i]);
          const int least = first < 0 ? (count >= 32 ? count : 0) : (count > 32 ? count - 1 : 0);
          checkKinds(pixels, least, [&](const RowKey* key, uint8_t* kinds, uint8_t* lumaOut) {
            if (wide)
              return (first < 0 ? version.wideKinds : version.wideKindsEveryOther)(
                  formulas, luma.data() + std::max(first, 0), cb0.data(), cb1.data(), cr0.data(), cr1.data(), key,
                  kinds, lumaOut, count);
            const YuvToKindsRow row = first < 0 ? version.kinds : version.kindsEveryOther;
            return row(formulas, bytes[0].data() + std::max(first, 0), bytes[1].data(), bytes[2].data(),
                       bytes[3].data(), bytes[4].data(), key, kinds, lumaOut, count);
          });
        }
      }
    }
  }
}

std::vector<YuvToBgraRowVersion> rowsToCheck() {
  const YuvToBgraRowVersion* versions = nullptr;
  const int count = yuvToBgraRowVersions(&versions);
  return std::vector<YuvToBgraRowVersion>(versions, versions + count);
}

// Test names from row names: letters and digits only.
std::string rowTestName(const ::testing::TestParamInfo<YuvToBgraRowVersion>& info) {
  std::string name;
  for (const char* c = info.param.name; *c != 0; ++c)
    if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
  return name;
}

INSTANTIATE_TEST_SUITE_P(Each, ConversionRowVersions, ::testing::ValuesIn(rowsToCheck()), rowTestName);

}  // namespace

TEST(ConversionRows, ThePortableRowComesFirst) {
  const YuvToBgraRowVersion* versions = nullptr;
  ASSERT_GE(yuvToBgraRowVersions(&versions), 1);
  EXPECT_STREQ(versions[0].name, "portable");
  EXPECT_EQ(versions[0].row, yuvToBgraRowPortable);
  EXPECT_EQ(versions[0].wide, yuvToBgraWideRowPortable);
  EXPECT_FALSE(versions[0].needsWords);
}
