// The extraction run: the video decoded, converted to BGRA and run through
// the filter's callbacks on three threads, one stage each, then the summary
// line and the checks of the output files.
#pragma once

#include <string>

#include "run/json_report.h"
#include "args/options.h"
#include "process/progress.h"
#include "run/run_hooks.h"
#include "settings/instance.h"

// What a batch tells one extraction and learns from it.
struct ExtractionContext {
  // The input this run reads, as FFmpeg opens it (decoderInput).
  std::string input;
  // The base the outputs will have once they are complete, named in every
  // message in place of the staging base the filter writes at; empty: the
  // settings' output path itself.
  std::string shownBase;
  // The settings' output path is a staging base (staging.h): the files made
  // under it are renamed into place by the caller.
  bool staged = false;
  // Put before the counts of the summary line, e.g. "[2/6] ep2.mkv: ".
  std::string label;
  const BatchPosition* batch = nullptr;  // for the progress line, or none
  // Filled with the video's facts, every decided subtitle and the first
  // failure; may be null.
  InputRecord* record = nullptr;
  // What a caller other than the command line hears of the run; may be null.
  RunHooks* hooks = nullptr;
};

// Runs the detection over the range of options.start .. options.end of
// context.input with `settings` and returns the exit status. A failure after the start callback
// is reported on stderr after the files are closed whole; one before it
// (output place, input, the start callback's files) is thrown as CliError.
int runExtraction(const CliOptions& options, const FilterSettings& settings,
                  const ExtractionContext& context = ExtractionContext());
