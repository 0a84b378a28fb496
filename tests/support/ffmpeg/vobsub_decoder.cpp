/*
 * Opens the .idx with FFmpeg's demuxer and feeds the packets it returns to the DVD subtitle
 * decoder. A packet gives one entry with its bytes and time, and a decoded subtitle adds its
 * display times, rectangle and colours. A failure to open either one is a test failure and returns
 * an empty list.
 */
#include "support/ffmpeg/vobsub_decoder.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

std::vector<Decoded> decodeVobSub(const std::string& idxPath) {
  std::vector<Decoded> result;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, idxPath.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "the VobSub demuxer cannot open " << idxPath;
    return result;
  }
  EXPECT_STREQ(format->iformat->name, "vobsub");
  EXPECT_EQ(format->nb_streams, 1u);
  AVStream* stream = format->streams[0];
  EXPECT_EQ(stream->codecpar->codec_id, AV_CODEC_ID_DVD_SUBTITLE);
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(context, stream->codecpar);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    ADD_FAILURE() << "cannot open the DVD subtitle decoder";
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return result;
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    Decoded d;
    d.packet.assign(packet->data, packet->data + packet->size);
    // Ticks of the stream's time base become milliseconds: 180000 ticks of 1/90000 s give 2000.
    d.ptsMs = av_rescale_q(packet->pts, format->streams[packet->stream_index]->time_base, AVRational{1, 1000});
    AVSubtitle subtitle{};
    int got = 0;
    EXPECT_GE(avcodec_decode_subtitle2(context, &subtitle, &got, packet), 0);
    if (got) {
      d.shown = true;
      d.startDisplay = subtitle.start_display_time;
      d.endDisplay = subtitle.end_display_time;
      EXPECT_EQ(subtitle.num_rects, 1u);
      if (subtitle.num_rects >= 1) {
        const AVSubtitleRect* rect = subtitle.rects[0];
        EXPECT_EQ(rect->type, SUBTITLE_BITMAP);
        d.rect = Rect{rect->x, rect->y, rect->w, rect->h};
        // For a bitmap rectangle data[0] holds palette indices and data[1] the palette, as
        // native-endian 32-bit ARGB words.
        const uint32_t* palette = reinterpret_cast<const uint32_t*>(rect->data[1]);
        for (int y = 0; y < rect->h; ++y) {
          for (int x = 0; x < rect->w; ++x) {
            const uint8_t index = rect->data[0][y * rect->linesize[0] + x];
            // An index past the palette becomes a marker with non-zero alpha, so the next step
            // keeps it.
            const uint32_t colour = index < rect->nb_colors ? palette[index] : 0xDEADBEEFu;
            // Colours with zero alpha all become 0, so their hidden RGB cannot upset a comparison:
            // 0x00123456 turns into 0.
            d.argb.push_back((colour >> 24) == 0 ? 0u : colour);
          }
        }
      }
      avsubtitle_free(&subtitle);
    }
    result.push_back(d);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avcodec_free_context(&context);
  avformat_close_input(&format);
  return result;
}

