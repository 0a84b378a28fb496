#include "detection/scan_pass.h"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
}

#include "media/av_error.h"
#include "process/cli_error.h"
#include "detection/detection.h"
#include "detection/detection_frames.h"
#include "media/frame_handoff.h"
#include "media/slice_workers.h"

namespace {

// Points spread over the video, one sample each: at most this many, and
// fewer where their key frames would take more than a tenth of the file's
// bytes (a key frame decodes faster per byte than the frames between, so
// that is about a twentieth of the decoding), but no fewer than the scan
// needs to tell subtitles from a logo.
constexpr int32_t kPoints = 150;
constexpr int32_t kFewestPoints = 12;
constexpr int64_t kBudgetShare = 10;  // 1/10 of the file's bytes
// Fewer key frames than this in the index: they alone would be too few samples.
constexpr int32_t kFewKeyFrames = 40;
// A video with few key frames and at most this many frames is decoded
// through once; a longer one is sampled by seeking all the same.
constexpr int64_t kThroughFrames = 3000;
// ... and at most this many pixels in all: 30 s of 1080p at 25 frames a
// second, or 2 minutes of 576p. Decoding through (without the frames no other refers to, without
// the loop filter) costs nearly half of decoding the video exactly, nothing
// to a clip of that size but as much as the rest of the run to a longer or
// larger one. Such a video is sampled in windows instead: the frames after
// each of its key frames, an eighth of its frames in all, of which as many
// are samples as hold the pixels of 60 pictures of 1080p (never fewer than
// 16); when they show nothing that looks like subtitles, it is decoded
// through after all.
constexpr int64_t kThroughPixels = int64_t{1920} * 1080 * 750;
constexpr int64_t kWindowShare = 8;
constexpr int64_t kWindowSamplePixels = int64_t{1920} * 1080 * 60;
constexpr int64_t kFewestWindowSamples = 16;
// The threads that sample at once, each with a decoder and marks of its
// own: at most this many, no more than --threads, and no more than hold
// this many pixels of frames between them (four of 2160p, as many as at
// most eight of 1080p), for a one-thread decoder of 2160p HEVC holds some
// 200 MB of frames. Marking a sample's strokes costs more than decoding its
// key frame, and every thread marks its own. (One sampler of 2160p at two
// threads held 130 MB less at the peak but made the run 14 % slower.)
constexpr int kMostSamplers = 8;
constexpr int64_t kSamplerPixels = int64_t{4} * 3840 * 2160;
// Packets read after a seek to find a key frame of the video stream.
constexpr int32_t kPacketsAfterSeek = 400;

// A reader and a decoder of the video stream of their own.
class Source {
 public:
  // `rough`: the pictures need not be exact (the scan of a video decoded
  // through), so frames no other frame refers to are skipped and so is the
  // loop filter, which makes the decoding about half as costly.
  // `like`, when given, is a source of the same file opened already: its
  // stream and decoder settings are taken over rather than found again by
  // decoding the first frames.
  Source(const std::string& path, int threads, bool rough = false, const Source* like = nullptr) : path_(path) {
    int error = avformat_open_input(&format_, path.c_str(), nullptr, nullptr);
    if (error < 0) fail("cannot open", error);
    const AVCodec* decoder = nullptr;
    if (like != nullptr && static_cast<int>(format_->nb_streams) > like->stream_ &&
        format_->streams[like->stream_]->codecpar->codec_id == like->stream()->codecpar->codec_id) {
      stream_ = like->stream_;
      decoder = avcodec_find_decoder(like->stream()->codecpar->codec_id);
    } else {
      error = avformat_find_stream_info(format_, nullptr);
      if (error < 0) fail("cannot read the stream information", error);
      stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
      like = nullptr;
    }
    if (stream_ < 0 || decoder == nullptr) throw CliError("lumire-extract: " + path + ": no video stream to scan");
    for (unsigned i = 0; i < format_->nb_streams; ++i)
      if (static_cast<int>(i) != stream_) format_->streams[i]->discard = AVDISCARD_ALL;
    codec_ = avcodec_alloc_context3(decoder);
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr) throw CliError("lumire-extract: out of memory");
    error = avcodec_parameters_to_context(codec_, (like != nullptr ? like->stream() : stream())->codecpar);
    if (error < 0) fail("cannot set up the decoder", error);
    codec_->pkt_timebase = stream()->time_base;
    codec_->thread_count = threads;
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (rough) {
      codec_->skip_frame = AVDISCARD_NONREF;
      codec_->skip_loop_filter = AVDISCARD_ALL;
    }
    error = avcodec_open2(codec_, decoder, nullptr);
    if (error < 0) fail("cannot open the decoder", error);
  }
  ~Source() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  AVStream* stream() const { return format_->streams[stream_]; }
  AVFormatContext* format() const { return format_; }

  // The bytes of the first key frame from the current position, 0 for none.
  int64_t nextKeyFrameBytes() {
    for (int32_t n = 0; n < kPacketsAfterSeek && av_read_frame(format_, packet_) >= 0; ++n) {
      const bool key = packet_->stream_index == stream_ && (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      const int64_t size = packet_->size;
      av_packet_unref(packet_);
      if (key) return size;
    }
    return 0;
  }
  AVFrame* frame() const { return frame_; }

  // The key frame at or before `timestamp` (stream time base), decoded
  // alone when `wanted` takes its time; false when there is none to decode
  // or it is not wanted. `keyPts` is its time.
  bool keyFrameBefore(int64_t timestamp, int64_t& keyPts, const std::function<bool(int64_t)>& wanted) {
    avcodec_flush_buffers(codec_);
    if (av_seek_frame(format_, stream_, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    for (int32_t n = 0; n < kPacketsAfterSeek; ++n) {
      if (av_read_frame(format_, packet_) < 0) return false;
      const bool key = packet_->stream_index == stream_ && (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      if (!key) {
        av_packet_unref(packet_);
        continue;
      }
      keyPts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      if (!wanted(keyPts)) {
        av_packet_unref(packet_);
        return false;
      }
      const int sent = avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
      if (sent < 0) return false;
      // Drained at once: the frame comes out without the packets behind it.
      avcodec_send_packet(codec_, nullptr);
      return avcodec_receive_frame(codec_, frame_) >= 0;
    }
    return false;
  }

  // Goes to the key frame at or before `timestamp`, from which next()
  // decodes on; false when the seek fails.
  bool seekTo(int64_t timestamp) {
    avcodec_flush_buffers(codec_);
    draining_ = false;
    return av_seek_frame(format_, stream_, timestamp, AVSEEK_FLAG_BACKWARD) >= 0;
  }

  // The next frame in stream order; false at the end.
  bool next() {
    for (;;) {
      const int received = avcodec_receive_frame(codec_, frame_);
      if (received >= 0) return true;
      if (received == AVERROR_EOF) return false;
      if (draining_) return false;
      const int read = av_read_frame(format_, packet_);
      if (read < 0) {
        draining_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(codec_, packet_);
      av_packet_unref(packet_);
    }
  }

 private:
  [[noreturn]] void fail(const std::string& what, int error) const {
    throw CliError("lumire-extract: " + path_ + ": " + what + " (" + avErrorText(error) + ")");
  }

  std::string path_;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  bool draining_ = false;
};

// The timestamps of the key frames the index lists, in order, and their
// bytes on average (0 when the index does not say).
std::vector<int64_t> indexedKeyFrames(AVStream* stream, int64_t& averageBytes) {
  std::vector<int64_t> keys;
  const int count = avformat_index_get_entries_count(stream);
  int64_t bytes = 0, sized = 0;
  for (int i = 0; i < count; ++i) {
    const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
    if (entry == nullptr || (entry->flags & AVINDEX_KEYFRAME) == 0) continue;
    keys.push_back(entry->timestamp);
    if (entry->size > 0) {
      bytes += entry->size;
      ++sized;
    }
  }
  averageBytes = sized > 0 ? bytes / sized : 0;
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Up to `count` of `keys`, spread evenly.
std::vector<int64_t> spread(const std::vector<int64_t>& keys, int32_t count) {
  std::vector<int64_t> chosen;
  const std::size_t n = keys.size();
  if (n <= static_cast<std::size_t>(count)) return keys;
  for (int32_t i = 0; i < count; ++i) chosen.push_back(keys[(2 * static_cast<std::size_t>(i) + 1) * n / (2 * count)]);
  return chosen;
}

// Points spread evenly over the stream's duration, in its time base.
std::vector<int64_t> spreadOverTime(AVStream* stream, int64_t formatDuration, int32_t count) {
  int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  int64_t duration = stream->duration;
  if (duration == AV_NOPTS_VALUE || duration <= 0)
    duration = formatDuration > 0 ? av_rescale_q(formatDuration, AVRational{1, AV_TIME_BASE}, stream->time_base) : 0;
  std::vector<int64_t> points;
  for (int32_t i = 0; i < count && duration > 0; ++i)
    points.push_back(start + duration * (2 * i + 1) / (2 * count));
  return points;
}

int64_t frameCountOf(AVFormatContext* format, AVStream* stream) {
  if (stream->nb_frames > 0) return stream->nb_frames;
  AVRational rate = stream->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return av_rescale_q(stream->duration, stream->time_base, av_inv_q(rate));
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return av_rescale_q(format->duration, AVRational{1, AV_TIME_BASE}, av_inv_q(rate));
  return 0;
}

// The samples handed to the scan, from any sampling thread. Each thread
// marks its sample's strokes itself, at the same time as the others; the
// marks are then added up one sample at a time.
struct Collector {
  std::mutex mutex;
  std::condition_variable turnTaken;
  SubtitleScan& scan;
  int32_t samples = 0;
  // addInTurn: the sample to be added next, and the later ones added or
  // passed over already.
  int64_t turn = 0;
  std::vector<bool> done;
  bool abandoned = false;
  std::atomic<int64_t> decoded{0};
  explicit Collector(SubtitleScan& s) : scan(s) {}

  // Added as soon as it is marked.
  void add(DetectionFrames& frames, ScanMarks& marks, const AVFrame* frame, int64_t index) {
    const FrameView view = frames.view(frame, index, static_cast<int32_t>(index), 0);
    if (scan.mark(view, marks) != TrackStatus::Ok) return;
    std::lock_guard<std::mutex> lock(mutex);
    if (scan.add(view, marks) == TrackStatus::Ok) ++samples;
  }

  // Sample `index` of 0 .. count - 1 (each taken once, by threads that
  // each take theirs in rising order) added once every sample before it
  // has been added or passed over, whichever thread marked it: the samples
  // count in one order however many threads sample them. A null frame
  // passes its turn without waiting for it.
  void addInTurn(DetectionFrames& frames, ScanMarks& marks, const AVFrame* frame, int64_t index, int64_t count) {
    FrameView view{};
    bool marked = false;
    if (frame != nullptr) {
      view = frames.view(frame, index, static_cast<int32_t>(index), 0);
      marked = scan.mark(view, marks) == TrackStatus::Ok;
    }
    std::unique_lock<std::mutex> lock(mutex);
    done.resize(static_cast<std::size_t>(count));
    if (marked) {
      turnTaken.wait(lock, [&] { return turn == index || abandoned; });
      if (abandoned) return;
      if (scan.add(view, marks) == TrackStatus::Ok) ++samples;
    }
    done[static_cast<std::size_t>(index)] = true;
    while (turn < count && done[static_cast<std::size_t>(turn)]) ++turn;
    turnTaken.notify_all();
  }

  // A sampling thread failed: the others wait for no turn of its.
  void abandon() {
    std::lock_guard<std::mutex> lock(mutex);
    abandoned = true;
    turnTaken.notify_all();
  }
};

// The ways of sampling a video, each into a scan.
struct Sampler {
  const std::string& path;
  int32_t storedWidth, storedHeight;
  int quarterTurns;
  int threads, workers;
  const std::function<void(const std::string&)>& warning;
  const Source& probe;
  RowWorkers lent;  // the threads a sample's marks are shared out over when one thread samples

  // The threads of its own that each of `active` sampling threads marks its
  // samples over: the run's threads shared among them (a window sampled
  // through on each of a few key frames would mark on one thread alone).
  std::unique_ptr<SliceWorkers> markingThreads(int active) const {
    const int share = std::min(kMostPassThreads, resolvedThreads(threads) / std::max(1, active));
    return std::unique_ptr<SliceWorkers>(
        new SliceWorkers(slicesWorthLending(share, int64_t{storedWidth} * storedHeight), true));
  }

  // Calls work(worker) for each worker at the same time, this thread the
  // first; the first failure is thrown once all have ended.
  void onWorkers(const std::function<void(int worker)>& work) const {
    std::vector<std::string> failures(static_cast<std::size_t>(workers));
    const auto guarded = [&](int worker) {
      try {
        work(worker);
      } catch (const CliError& error) {
        failures[static_cast<std::size_t>(worker)] = error.what();
      }
    };
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; ++w) pool.emplace_back(guarded, w);
    guarded(0);
    for (std::thread& t : pool) t.join();
    for (const std::string& failure : failures)
      if (!failure.empty()) throw CliError(failure);
  }

  // Every k-th frame of the video decoded through once.
  void through(Collector& collector) const {
    Source source(path, threads, true, &probe);
    DetectionFrames pictures(path, storedWidth, storedHeight, 0, warning, quarterTurns);
    ScanMarks marks(lent);
    const int64_t frames = frameCountOf(source.format(), source.stream());
    const int64_t step = std::max<int64_t>(1, frames / kPoints);
    // The samples go to the scan on a thread of their own, in frame order,
    // while the decoder goes on with the frames after them.
    FrameHandoff samples(2);
    std::string failure;
    std::thread adding([&] {
      try {
        HandedFrame handed;
        const AVFrame* sample;
        while ((sample = samples.take(handed)) != nullptr) {
          collector.add(pictures, marks, sample, handed.index);
          samples.release();
        }
      } catch (const CliError& error) {
        failure = error.what();
      }
      samples.quit();
    });
    int64_t index = 0;
    try {
      for (; source.next(); ++index) {
        if (index % step != 0) continue;
        HandedFrame handed;
        handed.index = index;
        if (!samples.put(source.frame(), handed)) break;
      }
    } catch (...) {
      samples.close(true);
      adding.join();
      throw;
    }
    samples.close(false);
    adding.join();
    if (!failure.empty()) throw CliError(failure);
    collector.decoded = index;
  }

  // The frames after each of `keys`: `frames` of them from the key frame,
  // every `step`-th a sample, decoded up to the last sample.
  void windows(Collector& collector, const std::vector<int64_t>& keys, int64_t frames, int64_t step) const {
    const int64_t decoded = std::min(frames, (frames - 1) / step * step + 1);
    const int active = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(workers), keys.size()));
    onWorkers([&](int worker) {
      if (worker >= active) return;
      Source source(path, 1, true, &probe);
      DetectionFrames pictures(path, storedWidth, storedHeight, 1, warning, quarterTurns);
      const std::unique_ptr<SliceWorkers> marking = markingThreads(active);
      ScanMarks marks(rowWorkersOf(*marking));
      for (std::size_t i = static_cast<std::size_t>(worker); i < keys.size(); i += static_cast<std::size_t>(workers)) {
        if (!source.seekTo(keys[i])) continue;
        for (int64_t n = 0; n < decoded && source.next(); ++n) {
          ++collector.decoded;
          if (n % step == 0) collector.add(pictures, marks, source.frame(), static_cast<int64_t>(i) * frames + n);
        }
      }
    });
  }

  // The key frame at or before each of `points`, decoded alone.
  void keyFrames(Collector& collector, const std::vector<int64_t>& points, Source& first) const {
    std::vector<int64_t> seenKeys;  // key frames sampled already (seeks by time can land on one twice)
    std::mutex seenMutex;
    onWorkers([&](int worker) {
      try {
        sampleKeyFrames(collector, points, worker, worker > 0 ? nullptr : &first, seenKeys, seenMutex);
      } catch (...) {
        collector.abandon();
        throw;
      }
    });
  }

  // Worker `worker`'s share of keyFrames(): points worker, worker +
  // workers, ...; with its own source unless `first` is given.
  void sampleKeyFrames(Collector& collector, const std::vector<int64_t>& points, int worker, Source* first,
                       std::vector<int64_t>& seenKeys, std::mutex& seenMutex) const {
    std::unique_ptr<Source> own;
    if (first == nullptr) own.reset(new Source(path, 1, false, &probe));
    Source& source = first != nullptr ? *first : *own;
    DetectionFrames pictures(path, storedWidth, storedHeight, 1, warning, quarterTurns);
    const std::unique_ptr<SliceWorkers> marking = markingThreads(workers);
    ScanMarks marks(rowWorkersOf(*marking));
    for (std::size_t i = static_cast<std::size_t>(worker); i < points.size(); i += static_cast<std::size_t>(workers)) {
      int64_t keyPts = 0;
      // A key frame sampled already is not decoded again.
      const auto unseen = [&](int64_t pts) {
        std::lock_guard<std::mutex> lock(seenMutex);
        if (std::find(seenKeys.begin(), seenKeys.end(), pts) != seenKeys.end()) return false;
        seenKeys.push_back(pts);
        return true;
      };
      const bool decoded = source.keyFrameBefore(points[i], keyPts, unseen);
      if (decoded) ++collector.decoded;
      collector.addInTurn(pictures, marks, decoded ? source.frame() : nullptr, static_cast<int64_t>(i),
                          static_cast<int64_t>(points.size()));
    }
  }
};

ScanPass sampleVideo(const std::string& path, int32_t storedWidth, int32_t storedHeight, int quarterTurns,
                     const ScanGiven& given, int threads, const std::function<void(const std::string&)>& warning) {
  ScanPass pass;
  // A pipe or a device is read once, by the run; only a file can be sampled.
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    pass.seekable = false;
    return pass;
  }
  const int workers = static_cast<int>(std::max<int64_t>(
      1, std::min<int64_t>({kMostSamplers, resolvedThreads(threads),
                            kSamplerPixels / std::max<int64_t>(1, int64_t{storedWidth} * storedHeight)})));
  // Each sample is added up over a few lent threads, one sample at a time;
  // a sample decoded through is marked over them too.
  const bool sideways = quarterTurns % 2 != 0;
  SliceWorkers lent(
      slicesWorthLending(passThreads(threads), static_cast<int64_t>(sideways ? storedHeight : storedWidth) *
                                      (sideways ? storedWidth : storedHeight)),
      true);

  enum class Way { keyFrames, through, windows } way = Way::keyFrames;
  std::vector<int64_t> points, keys;
  int64_t windowFrames = 0, windowStep = 1;
  std::unique_ptr<Source> probe(new Source(path, 1));
  {
    // Some demuxers (Matroska) read their index of key frames at the first
    // seek only.
    av_seek_frame(probe->format(), probe->stream()->index,
                  probe->stream()->start_time != AV_NOPTS_VALUE ? probe->stream()->start_time : 0, AVSEEK_FLAG_BACKWARD);
    int64_t keyBytes = 0;
    keys = indexedKeyFrames(probe->stream(), keyBytes);
    // An index without sizes: a key frame from the middle stands for the others.
    if (keyBytes == 0 && !keys.empty()) {
      av_seek_frame(probe->format(), probe->stream()->index, keys[keys.size() / 2], AVSEEK_FLAG_BACKWARD);
      keyBytes = probe->nextKeyFrameBytes();
    }
    if (static_cast<int32_t>(keys.size()) >= kFewKeyFrames) {
      int64_t count = kPoints;
      if (keyBytes > 0) count = std::max<int64_t>(kFewestPoints, std::min<int64_t>(count, st.st_size / kBudgetShare / keyBytes));
      points = spread(keys, static_cast<int32_t>(count));
    } else {
      const int64_t frames = frameCountOf(probe->format(), probe->stream());
      if (frames > 0 ? frames <= kThroughFrames : keys.size() <= 1) way = Way::through;
      if (way == Way::through && frames * storedWidth * storedHeight > kThroughPixels && !keys.empty()) {
        way = Way::windows;
        const int64_t count = static_cast<int64_t>(keys.size());
        const int64_t samples =
            std::max(kFewestWindowSamples, kWindowSamplePixels / (static_cast<int64_t>(storedWidth) * storedHeight));
        windowFrames = std::max<int64_t>(1, frames / kWindowShare / count);
        windowStep = std::max<int64_t>(1, windowFrames / ((samples + count - 1) / count));
      } else if (way != Way::through) {
        points = spreadOverTime(probe->stream(), probe->format()->duration, kPoints);
      }
    }
  }

  const Sampler sampler{path, storedWidth, storedHeight, quarterTurns, threads, workers, warning, *probe, rowWorkersOf(lent)};
  SubtitleScan scan(given, rowWorkersOf(lent));
  Collector collector(scan);
  if (way == Way::through) {
    sampler.through(collector);
  } else if (way == Way::windows) {
    sampler.windows(collector, keys, windowFrames, windowStep);
  } else {
    sampler.keyFrames(collector, points, *probe);
  }
  pass.samples = collector.samples;
  pass.decodedFrames = collector.decoded;
  pass.result = scan.finish();
  if (way == Way::windows && !pass.result.found) {
    // Too little lettering in the windows to judge by: the video decoded
    // through after all.
    SubtitleScan again(given, rowWorkersOf(lent));
    Collector throughCollector(again);
    sampler.through(throughCollector);
    pass.samples = throughCollector.samples;
    pass.decodedFrames += throughCollector.decoded;
    pass.result = again.finish();
  }
  return pass;
}

}  // namespace

ScanPass scanVideo(const std::string& path, int32_t storedWidth, int32_t storedHeight, int quarterTurns,
                   const ScanGiven& given, int threads, const std::function<void(const std::string&)>& warning) {
  ScanPass pass = sampleVideo(path, storedWidth, storedHeight, quarterTurns, given, threads, warning);
  // The sampling threads' decoders and marks are freed by now, but the
  // allocator keeps what each thread freed in that thread's own arena, and
  // the run's threads allocate in arenas of their own: without handing the
  // free pages back, a 2160p run held the scan's hundreds of megabytes on
  // top of its own.
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
  return pass;
}
