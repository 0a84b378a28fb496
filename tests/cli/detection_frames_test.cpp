// The frames the stroke tracker reads from decoded pictures: every row, and
// any piece of one, made from the planes as libswscale's whole conversion
// gives it, in each format and colour space the fast conversion takes; the
// other formats and turned pictures through libswscale's picture with the
// same pixels; and the tracker's subtitles the same to the pixel whether it
// reads rows made from the planes or a BGRA picture of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "detection/detection_frames.h"
#include "media/conversion.h"
#include "support/ffmpeg/av_frames.h"
#include "media/rotation.h"
#include "media/yuv_to_bgra.h"
#include "track/scene.h"
#include "track/strokes.h"
#include "track/tracker.h"

namespace {

const int kQuiet = (av_log_set_level(AV_LOG_QUIET), 0);

using lumire_test::FramePtr;
using lumire_test::makeFrame;

// Random samples within the depth of the format, in every plane it has.
void fillRandom(AVFrame* frame, uint32_t seed) {
  std::mt19937 random(seed);
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  const int depth = d->comp[0].depth, bytes = depth > 8 ? 2 : 1;
  for (int p = 0; p < 4 && frame->data[p] != nullptr; ++p) {
    const bool chroma = p == 1 || p == 2;
    const int h = chroma ? AV_CEIL_RSHIFT(frame->height, d->log2_chroma_h) : frame->height;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < frame->linesize[p] / bytes; ++x) {
        const uint32_t v = random() & ((1u << depth) - 1);
        std::memcpy(frame->data[p] + y * frame->linesize[p] + x * bytes, &v, static_cast<std::size_t>(bytes));
      }
  }
}

void noWarning(const std::string& text) { ADD_FAILURE() << text; }

// libswscale's whole conversion of `frame`, turned as the run shows it.
std::vector<uint32_t> libswscaleWords(const AVFrame* frame, int turns, int& shownWidth, int& shownHeight) {
  const int w = frame->width, h = frame->height;
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> sws(
      makeBgraScaler(w, h, frame->format, frame->color_range, frame->colorspace, w, h, 1), sws_freeContext);
  std::vector<uint32_t> stored(static_cast<std::size_t>(w) * h);
  uint8_t* target[4] = {reinterpret_cast<uint8_t*>(stored.data()), nullptr, nullptr, nullptr};
  const int lines[4] = {w * 4, 0, 0, 0};
  EXPECT_EQ(sws_scale(sws.get(), frame->data, frame->linesize, 0, h, target, lines), h);
  shownWidth = turns % 2 != 0 ? h : w;
  shownHeight = turns % 2 != 0 ? w : h;
  if (turns == 0) return stored;
  std::vector<uint32_t> turned(stored.size());
  turnBgraRows(reinterpret_cast<const uint8_t*>(stored.data()), w * 4, w, h, turns,
               reinterpret_cast<uint8_t*>(turned.data()), shownWidth * 4, 0, shownHeight);
  return turned;
}

struct Format {
  const char* name;
  AVPixelFormat format;
  AVColorSpace space;
  AVColorRange range;
  bool fromPlanes;  // the fast conversion takes it
};

const Format kFormats[] = {
    {"4:2:0 bt709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
    {"4:2:0 bt601 full", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, true},
    {"4:2:0 10-bit bt2020 limited", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, true},
    {"4:2:0 10-bit unspecified", AV_PIX_FMT_YUV420P10LE, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, true},
    {"4:2:2 bt709 limited", AV_PIX_FMT_YUV422P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, true},
    {"4:2:2 10-bit bt709 full", AV_PIX_FMT_YUV422P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, true},
    {"4:2:0 12-bit bt601 limited", AV_PIX_FMT_YUV420P12LE, AVCOL_SPC_BT470BG, AVCOL_RANGE_MPEG, true},
    {"4:4:4 bt709 limited", AV_PIX_FMT_YUV444P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
    {"4:4:4 10-bit bt709 limited", AV_PIX_FMT_YUV444P10LE, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
    {"two planes 4:2:0", AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, false},
    {"RGB planes", AV_PIX_FMT_GBRP, AVCOL_SPC_RGB, AVCOL_RANGE_JPEG, false},
};

}  // namespace

// Every row whole, pieces of rows that start and end at odd and even
// columns, and every second column of a row, as libswscale's whole
// conversion has them, upright; turned pictures through libswscale's
// picture.
TEST(DetectionFrames, RowsAndPiecesOfRowsAreTheWholeConversionsPixels) {
  constexpr int kWidth = 98, kHeight = 40;
  for (const Format& f : kFormats) {
    for (const int turns : {0, 1}) {
      SCOPED_TRACE(std::string(f.name) + ", turns " + std::to_string(turns));
      FramePtr frame = makeFrame(f.format, kWidth, kHeight, f.space, f.range);
      fillRandom(frame.get(), 17);
      int shownWidth = 0, shownHeight = 0;
      const std::vector<uint32_t> expected = libswscaleWords(frame.get(), turns, shownWidth, shownHeight);
      DetectionFrames frames("rows", kWidth, kHeight, 2, noWarning, turns);
      const FrameView view = frames.view(frame.get(), 0, 7, 280);
      EXPECT_EQ(frames.fromPlanes(), f.fromPlanes && turns == 0);
      EXPECT_EQ(view.top == nullptr, frames.fromPlanes());
      ASSERT_EQ(view.width, shownWidth);
      ASSERT_EQ(view.height, shownHeight);
      EXPECT_EQ(view.frameNumber, 7);
      EXPECT_EQ(view.timeMs, 280);
      struct Piece {
        int x, count;
      };
      const Piece pieces[] = {{0, shownWidth}, {1, 1}, {1, 2}, {2, 5}, {3, shownWidth - 3}, {shownWidth - 1, 1},
                              {17, std::min(30, shownWidth - 17)}, {0, 1}};
      for (int y = 0; y < shownHeight; ++y) {
        for (const Piece& piece : pieces) {
          const uint8_t* got = framePixels(view, y, piece.x, piece.count);
          ASSERT_EQ(std::memcmp(got, &expected[static_cast<std::size_t>(y) * shownWidth + piece.x],
                                static_cast<std::size_t>(piece.count) * 4),
                    0)
              << "row " << y << ", columns " << piece.x << " + " << piece.count;
        }
        // Every second column, from an even or an odd one.
        for (const int first : {0, 1, 2, 5}) {
          const int count = (shownWidth - first + 1) / 2;
          const uint8_t* got = framePixelsEveryOther(view, y, first, count);
          for (int i = 0; i < count; ++i)
            ASSERT_EQ(std::memcmp(got + 4 * i, &expected[static_cast<std::size_t>(y) * shownWidth + first + 2 * i], 4), 0)
                << "row " << y << ", every other column from " << first << ", pixel " << i;
        }
      }
    }
  }
}

// The kinds by a key read from the planes (where the rows make them without
// making their words) are those of libswscale's pixels: areas from odd and
// even columns, narrower and wider than a vector step, light and dark keys,
// with their luma, and by brightness alone; and every second pixel of a row,
// with and without a key.
TEST(DetectionFrames, KindsFromThePlanesAreThoseOfTheWholeConversionsPixels) {
  constexpr int kWidth = 130, kHeight = 12;
  const YuvToBgraRowVersion* versions = nullptr;
  const int count = yuvToBgraRowVersions(&versions);
  bool anyKinds = false;
  for (const Format& f : kFormats) {
    if (!f.fromPlanes) continue;
    SCOPED_TRACE(f.name);
    FramePtr frame = makeFrame(f.format, kWidth, kHeight, f.space, f.range);
    fillRandom(frame.get(), 29);
    int shownWidth = 0, shownHeight = 0;
    std::vector<uint32_t> expected = libswscaleWords(frame.get(), 0, shownWidth, shownHeight);
    DetectionFrames frames("kinds", kWidth, kHeight, 1, noWarning);
    const FrameView view = frames.view(frame.get(), 0, 0, 0);
    anyKinds = anyKinds || view.rows.kinds != nullptr;
    const FrameView picture{reinterpret_cast<const uint8_t*>(expected.data()), kWidth * 4, kWidth, kHeight, 0, 0};
    const LetteringKey keys[] = {LetteringKey{Rgb{200, 190, 180}, Polarity::LightOnDark, 250},
                                 LetteringKey{Rgb{40, 60, 50}, Polarity::DarkOnLight, 200}};
    const Rect areas[] = {{0, 0, kWidth, kHeight}, {1, 2, 129, 5}, {3, 0, 40, 3}, {17, 4, 33, 8}, {5, 1, 10, 2}};
    for (const LetteringKey& key : keys)
      for (const Rect& area : areas) {
        SCOPED_TRACE("area from column " + std::to_string(area.x) + ", " + std::to_string(area.width) + " wide");
        const std::size_t size = static_cast<std::size_t>(area.width) * area.height;
        std::vector<uint8_t> wantKinds(size), wantLuma(size), gotKinds(size), gotLuma(size);
        const int64_t want = classifyByKey(picture, area, key, 90, wantKinds.data(), wantLuma.data());
        EXPECT_EQ(classifyByKey(view, area, key, 90, gotKinds.data(), gotLuma.data()), want);
        EXPECT_EQ(gotKinds, wantKinds);
        EXPECT_EQ(gotLuma, wantLuma);
        // By brightness alone, as the scan classifies.
        const Polarity polarity = key.polarity;
        const int64_t wantBright = classifyByLuma(picture, area, 170, 60, wantKinds.data(), polarity);
        EXPECT_EQ(classifyByLuma(view, area, 170, 60, gotKinds.data(), polarity), wantBright);
        EXPECT_EQ(gotKinds, wantKinds);
      }
    const int quarter = kWidth / 2;
    const RowKey rowKey = rowKeyOf(keys[0], 90);
    for (int y = 0; y < kHeight; ++y) {
      std::vector<uint8_t> wantKinds(quarter), wantLuma(quarter), gotKinds(quarter), gotLuma(quarter), lumaAlone(quarter);
      const uint8_t* words = framePixelsEveryOther(picture, y, 0, quarter);
      classifyWordsByKey(words, quarter, keys[0], 90, wantKinds.data());
      lumaOfWords(words, quarter, wantLuma.data());
      quarterRowKinds(view, y, quarter, &rowKey, gotKinds.data(), gotLuma.data());
      quarterRowKinds(view, y, quarter, nullptr, nullptr, lumaAlone.data());
      ASSERT_EQ(gotKinds, wantKinds) << "row " << y;
      ASSERT_EQ(gotLuma, wantLuma) << "row " << y;
      ASSERT_EQ(lumaAlone, wantLuma) << "row " << y;
    }
  }
  // Where this processor runs a row that makes kinds, 8-bit planes use it.
  if (versions[count - 1].kinds != nullptr) EXPECT_TRUE(anyKinds);
}

namespace {

// A scene's frames as the decoder would give them: its BGRA pictures
// converted to `format` by libswscale.
std::vector<FramePtr> decodedScene(const scene::Scene& s, AVPixelFormat format) {
  std::unique_ptr<SwsContext, void (*)(SwsContext*)> toYuv(
      sws_getContext(s.width, s.height, AV_PIX_FMT_BGRA, s.width, s.height, format, SWS_BILINEAR | SWS_BITEXACT,
                     nullptr, nullptr, nullptr),
      sws_freeContext);
  std::vector<FramePtr> frames;
  for (int32_t i = 0; i < s.frames; ++i) {
    const std::vector<uint8_t> bgra = scene::render(s, i, s.width * 4);
    frames.push_back(makeFrame(format, s.width, s.height, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG));
    const uint8_t* source[4] = {bgra.data(), nullptr, nullptr, nullptr};
    const int lines[4] = {s.width * 4, 0, 0, 0};
    sws_scale(toYuv.get(), source, lines, 0, s.height, frames.back()->data, frames.back()->linesize);
  }
  return frames;
}

void collect(void* context, const DecidedSubtitle& subtitle) {
  auto& got = *static_cast<std::vector<std::vector<Pixel32>>*>(context);
  std::vector<Pixel32> picture(subtitle.picture,
                               subtitle.picture + static_cast<std::size_t>(subtitle.width) * subtitle.heldRows);
  picture.push_back(static_cast<Pixel32>(subtitle.startFrame));
  picture.push_back(static_cast<Pixel32>(subtitle.endFrame));
  got.push_back(picture);
}

}  // namespace

// The tracker over decoded pictures: reading rows made from their planes or
// libswscale's BGRA pictures of them gives the same subtitles, frames and
// pictures, in 8-bit and 10-bit 4:2:0, with and without the watch.
TEST(DetectionFrames, TheTrackerGivesTheSameSubtitlesFromPlanesAsFromBgraPictures) {
  scene::Scene s;
  s.frames = 110;
  s.movingBox = true;
  const scene::Lettering first = scene::makeLine(s.width, s.height, 61, 12, 14, 2, s.width / 2, s.height - 30);
  const scene::Lettering second = scene::makeLine(s.width, s.height, 62, 10, 14, 2, s.width / 2, s.height - 30);
  s.shown = {{&first, Rgb{255, 255, 255}, 10, 49, {}}, {&second, Rgb{255, 255, 255}, 50, 99, {}}};
  TrackSettings settings = scene::bandSettings(s, Rgb{255, 255, 255}, 80);
  for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P10LE})
  for (const bool watch : {false, true}) {
    // The watch reads every second column of every second row.
    settings.watch = watch;
    SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + (watch ? ", watching" : ""));
    const std::vector<FramePtr> decoded = decodedScene(s, format);
    std::vector<std::vector<Pixel32>> fromPlanes, fromPictures;
    {
      DetectionFrames frames("planes", s.width, s.height, 1, noWarning);
      SubtitleTracker tracker(settings, SubtitleSink{collect, &fromPlanes});
      for (int32_t i = 0; i < s.frames; ++i) {
        const FrameView view = frames.view(decoded[static_cast<std::size_t>(i)].get(), i, i, i * s.frameMs);
        ASSERT_TRUE(frames.fromPlanes());
        ASSERT_EQ(tracker.add(view), TrackStatus::Ok);
      }
      tracker.finish();
    }
    {
      BgraConverter converter("pictures", s.width, s.height, 1, noWarning);
      SubtitleTracker tracker(settings, SubtitleSink{collect, &fromPictures});
      for (int32_t i = 0; i < s.frames; ++i) {
        converter.convert(decoded[static_cast<std::size_t>(i)].get(), i);
        const FrameView view{converter.bgra(), converter.linesize(), s.width, s.height, i, i * s.frameMs};
        ASSERT_EQ(tracker.add(view), TrackStatus::Ok);
      }
      tracker.finish();
    }
    ASSERT_EQ(fromPictures.size(), 2u);
    EXPECT_EQ(fromPlanes, fromPictures);
  }
}
