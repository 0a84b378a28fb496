#include "pipeline.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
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
#include "decoder.h"
#include "detect/run.h"
#include "filter_host.h"
#include "frame_handoff.h"
#include "frame_position.h"
#include "ocr_engine.h"
#include "output_place.h"
#include "progress.h"
#include "result_check.h"
#include "signals.h"
#include "slice_workers.h"
#include "text_outputs.h"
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
  int64_t processed = 0;
};

// Threads the filter thread keys a frame on, itself included.
constexpr int kFilterBands = 4;

// The filter thread: the start callback, then every converted picture run
// through the filter, in frame order, then the end callback. The decoding
// thread waits for the start's result.
void runFilterThread(FilterThread& filtering, FilterHost& host, FrameHandoff& pictures, Progress& progress,
                     const RunReport& planned, bool pictureFiles, const TextOutputs* text) {
  leaveStopSignalsToOthers();
  std::string startFailure;
  errno = 0;
  host.start();
  const int openError = errno;
  ExtractorInstance& instance = host.instance();
  if (instance.previousKeyed == nullptr) {
    startFailure = "lumire-extract: out of memory for frames of " + std::to_string(host.width()) + "x" +
                   std::to_string(host.height());
  } else if (pictureFiles && (instance.listFile == nullptr || (planned.vobSub && instance.subFile == nullptr))) {
    const std::string name =
        planned.outputPath + (instance.listFile == nullptr ? (planned.vobSub ? ".idx" : ".sif") : ".sub");
    startFailure = "lumire-extract: " + name + ": cannot create (" + std::strerror(openError != 0 ? openError : EIO) + ")";
  }
  {
    std::lock_guard<std::mutex> lock(filtering.mutex);
    filtering.startFailure = startFailure;
    filtering.startChecked = true;
  }
  filtering.changed.notify_all();
  if (!startFailure.empty()) {
    pictures.quit();
    host.end();
    return;
  }

  // The keying sweep of a frame, one pass over three frame-sized pictures,
  // is shared out in bands of rows over a few threads of this stage's own,
  // as the conversion's rows are; beyond four the memory is the limit.
  const int bands = std::min(kFilterBands, std::max(1, av_cpu_count()));
  std::unique_ptr<SliceWorkers> workers;
  RowWorkers lent{};
  if (bands > 1) {
    workers.reset(new SliceWorkers(bands));
    lent = rowWorkersOf(*workers);
    host.lendRowWorkers(&lent);
  }
  int64_t processed = 0;
  HandedFrame frame;
  const AVFrame* picture;
  while (!stopRequested() && (picture = pictures.take(frame)) != nullptr) {
    // The output frame of an extraction goes nowhere.
    host.runDiscardingOutput(picture->data[0], picture->linesize[0], frame.state);
    pictures.release();  // the buffer goes back to the converter's pool
    ++processed;
    if (text == nullptr) {
      progress.update(frame.done, instance.storedCount);
    } else {
      progress.update(frame.done, pictureFiles ? instance.storedCount : text->received(), false, text->waiting());
    }
  }
  pictures.quit();
  host.end();
  host.lendRowWorkers(nullptr);
  std::lock_guard<std::mutex> lock(filtering.mutex);
  filtering.processed = processed;
}

// The conversion thread: every decoded picture converted to BGRA, in frame
// order, and handed to the filter thread. Converting frame k + 1 overlaps
// filtering frame k and decoding frame k + 2. A failure is kept in
// `failure`; the pictures converted before it are still filtered.
void runConversionThread(std::string& failure, BgraConverter& converter, FrameHandoff& decoded,
                         FrameHandoff& pictures) {
  // Also the converter's slice threads, made here on the first picture.
  leaveStopSignalsToOthers();
  try {
    HandedFrame frame;
    const AVFrame* picture;
    while (!stopRequested() && (picture = decoded.take(frame)) != nullptr) {
      converter.convert(picture, frame.index);
      decoded.release();  // back to the decoder's pool
      if (!pictures.put(converter.picture(), frame)) break;  // the filter thread stopped
    }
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
  // Language data that is missing is a bad command line, told before the
  // input is opened.
  const bool text = options.text.any();
  if (text) {
    const LanguageCheck languages = checkLanguages(options.lang);
    if (!languages.ok) throw CliError("lumire-extract: " + languages.message, kExitUsage);
  }
  RunReport planned;
  planned.vobSub = settings.vobSubOutput != 0;
  planned.outputPath = settings.outputPath;
  std::vector<std::string> outputs = options.pictureFiles ? outputFiles(planned) : std::vector<std::string>();
  for (const std::string& name : textOutputFiles(planned.outputPath, options.text)) outputs.push_back(name);
  checkOutputPlace(planned.outputPath, outputs);

  VideoDecoder decoder(options.input, options.threads, warn, stopRequested);
  const VideoInfo& info = decoder.info();
  FilterHost host(info.width, info.height, settings);
  host.instance().noPictureFiles = options.pictureFiles ? 0 : 1;
  // The text outputs read the subtitles the filter decides, on workers of
  // their own while decoding goes on.
  std::unique_ptr<TextOutputs> textOutputs;
  if (text) {
    TextOutputSettings textSettings;
    textSettings.base = planned.outputPath;
    textSettings.formats = options.text;
    textSettings.lang = options.lang;
    textSettings.minConfidence = options.minConfidence;
    textSettings.workers = ocrWorkerCount(options.ocrThreads);
    textSettings.everySubtitle = !options.pictureFiles;
    textSettings.frameWidth = info.width;
    textSettings.frameHeight = info.height;
    textOutputs.reset(new TextOutputs(textSettings));
    host.setSubtitleSink(textOutputs->sink());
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
  std::thread filter(runFilterThread, std::ref(filtering), std::ref(host), std::ref(pictures), std::ref(progress),
                     std::cref(planned), options.pictureFiles, textOutputs.get());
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
                         std::ref(pictures));
  ExtractorInstance& instance = host.instance();

  HandedFrame handed;
  handed.state.microsecondsPerOutputFrame = handed.state.microsecondsPerSourceFrame = info.microsecondsPerFrame;
  bool inRange = false;
  int64_t rangeFirstIndex = 0, rangeOriginPts = 0;
  std::string failure;
  try {
    while (!stopRequested() && decoder.next()) {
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
  if (!stopRequested() && failure.empty() && !options.end.given && info.frameCount > 0 &&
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
  const int64_t processed = filtering.processed;
  // What was decided so far is read and written, after a stop too.
  TextSummary textSummary;
  std::vector<std::string> textProblems;
  if (textOutputs) {
    textProblems = textOutputs->finish(textSummary);
    host.setSubtitleSink(nullptr);
  }

  const RunReport report = reportOf(instance, info.width, info.height);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const char* stop = caughtStopSignal() == SIGINT    ? "interrupted, "
                     : caughtStopSignal() == SIGTERM ? "terminated, "
                                                     : "";
  const std::string damaged =
      decoder.skippedFrames() > 0 ? ", " + std::to_string(decoder.skippedFrames()) + " damaged frames skipped" : "";
  std::string counts, files;
  if (options.pictureFiles) {
    counts = std::to_string(report.storedCount) + " subtitles written, " + std::to_string(report.unstoredCount) +
             " could not be stored, ";
    files = filesText(report);
  } else {
    counts = std::to_string(textSummary.subtitles) + " subtitles read, ";
  }
  if (text) {
    counts += std::to_string(textSummary.cues) + " text cues (" + std::to_string(textSummary.withoutText) +
              " subtitles without text, " + std::to_string(textSummary.lowConfidenceLines) +
              " lines below confidence " + std::to_string(options.minConfidence) + "), ";
    for (const std::string& name : textSummary.files) files += (files.empty() ? "" : ", ") + name;
  }
  std::fprintf(stderr, "lumire-extract: %s%s%lld frames%s in %.2f s: %s\n", stop, counts.c_str(),
               static_cast<long long>(processed), damaged.c_str(), elapsed, files.empty() ? "no files" : files.c_str());

  int status = 0;
  if (!failure.empty()) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    status = kExitFailure;
  } else if (!inRange) {
    std::fprintf(stderr, "lumire-extract: %s: no frame in the range from %s\n", options.input.c_str(),
                 options.start.given ? describe(options.start).c_str() : "the start");
    status = kExitFailure;
  }
  if (options.pictureFiles) {
    for (const std::string& problem : checkOutputFiles(report)) {
      std::fprintf(stderr, "lumire-extract: %s\n", problem.c_str());
      status = kExitFailure;
    }
  }
  for (const std::string& problem : textProblems) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    status = kExitFailure;
  }
  if (status == 0 && report.unstoredCount > 0)
    warn(std::to_string(report.unstoredCount) + " subtitles were found but could not be stored");
  if (caughtStopSignal() == SIGINT) return kExitInterrupted;
  if (caughtStopSignal() == SIGTERM) return kExitTerminated;
  return status;
}
