#include "pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}

#include "cli_error.h"
#include "conversion.h"
#include "auto_settings.h"
#include "decoder.h"
#include "deinterlace.h"
#include "detect/run.h"
#include "detection.h"
#include "filter_host.h"
#include "frame_handoff.h"
#include "frame_position.h"
#include "output_place.h"
#include "progress.h"
#include "result_check.h"
#include "signals.h"
#include "slice_workers.h"
#include "warning.h"

namespace {

// The files of the summary line: .idx and .sub, or .sif and the bitmaps.
std::string filesText(const RunReport& report) {
  if (report.vobSub) return report.outputPath + ".idx, " + report.outputPath + ".sub";
  std::string text = report.outputPath + ".sif";
  if (report.bitmapCount == 1) text += ", " + report.outputPath + "-0.bmp";
  if (report.bitmapCount > 1)
    text += ", " + report.outputPath + "-0.bmp .. -" + std::to_string(report.bitmapCount - 1) + ".bmp";
  return text;
}

// What the filter thread reports back to the decoding thread.
struct FilterThread {
  std::mutex mutex;
  std::condition_variable changed;
  bool startChecked = false;
  std::string startFailure;  // the start callback could not make its frames or files
  std::string failure;       // a frame the detection refused
  int64_t processed = 0;
};

// Threads the filter thread keys a frame on, itself included.
constexpr int kFilterBands = 4;

// The filter thread: the detection's start, then every converted picture
// run through it, in frame order, then its end. The decoding thread waits
// for the start's result.
void runFilterThread(FilterThread& filtering, Detection& detection, FrameHandoff& pictures, Progress& progress) {
  leaveStopSignalsToOthers();
  const std::string startFailure = detection.start();
  {
    std::lock_guard<std::mutex> lock(filtering.mutex);
    filtering.startFailure = startFailure;
    filtering.startChecked = true;
  }
  filtering.changed.notify_all();
  if (!startFailure.empty()) {
    pictures.quit();
    detection.end();
    return;
  }

  int64_t processed = 0;
  std::string failure;
  HandedFrame frame;
  const AVFrame* picture;
  try {
    while (!stopRequested() && (picture = pictures.take(frame)) != nullptr) {
      detection.run(picture->data[0], picture->linesize[0], frame.state);
      pictures.release();  // the buffer goes back to the converter's pool
      ++processed;
      progress.update(frame.done, detection.instance().storedCount);
    }
  } catch (const CliError& error) {
    failure = error.what();
  }
  pictures.quit();
  // What is still on screen is written, ending at the last frame taken.
  detection.end();
  std::lock_guard<std::mutex> lock(filtering.mutex);
  filtering.processed = processed;
  filtering.failure = failure;
}

// The conversion thread: every decoded picture converted to BGRA, in frame
// order, and handed to the filter thread. Converting frame k + 1 overlaps
// filtering frame k and decoding frame k + 2. A failure is kept in
// `failure`; the pictures converted before it are still filtered.
void runConversionThread(std::string& failure, BgraConverter& converter, FrameHandoff& decoded,
                         FrameHandoff& pictures, bool deinterlaceInterlaced, int fieldOrder) {
  // Also the converter's slice threads, made here on the first picture.
  leaveStopSignalsToOthers();
  try {
    HandedFrame frame;
    const AVFrame* picture;
    // An interlaced stream goes through bwdif first, one frame out for each
    // frame in, one frame late: the frames' numbers wait in order.
    std::unique_ptr<Deinterlacer> deinterlacer;
    std::deque<HandedFrame> waiting;
    AVFrame* woven = nullptr;
    bool first = true, open = true;
    auto passOn = [&](const AVFrame* bgraOf, const HandedFrame& handed) {
      converter.convert(bgraOf, handed.index);
      return pictures.put(converter.picture(), handed);
    };
    auto drain = [&]() {
      while (open && !waiting.empty() && deinterlacer->pull(woven)) {
        const HandedFrame handed = waiting.front();
        waiting.pop_front();
        open = passOn(woven, handed);
        av_frame_unref(woven);
      }
    };
    while (open && !stopRequested() && (picture = decoded.take(frame)) != nullptr) {
      if (first) {
        first = false;
        if (deinterlaceInterlaced && isInterlaced(fieldOrder, picture)) {
          deinterlacer.reset(new Deinterlacer(picture));
          woven = av_frame_alloc();
          if (woven == nullptr) throw CliError("lumire-extract: out of memory");
        }
      }
      if (!deinterlacer) {
        converter.convert(picture, frame.index);
        decoded.release();  // back to the decoder's pool
        if (!pictures.put(converter.picture(), frame)) break;  // the filter thread stopped
        continue;
      }
      deinterlacer->push(picture);
      decoded.release();
      waiting.push_back(frame);
      drain();
    }
    if (deinterlacer && open && !stopRequested()) {
      deinterlacer->finish();
      drain();
    }
    av_frame_free(&woven);
  } catch (const CliError& error) {
    failure = error.what();
  } catch (const std::exception& error) {
    failure = std::string("lumire-extract: ") + error.what();
  }
  decoded.quit();
  // On a stop only the frame in the filter now is finished.
  pictures.close(stopRequested());
}

// Decoded pictures that may wait for the conversion, see below.
constexpr int kDecodedRooms = 7;

}  // namespace

int runExtraction(const CliOptions& options, const ExtractorInstance& settings) {
  const auto begin = std::chrono::steady_clock::now();
  RunReport planned;
  planned.vobSub = settings.vobSubOutput != 0;
  planned.outputPath = settings.outputPath;
  checkOutputPlace(planned.outputPath, outputFiles(planned));

  VideoDecoder decoder(options.input, options.threads, warn, stopRequested);
  const VideoInfo& info = decoder.info();
  FilterHost host(info.width, info.height, settings);
  const bool tracking = options.detector == Detector::strokes;
  std::unique_ptr<Detection> detection;
  bool nothingToFind = false;
  if (tracking) {
    for (const char* filterOnly : {"noise", "min-frames"})
      if (options.gave(filterOnly))
        warn(std::string("--") + filterOnly + " is a setting of the filter's detection; it has no effect without "
             "--detector filter");
    const TrackerPlan plan = planTracker(options, info.width, info.height, info.microsecondsPerFrame, warn);
    nothingToFind = !plan.found;
    if (nothingToFind) {
      std::fprintf(stderr, "lumire-extract: %s: no subtitles found in %d sampled frames; the outputs are empty\n",
                   options.input.c_str(), plan.samples);
    } else if (!options.quiet) {
      std::fprintf(stderr, "lumire-extract: settings found: %s\n", plan.chosen.c_str());
    }
    detection = makeTrackerDetection(info.width, info.height, settings, plan.track, planned.outputPath);
  } else {
    detection = makeFilterDetection(host, std::min(kFilterBands, std::max(1, av_cpu_count())), planned.outputPath);
  }

  int64_t total = 0;
  if (options.end.given && !options.end.isTime) {
    total = options.end.frame;
  } else if (options.end.given && info.microsecondsPerFrame > 0) {
    total = options.end.timeMs * 1000 / info.microsecondsPerFrame;
  } else {
    total = info.frameCount;
  }
  if (options.start.given && total > 0) {
    const int64_t startFrame = options.start.isTime
                                   ? (info.microsecondsPerFrame > 0 ? options.start.timeMs * 1000 / info.microsecondsPerFrame : 0)
                                   : options.start.frame;
    total = std::max<int64_t>(0, total - startFrame);
  }
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, total);

  // Three threads, one stage each: this one reads and decodes, the
  // conversion thread makes BGRA pictures of the decoded ones, the filter
  // thread runs all callbacks from start to end in frame order. The BGRA
  // handoff holds one picture, so two BGRA pictures are in flight: the one
  // being converted and the one being filtered. The decoded handoff holds a
  // few pictures: a frame-threaded decoder gives its frames in bursts (a
  // large key frame holds up every thread behind it, then they all finish
  // at once), and while this thread waits for room it feeds the decoder no
  // packets, so its threads stand idle. Seven 4:2:0 pictures take as much
  // memory as two and a half BGRA ones. The conversion shares out its rows
  // over a few threads of its own; --threads sets the decoder's.
  BgraConverter converter(options.input, info.width, info.height, 0, warn);
  FrameHandoff decoded(kDecodedRooms), pictures(1);
  FilterThread filtering;
  std::thread filter(runFilterThread, std::ref(filtering), std::ref(*detection), std::ref(pictures),
                     std::ref(progress));
  {
    std::unique_lock<std::mutex> lock(filtering.mutex);
    filtering.changed.wait(lock, [&] { return filtering.startChecked; });
  }
  if (!filtering.startFailure.empty()) {
    filter.join();
    throw CliError(filtering.startFailure);
  }
  std::string conversionFailure;
  std::thread conversion(runConversionThread, std::ref(conversionFailure), std::ref(converter), std::ref(decoded),
                         std::ref(pictures), tracking, info.fieldOrder);
  const ExtractorInstance& instance = detection->instance();

  HandedFrame handed;
  handed.state.microsecondsPerOutputFrame = handed.state.microsecondsPerSourceFrame = info.microsecondsPerFrame;
  bool inRange = false;
  int64_t rangeFirstIndex = 0, rangeOriginPts = 0;
  std::string failure;
  try {
    while (!nothingToFind && !stopRequested() && decoder.next()) {
      const int64_t index = decoder.index();
      const int64_t sourceMs = decoder.millisecondsSince(decoder.firstPts());
      if (!inRange) {
        if (options.start.given && !reached(options.start, index, sourceMs)) continue;
        inRange = true;
        rangeFirstIndex = index;
        rangeOriginPts = decoder.pts();
      }
      if (options.end.given && reached(options.end, index, sourceMs)) break;
      handed.index = index;
      handed.done = index - rangeFirstIndex + 1;
      handed.state.sourceFrame = clampToInt32(index);
      handed.state.sourceFrameMs = clampToInt32(sourceMs);
      handed.state.outputFrame = clampToInt32(index - rangeFirstIndex);
      handed.state.outputFrameMs = clampToInt32(decoder.millisecondsSince(rangeOriginPts));
      if (!decoded.put(decoder.frame(), handed)) break;  // a later stage failed or stopped
    }
  } catch (const CliError& error) {
    // What was found so far stays: the frames decoded before are filtered
    // and the files closed whole.
    failure = error.what();
  } catch (const std::exception& error) {
    failure = std::string("lumire-extract: ") + error.what();
  }
  // A stream that ends well short of the frames its container announces was
  // cut off (a truncated download or copy).
  if (!nothingToFind && !stopRequested() && failure.empty() && !options.end.given && info.frameCount > 0 &&
      decoder.index() + 1 < info.frameCount - 2) {
    warn(options.input + ": the video ends after frame " + std::to_string(decoder.index()) + " of the " +
         std::to_string(info.frameCount) + " it announces; the file may be cut short");
  }
  // On a stop only the frame in the filter now is finished.
  decoded.close(stopRequested());
  conversion.join();
  filter.join();
  progress.finish();
  // A failure of the conversion came first: decoding is ahead of it.
  if (!conversionFailure.empty()) failure = conversionFailure;
  if (failure.empty()) failure = filtering.failure;
  const int64_t processed = filtering.processed;

  const RunReport report = reportOf(instance, info.width, info.height);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const char* stop = caughtStopSignal() == SIGINT    ? "interrupted, "
                     : caughtStopSignal() == SIGTERM ? "terminated, "
                                                     : "";
  const std::string damaged =
      decoder.skippedFrames() > 0 ? ", " + std::to_string(decoder.skippedFrames()) + " damaged frames skipped" : "";
  std::fprintf(stderr,
               "lumire-extract: %s%d subtitles written, %d could not be stored, %lld frames%s in %.2f s: %s\n", stop,
               report.storedCount, report.unstoredCount, static_cast<long long>(processed), damaged.c_str(), elapsed,
               filesText(report).c_str());

  int status = 0;
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    status = kExitFailure;
  } else if (!inRange && !nothingToFind) {
    std::fprintf(stderr, "lumire-extract: %s: no frame in the range from %s\n", options.input.c_str(),
                 options.start.given ? describe(options.start).c_str() : "the start");
    status = kExitFailure;
  }
  for (const std::string& problem : checkOutputFiles(report)) {
    std::fprintf(stderr, "lumire-extract: %s\n", problem.c_str());
    status = kExitFailure;
  }
  if (status == 0 && report.unstoredCount > 0)
    warn(std::to_string(report.unstoredCount) + " subtitles were found but could not be stored");
  if (caughtStopSignal() == SIGINT) return kExitInterrupted;
  if (caughtStopSignal() == SIGTERM) return kExitTerminated;
  return status;
}
