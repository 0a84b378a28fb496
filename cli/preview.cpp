#include "preview.h"

#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli_error.h"
#include "conversion.h"
#include "decoder.h"
#include "filter_host.h"
#include "frame_position.h"
#include "output_place.h"
#include "png_writer.h"
#include "progress.h"
#include "signals.h"
#include "video_start.h"
#include "warning.h"

int runPreview(const CliOptions& options, const ExtractorInstance& settings) {
  const std::string base = settings.outputPath;
  const std::string keyedName = base + "-keyed.png";
  const std::string classifiedName = base + "-classified.png";
  checkOutputPlace(base, {keyedName, classifiedName});

  VideoDecoder decoder(options.input, options.threads, warn, stopRequested, options.stream);
  const VideoInfo& info = decoder.info();
  noteStream(options, info);
  const UprightSize upright = uprightSize(options, info);
  ExtractorInstance previewSettings = settings;
  previewSettings.showPostProcessing = 1;
  previewSettings.vobSubOutput = 1;
  FilterHost host(upright.width, upright.height, previewSettings);

  goTowards(options, decoder, options.preview);
  Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0, 0);
  const int64_t target = frameOf(decoder, options.preview);
  bool found = false;
  while (!stopRequested() && decoder.next()) {
    if (reached(options.preview, decoder.index(), decoder.millisecondsSince(decoder.firstPts()))) {
      found = true;
      break;
    }
    progress.skipping(decoder.index(), target);
  }
  progress.finish();
  if (stopRequested()) return caughtStopSignal() == SIGTERM ? kExitTerminated : kExitInterrupted;
  if (!found)
    throw CliError("lumire-extract: " + options.input + ": the video ends at frame " +
                   std::to_string(decoder.index()) + ", before the preview " + describe(options.preview));

  host.start();
  if (host.instance().previousKeyed == nullptr)
    throw CliError("lumire-extract: out of memory for frames of " + std::to_string(upright.width) + "x" +
                   std::to_string(upright.height));
  BgraConverter converter(options.input, info.width, info.height, 0, warn, BgraConverter::Way::fastest,
                          upright.turns);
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
  return 0;
}
