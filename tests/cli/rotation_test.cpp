// The display rotation: the quarter turns ffmpeg's command-line tool makes of
// a display matrix, the turned BGRA rows, and the conversion that gives the
// filter turned pictures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

#include "media/conversion.h"
#include "media/rotation.h"

namespace {

TEST(DisplayRotation, MatricesGiveTheClockwiseTurnsFfmpegMakes) {
  struct Case {
    double counterClockwise;  // the matrix's angle, as ffprobe shows it as rotation=
    int turns;
  };
  // A matrix of 90 degrees counter-clockwise (ffprobe's rotation=90) is
  // shown by three clockwise quarter turns, ffmpeg's transpose=cclock; an
  // angle that is no multiple of 90 degrees needs a free rotation.
  const Case cases[] = {{0, 0}, {90, 3}, {-90, 1}, {270, 1}, {180, 2}, {-180, 2}, {89.7, 3}, {45, -1}, {-30, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.counterClockwise);
    int32_t matrix[9];
    // The matrix is set by its clockwise angle.
    av_display_rotation_set(matrix, -c.counterClockwise);
    EXPECT_EQ(displayQuarterTurns(matrix), c.turns);
  }
  EXPECT_EQ(displayQuarterTurns(nullptr), 0);
}

// A 3 x 2 picture whose pixel at (x, y) holds 10 y + x, with lines padded
// beyond the picture.
TEST(DisplayRotation, TurnedRowsHoldTheStoredPixelsTurned) {
  constexpr int kWidth = 3, kHeight = 2, kStoredPitch = 5;  // in pixels
  uint32_t stored[kStoredPitch * kHeight];
  for (uint32_t& p : stored) p = 0xDEADBEEF;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) stored[y * kStoredPitch + x] = static_cast<uint32_t>(10 * y + x);
  struct Case {
    int turns;
    std::vector<std::vector<uint32_t>> rows;
  };
  const Case cases[] = {
      {0, {{0, 1, 2}, {10, 11, 12}}},
      {1, {{10, 0}, {11, 1}, {12, 2}}},  // clockwise: the bottom-left corner at the top left
      {2, {{12, 11, 10}, {2, 1, 0}}},
      {3, {{2, 12}, {1, 11}, {0, 10}}},  // counter-clockwise: the top-right corner at the top left
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("turns " + std::to_string(c.turns));
    const int rows = static_cast<int>(c.rows.size()), columns = static_cast<int>(c.rows[0].size());
    constexpr int kTurnedPitch = 4;
    // Row by row, as the slices of the conversion call it.
    std::vector<uint32_t> turned(kTurnedPitch * rows, 0x55555555u);
    for (int y = 0; y < rows; ++y)
      turnBgraRows(reinterpret_cast<const uint8_t*>(stored), kStoredPitch * 4, kWidth, kHeight, c.turns,
                   reinterpret_cast<uint8_t*>(turned.data()), kTurnedPitch * 4, y, y + 1);
    for (int y = 0; y < rows; ++y) {
      const std::vector<uint32_t> row(turned.begin() + y * kTurnedPitch, turned.begin() + y * kTurnedPitch + columns);
      EXPECT_EQ(row, c.rows[static_cast<std::size_t>(y)]) << "row " << y;
      EXPECT_EQ(turned[static_cast<std::size_t>(y * kTurnedPitch + columns)], 0x55555555u) << "beyond the row " << y;
    }
  }
}

void noWarning(const std::string& text) { ADD_FAILURE() << text; }

std::vector<uint32_t> pixelsOf(const BgraConverter& converter) {
  const AVFrame* picture = converter.picture();
  std::vector<uint32_t> pixels(static_cast<std::size_t>(picture->width) * picture->height);
  for (int y = 0; y < picture->height; ++y)
    std::memcpy(&pixels[static_cast<std::size_t>(y) * picture->width], converter.bgra() + y * converter.linesize(),
                static_cast<std::size_t>(picture->width) * 4);
  return pixels;
}

// A turned conversion gives the plain conversion's pixels turned, by the
// fast way (4:2:0) and by libswscale (4:2:2), at sizes that split unevenly
// into slices.
TEST(DisplayRotation, TheConversionTurnsItsPicturesUpright) {
  constexpr int kWidth = 38, kHeight = 22;
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV422P}) {
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = format;
    frame->width = kWidth;
    frame->height = kHeight;
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    const int chromaRows = format == AV_PIX_FMT_YUV420P ? kHeight / 2 : kHeight;
    std::mt19937 random(7);
    for (int plane = 0; plane < 3; ++plane)
      for (int y = 0; y < (plane == 0 ? kHeight : chromaRows); ++y)
        for (int x = 0; x < (plane == 0 ? kWidth : kWidth / 2); ++x)
          frame->data[plane][y * frame->linesize[plane] + x] = static_cast<uint8_t>(random());

    BgraConverter plain("plain", kWidth, kHeight, 3, noWarning);
    plain.convert(frame.get(), 0);
    const std::vector<uint32_t> stored = pixelsOf(plain);
    for (int turns = 1; turns < 4; ++turns) {
      SCOPED_TRACE("turns " + std::to_string(turns) + (format == AV_PIX_FMT_YUV422P ? ", libswscale" : ""));
      BgraConverter turned("turned", kWidth, kHeight, 3, noWarning, turns);
      turned.convert(frame.get(), 0);
      const int w = turns % 2 != 0 ? kHeight : kWidth, h = turns % 2 != 0 ? kWidth : kHeight;
      ASSERT_EQ(turned.picture()->width, w);
      ASSERT_EQ(turned.picture()->height, h);
      std::vector<uint32_t> expected(static_cast<std::size_t>(w) * h);
      turnBgraRows(reinterpret_cast<const uint8_t*>(stored.data()), kWidth * 4, kWidth, kHeight, turns,
                   reinterpret_cast<uint8_t*>(expected.data()), w * 4, 0, h);
      EXPECT_EQ(pixelsOf(turned), expected);
    }
  }
}

}  // namespace
