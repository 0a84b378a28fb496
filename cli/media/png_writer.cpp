/*
 * Turns raw pictures into PNG bytes in memory and, for the functions that take a file name, writes
 * the finished bytes out afterwards, so a picture that fails to encode never touches the disk. The
 * public functions differ mainly in the small callback that lays one picture line into the
 * encoder's frame; the encoding itself is shared. Failures travel inside as a reason string, empty
 * for success, which writePng turns into an exception and the others into false.
 */
#include "media/png_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "process/cli_error.h"

namespace {

// Owns the FFmpeg objects of one encoding, so that each early return in encodePng releases
// whatever was allocated by then. The FFmpeg free functions accept members that are still null.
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
// the encoder's frame, into `png`. Returns the reason of a failure, or an
// empty string.
template <typename FillLine>
std::string encodePng(std::string& png, AVPixelFormat format, int width, int height, FillLine fillLine) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (encoder == nullptr) return "FFmpeg has no PNG encoder";
  if (width <= 0 || height <= 0) return "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                        " pixels cannot be a PNG";
  PngEncoder e;
  e.codec = avcodec_alloc_context3(encoder);
  e.frame = av_frame_alloc();
  e.packet = av_packet_alloc();
  if (e.codec == nullptr || e.frame == nullptr || e.packet == nullptr) return "out of memory";
  e.codec->width = width;
  e.codec->height = height;
  e.codec->pix_fmt = format;
  // A video encoder must have a time base before it is opened; for a single picture the value has
  // no bearing on the pixels.
  e.codec->time_base = AVRational{1, 25};
  if (avcodec_open2(e.codec, encoder, nullptr) < 0) return "cannot open the PNG encoder";

  e.frame->format = format;
  e.frame->width = width;
  e.frame->height = height;
  // Format and size must be set before this call, which derives the buffer from them. Alignment 0
  // leaves the choice to FFmpeg, so a line may be padded: lines are reached by linesize, not by
  // width times the bytes of a pixel.
  if (av_frame_get_buffer(e.frame, 0) < 0) return "out of memory";
  for (int y = 0; y < height; ++y) fillLine(y, e.frame->data[0] + static_cast<std::ptrdiff_t>(e.frame->linesize[0]) * y);
  // The null frame marks the end of the input, so the encoder hands out the picture's packet
  // rather than asking for more frames.
  if (avcodec_send_frame(e.codec, e.frame) < 0 || avcodec_send_frame(e.codec, nullptr) < 0 ||
      avcodec_receive_packet(e.codec, e.packet) < 0)
    return "the PNG encoder failed";
  // Copied, because the packet is freed with `e` on return. On the failure paths above, `png`
  // keeps what it held before.
  png.assign(reinterpret_cast<const char*>(e.packet->data), static_cast<std::size_t>(e.packet->size));
  return {};
}

// Writes the bytes of a PNG to `fileName`. Returns the reason of a failure,
// or an empty string; a file that was begun is removed.
std::string writeBytes(const std::string& fileName, const std::string& png) {
  std::FILE* file = std::fopen(fileName.c_str(), "wb");
  if (file == nullptr) return std::strerror(errno);
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  // Kept at once, since fclose below runs even after a failed write and may change errno.
  const int writeError = errno;
  // Buffered bytes may reach the disk only here, so a full disk can show up as a failed close
  // after a complete fwrite.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    // Settled before std::remove, which may set errno itself. After a good write the error is the
    // one from fclose.
    const int why = written ? errno : writeError;
    std::remove(fileName.c_str());
    return std::string("write failed: ") + std::strerror(why);
  }
  return {};
}

template <typename FillLine>
std::string encodePngFile(const std::string& fileName, AVPixelFormat format, int width, int height, FillLine fillLine) {
  std::string png;
  const std::string reason = encodePng(png, format, width, height, fillLine);
  return reason.empty() ? writeBytes(fileName, png) : reason;
}

}  // namespace

void writePng(const std::string& fileName, const uint8_t* firstLine, std::ptrdiff_t step, int width, int height) {
  const std::string reason = encodePngFile(fileName, AV_PIX_FMT_RGB24, width, height, [&](int y, uint8_t* out) {
    const uint8_t* in = firstLine + step * y;
    for (int x = 0; x < width; ++x) {
      // Swaps blue and red: the stored bytes 10, 20, 30, 255 become 30, 20, 10.
      out[3 * x + 0] = in[4 * x + 2];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x + 0];
    }
  });
  if (!reason.empty()) throw CliError("lumire-extract: " + fileName + ": " + reason);
}

bool writeGreyPng(const std::string& fileName, const uint8_t* pixels, int width, int height, std::string& reason) {
  reason = encodePngFile(fileName, AV_PIX_FMT_GRAY8, width, height, [&](int y, uint8_t* out) {
    // Only the `width` bytes of pixels are copied; padding at the end of the frame's line is left
    // alone.
    std::memcpy(out, pixels + static_cast<std::ptrdiff_t>(width) * y, static_cast<std::size_t>(width));
  });
  return reason.empty();
}

bool rgbPng(const uint8_t* rgb, int width, int height, std::string& png, std::string& reason) {
  reason = encodePng(png, AV_PIX_FMT_RGB24, width, height, [&](int y, uint8_t* out) {
    // Widened before multiplying, so the offset of a late line in a large picture does not
    // overflow int.
    std::memcpy(out, rgb + static_cast<std::ptrdiff_t>(width) * 3 * y, static_cast<std::size_t>(width) * 3);
  });
  return reason.empty();
}

bool greyPng(const uint8_t* pixels, int width, int height, std::string& png, std::string& reason) {
  reason = encodePng(png, AV_PIX_FMT_GRAY8, width, height, [&](int y, uint8_t* out) {
    std::memcpy(out, pixels + static_cast<std::ptrdiff_t>(width) * y, static_cast<std::size_t>(width));
  });
  return reason.empty();
}

bool writeRgbPng(const std::string& fileName, const uint8_t* rgb, int width, int height, std::string& reason) {
  std::string png;
  // Returns before any file is opened, with the encoder's reason already in place.
  if (!rgbPng(rgb, width, height, png, reason)) return false;
  reason = writeBytes(fileName, png);
  return reason.empty();
}
