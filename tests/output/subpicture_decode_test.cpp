// Subpicture units read back by their real consumer: FFmpeg's VobSub demuxer
// on the .idx + .sub pair, its DVD subtitle decoder, and its program-stream
// demuxer on the .sub alone for the presentation time stamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "output/index_file.h"
#include "output/packs.h"
#include "output/subpicture.h"
#include "classified_picture.h"
#include "support/subpicture_writer.h"
#include "support/temp_dir.h"
#include "support/ffmpeg/vobsub_decoder.h"

namespace {

// One subtitle: its classified picture, crop box and timing.
struct Subtitle {
  const char* name;
  Picture picture;
  CropBox box;
  int32_t startMs;
  int32_t durationMs;
};

// Lettering of our own: letters made of stems, bars and diagonals in Font,
// a soft Antialias edge on their right, and the Emphasis ring around both,
// drawn with picture rows counted from the top. The box is the Font pixels'
// bounding box grown by one, as auto-crop gives it.
Subtitle textSubtitle(int32_t startMs, int32_t durationMs) {
  Picture picture(720, 480);
  auto font = [&](int32_t line, int32_t column) { picture.at(479 - line, column) = Font; };
  for (int32_t textLine = 0; textLine < 2; ++textLine) {
    const int32_t top = 380 + textLine * 44;
    for (int32_t letter = 0; letter < 14; ++letter) {
      const int32_t x = 120 + letter * 34 + textLine * 17;
      for (int32_t y = 0; y < 32; ++y) {
        for (int32_t t = 0; t < 3; ++t) font(top + y, x + t);                                 // stem
        if (letter % 3 != 1) font(top + y, x + 4 + (y * 20) / 32);                             // diagonal
      }
      for (int32_t dx = 0; dx < 22; ++dx) {
        for (int32_t t = 0; t < 3; ++t) font(top + (letter % 2 == 0 ? 0 : 14) + t, x + dx);  // bar
      }
    }
  }
  std::vector<Pixel32> classified = picture.words;
  for (int32_t r = 0; r < 480; ++r) {
    for (int32_t c = 1; c < 720; ++c) {
      if (picture.at(r, c) == Background && picture.at(r, c - 1) == Font) {
        classified[static_cast<std::size_t>(r) * 720 + c] = Antialias;
      }
    }
  }
  picture.words = classified;
  CropBox box{719, 479, 0, 0};
  for (int32_t r = 1; r < 479; ++r) {
    for (int32_t c = 1; c < 719; ++c) {
      const Pixel32 word = picture.at(r, c);
      if (word == Font) {
        box.left = std::min(box.left, c);
        box.right = std::max(box.right, c);
        box.firstRow = std::min(box.firstRow, r);
        box.lastRow = std::max(box.lastRow, r);
      }
      if (word != Background) continue;
      bool touches = false;
      for (int32_t dr = -1; dr <= 1; ++dr) {
        for (int32_t dc = -1; dc <= 1; ++dc) touches = touches || (picture.at(r + dr, c + dc) & kLetteringBit) != 0;
      }
      if (touches) classified[static_cast<std::size_t>(r) * 720 + c] = Emphasis;
    }
  }
  picture.words = classified;
  box = CropBox{box.left - 1, box.firstRow - 1, box.right + 1, box.lastRow + 1};
  return Subtitle{"two lines of text", picture, box, startMs, durationMs};
}

// The whole frame, auto-crop off, with a mark in each corner so that the
// decoder's own trimming of transparent borders leaves the frame whole.
Subtitle fullFrameSubtitle(int32_t startMs, int32_t durationMs) {
  Picture picture(720, 480);
  picture.at(0, 0) = Emphasis;
  picture.at(0, 719) = Font;
  picture.at(479, 0) = Antialias;
  picture.at(479, 719) = Emphasis;
  for (int32_t c = 200; c < 520; ++c) {
    picture.at(240, c) = Font;
    picture.at(241, c) = (c % 5 == 0) ? Antialias : Emphasis;
    picture.at(100 + (c - 200) / 4, c) = Font;
  }
  return Subtitle{"full frame", picture, CropBox{0, 0, 719, 479}, startMs, durationMs};
}

// One row of lettering: every class in runs of all code lengths, the box
// grown by one row above and below as auto-crop grows it.
Subtitle singleRowSubtitle(int32_t startMs, int32_t durationMs) {
  Picture picture(720, 480);
  const Pixel32 classes[4] = {Font, Antialias, Emphasis, Font};
  int32_t c = 10;
  for (int32_t run : {1, 2, 3, 5, 17, 70, 300, 1, 4}) {
    for (int32_t i = 0; i < run; ++i) picture.at(50, c + i) = classes[c % 4];
    c += run + 1;  // a transparent pixel between runs
  }
  return Subtitle{"single row", picture, CropBox{10, 49, c - 2, 51}, startMs, durationMs};
}

uint32_t expectedArgb(Pixel32 word) {
  switch (classCode(word)) {
    case 3: return 0xFF808080u;  // Antialias: grey
    case 2: return 0xFFFFFFFFu;  // Font: white
    case 1: return 0xFF000000u;  // Emphasis: black
    default: return 0x00000000u;  // Background: transparent
  }
}

std::string classNameOf(uint32_t argb) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", argb);
  return text;
}


Rect visibleRect(const Subtitle& s) {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  for (int32_t r = s.box.firstRow; r <= s.box.lastRow; ++r) {
    for (int32_t c = s.box.left; c <= s.box.right; ++c) {
      if (classCode(s.picture.at(r, c)) == 0) continue;
      const int32_t y = s.picture.height - 1 - r;
      x0 = std::min(x0, c), x1 = std::max(x1, c), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  return Rect{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

struct Written {
  std::string idx;
  std::string sub;
  std::vector<int32_t> filePos;
};

Written writePair(const TempDir& dir, const std::vector<Subtitle>& subtitles) {
  Written out{dir.file("subs.idx"), dir.file("subs.sub"), {}};
  std::FILE* idx = std::fopen(out.idx.c_str(), "wb");
  std::FILE* sub = std::fopen(out.sub.c_str(), "wb");
  EXPECT_NE(idx, nullptr);
  EXPECT_NE(sub, nullptr);
  if (idx == nullptr || sub == nullptr) return out;
  writeIndexHeader(idx, 720, 480);
  int32_t subFilePos = 0;
  for (const Subtitle& s : subtitles) {
    out.filePos.push_back(subFilePos);
    writeTimestampLine(idx, s.startMs, subFilePos);
    const int32_t written =
        writeSubpicture(s.picture.words.data(), s.picture.width, s.picture.height, s.box, int64_t(s.startMs) * 90,
                        int64_t(s.durationMs) * 90, sub);
    EXPECT_GT(written, 0) << s.name;
    subFilePos += written;
  }
  std::fclose(idx);
  std::fclose(sub);
  return out;
}

// The presentation time stamps of the .sub's units as the program-stream
// demuxer reads them: the first PES packet of each unit carries one.
std::vector<int64_t> programStreamStamps(const std::string& subPath) {
  std::vector<int64_t> stamps;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, subPath.c_str(), av_find_input_format("mpeg"), nullptr) < 0) {
    ADD_FAILURE() << "the program-stream demuxer cannot open " << subPath;
    return stamps;
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    const AVStream* stream = format->streams[packet->stream_index];
    EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
    EXPECT_EQ(stream->id, 0x20);
    if (packet->pts != AV_NOPTS_VALUE) {
      stamps.push_back(av_rescale_q(packet->pts, stream->time_base, AVRational{1, 90000}));
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return stamps;
}

TEST(SubpictureDecode, UnitsDecodeToTheClassesWritten) {
  const int32_t sevenHours = 7 * 3600 * 1000;
  const std::vector<Subtitle> subtitles = {
      textSubtitle(1000, 2500),
      fullFrameSubtitle(5040, 40),
      singleRowSubtitle(60000, 800000),  // beyond the longest delay
      textSubtitle(sevenHours + 123, 4000),
  };
  const TempDir dir;
  const Written files = writePair(dir, subtitles);
  const std::vector<Decoded> decoded = decodeVobSub(files.idx);
  ASSERT_EQ(decoded.size(), subtitles.size());

  for (std::size_t i = 0; i < subtitles.size(); ++i) {
    const Subtitle& s = subtitles[i];
    const Decoded& d = decoded[i];
    SCOPED_TRACE(std::string(s.name) + ", subtitle " + std::to_string(i));
    EXPECT_EQ(d.ptsMs, s.startMs);
    ASSERT_TRUE(d.shown);
    EXPECT_EQ(d.startDisplay, 0u);
    // The stop sequence's delay counts 1024 ticks, clamped to 16 bits.
    const int64_t delay = std::min<int64_t>(int64_t(s.durationMs) * 90 / 1024, 65535);
    EXPECT_EQ(d.endDisplay, static_cast<uint32_t>(delay * 1024 / 90));
    if (s.durationMs < 745000) EXPECT_NEAR(double(d.endDisplay), double(s.durationMs), 12.0);

    const Rect expected = visibleRect(s);
    EXPECT_EQ(d.rect.x, expected.x);
    EXPECT_EQ(d.rect.y, expected.y);
    ASSERT_EQ(d.rect.w, expected.w);
    ASSERT_EQ(d.rect.h, expected.h);
    int mismatches = 0;
    for (int32_t r = s.box.firstRow; r <= s.box.lastRow; ++r) {
      for (int32_t c = s.box.left; c <= s.box.right; ++c) {
        const int32_t x = c - d.rect.x;
        const int32_t y = (s.picture.height - 1 - r) - d.rect.y;
        const bool inside = x >= 0 && y >= 0 && x < d.rect.w && y < d.rect.h;
        const uint32_t got = inside ? d.argb[static_cast<std::size_t>(y) * d.rect.w + x] : 0u;
        const uint32_t want = expectedArgb(s.picture.at(r, c));
        if (got != want && ++mismatches <= 5) {
          ADD_FAILURE() << "row " << r << " column " << c << ": decoded " << classNameOf(got) << ", written "
                        << classNameOf(want);
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
  // The text's box has the outline on its border and the full frame its
  // corner marks, so there the decoder's rectangle is the display area.
  for (std::size_t i : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
    const CropBox& box = subtitles[i].box;
    EXPECT_EQ(decoded[i].rect.x, box.left) << "subtitle " << i;
    EXPECT_EQ(decoded[i].rect.y, 479 - box.lastRow) << "subtitle " << i;
    EXPECT_EQ(decoded[i].rect.w, box.right - box.left + 1) << "subtitle " << i;
    EXPECT_EQ(decoded[i].rect.h, box.lastRow - box.firstRow + 1) << "subtitle " << i;
  }

  const std::vector<int64_t> stamps = programStreamStamps(files.sub);
  ASSERT_EQ(stamps.size(), subtitles.size());
  for (std::size_t i = 0; i < subtitles.size(); ++i) {
    EXPECT_EQ(stamps[i], int64_t(subtitles[i].startMs) * 90) << "unit " << i;
  }
}

// A box of one row: the demuxer must deliver the unit whole at its time. The
// decoder of FFmpeg 5.1 shows no subpicture less than two lines high, so its
// picture is checked only where the decoder shows one.
TEST(SubpictureDecode, OneRowBoxReachesTheDecoderIntact) {
  Subtitle oneRow = singleRowSubtitle(2000, 1000);
  oneRow.box.firstRow = oneRow.box.lastRow = 50;
  const std::vector<Subtitle> subtitles = {oneRow, textSubtitle(4000, 1000)};
  const TempDir dir;
  const Written files = writePair(dir, subtitles);
  const std::vector<Decoded> decoded = decodeVobSub(files.idx);
  ASSERT_EQ(decoded.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const Subtitle& s = subtitles[i];
    SubpictureUnit unit{};
    ASSERT_EQ(buildSubpictureUnit(s.picture.words.data(), 720, 480, s.box, int64_t(s.durationMs) * 90, unit),
              UnitStatus::Built);
    EXPECT_EQ(decoded[i].packet, std::vector<uint8_t>(unit.bytes, unit.bytes + unit.size)) << "unit " << i;
    releaseSubpictureUnit(unit);
    EXPECT_EQ(decoded[i].ptsMs, s.startMs);
  }
  EXPECT_TRUE(decoded[1].shown);
  if (decoded[0].shown) {
    const Rect expected = visibleRect(oneRow);
    EXPECT_EQ(decoded[0].rect.x, expected.x);
    EXPECT_EQ(decoded[0].rect.y, expected.y);
    ASSERT_EQ(decoded[0].rect.w, expected.w);
    ASSERT_EQ(decoded[0].rect.h, 1);
    for (int32_t x = 0; x < expected.w; ++x) {
      EXPECT_EQ(decoded[0].argb[static_cast<std::size_t>(x)], expectedArgb(oneRow.picture.at(50, expected.x + x)));
    }
  }
}

}  // namespace
