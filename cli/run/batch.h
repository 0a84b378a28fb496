// A run over every input of the command line: each input's outputs made
// under staging names and renamed into place once complete, one summary
// line per input, a total, the JSON report, --skip-existing, and a stop
// signal that ends the batch after the current input.
#pragma once

#include "args/options.h"
#include "run/run_hooks.h"

// Runs every input of options.inputs and returns the exit status: 0 when
// every input is done or skipped, 1 when any failed, 128 + the signal when a
// stop signal ended the batch. Throws CliError before any work for a bad
// command line (kExitUsage: names that collide, -o BASE with several inputs)
// or an output directory that cannot take the outputs (kExitFailure).
// `hooks`, when given, hears each input's run (see run_hooks.h).
int runInputs(const CliOptions& options, RunHooks* hooks = nullptr);
