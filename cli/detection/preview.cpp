#include "detection/preview.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "process/cli_error.h"
#include "media/conversion.h"
#include "media/decoder.h"
#include "detection/filter_host.h"
#include "args/frame_position.h"
#include "outputs/output_place.h"
#include "media/png_writer.h"
#include "process/progress.h"
#include "detection/scores.h"
#include "process/signals.h"
#include "media/video_start.h"
#include "process/warning.h"
#include "outputs/output_names.h"

namespace {

struct AvFrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using AvFramePointer = std::unique_ptr<AVFrame, AvFrameFree>;

}  // namespace

std::string previewScoreLine(int64_t frame, int64_t before, int32_t score, int32_t noise) {
  const std::string against =
      before >= 0 ? "frame " + std::to_string(before) : std::string("a blank frame (the first frame of a run)");
  std::string decision;
  switch (eventOfScore(score, noise)) {
    case ScoreEvent::appear:
      decision = "above +" + std::to_string(noise) + ": something appears here";
      break;
    case ScoreEvent::disappear:
      decision = "below -" + std::to_string(noise) + ": something disappears here";
      break;
    default:
      decision = "within the noise of " + std::to_string(noise) + ": no change";
      break;
  }
  return "lumire-extract: frame " + std::to_string(frame) + ": change score " + std::to_string(score) + " against " +
         against + ", " + decision;
}

int runPreview(const CliOptions& options, const FilterSettings& settings, const std::string& input) {
  if (options.scores || options.plot)
    throw CliError("lumire-extract: --scores and --plot go with an extraction run, not with --preview", kExitUsage);
  const std::string base = settings.outputPath;
  const std::string keyedName = base + kKeyedPreviewSuffix;
  const std::string classifiedName = base + kClassifiedPreviewSuffix;
  checkOutputPlace(base, {keyedName, classifiedName});

  VideoDecoder decoder(input, options.threads, warn, stopRequested, options.stream);
  const VideoInfo& info = decoder.info();
  noteStream(options, input, info);
  const UprightSize upright = uprightSize(options, input, info);
  FilterSettings previewSettings = settings;
  previewSettings.showPostProcessing = 1;
  previewSettings.vobSubOutput = 1;
  FilterHost host(upright.width, upright.height, previewSettings);

  // The frame before the preview frame is kept too: the change score is
  // measured against it, as in an extraction run.
  AvFramePointer before(av_frame_alloc());
  if (!before) throw CliError("lumire-extract: out of memory");
  int64_t beforeIndex = -1, beforeMs = 0;
  // A seek aims at the frame before the preview frame, so that it is decoded.
  FramePosition aim = options.preview;
  if (aim.isTime)
    aim.timeMs = std::max<int64_t>(0, aim.timeMs - (info.microsecondsPerFrame + 999) / 1000);
  else
    aim.frame = std::max<int64_t>(0, aim.frame - 1);
  goTowards(options, input, decoder, aim);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, 0);
  const int64_t target = frameOf(decoder, options.preview);
  bool found = false;
  while (!stopRequested()) {
    if (decoder.index() >= 0) {
      av_frame_unref(before.get());
      av_frame_move_ref(before.get(), decoder.frame());
      beforeIndex = decoder.index();
      beforeMs = decoder.millisecondsSince(decoder.firstPts());
    }
    if (!decoder.next()) break;
    if (reached(options.preview, decoder.index(), decoder.millisecondsSince(decoder.firstPts()))) {
      found = true;
      break;
    }
    progress.skipping(decoder.index(), target);
  }
  progress.finish();
  if (stopRequested()) return caughtStopSignal() == SIGTERM ? kExitTerminated : kExitInterrupted;
  if (!found)
    throw CliError("lumire-extract: " + input + ": the video ends at frame " +
                   std::to_string(decoder.index()) + ", before the preview " + describe(options.preview));

  host.start();
  if (host.instance().previousKeyed == nullptr)
    throw CliError("lumire-extract: out of memory for frames of " + std::to_string(upright.width) + "x" +
                   std::to_string(upright.height));
  BgraConverter converter(input, info.width, info.height, 0, warn,
                          upright.turns);
  FrameState state{};
  state.microsecondsPerOutputFrame = state.microsecondsPerSourceFrame = info.microsecondsPerFrame;
  if (beforeIndex >= 0) {
    converter.convert(before.get(), beforeIndex);
    state.sourceFrame = clampToInt32(beforeIndex);
    state.sourceFrameMs = clampToInt32(beforeMs);
    host.run(converter.bgra(), converter.linesize(), state);
    state.outputFrame = 1;
  }
  converter.convert(decoder.frame(), decoder.index());
  state.sourceFrame = clampToInt32(decoder.index());
  state.sourceFrameMs = clampToInt32(decoder.millisecondsSince(decoder.firstPts()));
  host.run(converter.bgra(), converter.linesize(), state);
  const int32_t score = host.instance().lastChangeScore;

  // In the preview the run keys the frame, classifies that keyed picture into
  // the output frame with its crop lines, and keeps the keyed picture as the
  // previous keyed frame for the next call: one call gives both pictures.
  // The keyed frame is packed with row 0 at the bottom, so it is written
  // from its last row upwards.
  const int32_t w = upright.width, h = upright.height;
  const uint8_t* keyed = reinterpret_cast<const uint8_t*>(host.instance().previousKeyed);
  const std::ptrdiff_t packedLine = static_cast<std::ptrdiff_t>(w) * 4;
  writePng(keyedName, keyed + packedLine * (h - 1), -packedLine, w, h);
  // The run left its output frame in the decoded picture.
  writePng(classifiedName, converter.bgra(), converter.linesize(), w, h);
  host.end();
  if (!options.quiet)
    std::fprintf(stderr, "lumire-extract: frame %lld: wrote %s and %s\n", static_cast<long long>(decoder.index()),
                 keyedName.c_str(), classifiedName.c_str());
  // The score is what the preview is asked for when tuning --noise: always shown.
  std::fprintf(stderr, "%s\n", previewScoreLine(decoder.index(), beforeIndex, score, settings.noiseThreshold).c_str());
  return 0;
}
