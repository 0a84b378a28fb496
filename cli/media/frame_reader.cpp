#include "media/frame_reader.h"

#include <algorithm>

#include "media/conversion.h"
#include "process/cli_error.h"

namespace {

// Frames decoded on rather than seeking: a seek lands on the key frame
// before the frame and decodes from there, so within a few groups of
// pictures decoding on is no slower.
constexpr int64_t kDecodeOn = 250;
// Decoder threads: a picked frame comes after a few frames decoded from a
// key frame, where more frame threads add delay rather than speed.
constexpr int kReaderThreads = 2;

}  // namespace

FrameReader::FrameReader(const std::string& path, int stream, bool autorotate) : path_(path), stream_(stream) {
  decoder_.reset(new VideoDecoder(path, kReaderThreads, [](const std::string&) {}, nullptr, stream));
  const VideoInfo& info = decoder_->info();
  if (autorotate && info.displayTurns > 0) turns_ = info.displayTurns;
  width_ = turns_ % 2 != 0 ? info.height : info.width;
  height_ = turns_ % 2 != 0 ? info.width : info.height;
  converter_.reset(new BgraConverter(path, info.width, info.height, 1, [](const std::string&) {},
                                     turns_));
}

FrameReader::~FrameReader() = default;

const VideoInfo& FrameReader::info() const { return decoder_->info(); }

void FrameReader::reopen(int64_t index) {
  decoder_.reset(new VideoDecoder(path_, kReaderThreads, [](const std::string&) {}, nullptr, stream_));
  if (index > 0 && decoder_->info().exactSeek) decoder_->seekBefore(index);
  shown_ = -1;
}

bool FrameReader::seek(int64_t index) {
  if (index < 0) index = 0;
  if (index == shown_) return true;
  const int64_t at = decoder_->index();
  if (at >= index || (at < 0 && index > 0) || (decoder_->info().exactSeek && index - at > kDecodeOn)) reopen(index);
  bool reached = false;
  while (decoder_->next()) {
    if (decoder_->index() >= index) {
      reached = true;
      break;
    }
  }
  if (decoder_->index() < 0) return false;
  converter_->convert(decoder_->frame(), decoder_->index());
  shown_ = decoder_->index();
  return reached;
}

const uint8_t* FrameReader::top() const { return converter_->bgra(); }
int FrameReader::linesize() const { return converter_->linesize(); }

RgbPicture cropOfFrame(const FrameReader& reader, int32_t x, int32_t y, int32_t width, int32_t height) {
  RgbPicture out;
  const int32_t left = std::max(0, x), topRow = std::max(0, y);
  const int32_t right = std::min(reader.width(), x + std::max(0, width));
  const int32_t bottom = std::min(reader.height(), y + std::max(0, height));
  if (right <= left || bottom <= topRow || reader.index() < 0) return out;
  out.width = right - left;
  out.height = bottom - topRow;
  out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
  std::size_t k = 0;
  for (int32_t row = topRow; row < bottom; ++row) {
    const uint8_t* in = reader.top() + static_cast<std::ptrdiff_t>(reader.linesize()) * row + 4 * left;
    for (int32_t column = 0; column < out.width; ++column, in += 4) {
      out.rgb[k++] = static_cast<char>(in[2]);
      out.rgb[k++] = static_cast<char>(in[1]);
      out.rgb[k++] = static_cast<char>(in[0]);
    }
  }
  return out;
}
