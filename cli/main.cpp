// lumire-extract: finds the subtitles burnt into a video's pictures with the
// Lumire Extractor filter, decoding the video with FFmpeg's libraries and
// driving the filter's callbacks through a host of our own. This file reads
// the command line and hands on to the action it asks for.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli_error.h"
#include "frame_position.h"
#include "ocr_engine.h"
#include "options.h"
#include "pipeline.h"
#include "preview.h"
#include "settings/script.h"
#include "signals.h"

namespace {

int runMain(int argc, char** argv) {
  CliOptions options = parseCommandLine(argc, argv);
  // The OCR engine's OpenMP runtime reads its thread limit when the program
  // is loaded: a run with text outputs starts again with the limit set
  // (once), before it has done anything.
  if (options.action == CliAction::run && options.text.any() && !options.preview.given) limitOcrThreads(argv);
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
