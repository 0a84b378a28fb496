// lumire-extract: finds the subtitles burnt into a video's pictures with the
// Lumire Extractor filter, decoding the video with FFmpeg's libraries and
// driving the filter's callbacks through a host of our own.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "filter_host.h"
#include "frame_handoff.h"
#include "options.h"
#include "png_writer.h"
#include "result_check.h"
#include "slice_workers.h"
#include "settings/script.h"

namespace {

// Set by the signal handler, read by the decoding and the filter thread.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set from a signal handler");

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

bool stopRequested() { return stopSignal != 0; }

// The first SIGINT or SIGTERM lets the current frame finish and the files be
// closed; the handler resets itself, so a second one stops at once.
void catchStopSignals() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = onStopSignal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// The calling thread (and the threads it starts) leaves the stop signals to
// the others: to the decoding thread, whose read of a stalled pipe the
// signal breaks off.
void leaveStopSignalsToOthers() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void warn(const std::string& text) { std::fprintf(stderr, "lumire-extract: warning: %s\n", text.c_str()); }

int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

bool reached(const FramePosition& position, int64_t index, int64_t sourceMs) {
  return position.isTime ? sourceMs >= position.timeMs : index >= position.frame;
}

std::string describe(const FramePosition& position) {
  if (!position.isTime) return "frame " + std::to_string(position.frame);
  char text[48];
  const int64_t t = position.timeMs;
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(t / 3600000),
                static_cast<long long>(t / 60000 % 60), static_cast<long long>(t / 1000 % 60),
                static_cast<long long>(t % 1000));
  return text;
}

std::string directoryOf(const std::string& base) {
  const std::size_t slash = base.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return base.substr(0, slash);
}

// Before any frame is decoded: the output directory exists and takes new
// files, and no output name is taken by a directory.
void checkOutputPlace(const std::string& base, const std::vector<std::string>& names) {
  const std::string directory = directoryOf(base);
  struct stat st;
  if (stat(directory.c_str(), &st) != 0)
    throw CliError("lumire-extract: " + directory + ": output directory does not exist (" + std::strerror(errno) +
                   ")");
  if (!S_ISDIR(st.st_mode)) throw CliError("lumire-extract: " + directory + ": output directory is not a directory");
  // A file actually made tells more than the permission bits (root, read-only
  // mounts, access lists).
  std::string probe = directory + "/.lumire-extract-XXXXXX";
  const int fd = mkstemp(&probe[0]);
  if (fd < 0)
    throw CliError("lumire-extract: " + directory + ": output directory is not writable (" + std::strerror(errno) +
                   ")");
  close(fd);
  unlink(probe.c_str());
  for (const std::string& name : names) {
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw CliError("lumire-extract: " + name + ": is a directory; cannot write the output there");
  }
}

std::string formatSeconds(double seconds) {
  char text[32];
  if (seconds < 0 || seconds > 1e7) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

class Progress {
 public:
  Progress(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}

  void update(int64_t done, int32_t subtitles, bool force = false) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = std::chrono::duration<double>(now - begin_).count();
    const double fps = elapsed > 0 ? done / elapsed : 0;
    char line[160];
    if (total_ > 0) {
      const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
      const double eta = fps > 0 ? (total_ - done) / fps : -1;
      std::snprintf(line, sizeof line, "frame %lld/%lld %5.1f%% %6.1f fps ETA %s subtitles %d",
                    static_cast<long long>(done), static_cast<long long>(total_), share * 100.0, fps,
                    formatSeconds(eta).c_str(), subtitles);
    } else {
      std::snprintf(line, sizeof line, "frame %lld %6.1f fps subtitles %d", static_cast<long long>(done), fps,
                    subtitles);
    }
    std::fprintf(stderr, "\r%s\033[K", line);
    shown_ = true;
  }

  void finish() {
    if (shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  int64_t total_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point begin_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

std::string filesText(const RunReport& report) {
  if (report.vobSub) return report.outputPath + ".idx, " + report.outputPath + ".sub";
  std::string text = report.outputPath + ".sif";
  if (report.bitmapCount == 1) text += ", " + report.outputPath + "-0.bmp";
  if (report.bitmapCount > 1)
    text += ", " + report.outputPath + "-0.bmp .. -" + std::to_string(report.bitmapCount - 1) + ".bmp";
  return text;
}

int runPreview(const CliOptions& options, const ExtractorInstance& settings) {
  const std::string base = settings.outputPath;
  const std::string keyedName = base + "-keyed.png";
  const std::string classifiedName = base + "-classified.png";
  checkOutputPlace(base, {keyedName, classifiedName});

  VideoDecoder decoder(options.input, options.threads, warn, stopRequested);
  const VideoInfo& info = decoder.info();
  ExtractorInstance previewSettings = settings;
  previewSettings.showPostProcessing = 1;
  previewSettings.vobSubOutput = 1;
  FilterHost host(info.width, info.height, previewSettings);

  bool found = false;
  while (!stopSignal && decoder.next()) {
    if (reached(options.preview, decoder.index(), decoder.millisecondsSince(decoder.firstPts()))) {
      found = true;
      break;
    }
  }
  if (stopSignal) return stopSignal == SIGTERM ? kExitTerminated : kExitInterrupted;
  if (!found)
    throw CliError("lumire-extract: " + options.input + ": the video ends at frame " +
                   std::to_string(decoder.index()) + ", before the preview " + describe(options.preview));

  host.start();
  if (host.instance().previousKeyed == nullptr)
    throw CliError("lumire-extract: out of memory for frames of " + std::to_string(info.width) + "x" +
                   std::to_string(info.height));
  BgraConverter converter(options.input, info.width, info.height, 0, warn);
  converter.convert(decoder.frame(), decoder.index());
  FrameState state{};
  state.sourceFrame = clampToInt32(decoder.index());
  state.sourceFrameMs = clampToInt32(decoder.millisecondsSince(decoder.firstPts()));
  state.microsecondsPerOutputFrame = state.microsecondsPerSourceFrame = info.microsecondsPerFrame;
  host.run(converter.bgra(), converter.linesize(), state);

  // In the preview the run keys the frame, classifies that keyed picture into
  // the output frame with its crop lines, and keeps the keyed picture as the
  // previous keyed frame for the next call: one call gives both pictures.
  // The keyed frame is packed with row 0 at the bottom, so it is written
  // from its last row upwards.
  const int32_t w = info.width, h = info.height;
  const uint8_t* keyed = reinterpret_cast<const uint8_t*>(host.instance().previousKeyed);
  const std::ptrdiff_t packedLine = static_cast<std::ptrdiff_t>(w) * 4;
  writePng(keyedName, keyed + packedLine * (h - 1), -packedLine, w, h);
  // The run left its output frame in the decoded picture.
  writePng(classifiedName, converter.bgra(), converter.linesize(), w, h);
  host.end();
  if (!options.quiet)
    std::fprintf(stderr, "lumire-extract: frame %lld: wrote %s and %s\n", static_cast<long long>(decoder.index()),
                 keyedName.c_str(), classifiedName.c_str());
  return 0;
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
                     const RunReport& planned) {
  leaveStopSignalsToOthers();
  std::string startFailure;
  errno = 0;
  host.start();
  const int openError = errno;
  ExtractorInstance& instance = host.instance();
  if (instance.previousKeyed == nullptr) {
    startFailure = "lumire-extract: out of memory for frames of " + std::to_string(host.width()) + "x" +
                   std::to_string(host.height());
  } else if (instance.listFile == nullptr || (planned.vobSub && instance.subFile == nullptr)) {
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
  while (!stopSignal && (picture = pictures.take(frame)) != nullptr) {
    // The output frame of an extraction goes nowhere.
    host.runDiscardingOutput(picture->data[0], picture->linesize[0], frame.state);
    pictures.release();  // the buffer goes back to the converter's pool
    ++processed;
    progress.update(frame.done, instance.storedCount);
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
    while (!stopSignal && (picture = decoded.take(frame)) != nullptr) {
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
  pictures.close(stopSignal != 0);
}

// Decoded pictures that may wait for the conversion, see below.
constexpr int kDecodedRooms = 7;

int runExtraction(const CliOptions& options, const ExtractorInstance& settings) {
  const auto begin = std::chrono::steady_clock::now();
  RunReport planned;
  planned.vobSub = settings.vobSubOutput != 0;
  planned.outputPath = settings.outputPath;
  checkOutputPlace(planned.outputPath, outputFiles(planned));

  VideoDecoder decoder(options.input, options.threads, warn, stopRequested);
  const VideoInfo& info = decoder.info();
  FilterHost host(info.width, info.height, settings);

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
                     std::cref(planned));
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
    while (!stopSignal && decoder.next()) {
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
  if (!stopSignal && failure.empty() && !options.end.given && info.frameCount > 0 &&
      decoder.index() + 1 < info.frameCount - 2) {
    warn(options.input + ": the video ends after frame " + std::to_string(decoder.index()) + " of the " +
         std::to_string(info.frameCount) + " it announces; the file may be cut short");
  }
  // On a stop only the frame in the filter now is finished.
  decoded.close(stopSignal != 0);
  conversion.join();
  filter.join();
  progress.finish();
  // A failure of the conversion came first: decoding is ahead of it.
  if (!conversionFailure.empty()) failure = conversionFailure;
  const int64_t processed = filtering.processed;

  const RunReport report = reportOf(instance, info.width, info.height);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  const char* stop = stopSignal == SIGINT ? "interrupted, " : stopSignal == SIGTERM ? "terminated, " : "";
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
  } else if (!inRange) {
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
  if (stopSignal == SIGINT) return kExitInterrupted;
  if (stopSignal == SIGTERM) return kExitTerminated;
  return status;
}

int runMain(int argc, char** argv) {
  CliOptions options = parseCommandLine(argc, argv);
  switch (options.action) {
    case CliAction::help:
      std::fputs(helpText().c_str(), stdout);
      return 0;
    case CliAction::version:
      std::fputs(versionText().c_str(), stdout);
      return 0;
    default:
      break;
  }

  ExtractorInstance settings = options.settings;
  if (settings.outputPath[0] == '\0' && !options.input.empty()) {
    const std::string base = defaultOutputBase(options.input);
    if (base.size() > static_cast<std::size_t>(kOutputPathSize - 1))
      throw CliError("lumire-extract: " + base + ": output base path longer than 1023 characters", kExitUsage);
    std::strcpy(settings.outputPath, base.c_str());
  }

  if (options.action == CliAction::printConfig) {
    FilterActivation activation{};
    activation.instanceData = &settings;
    char line[kEscapedPathSize + 256];
    extractorScriptString(&activation, nullptr, line, static_cast<int>(sizeof line));
    std::printf("%s\n", line);
    return 0;
  }
  if (options.input.empty())
    throw CliError("lumire-extract: no input file given (see lumire-extract --help)", kExitUsage);
  if (options.start.given && options.end.given && options.start.isTime == options.end.isTime &&
      (options.start.isTime ? options.end.timeMs <= options.start.timeMs : options.end.frame <= options.start.frame))
    throw CliError("lumire-extract: --end " + describe(options.end) + " is not after --start " +
                       describe(options.start),
                   kExitUsage);

  catchStopSignals();
  if (options.preview.given) return runPreview(options, settings);
  return runExtraction(options, settings);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return runMain(argc, argv);
  } catch (const CliError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return error.exitStatus();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lumire-extract: %s\n", error.what());
    return kExitFailure;
  }
}
