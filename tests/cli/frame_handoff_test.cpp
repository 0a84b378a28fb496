// The handoff between the threads of a run: pictures in the order they are
// put, with their numbers; a stop drops what waits and keeps the picture in
// work; a taking side that quits frees everything and refuses more.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "media/frame_handoff.h"

namespace {

using FramePtr = std::unique_ptr<AVFrame, void (*)(AVFrame*)>;

void freeFrame(AVFrame* frame) { av_frame_free(&frame); }

// A small picture whose first byte tells which it is.
FramePtr picture(uint8_t tag) {
  FramePtr frame(av_frame_alloc(), freeFrame);
  frame->format = AV_PIX_FMT_GRAY8;
  frame->width = frame->height = 4;
  if (av_frame_get_buffer(frame.get(), 0) < 0) ADD_FAILURE() << "no buffer";
  frame->data[0][0] = tag;
  return frame;
}

HandedFrame numbered(int64_t index) {
  HandedFrame frame;
  frame.index = index;
  frame.done = index + 1;
  frame.state.sourceFrame = static_cast<int32_t>(index);
  return frame;
}

}  // namespace

TEST(FrameHandoff, PicturesGoThroughInOrderWithTheirNumbers) {
  // A putting thread far ahead of the taking one, through three rooms.
  FrameHandoff handoff(3);
  constexpr int kCount = 200;
  std::thread putter([&] {
    for (int i = 0; i < kCount; ++i) {
      FramePtr frame = picture(static_cast<uint8_t>(i));
      ASSERT_TRUE(handoff.put(frame.get(), numbered(i)));
      EXPECT_EQ(frame->buf[0], nullptr) << "the reference moves into the handoff";
    }
    handoff.close(false);
  });
  std::vector<int> seen;
  HandedFrame frame;
  while (const AVFrame* taken = handoff.take(frame)) {
    EXPECT_EQ(taken->data[0][0], static_cast<uint8_t>(frame.index));
    EXPECT_EQ(frame.state.sourceFrame, frame.index);
    seen.push_back(static_cast<int>(frame.index));
    handoff.release();
  }
  putter.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], i);
}

TEST(FrameHandoff, AStopDropsTheWaitingPicturesAndKeepsTheOneInWork) {
  FrameHandoff handoff(3);
  FramePtr first = picture(1), second = picture(2), third = picture(3);
  AVBufferRef* secondBuffer = av_buffer_ref(second->buf[0]);
  ASSERT_TRUE(handoff.put(first.get(), numbered(1)));
  ASSERT_TRUE(handoff.put(second.get(), numbered(2)));
  ASSERT_TRUE(handoff.put(third.get(), numbered(3)));
  HandedFrame frame;
  const AVFrame* taken = handoff.take(frame);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(frame.index, 1);
  EXPECT_EQ(av_buffer_get_ref_count(secondBuffer), 2);
  handoff.close(true);
  EXPECT_EQ(av_buffer_get_ref_count(secondBuffer), 1) << "a waiting picture goes back to its pool";
  EXPECT_EQ(taken->data[0][0], 1) << "the picture in work stays";
  FramePtr late = picture(4);
  EXPECT_FALSE(handoff.put(late.get(), numbered(4)));
  EXPECT_NE(late->buf[0], nullptr) << "a refused picture stays with its owner";
  handoff.release();
  EXPECT_EQ(handoff.take(frame), nullptr);
  av_buffer_unref(&secondBuffer);
}

TEST(FrameHandoff, ATakingSideThatQuitsFreesEverythingAndRefusesMore) {
  FrameHandoff handoff(2);
  FramePtr first = picture(1), second = picture(2);
  AVBufferRef* firstBuffer = av_buffer_ref(first->buf[0]);
  ASSERT_TRUE(handoff.put(first.get(), numbered(1)));
  ASSERT_TRUE(handoff.put(second.get(), numbered(2)));
  // The putting side waits for room when the quit comes.
  std::thread putter([&] {
    FramePtr third = picture(3);
    EXPECT_FALSE(handoff.put(third.get(), numbered(3)));
  });
  HandedFrame frame;
  ASSERT_NE(handoff.take(frame), nullptr);
  handoff.quit();
  putter.join();
  EXPECT_EQ(av_buffer_get_ref_count(firstBuffer), 1);
  EXPECT_EQ(handoff.take(frame), nullptr);
  av_buffer_unref(&firstBuffer);
}
