// bwdif on a cut of the picture's rows: the rows further than the reach from
// the cut's edges, and those at the picture's own edges, are the rows the
// whole picture's deinterlacing gives, in every plane and every frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "media/deinterlace.h"

namespace {

const int kQuiet = (av_log_set_level(AV_LOG_QUIET), 0);

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;
void freeFrame(AVFrame* frame) { av_frame_free(&frame); }

// Interlaced 4:2:0 frames: the two fields of each frame moved apart, over
// random texture, so that bwdif has motion to weave and to interpolate.
FramePtr interlacedFrame(int width, int height, int index) {
  FramePtr frame(av_frame_alloc(), freeFrame);
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  frame->interlaced_frame = 1;
  frame->top_field_first = 1;
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  std::mt19937 random(static_cast<uint32_t>(index) * 7 + 1);
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int field = y & 1, shift = index * 3 + field * 5;
        const int wave = ((x + shift) / 6 + y / 4) % 2 == 0 ? 200 : 40;
        frame->data[p][y * frame->linesize[p] + x] =
            static_cast<uint8_t>(p == 0 ? wave + static_cast<int>(random() % 16) : 128 + (wave - 120) / 4);
      }
  }
  return frame;
}

std::vector<FramePtr> deinterlaced(const std::vector<FramePtr>& frames, int firstRow, int rows) {
  Deinterlacer deinterlacer(frames.front().get(), firstRow, rows);
  std::vector<FramePtr> out;
  const auto drain = [&] {
    for (;;) {
      FramePtr woven(av_frame_alloc(), freeFrame);
      if (!deinterlacer.pull(woven.get())) return;
      out.push_back(std::move(woven));
    }
  };
  for (const FramePtr& frame : frames) {
    deinterlacer.push(frame.get());
    drain();
  }
  deinterlacer.finish();
  drain();
  return out;
}

}  // namespace

TEST(Deinterlace, ACutGivesTheWholePicturesRowsAwayFromItsEdges) {
  constexpr int kWidth = 96, kHeight = 144, kFrames = 6;
  std::vector<FramePtr> frames;
  for (int i = 0; i < kFrames; ++i) frames.push_back(interlacedFrame(kWidth, kHeight, i));
  const std::vector<FramePtr> whole = deinterlaced(frames, 0, 0);
  ASSERT_EQ(whole.size(), static_cast<std::size_t>(kFrames));
  struct Cut {
    int firstRow, rows;
  };
  for (const Cut cut : {Cut{48, 64}, Cut{0, 60}, Cut{84, 60}, Cut{32, 112}}) {
    SCOPED_TRACE("rows " + std::to_string(cut.firstRow) + " + " + std::to_string(cut.rows));
    const std::vector<FramePtr> part = deinterlaced(frames, cut.firstRow, cut.rows);
    ASSERT_EQ(part.size(), whole.size());
    const int from = cut.firstRow == 0 ? 0 : cut.firstRow + kDeinterlaceReach;
    const int to = cut.firstRow + cut.rows == kHeight ? kHeight : cut.firstRow + cut.rows - kDeinterlaceReach;
    ASSERT_LT(from, to);
    int compared = 0;
    for (std::size_t f = 0; f < whole.size(); ++f) {
      ASSERT_EQ(part[f]->height, cut.rows);
      for (int p = 0; p < 3; ++p) {
        const int shift = p == 0 ? 0 : 1, w = kWidth >> shift;
        for (int y = from >> shift; y < to >> shift; ++y) {
          ASSERT_EQ(std::memcmp(part[f]->data[p] + (y - (cut.firstRow >> shift)) * part[f]->linesize[p],
                                whole[f]->data[p] + y * whole[f]->linesize[p], static_cast<std::size_t>(w)),
                    0)
              << "frame " << f << ", plane " << p << ", row " << y;
          ++compared;
        }
      }
    }
    EXPECT_GT(compared, 0);
  }
  // The cut rows do differ from the uncut ones near a cut's edge: the test
  // pictures give bwdif something to interpolate.
  const std::vector<FramePtr> part = deinterlaced(frames, 48, 64);
  bool edgeDiffers = false;
  for (std::size_t f = 0; f < whole.size(); ++f)
    for (int y = 0; y < kDeinterlaceReach; ++y)
      edgeDiffers = edgeDiffers || std::memcmp(part[f]->data[0] + y * part[f]->linesize[0],
                                               whole[f]->data[0] + (48 + y) * whole[f]->linesize[0], kWidth) != 0;
  EXPECT_TRUE(edgeDiffers);
}
