#include "run/pipeline.h"

#include <sys/stat.h>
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
#include <vector>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
}

#include "process/cli_error.h"
#include "media/conversion.h"
#include "detection/auto_settings.h"
#include "media/decoder.h"
#include "media/deinterlace.h"
#include "detect/run.h"
#include "detection/detection.h"
#include "detection/detection_frames.h"
#include "detection/filter_host.h"
#include "media/frame_handoff.h"
#include "args/frame_position.h"
#include "text/ocr_engine.h"
#include "text/ppocr_engine.h"
#include "outputs/output_place.h"
#include "process/progress.h"
#include "run/result_check.h"
#include "outputs/output_names.h"
#include "text/review_entries.h"
#include "outputs/review_folder.h"
#include "detection/scores.h"
#include "process/signals.h"
#include "media/slice_workers.h"
#include "media/video_start.h"
#include "text/text_outputs.h"
#include "text/viewer_crops.h"
#include "process/warning.h"

namespace {

// The files of the summary line: .idx and .sub, or .sif and the bitmaps.
std::string filesText(const RunReport& report) {
  if (report.vobSub) return report.outputPath + ".idx, " + report.outputPath + kSubSuffix;
  std::string text = report.outputPath + kFrameListSuffix;
  if (report.bitmapCount == 1) text += ", " + report.outputPath + "-0.bmp";
  if (report.bitmapCount > 1)
    text += ", " + report.outputPath + "-0.bmp .. " + report.outputPath + "-" + std::to_string(report.bitmapCount - 1) +
            ".bmp";
  return text;
}

// `text` with every appearance of the staging base `from` named as the
// final base `to`.
std::string renamed(std::string text, const std::string& from, const std::string& to) {
  if (from.empty() || from == to) return text;
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The subtitle sink of a run with a record: each decided subtitle with its
// crop box turned to the top-left origin of the picture.
void collectSubtitle(void* context, const DecidedSubtitle& subtitle) {
  auto& subtitles = *static_cast<std::vector<SubtitleRecord>*>(context);
  SubtitleRecord record;
  record.index = static_cast<int32_t>(subtitles.size());
  record.startFrame = subtitle.startFrame;
  record.endFrame = subtitle.endFrame;
  record.startMs = subtitle.startTimeMs;
  record.endMs = subtitle.endTimeMs;
  const CropBox& box = subtitle.box;
  record.x = box.left;
  record.width = std::max(1, box.right - box.left + 1);
  record.y = subtitle.height - 1 - box.lastRow;
  record.height = box.lastRow - box.firstRow + 1;
  record.stored = subtitle.stored;
  subtitles.push_back(record);
}

// Hands each decided subtitle to several sinks in turn.
struct SinkFanOut {
  std::vector<const SubtitleSink*> sinks;
};

void deliverToEach(void* context, const DecidedSubtitle& subtitle) {
  for (const SubtitleSink* sink : static_cast<SinkFanOut*>(context)->sinks) sink->deliver(sink->context, subtitle);
}

// The text read from each subtitle into the report's records: the text
// outputs took the subtitles in the order the records were made, those the
// picture outputs hold (or every one, without picture outputs).
void addTexts(std::vector<SubtitleRecord>& records, const std::vector<TextEntry>& entries) {
  std::size_t next = 0;
  for (const TextEntry& entry : entries) {
    while (next < records.size() &&
           (records[next].startFrame != entry.startFrame || records[next].startMs != entry.startTimeMs))
      ++next;
    if (next == records.size()) return;
    SubtitleRecord& record = records[next++];
    if (entry.empty()) continue;
    record.hasText = true;
    record.text.clear();
    for (const RecognisedLine& line : entry.result.lines)
      record.text += (record.text.empty() ? "" : "\n") + line.text;
    record.confidence = entry.result.confidence / 100.0;
  }
}

// What the detection thread reports back to the decoding thread.
struct DetectionThread {
  std::mutex mutex;
  std::condition_variable changed;
  bool startChecked = false;
  std::string startFailure;  // the start callback could not make its frames or files
  std::string failure;       // a frame the detection refused
  int64_t processed = 0;
};

// OCR workers a run grows to without --ocr-threads, see below.
constexpr int kMostOcrWorkers = 4;

// Threads the detection thread keys or classifies a frame on, itself
// included.
int detectionBands(const CliOptions& options) { return passThreads(options.threads); }

// The detection thread: the detection's start, then every converted picture
// run through it, in frame order, then its end. The decoding thread waits
// for the start's result.
void runDetectionThread(DetectionThread& detecting, Detection& detection, FrameHandoff& pictures, Progress& progress,
                     std::unique_ptr<ScoreLog>& scores, bool keepScores, bool pictureFiles, const TextOutputs* text,
                     const RunHooks* hooks) {
  leaveStopSignalsToOthers();
  const std::string startFailure = detection.start();
  {
    std::lock_guard<std::mutex> lock(detecting.mutex);
    detecting.startFailure = startFailure;
    detecting.startChecked = true;
  }
  detecting.changed.notify_all();
  if (!startFailure.empty()) {
    pictures.quit();
    detection.end();
    return;
  }

  if (keepScores) scores.reset(new ScoreLog(*detection.filterRecord()));
  int64_t processed = 0;
  std::string failure;
  HandedFrame frame;
  const AVFrame* picture;
  try {
    while (!stopRequested() && (picture = pictures.take(frame)) != nullptr) {
      detection.run(picture, frame.index, frame.state);
      if (scores) scores->record(*detection.filterRecord(), frame.state);
      pictures.release();  // the buffer goes back to its pool
      ++processed;
      const SubtitleStore& store = detection.store();
      if (text == nullptr) {
        progress.update(frame.done, store.storedCount);
      } else {
        progress.update(frame.done, pictureFiles ? store.storedCount : text->received(), false, text->waiting());
      }
      if (hooks != nullptr && hooks->progress) {
        RunProgress now;
        now.framesDone = frame.done;
        now.subtitles = text == nullptr || pictureFiles ? store.storedCount : text->received();
        now.ocrWaiting = text != nullptr ? text->waiting() : 0;
        hooks->progress(now);
      }
    }
  } catch (const CliError& error) {
    failure = error.what();
  }
  pictures.quit();
  // What is still on screen is written, ending at the last frame taken.
  detection.end();
  std::lock_guard<std::mutex> lock(detecting.mutex);
  detecting.processed = processed;
  detecting.failure = failure;
}

// The conversion thread: every decoded picture converted to BGRA, in frame
// order, and handed to the detection thread; without a converter (the stroke
// tracker reads the decoded pictures) it deinterlaces them alone. Converting
// frame k + 1 overlaps detecting frame k and decoding frame k + 2. A failure
// is kept in `failure`; the pictures converted before it are still filtered.
void runConversionThread(std::string& failure, BgraConverter* converter, FrameHandoff& decoded,
                         FrameHandoff& pictures, bool deinterlaceInterlaced, int fieldOrder, int cutFirst,
                         int cutRows) {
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
    auto passOn = [&](AVFrame* made, const HandedFrame& handed) {
      if (converter == nullptr) return pictures.put(made, handed);
      converter->convert(made, handed.index);
      return pictures.put(converter->picture(), handed);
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
          deinterlacer.reset(new Deinterlacer(picture, cutFirst, cutRows));
          woven = av_frame_alloc();
          if (woven == nullptr) throw CliError("lumire-extract: out of memory");
        }
      }
      if (!deinterlacer) {
        if (converter != nullptr) {
          converter->convert(picture, frame.index);
        } else {
          if (woven == nullptr) woven = av_frame_alloc();
          if (woven == nullptr || av_frame_ref(woven, picture) < 0) throw CliError("lumire-extract: out of memory");
        }
        decoded.release();  // back to the decoder's pool
        if (!pictures.put(converter != nullptr ? converter->picture() : woven, frame)) break;  // the filter stopped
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

bool isRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Slots of the queues between the stages: decoded pictures that may wait
// for the conversion or the detection, and deinterlaced ones that may wait
// for the detection, see below.
constexpr int kDecodedSlots = 4;
constexpr int kWovenSlots = 2;

// One extraction of one input, in the order of its stages: the language
// and its engine, the outputs planned and checked, the input opened, the
// detection chosen, the subtitles' sinks wired, the range counted, the
// first frame decoded, the threads run to the end, the text outputs and the
// page finished, and the summary told. What one stage decides and a later
// one needs is kept here, in the order it is made, so that it goes in the
// reverse order (the filter's host after the detection that drives it).
class Extraction {
 public:
  Extraction(const CliOptions& options, const FilterSettings& settings, const ExtractionContext& context)
      : options(options), settings(settings), context(context) {}

  int run() {
    chooseLanguage();
    planOutputs();
    openInput();
    chooseDetection();
    wireSinks();
    countFrames();
    decodeFirstFrame();
    runThreads();
    finishTexts();
    return summarise();
  }

 private:
  // Where the crops of the viewer's frames go, for the proofreading page.
  struct CropSink {
    ViewerCrops* crops;
    bool everySubtitle;
  };

  const VideoInfo& info() const { return decoder->info(); }

  // Language data that is missing is a bad command line, told before the
  // input is opened.
  void chooseLanguage() {
    text = options.text.any();
    lang = options.lang;
    if (text) {
      std::string missing;
      const bool ppocr = ppocrInstalled(ppocrFiles(), missing);
      if (options.ocrEngine == OcrEngineChoice::ppocr && !ppocr) throw CliError("lumire-extract: " + missing, kExitUsage);
      seekLanguage = lang.empty() && ppocr;
      if (lang.empty() && !ppocr) {
        warn(missing + "; without it the script of the subtitles is not found and they are read as English "
             "(give --lang for another language)");
        lang = "eng";
      }
      if (!lang.empty() && resolveOcrEngine(options.ocrEngine, lang, ppocr) == OcrEngineChoice::tesseract) {
        const LanguageCheck languages = checkLanguages(lang);
        if (!languages.ok) throw CliError("lumire-extract: " + languages.message, kExitUsage);
      }
    }
  }

  // The output names this run may make, checked before any is.
  void planOutputs() {
    planned.vobSub = settings.vobSubOutput != 0;
    planned.outputPath = settings.outputPath;
    shownBase = context.shownBase.empty() ? planned.outputPath : context.shownBase;
    scoreFiles = scoreFilesOf(options, planned.outputPath);
    std::vector<std::string> names = options.pictureFiles ? outputFiles(planned) : std::vector<std::string>();
    for (const std::string& name : scoreFiles.names()) names.push_back(name);
    for (const std::string& name : textOutputFiles(planned.outputPath, options.text)) names.push_back(name);
    if (options.review) names.push_back(planned.outputPath + kPageSuffix);
    try {
      checkOutputPlace(planned.outputPath, names);
    } catch (const CliError& error) {
      throw CliError(renamed(error.what(), planned.outputPath, shownBase), error.exitStatus());
    }
    // The page's folder replaces only an earlier page's pictures, where it is
    // written and where it ends up.
    if (options.review) {
      for (const std::string& base : {planned.outputPath, shownBase}) {
        const std::string problem = reviewFolderProblem(base + kReviewFolderSuffix);
        if (!problem.empty()) throw CliError("lumire-extract: " + renamed(problem, planned.outputPath, shownBase));
      }
    }

  }

  void openInput() {
    decoder.reset(new VideoDecoder(context.input, options.threads, warn, stopRequested, options.stream));
    noteStream(options, context.input, info());
    // A frame and a time as the two ends are decided by the frame rate, known
    // now, before the start callback opens the output files.
    checkRangeHoldsFrames(options.start, options.end, info().microsecondsPerFrame);
    upright = uprightSize(options, context.input, info());
    goTowards(options, context.input, *decoder, options.start);
  }

  // The stroke tracker with the settings the scan found, or the filter's
  // own detection on a host of our own.
  void chooseDetection() {
    tracking = options.detector == Detector::strokes;
    regions = {{0, 0, upright.width, upright.height}};
    if (tracking) {
      for (const char* filterOnly : {"noise", "min-frames"})
        if (options.gave(filterOnly))
          warn(std::string("--") + filterOnly + " is a setting of the filter's detection; it has no effect without "
               "--detector filter");
      const TrackerPlan plan = planTracker(options, context.input, upright.width, upright.height, info().width, info().height, upright.turns,
                                           info().microsecondsPerFrame, warn);
      nothingToFind = !plan.found;
      if (nothingToFind) {
        std::fprintf(stderr, "lumire-extract: %s: no subtitles found in %d sampled frames; the outputs are empty\n",
                     context.input.c_str(), plan.samples);
      } else if (!options.quiet && !seekLanguage) {
        std::fprintf(stderr, "lumire-extract: settings found: %s\n", plan.chosen.c_str());
      }
      chosen = plan.chosen;
      // The tracker reads the rows of its regions from the decoded pictures.
      std::unique_ptr<DetectionFrames> frames(
          new DetectionFrames(context.input, info().width, info().height, options.threads, warn, upright.turns));
      trackerFrames = frames.get();
      detection = makeTrackerDetection(upright.width, upright.height, settings, plan.track, detectionBands(options),
                                       planned.outputPath, std::move(frames));
      trackSettings = plan.track;
      regions.clear();
      for (int32_t i = 0; i < plan.track.regionCount; ++i) {
        const Rect& r = plan.track.regions[i];
        regions.push_back({r.x, r.y, r.width, r.height});
      }
    } else {
      if (options.keys.size() > 1)
        warn("the filter's detection keys on one colour: it takes the last --key, " +
             std::to_string(options.settings.keyRed) + "," + std::to_string(options.settings.keyGreen) + "," +
             std::to_string(options.settings.keyBlue));
      host.reset(new FilterHost(upright.width, upright.height, settings));
      detection = makeFilterDetection(*host, detectionBands(options), planned.outputPath);
    }
    // What our host asks of the store, whichever detection fills it: a
    // bitmap that falls short is removed, and text alone writes no pictures.
    detection->store().removeShortBitmaps = 1;
    detection->store().noPictureFiles = options.pictureFiles ? 0 : 1;
    if (context.record != nullptr) {
      context.record->haveVideo = true;
      context.record->width = upright.width;
      context.record->height = upright.height;
      context.record->frameRate = info().microsecondsPerFrame > 0 ? 1e6 / info().microsecondsPerFrame : 0;
      context.record->detector = tracking ? "strokes" : "filter";
      context.record->regions = regions;
    }
  }

  void wireSinks() {
    // The text outputs read the subtitles the filter decides, on workers of
    // their own while decoding goes on.
    if (text) {
      TextOutputSettings textSettings;
      textSettings.base = planned.outputPath;
      textSettings.staged = context.staged;
      textSettings.formats = options.text;
      textSettings.lang = seekLanguage ? std::string() : lang;
      textSettings.engine = options.ocrEngine;
      // The settings found are told once the language is found too, on one
      // line that a later run can take as it is.
      if (seekLanguage && !options.quiet && !nothingToFind)
        textSettings.languageFound = [chosen = chosen](const std::string& found) {
          std::fprintf(stderr, "lumire-extract: settings found: %s%s--lang %s\n", chosen.c_str(),
                       chosen.empty() ? "" : " ", found.c_str());
        };
      textSettings.minConfidence = options.minConfidence;
      textSettings.workers = ocrWorkerCount(options.ocrThreads);
      if (options.threads > 0) textSettings.workers = std::min(textSettings.workers, options.threads);
      // Without --ocr-threads the workers grow while subtitles find the queue
      // full, up to --threads and four: each holds 30-35 MB of engine, and four
      // read a hundred subtitles a second, the 20-minute 360p film with a cue
      // every 2.5 s decoded at every core.
      textSettings.maxWorkers =
          options.ocrThreads > 0
              ? textSettings.workers
              : std::min(kMostOcrWorkers, resolvedThreads(options.threads));
      textSettings.everySubtitle = !options.pictureFiles;
      textSettings.frameWidth = upright.width;
      textSettings.frameHeight = upright.height;
      textOutputs.reset(new TextOutputs(textSettings));
    }
    // Each decided subtitle goes to the report's record and to the text
    // outputs, whichever of them this run has.
    recordSink = SubtitleSink{collectSubtitle, &subtitles};
    if (context.record != nullptr) fanOut.sinks.push_back(&recordSink);
    if (textOutputs) fanOut.sinks.push_back(textOutputs->sink());
    // The crops of the frames as the viewer saw them, for the proofreading
    // pages, one for each subtitle the text outputs take; a stream read once
    // (standard input) cannot be read again for them.
    cropSink = CropSink{nullptr, !options.pictureFiles};
    const auto addCrop = [](void* context, const DecidedSubtitle& subtitle) {
      const CropSink& sink = *static_cast<CropSink*>(context);
      if (!sink.everySubtitle && !subtitle.stored) return;
      const CropBox& box = subtitle.box;
      sink.crops->add(subtitle.startFrame, subtitle.endFrame, box.left, subtitle.height - 1 - box.lastRow,
                      std::max(1, box.right - box.left + 1), box.lastRow - box.firstRow + 1);
    };
    viewerSink = SubtitleSink{addCrop, &cropSink};
    const bool keepCrops = text && (options.review || (context.hooks != nullptr && context.hooks->keepViewerCrops));
    if (keepCrops && isRegularFile(context.input)) {
      viewerCrops.reset(new ViewerCrops(context.input, options.stream, options.autorotate));
      cropSink.crops = viewerCrops.get();
      fanOut.sinks.push_back(&viewerSink);
    }
    fannedSink = SubtitleSink{deliverToEach, &fanOut};
    if (!fanOut.sinks.empty()) detection->setSubtitleSink(fanOut.sinks.size() == 1 ? fanOut.sinks.front() : &fannedSink);

  }

  // The frames of the range, for the progress line.
  void countFrames() {
    int64_t total = 0;
    if (options.end.given && !options.end.isTime) {
      total = options.end.frame;
    } else if (options.end.given && info().microsecondsPerFrame > 0) {
      total = options.end.timeMs * 1000 / info().microsecondsPerFrame;
    } else {
      total = info().frameCount;
    }
    startFrame =
        !options.start.given ? 0
        : options.start.isTime ? (info().microsecondsPerFrame > 0 ? options.start.timeMs * 1000 / info().microsecondsPerFrame : 0)
                               : options.start.frame;
    if (total > 0) total = std::max<int64_t>(0, total - startFrame);
    progress.reset(new Progress(!options.quiet && isatty(STDERR_FILENO) != 0, total, context.batch));
    if (context.hooks != nullptr && context.hooks->begin) context.hooks->begin(total, chosen);

  }

  void decodeFirstFrame() {
    // Threads, one stage each: this one reads and decodes, the detection thread
    // runs all callbacks from start to end in frame order, and for the filter's
    // detection a conversion thread between them makes BGRA pictures of the
    // decoded ones. The BGRA handoff holds one picture, so two BGRA pictures
    // are in flight: the one being converted and the one being filtered. The
    // stroke tracker reads the decoded pictures themselves, the rows of its
    // regions converted as it reads them (DetectionFrames); only an interlaced
    // stream has a stage between, which deinterlaces. The decoded handoff
    // holds a few pictures: a frame-threaded decoder gives its frames in
    // bursts (a large key frame holds up every thread behind it, then they all
    // finish at once), and while this thread waits for room it feeds the
    // decoder no packets, so its threads stand idle; a few slots ride out
    // those bursts (kDecodedSlots). The conversion shares out its rows over a
    // few threads of its own; --threads bounds each of these pools.
    if (!tracking)
      converter.reset(new BgraConverter(context.input, info().width, info().height, options.threads, warn, upright.turns));
    // The first frame of the range is decoded before the start callback makes
    // the output files: a video of which no frame decodes (the decoder throws
    // then), or a range that begins beyond its end, fails before any file is
    // made. A stop signal now is a stop before the first frame.
    while (!firstFrameWaits && !stopRequested() && decoder->next()) {
      if (options.start.given && !reached(options.start, decoder->index(), decoder->millisecondsSince(decoder->firstPts())))
        progress->skipping(decoder->index(), startFrame);
      else
        firstFrameWaits = true;
    }
    if (!firstFrameWaits)
      throw CliError("lumire-extract: " + context.input + ": no frame in the range from " +
                     (options.start.given ? describe(options.start) : std::string("the start")));

    interlaced = tracking && isInterlaced(info().fieldOrder, decoder->frame());
    middleStage = !tracking || interlaced;
    // The tracker reads its regions' rows alone: an interlaced stream is
    // deinterlaced in the rows around those it reads only, where the fast conversion
    // reads the cut's planes as the whole picture's.
    SliceRows read[kMaxRegions];
    const int32_t readCount = tracking ? rowsRead(trackSettings, upright.width, upright.height, read) : 0;
    if (interlaced && upright.turns == 0 && readCount > 0) {
      const AVFrame* first = decoder->frame();
      // The rows the tracker reads: its regions and how far they may grow,
      // every row when it watches the rest of the frame.
      const int32_t top = read[0].first, bottom = read[readCount - 1].end;
      const int from = std::max(0, top - kDeinterlaceReach) / 4 * 4;
      const int to = std::min(info().height, (bottom + kDeinterlaceReach + 3) / 4 * 4);
      if (to - from < info().height && first->width == info().width && first->height == info().height &&
          fastConversionFor(first->format, first->color_range, first->colorspace, info().width, info().height)) {
        cutFirst = from;
        cutRows = to - from;
        trackerFrames->holdRows(cutFirst, cutRows);
      }
    }
  }

  void runThreads() {
    FrameHandoff decoded(kDecodedSlots), pictures(tracking ? kWovenSlots : 1);
    DetectionThread detecting;
    std::thread detector(runDetectionThread, std::ref(detecting), std::ref(*detection),
                       std::ref(middleStage ? pictures : decoded), std::ref(*progress), std::ref(scores),
                       !scoreFiles.names().empty(), options.pictureFiles, textOutputs.get(), context.hooks);
    {
      std::unique_lock<std::mutex> lock(detecting.mutex);
      detecting.changed.wait(lock, [&] { return detecting.startChecked; });
    }
    if (!detecting.startFailure.empty()) {
      detector.join();
      throw CliError(renamed(detecting.startFailure, planned.outputPath, shownBase));
    }
    std::string conversionFailure;
    std::thread conversion;
    if (middleStage)
      conversion = std::thread(runConversionThread, std::ref(conversionFailure), converter.get(), std::ref(decoded),
                               std::ref(pictures), tracking, info().fieldOrder, cutFirst, cutRows);

    HandedFrame handed;
    handed.state.microsecondsPerOutputFrame = handed.state.microsecondsPerSourceFrame = info().microsecondsPerFrame;
    int64_t rangeOriginPts = 0;
    try {
      for (bool waiting = firstFrameWaits; !nothingToFind && !stopRequested() && (waiting || decoder->next());
           waiting = false) {
        const int64_t index = decoder->index();
        const int64_t sourceMs = decoder->millisecondsSince(decoder->firstPts());
        if (!inRange) {
          if (options.start.given && !reached(options.start, index, sourceMs)) {
            progress->skipping(index, startFrame);
            continue;
          }
          inRange = true;
          rangeFirstIndex = index;
          rangeOriginPts = decoder->pts();
          if (viewerCrops) viewerCrops->setFrameOffset(settings.indexFromFrameZero != 0 ? index : 0);
        }
        if (options.end.given && reached(options.end, index, sourceMs)) break;
        handed.index = index;
        handed.done = index - rangeFirstIndex + 1;
        handed.state.sourceFrame = clampToInt32(index);
        handed.state.sourceFrameMs = clampToInt32(sourceMs);
        handed.state.outputFrame = clampToInt32(index - rangeFirstIndex);
        handed.state.outputFrameMs = clampToInt32(decoder->millisecondsSince(rangeOriginPts));
        lastOutputMs = handed.state.outputFrameMs;
        if (context.hooks != nullptr)
          frameMs.push_back(settings.indexFromFrameZero != 0 ? handed.state.outputFrameMs : handed.state.sourceFrameMs);
        if (!decoded.put(decoder->frame(), handed)) break;  // a later stage failed or stopped
      }
    } catch (const CliError& error) {
      // What was found so far stays: the frames decoded before are filtered
      // and the files closed whole.
      failure = error.what();
    } catch (const std::exception& error) {
      failure = std::string("lumire-extract: ") + error.what();
    }
    // A stream that ends well short of the frames its container announces was
    // cut off (a truncated download or copy). A count worked out from the
    // duration is no count at a variable frame rate: it counts only when the
    // demuxer or the decoder also found the end damaged.
    damage =
        decoder->skippedFrames() > 0 ? std::to_string(decoder->skippedFrames()) + " damaged frames skipped" : "";
    if (!nothingToFind && !stopRequested() && failure.empty() && !options.end.given && info().frameCount > 0 &&
        (info().frameCountStored || decoder->endedEarly()) && decoder->index() + 1 < info().frameCount - 2) {
      const std::string cut = "the video ends after frame " + std::to_string(decoder->index()) + " of the " +
                              std::to_string(info().frameCount) + " it announces";
      warn(context.input + ": " + cut + "; the file may be cut short");
      damage += (damage.empty() ? "" : "; ") + cut;
    }
    // On a stop only the frame in the filter now is finished.
    decoded.close(stopRequested());
    if (conversion.joinable()) conversion.join();
    detector.join();
    progress->finish();
    // A failure of the conversion came first: decoding is ahead of it.
    if (!conversionFailure.empty()) failure = conversionFailure;
    if (failure.empty()) failure = detecting.failure;
    processed = detecting.processed;
  }

  void finishTexts() {
    // What was decided so far is read and written, after a stop too.
    if (textOutputs) {
      textProblems = textOutputs->finish(textSummary);
      detection->setSubtitleSink(nullptr);
    }
    if (viewerCrops) crops = viewerCrops->finish();
    // The proofreading page of what was read, after the text files.
    if (textOutputs && options.review && textProblems.empty()) {
      const std::size_t slash = shownBase.find_last_of('/');
      std::string error;
      std::vector<ReviewEntry> rows =
          reviewEntries(textOutputs->entries(), options.minConfidence, upright.width, upright.height);
      for (std::size_t i = 0; i < rows.size() && i < crops.size(); ++i) rows[i].viewer = crops[i].picture;
      if (writeReviewPage(planned.outputPath, rows, options.minConfidence, error,
                          shownBase.substr(slash == std::string::npos ? 0 : slash + 1))) {
        textSummary.files.push_back(planned.outputPath + kPageSuffix);
        textSummary.files.push_back(planned.outputPath + kReviewFolderSuffix + "/");
      } else {
        textProblems.push_back("lumire-extract: " + error);
      }
    }

  }

  // The hooks' outcome, the report's record, the summary line, the score
  // files and the checks of the files written; the exit status.
  int summarise() {
    const SubtitleStore& store = detection->store();
    if (context.hooks != nullptr && context.hooks->finished) {
      RunOutcome outcome;
      outcome.base = shownBase;
      outcome.writtenBase = planned.outputPath;
      outcome.width = upright.width;
      outcome.height = upright.height;
      outcome.microsecondsPerFrame = info().microsecondsPerFrame;
      outcome.pictureFiles = options.pictureFiles;
      outcome.vobSub = settings.vobSubOutput != 0;
      outcome.letteringColour = store.letteringColour;
      outcome.clockedPacks = store.clockedPacks != 0;
      outcome.frameMs = std::move(frameMs);
      outcome.frameOffset = settings.indexFromFrameZero != 0 ? 0 : rangeFirstIndex;
      if (textOutputs) outcome.entries = textOutputs->entries();
      outcome.crops = crops;
      context.hooks->finished(outcome);
    }
    RunReport report = reportOf(store, detection->settings(), upright.width, upright.height);
    report.outputPath = shownBase;
    if (context.record != nullptr) {
      context.record->frames = processed;
      context.record->durationMs =
          processed > 0 ? lastOutputMs + (info().microsecondsPerFrame > 0 ? info().microsecondsPerFrame / 1000 : 0) : 0;
      if (textOutputs) addTexts(subtitles, textOutputs->entries());
      context.record->subtitles = subtitles;
      context.record->damaged = damage;
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const char* stop = caughtStopSignal() == SIGINT    ? "interrupted, "
                       : caughtStopSignal() == SIGTERM ? "terminated, "
                                                       : "";
    const std::string damaged =
        decoder->skippedFrames() > 0 ? ", " + std::to_string(decoder->skippedFrames()) + " damaged frames skipped" : "";
    std::string counts, files;
    if (options.pictureFiles) {
      counts = summaryCounts(report) + ", ";
      files = filesText(report);
    } else {
      counts = std::to_string(textSummary.subtitles) + " subtitles read, ";
    }
    if (text) {
      counts += std::to_string(textSummary.cues) + " text cues (" + std::to_string(textSummary.withoutText) +
                " subtitles without text, " + std::to_string(textSummary.lowConfidenceLines) +
                " lines below confidence " + std::to_string(options.minConfidence) + "), ";
      for (const std::string& name : textSummary.files)
        files += (files.empty() ? "" : ", ") + renamed(name, planned.outputPath, shownBase);
    }
    std::fprintf(stderr, "lumire-extract: %s%s%s%lld frames%s in %.2f s: %s\n", context.label.c_str(), stop,
                 counts.c_str(), static_cast<long long>(processed), damaged.c_str(), elapsed,
                 files.empty() ? "no files" : files.c_str());

    int status = 0;
    std::vector<std::string> problems;
    if (scores) {
      // The scores of the frames filtered so far, after a stop or a failure too.
      try {
        std::fprintf(stderr, "%s\n",
                     renamed(writeScoreFiles(scoreFiles, *scores, settings.noiseThreshold, context.input),
                             planned.outputPath, shownBase)
                         .c_str());
      } catch (const CliError& error) {
        problems.push_back(renamed(error.what(), planned.outputPath, shownBase));
      }
    }
    if (!failure.empty()) {
      problems.push_back(failure);
    } else if (!inRange && !nothingToFind) {
      problems.push_back("lumire-extract: " + context.input + ": no frame in the range from " +
                         (options.start.given ? describe(options.start) : std::string("the start")));
    }
    // The files are still under the staging base the filter wrote.
    report.outputPath = planned.outputPath;
    if (options.pictureFiles)
      for (const std::string& problem : checkOutputFiles(report))
        problems.push_back("lumire-extract: " + renamed(problem, planned.outputPath, shownBase));
    report.outputPath = shownBase;
    for (const std::string& problem : textProblems) problems.push_back(renamed(problem, planned.outputPath, shownBase));
    for (const std::string& problem : problems) {
      std::fprintf(stderr, "%s\n", problem.c_str());
      status = kExitFailure;
    }
    if (context.record != nullptr && !problems.empty()) context.record->error = problems.front();
    if (options.pictureFiles)
      for (const std::string& reason : unstoredReasons(report)) warn(reason);
    if (caughtStopSignal() == SIGINT) return kExitInterrupted;
    if (caughtStopSignal() == SIGTERM) return kExitTerminated;
    return status;
  }

  const CliOptions& options;
  const FilterSettings& settings;
  const ExtractionContext& context;
  const std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
  bool text = false;
  // The language is found from the first subtitles when none is given; that
  // needs PP-OCR, without which they are read as English.
  std::string lang;
  bool seekLanguage = false;
  RunReport planned;
  std::string shownBase;
  ScoreFiles scoreFiles;
  std::unique_ptr<VideoDecoder> decoder;
  UprightSize upright;
  std::unique_ptr<FilterHost> host;  // the filter's detection alone drives the plug-in's callbacks
  bool tracking = false;
  DetectionFrames* trackerFrames = nullptr;  // the tracker's, when it detects
  std::string chosen;                        // the settings found by the scan, as options
  std::unique_ptr<Detection> detection;
  TrackSettings trackSettings;
  bool nothingToFind = false;
  std::vector<RegionRecord> regions;
  std::unique_ptr<TextOutputs> textOutputs;
  std::vector<SubtitleRecord> subtitles;
  SubtitleSink recordSink{};
  SinkFanOut fanOut;
  std::unique_ptr<ViewerCrops> viewerCrops;
  CropSink cropSink{nullptr, false};
  SubtitleSink viewerSink{}, fannedSink{};
  int64_t startFrame = 0;
  std::unique_ptr<Progress> progress;
  std::vector<int32_t> frameMs;
  std::unique_ptr<BgraConverter> converter;
  bool firstFrameWaits = false;
  // Whether a stage between decoding and detection converts or deinterlaces.
  bool interlaced = false, middleStage = false;
  int cutFirst = 0, cutRows = 0;
  std::unique_ptr<ScoreLog> scores;
  std::string failure;
  bool inRange = false;
  int64_t rangeFirstIndex = 0, lastOutputMs = 0;
  std::string damage;
  int64_t processed = 0;
  TextSummary textSummary;
  std::vector<std::string> textProblems;
  std::vector<ViewerCrop> crops;
};

}  // namespace

int runExtraction(const CliOptions& options, const FilterSettings& settings, const ExtractionContext& context) {
  return Extraction(options, settings, context).run();
}
