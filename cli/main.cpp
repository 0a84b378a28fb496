// lumire-extract: finds the subtitles burnt into a video's pictures with the
// Lumire Extractor filter, decoding the video with FFmpeg's libraries and
// driving the filter's callbacks through a host of our own. This file reads
// the command line and hands on to the action it asks for.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli_error.h"
#include "frame_position.h"
#include "options.h"
#include "pipeline.h"
#include "preview.h"
#include "settings/script.h"
#include "signals.h"

namespace {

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
