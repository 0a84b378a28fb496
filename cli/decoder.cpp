/*
 * Hands out the decoded frames of one video stream, one per call of `next`. The constructor runs
 * `open`, which picks the stream, sets up the decoder and fills `info_`. `next` takes frames out
 * of the decoder and feeds it packets when it runs dry, and `accept` gives each frame its time and
 * index. They share `errorSinceFrame_`: `next` sets it on a failure, and `accept` then reads a gap
 * in the time stamps as lost frames. At the end of the file `flushing_` is set while the decoder
 * empties, then `finished_`.
 */
#include "decoder.h"

#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include "av_error.h"
#include "cli_error.h"

namespace {

// Consecutive decoder failures after which the stream counts as undecodable.
constexpr int64_t kFailuresWithoutFrame = 500;

}  // namespace

// libavformat calls this while an operation blocks, with the decoder object as its opaque pointer;
// a result other than 0 aborts the operation. The object must therefore stay at its address while
// the file is open.
int VideoDecoder::interruptRead(void* decoder) {
  const VideoDecoder* self = static_cast<const VideoDecoder*>(decoder);
  return self->stopRequested_ != nullptr && self->stopRequested_() ? 1 : 0;
}

VideoDecoder::VideoDecoder(const std::string& path, int threads, Warning warning, bool (*stopRequested)())
    : path_(path), stopRequested_(stopRequested), warning_(std::move(warning)) {
  // A constructor that throws runs no destructor: release what was opened.
  try {
    open(path, threads);
  } catch (...) {
    release();
    throw;
  }
}

void VideoDecoder::open(const std::string& path, int threads) {
  av_log_set_level(AV_LOG_QUIET);
  // Allocated by hand so that the interrupt callback is in place while the file is being opened.
  // If opening fails, avformat_open_input frees the context and clears the pointer, so `release`
  // does not free it twice.
  format_ = avformat_alloc_context();
  if (format_ == nullptr) throw CliError("lumire-extract: out of memory");
  format_->interrupt_callback.callback = interruptRead;
  format_->interrupt_callback.opaque = this;
  int error = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
  if (error < 0) fail("cannot open", error);
  error = avformat_find_stream_info(format_, nullptr);
  if (error < 0) fail("cannot read the stream information", error);

  const AVCodec* decoder = nullptr;
  streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (streamIndex_ == AVERROR_STREAM_NOT_FOUND) throw CliError("lumire-extract: " + path + ": no video stream");
  if (streamIndex_ < 0 || decoder == nullptr) {
    // Only for the message: looks for a video stream whose codec can be named.
    const AVStream* any = nullptr;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) any = format_->streams[i];
    throw CliError("lumire-extract: " + path + ": no decoder for its video codec " +
                   (any != nullptr ? avcodec_get_name(any->codecpar->codec_id) : std::string("(unknown)")));
  }
  // Lets the demuxer drop the packets of the other streams early; `next` still compares the stream
  // index of what it reads.
  for (unsigned i = 0; i < format_->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex_) format_->streams[i]->discard = AVDISCARD_ALL;

  AVStream* stream = format_->streams[streamIndex_];
  codec_ = avcodec_alloc_context3(decoder);
  if (codec_ == nullptr) throw CliError("lumire-extract: out of memory");
  error = avcodec_parameters_to_context(codec_, stream->codecpar);
  if (error < 0) fail("cannot set up the decoder", error);
  // The decoder needs the unit of the packets' time stamps. This and the thread settings must be
  // in place before avcodec_open2.
  codec_->pkt_timebase = stream->time_base;
  codec_->thread_count = threads;
  // Frame threads where the codec has them; slice threads otherwise.
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  error = avcodec_open2(codec_, decoder, nullptr);
  if (error < 0) fail("cannot open the decoder", error);

  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (frame_ == nullptr || packet_ == nullptr) throw CliError("lumire-extract: out of memory");

  info_.width = stream->codecpar->width;
  info_.height = stream->codecpar->height;
  if (info_.width <= 0 || info_.height <= 0)
    throw CliError("lumire-extract: " + path + ": the video stream has no picture size");
  info_.codecName = decoder->name;
  info_.fieldOrder = stream->codecpar->field_order;
  timeBaseNum_ = stream->time_base.num;
  timeBaseDen_ = stream->time_base.den;

  // The average rate is preferred, with the stream's base rate as the fallback. At 25 frames per
  // second and a time base of 1/90000 this gives 40000 microseconds per frame and a duration of
  // 3600 ticks.
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) {
    info_.microsecondsPerFrame = static_cast<int32_t>(av_rescale(1000000, rate.den, rate.num));
    frameDuration_ = av_rescale_q(1, av_inv_q(rate), stream->time_base);
  }
  // The container's own count comes first, then the stream's duration times the rate, then the
  // duration of the whole file: 10 seconds at 25 frames per second give 250. Without a usable
  // source the count stays 0.
  if (stream->nb_frames > 0) {
    info_.frameCount = stream->nb_frames;
  } else if (rate.num > 0 && rate.den > 0) {
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
      info_.frameCount = av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
      info_.frameCount = av_rescale_q(format_->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(rate));
    }
  }
}

VideoDecoder::~VideoDecoder() { release(); }

// Works after an `open` that stopped halfway: each of these calls accepts a pointer that is still
// null and sets it to null afterwards.
void VideoDecoder::release() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
  avformat_close_input(&format_);
}

void VideoDecoder::fail(const std::string& what, int error) const {
  throw CliError("lumire-extract: " + path_ + ": " + what + ": " + avErrorText(error));
}

// With a time base of 1/90000, 3003 ticks after the origin give 33 ms, and one tick before it
// gives -1 instead of 0.
int64_t VideoDecoder::millisecondsSince(int64_t originPts) const {
  // Rounded down, also for a time before the origin.
  return av_rescale_rnd(pts_ - originPts, static_cast<int64_t>(timeBaseNum_) * 1000, timeBaseDen_,
                        static_cast<AVRounding>(AV_ROUND_DOWN));
}

// Asks for a frame before reading, and goes on to read a packet only when the decoder answers
// EAGAIN, that is, when it wants more input. Failures are counted across both calls, and a
// received frame resets the count.
bool VideoDecoder::next() {
  int64_t failuresInRow = 0;
  while (!finished_) {
    const int got = avcodec_receive_frame(codec_, frame_);
    if (got == 0) {
      failuresInRow = 0;
      if (accept()) return true;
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
    // Nothing more can be fed once draining has begun, so a decoder that still asks for input is
    // treated as finished; otherwise the loop would read past the end again.
    if (flushing_) {
      finished_ = true;
      break;
    }

    const int read = av_read_frame(format_, packet_);
    if (read == AVERROR_EOF) {
      flushing_ = true;
      // A null packet starts draining: the frames held back for reordering or by the frame threads
      // come out of the following receive calls.
      avcodec_send_packet(codec_, nullptr);
      continue;
    }
    // A read broken off by interruptRead is an ordinary end when a stop was asked for; any other
    // failure to read falls through to the error below.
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
    // The decoder holds its own reference to what it accepted, so the packet is released here
    // whatever the result and can be reused for the next read.
    av_packet_unref(packet_);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      errorSinceFrame_ = true;
      ++failedPackets_;
      if (++failuresInRow > kFailuresWithoutFrame) fail("the decoder refuses every packet", sent);
    }
  }
  // A stop requested before the first frame is no error, unlike a stream that ends without having
  // given one.
  const bool stopped = stopRequested_ != nullptr && stopRequested_();
  if (decodedFrames_ == 0 && index_ < 0 && !stopped) throw CliError("lumire-extract: " + path_ + ": no frame could be decoded");
  return false;
}

bool VideoDecoder::accept() {
  int64_t pts = frame_->best_effort_timestamp;
  // A frame without a time stamp is placed one frame duration after the one before it, or at 0
  // when it is the first.
  if (pts == AV_NOPTS_VALUE) pts = haveFrame_ ? previousPts_ + frameDuration_ : 0;

  if (!haveFrame_) {
    haveFrame_ = true;
    firstPts_ = pts;
    index_ = 0;
  } else {
    int64_t step = 1;
    // Frames the decoder dropped after an error leave a gap in the time
    // stamps; counting them keeps every later frame at its index in the
    // stream. Without an error a gap is variable frame timing, not a loss.
    const int64_t gap = pts - previousPts_;
    // With a duration of 3600, a gap of 10800 after an error gives (10800 + 1800) / 3600 = 3
    // steps: after index 10, frames 11 and 12 are reported and this one becomes 13. Gaps up to one
    // and a half durations count as ordinary jitter.
    if (errorSinceFrame_ && frameDuration_ > 0 && gap > frameDuration_ + frameDuration_ / 2)
      step = (gap + frameDuration_ / 2) / frameDuration_;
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
  // Cleared for a damaged frame as well, because its time stamp has already accounted for the loss
  // before it.
  errorSinceFrame_ = false;

  // Tested only after the index and time have moved on, so a damaged frame uses up its own index
  // and the next frame is measured from it. Returning false makes `next` carry on with the
  // following frame.
  if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
    warning_(path_ + ": frame " + std::to_string(index_) + " is damaged and is skipped");
    ++skippedFrames_;
    av_frame_unref(frame_);
    return false;
  }
  ++decodedFrames_;
  return true;
}
