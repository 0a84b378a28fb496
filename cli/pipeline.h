// The extraction run: the video decoded, converted to BGRA and run through
// the filter's callbacks on three threads, one stage each, then the summary
// line and the checks of the output files.
#pragma once

#include "options.h"
#include "settings/instance.h"

// Runs the filter over the range of options.start .. options.end with
// `settings` and returns the exit status. A failure after the start callback
// is reported on stderr after the files are closed whole; one before it
// (output place, input, the start callback's files) is thrown as CliError.
int runExtraction(const CliOptions& options, const ExtractorInstance& settings);
