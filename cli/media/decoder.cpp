#include "media/decoder.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

#include "media/av_error.h"
#include "process/cli_error.h"
#include "media/rotation.h"

namespace {

// Consecutive decoder failures after which the stream counts as undecodable.
constexpr int64_t kFailuresWithoutFrame = 500;

// The decoder whose demuxer's complaints are noted; libavformat tells of
// data cut off inside a packet only in its log.
std::atomic<VideoDecoder*> watchedDecoder{nullptr};

const char* mediaTypeName(AVMediaType type) {
  const char* name = av_get_media_type_string(type);
  return name != nullptr ? name : "of no known kind";
}

// The display matrix of a stream, null when it has none.
const int32_t* displayMatrix(const AVStream* stream) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  const AVPacketSideData* side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                         stream->codecpar->nb_coded_side_data,
                                                         AV_PKT_DATA_DISPLAYMATRIX);
  if (side == nullptr || side->size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(side->data);
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(data);
#endif
}

}  // namespace

void VideoDecoder::watchLog(void* context, int level, const char*, va_list) {
  // Nothing is printed: the program speaks for itself. A warning or worse
  // from the demuxer of the file being read is noted.
  VideoDecoder* decoder = watchedDecoder.load();
  if (decoder != nullptr && context != nullptr && context == decoder->format_ && level <= AV_LOG_WARNING)
    decoder->demuxerComplained_ = true;
}

int VideoDecoder::interruptRead(void* decoder) {
  const VideoDecoder* self = static_cast<const VideoDecoder*>(decoder);
  return self->stopRequested_ != nullptr && self->stopRequested_() ? 1 : 0;
}

VideoDecoder::VideoDecoder(const std::string& path, int threads, Warning warning, bool (*stopRequested)(),
                           int stream)
    : path_(path), threads_(threads), wantedStream_(stream), stopRequested_(stopRequested),
      warning_(std::move(warning)) {
  // A constructor that throws runs no destructor: release what was opened.
  try {
    open(path, threads, stream);
  } catch (...) {
    release();
    throw;
  }
}

const AVCodec* VideoDecoder::chooseStream(int stream) {
  const AVCodec* decoder = nullptr;
  if (stream >= 0) {
    const int count = static_cast<int>(format_->nb_streams);
    if (stream >= count)
      throw CliError("lumire-extract: " + path_ + ": there is no stream " + std::to_string(stream) +
                         " (its streams are 0 to " + std::to_string(count - 1) + ")",
                     kExitUsage);
    const AVMediaType type = format_->streams[stream]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO)
      throw CliError("lumire-extract: " + path_ + ": stream " + std::to_string(stream) + " is " +
                         mediaTypeName(type) + ", not video",
                     kExitUsage);
  }
  streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, stream, -1, &decoder, 0);
  if (streamIndex_ == AVERROR_STREAM_NOT_FOUND) throw CliError("lumire-extract: " + path_ + ": no video stream");
  if (streamIndex_ < 0 || decoder == nullptr) {
    const AVStream* any = stream >= 0 ? format_->streams[stream] : nullptr;
    for (unsigned i = 0; i < format_->nb_streams && any == nullptr; ++i)
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) any = format_->streams[i];
    throw CliError("lumire-extract: " + path_ + ": no decoder for its video codec " +
                   (any != nullptr ? avcodec_get_name(any->codecpar->codec_id) : std::string("(unknown)")));
  }
  return decoder;
}

void VideoDecoder::open(const std::string& path, int threads, int stream) {
  av_log_set_level(AV_LOG_QUIET);
  av_log_set_callback(watchLog);
  format_ = avformat_alloc_context();
  if (format_ == nullptr) throw CliError("lumire-extract: out of memory");
  format_->interrupt_callback.callback = interruptRead;
  format_->interrupt_callback.opaque = this;
  int error = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (error < 0) fail("cannot open", error);
  error = avformat_find_stream_info(format_, nullptr);
  if (error < 0) fail("cannot read the stream information", error);

  const AVCodec* decoder = chooseStream(stream);
  info_.videoStreams = 0;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) ++info_.videoStreams;
    if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;
  }
  info_.streamIndex = streamIndex_;

  AVStream* video = format_->streams[streamIndex_];
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr) throw CliError("lumire-extract: out of memory");
  error = avcodec_parameters_to_context(codec_, video->codecpar);
  if (error < 0) fail("cannot set up the decoder", error);
  codec_->pkt_timebase = video->time_base;
  codec_->thread_count = threads;
  // Frame threads where the codec has them; slice threads otherwise.
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  error = avcodec_open2(codec_, decoder, nullptr);
  if (error < 0) fail("cannot open the decoder", error);

  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (frame_ == nullptr || packet_ == nullptr) throw CliError("lumire-extract: out of memory");

  info_.width = video->codecpar->width;
  info_.height = video->codecpar->height;
  if (info_.width <= 0 || info_.height <= 0)
    throw CliError("lumire-extract: " + path + ": the video stream has no picture size");
  info_.codecName = decoder->name;
  info_.fieldOrder = video->codecpar->field_order;
  timeBaseNum_ = video->time_base.num;
  timeBaseDen_ = video->time_base.den;

  AVRational rate = video->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    rateNum_ = rate.num;
    rateDen_ = rate.den;
    info_.microsecondsPerFrame = static_cast<int32_t>(av_rescale(1000000, rate.den, rate.num));
    frameDuration_ = av_rescale_q(1, av_inv_q(rate), video->time_base);
  }
  if (video->nb_frames > 0) {
    info_.frameCount = video->nb_frames;
    info_.frameCountStored = true;
  } else if (rate.num > 0 && rate.den > 0) {
    if (video->duration != AV_NOPTS_VALUE && video->duration > 0) {
      info_.frameCount = av_rescale_q(video->duration, video->time_base, av_inv_q(rate));
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      info_.frameCount = av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(rate));
    }
  }

  info_.displayTurns = displayQuarterTurns(displayMatrix(video));
  // Numbering from timestamps holds only where every frame lasts one frame
  // time; a seek lands on a key frame only where the file has an index.
  const AVRational average = video->avg_frame_rate, timing = video->r_frame_rate;
  info_.exactSeek = average.num > 0 && average.den > 0 && timing.num > 0 && av_cmp_q(average, timing) == 0 &&
                    format_->pb != nullptr && (format_->pb->seekable & AVIO_SEEKABLE_NORMAL) != 0 &&
                    (format_->iformat->flags & AVFMT_NOTIMESTAMPS) == 0 && avformat_index_get_entries_count(video) > 0;
  demuxerComplained_ = false;
  watchedDecoder.store(this);
}

VideoDecoder::~VideoDecoder() { release(); }

void VideoDecoder::release() {
  VideoDecoder* self = this;
  watchedDecoder.compare_exchange_strong(self, nullptr);
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

void VideoDecoder::fail(const std::string& what, int error) const {
  throw CliError("lumire-extract: " + path_ + ": " + what + ": " + avErrorText(error));
}

int64_t VideoDecoder::millisecondsSince(int64_t originPts) const {
  // Rounded down, also for a time before the origin.
  return av_rescale_rnd(pts_ - originPts, static_cast<int64_t>(timeBaseNum_) * 1000, timeBaseDen_,
                        static_cast<AVRounding>(AV_ROUND_DOWN));
}

bool VideoDecoder::next() {
  int64_t failuresInRow = 0;
  while (!finished_) {
    const int got = avcodec_receive_frame(codec_, frame_);
    if (got == 0) {
      failuresInRow = 0;
      if (accept()) return true;
      if (overshot_) {
        warning_(path_ + ": the seek went past frame " + std::to_string(seekTarget_) +
                 "; decoding from the first frame instead");
        restart();
      }
      continue;
    }
    if (got == AVERROR_EOF) {
      finished_ = true;
      break;
    }
    if (got != AVERROR(EAGAIN)) {
      // The frame threads hand a failed frame's error to this call.
      errorSinceFrame_ = true;
      if (++failuresInRow > kFailuresWithoutFrame) fail("the decoder fails on every frame", got);
      continue;
    }
    if (flushing_) {
      finished_ = true;
      break;
    }

    const int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) {
      flushing_ = true;
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    if (read == AVERROR_EXIT && stopRequested_ != nullptr && stopRequested_()) {
      finished_ = true;
      break;
    }
    if (read < 0) fail("read error after frame " + std::to_string(index_ < 0 ? 0 : index_), read);
    if (packet_->stream_index != streamIndex_) {
      av_packet_unref(packet_);
      continue;
    }
    const int sent = avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      errorSinceFrame_ = true;
      ++failedPackets_;
      if (++failuresInRow > kFailuresWithoutFrame) fail("the decoder refuses every packet", sent);
    }
  }
  const bool stopped = stopRequested_ != nullptr && stopRequested_();
  if (decodedFrames_ == 0 && index_ < 0 && !stopped) throw CliError("lumire-extract: " + path_ + ": no frame could be decoded");
  return false;
}

bool VideoDecoder::accept() {
  int64_t pts = frame_->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE) pts = haveFrame_ ? previousPts_ + frameDuration_ : 0;

  if (!haveFrame_) {
    haveFrame_ = true;
    firstPts_ = pts;
    index_ = 0;
  } else {
    int64_t step = 1;
    if (numberFromPts_) {
      // After a seek each frame's index follows from its timestamp at the
      // stream's constant rate.
      const int64_t index =
          av_rescale_q_rnd(pts - firstPts_, AVRational{timeBaseNum_, timeBaseDen_}, AVRational{rateDen_, rateNum_},
                           static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
      if (!landed_) {
        // The first frame after the seek: the key frame the seek went to.
        landed_ = true;
        if (index > seekTarget_) {
          overshot_ = true;
          av_frame_unref(frame_);
          return false;
        }
        index_ = index - 1;
      }
      step = index - index_;
      // The gap of a frame the decoder dropped after an error.
      if (!errorSinceFrame_ && step > 1) step = 1;
    } else {
      // Frames the decoder dropped after an error leave a gap in the time
      // stamps; counting them keeps every later frame at its index in the
      // stream. Without an error a gap is variable frame timing, not a loss.
      const int64_t gap = pts - previousPts_;
      if (errorSinceFrame_ && frameDuration_ > 0 && gap > frameDuration_ + frameDuration_ / 2)
        step = (gap + frameDuration_ / 2) / frameDuration_;
    }
    if (step > 1) {
      const int64_t first = index_ + 1, last = index_ + step - 1;
      skippedFrames_ += step - 1;
      warning_(path_ + ": " +
               (first == last ? "frame " + std::to_string(first) + " could not be decoded and is skipped"
                              : "frames " + std::to_string(first) + " to " + std::to_string(last) +
                                    " could not be decoded and are skipped"));
    }
    index_ += step;
  }
  pts_ = pts;
  previousPts_ = pts;
  errorSinceFrame_ = false;

  if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    av_frame_unref(frame_);
    // Pictures ahead of the key frame a seek went to lack their references;
    // they lie before the frame sought and are no damage of the file.
    if (numberFromPts_ && index_ < seekTarget_) return false;
    warning_(path_ + ": frame " + std::to_string(index_) + " is damaged and is skipped");
    ++skippedFrames_;
    return false;
  }
  ++decodedFrames_;
  return true;
}

int64_t VideoDecoder::frameNear(int64_t ms) const {
  if (rateNum_ <= 0) return 0;
  return std::max<int64_t>(0, av_rescale_rnd(ms, rateNum_, static_cast<int64_t>(rateDen_) * 1000,
                                             static_cast<AVRounding>(AV_ROUND_DOWN)) - 1);
}

bool VideoDecoder::timestampsOnGrid(int64_t index, int64_t& firstPts) {
  // The packets ahead of the frame sought, read without decoding them; with
  // reordered frames (B-frames) a few packets beyond it may still show
  // earlier frames.
  constexpr int kPacketsBeyond = 16;
  const AVRational frameTime{rateDen_, rateNum_}, timeBase{timeBaseNum_, timeBaseDen_};
  std::vector<int64_t> stamps;
  int64_t lowest = INT64_MAX;
  bool ended = false;
  for (int beyond = 0; beyond < kPacketsBeyond;) {
    const int read = av_read_frame(format_, packet_);
    // The end before the frame sought: every frame is on hand to check.
    if (read == AVERROR_EOF) {
      ended = true;
      break;
    }
    if (read < 0) return false;
    const bool ours = packet_->stream_index == streamIndex_ && (packet_->flags & AV_PKT_FLAG_DISCARD) == 0;
    const int64_t pts = packet_->pts;
    av_packet_unref(packet_);
    if (!ours) continue;
    if (pts == AV_NOPTS_VALUE) return false;
    stamps.push_back(pts);
    lowest = std::min(lowest, pts);
    if (pts - lowest > av_rescale_q(index, frameTime, timeBase)) ++beyond;
  }
  std::sort(stamps.begin(), stamps.end());
  if (stamps.empty() || (!ended && static_cast<int64_t>(stamps.size()) <= index)) return false;
  // Frame k of the stream shows at first pts + k frame times, to a tick or a
  // quarter of a frame time, whichever is more.
  const int64_t tolerance = std::max<int64_t>(1, frameDuration_ / 4);
  const int64_t checked = std::min<int64_t>(index + 1, static_cast<int64_t>(stamps.size()));
  for (int64_t k = 0; k < checked; ++k) {
    const int64_t expected = lowest + av_rescale_q(k, frameTime, timeBase);
    if (stamps[static_cast<std::size_t>(k)] - expected > tolerance ||
        expected - stamps[static_cast<std::size_t>(k)] > tolerance)
      return false;
  }
  firstPts = lowest;
  return true;
}

bool VideoDecoder::seekBefore(int64_t index) {
  if (!info_.exactSeek || index <= 0 || haveFrame_ || rateNum_ <= 0 || frameDuration_ <= 0) return false;
  // Numbering from timestamps gives each frame its index in the stream only
  // where the frames before it come one frame time apart; a variable frame
  // rate can hide behind a steady start. Their timestamps are read first,
  // which takes a fraction of decoding them.
  int64_t firstPts = 0;
  if (!timestampsOnGrid(index, firstPts)) {
    restart();
    return false;
  }
  const int64_t target =
      firstPts + av_rescale_q(index, AVRational{rateDen_, rateNum_}, AVRational{timeBaseNum_, timeBaseDen_});
  if (av_seek_frame(format_, streamIndex_, target, AVSEEK_FLAG_BACKWARD) < 0) {
    restart();
    return false;
  }
  avcodec_flush_buffers(codec_);
  // The first frame's timestamp is the origin of every frame's number and
  // time, as in a run from the start.
  haveFrame_ = true;
  firstPts_ = previousPts_ = firstPts;
  numberFromPts_ = true;
  landed_ = false;
  seekTarget_ = index;
  return true;
}

void VideoDecoder::restart() {
  release();
  index_ = -1;
  pts_ = firstPts_ = previousPts_ = 0;
  haveFrame_ = errorSinceFrame_ = flushing_ = finished_ = false;
  numberFromPts_ = landed_ = overshot_ = false;
  seekTarget_ = -1;
  failedPackets_ = skippedFrames_ = decodedFrames_ = 0;
  open(path_, threads_, wantedStream_);
}
