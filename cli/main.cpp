// lumire-extract: finds the subtitles burnt into a video's pictures with the
// Lumire Extractor filter, decoding the video with FFmpeg's libraries and
// driving the filter's callbacks through a host of our own. This file reads
// the command line and hands on to the action it asks for.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "run/batch.h"
#include "process/cli_error.h"
#include "args/frame_position.h"
#include "text/ocr_engine.h"
#include "args/options.h"
#include "outputs/output_names.h"
#include "detection/preview.h"
#include "serve/serve.h"
#include "settings/script.h"
#include "process/signals.h"
#include "process/warning.h"

namespace {

int runMain(int argc, char** argv) {
  CliOptions options = parseCommandLine(argc, argv);
  // The OCR engine's OpenMP runtime reads its thread limit when the program
  // is loaded: a run with text outputs starts again with the limit set
  // (once), before it has done anything.
  if ((options.action == CliAction::run && options.text.any() && !options.preview.given) ||
      options.action == CliAction::serve)
    limitOcrThreads(argv);
  switch (options.action) {
    case CliAction::help:
      std::fputs(helpText().c_str(), stdout);
      return 0;
    case CliAction::version:
      std::fputs(versionText().c_str(), stdout);
      return 0;
    case CliAction::serve:
      return runServe(options);
    default:
      break;
  }

  FilterSettings settings = options.settings;
  if (options.inputs.size() > 1 && (options.action == CliAction::printConfig || options.preview.given))
    throw CliError(std::string("lumire-extract: ") + (options.preview.given ? "--preview" : "--print-config") +
                       " takes one input (see lumire-extract --help)",
                   kExitUsage);
  for (const std::string& warning : options.warnings) warn(warning);
  if (options.action == CliAction::printConfig) {
    // The line names the base a run would use; standard input has none
    // unless -o gives it.
    const std::string input = options.inputs.empty() ? std::string() : options.inputs.front();
    if (!input.empty() && !(isStandardInput(input) && settings.outputPath[0] == '\0'))
      setOutputBase(settings, outputBase(settings.outputPath, input));
    std::fputs(configFragment(options, settings).c_str(), stdout);
    return 0;
  }
  // Only classified pictures (the VobSub form, the preview) use the thresholds.
  if (settings.vobSubOutput != 0 || options.preview.given)
    for (const std::string& warning : keyColourWarnings(settings)) warn(warning);
  if (!options.preview.given) return runInputs(options);

  if (options.inputs.empty())
    throw CliError("lumire-extract: no input file given (see lumire-extract --help)", kExitUsage);
  const std::string& input = options.inputs.front();
  setOutputBase(settings, outputBase(settings.outputPath, input));
  checkRangeHoldsFrames(options.start, options.end, 0);
  // Before any file is opened: an output over the input would cut the
  // input short while it is read.
  refuseOutputsOverInputs({{input, settings.outputPath}});

  catchStopSignals();
  return runPreview(options, settings, decoderInput(input));
}

}  // namespace

// A stop signal before the first frame breaks off the opening of the input
// (its reads end at once), and whatever fails after it fails by the stop:
// the program ends by the signal, as it does later in the run. Nothing of
// the run's has been written yet.
static int stoppedBeforeTheFirstFrame() {
  const bool interrupted = caughtStopSignal() == SIGINT;
  std::fprintf(stderr, "lumire-extract: %s before the first frame; no subtitles written\n",
               interrupted ? "interrupted" : "terminated");
  return interrupted ? kExitInterrupted : kExitTerminated;
}

int main(int argc, char** argv) {
  try {
    return runMain(argc, argv);
  } catch (const CliError& error) {
    if (caughtStopSignal() != 0) return stoppedBeforeTheFirstFrame();
    std::fprintf(stderr, "%s\n", error.what());
    return error.exitStatus();
  } catch (const std::exception& error) {
    if (caughtStopSignal() != 0) return stoppedBeforeTheFirstFrame();
    std::fprintf(stderr, "lumire-extract: %s\n", error.what());
    return kExitFailure;
  }
}
