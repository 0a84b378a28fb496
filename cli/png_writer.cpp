/*
 * Writes BGRA or grey pictures as PNG files through FFmpeg's encoder. Both public functions hand
 * encodePng a callback that fills one row of the encoder's frame, so the pixel layouts stay out of
 * the shared code. The picture is encoded in memory before the file is opened, so an encoding
 * failure leaves an existing file untouched. writePng turns a failure into a CliError,
 * writeGreyPng hands the reason back.
 */
#include "png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "cli_error.h"

namespace {

// Frees the three FFmpeg objects on every return path; the free functions accept pointers that are
// still null.
struct PngEncoder {
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  ~PngEncoder() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
  }
};

// Encodes one picture of `format`, whose lines `fillLine(y, out)` writes into
// the encoder's frame, and writes the PNG to `fileName`. Returns the reason of
// a failure, or an empty string.
template <typename FillLine>
std::string encodePng(const std::string& fileName, AVPixelFormat format, int width, int height, FillLine fillLine) {
  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (png == nullptr) return "FFmpeg has no PNG encoder";
  if (width <= 0 || height <= 0) return "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                        " pixels cannot be a PNG";
  PngEncoder e;
  e.codec = avcodec_alloc_context3(png);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (e.codec == nullptr || e.frame == nullptr || e.packet == nullptr) return "out of memory";
  e.codec->width = width;
  e.codec->height = height;
  e.codec->pix_fmt = format;
  e.codec->time_base = AVRational{1, 25};
  if (avcodec_open2(e.codec, png, nullptr) < 0) return "cannot open the PNG encoder";

  e.frame->format = format;
  e.frame->width = width;
  e.frame->height = height;
  if (av_frame_get_buffer(e.frame, 0) < 0) return "out of memory";
  // Rows are placed by linesize, which may exceed the row's bytes because FFmpeg pads lines for
  // alignment.
  for (int y = 0; y < height; ++y) fillLine(y, e.frame->data[0] + static_cast<std::ptrdiff_t>(e.frame->linesize[0]) * y);
  // The null frame ends the input, so the encoder gives out the packet now instead of waiting for
  // more frames.
  if (avcodec_send_frame(e.codec, e.frame) < 0 || avcodec_send_frame(e.codec, nullptr) < 0 ||
      avcodec_receive_packet(e.codec, e.packet) < 0)
    return "the PNG encoder failed";

  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);
  const bool written = std::fwrite(e.packet->data, 1, static_cast<std::size_t>(e.packet->size), file) ==
                       static_cast<std::size_t>(e.packet->size);
  // Saved before fclose, which may change errno. Buffered bytes may reach the disk only in fclose,
  // so its result counts as well.
  const int writeError = errno;
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    const int why = written ? errno : writeError;
    std::remove(fileName.c_str());
    return std::string("write failed: ") + std::strerror(why);
  }
  return {};
}

}  // namespace

// `step` is in bytes and may be negative: a bottom-up picture is passed by its last row in memory
// and a negative step. Alpha is dropped.
void writePng(const std::string& fileName, const uint8_t* firstLine, std::ptrdiff_t step, int width, int height) {
  const std::string reason = encodePng(fileName, AV_PIX_FMT_RGB24, width, height, [&](int y, uint8_t* out) {
    const uint8_t* in = firstLine + step * y;
    for (int x = 0; x < width; ++x) {
      out[3 * x + 0] = in[4 * x + 2];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x + 0];
    }
  });
  if (!reason.empty()) throw CliError("lumire-extract: " + fileName + ": " + reason);
}

// Rows are packed, `width` bytes apart; `reason` is emptied on success.
bool writeGreyPng(const std::string& fileName, const uint8_t* pixels, int width, int height, std::string& reason) {
  reason = encodePng(fileName, AV_PIX_FMT_GRAY8, width, height, [&](int y, uint8_t* out) {
    std::memcpy(out, pixels + static_cast<std::ptrdiff_t>(width) * y, static_cast<std::size_t>(width));
  });
  return reason.empty();
}
