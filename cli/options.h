// The command line of lumire-extract. The filter's setting table
// (settings/setting_table.h) gives the options of the settings, with the
// program's own options around them: one table for every option's spelling,
// its parsing, its default and its line of --help.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/instance.h"
#include "settings/setting_table.h"

// A place in the video, given as a source frame number or as a time from the
// first frame of the stream.
struct FramePosition {
  bool given = false;
  bool isTime = false;
  int64_t frame = 0;
  int64_t timeMs = 0;
};

enum class CliAction { run, help, version, printConfig };

struct CliOptions {
  CliAction action = CliAction::run;
  // Every INPUT of the command line, in order: files, directories, "-".
  std::vector<std::string> inputs;
  // The one input a run works on: the first of `inputs` after parsing, then
  // each input of a batch in turn.
  std::string input;
  // The filter's settings, in a record of the filter's own type so that the
  // filter's Config and script-string functions read and write it. Only the
  // settings are meaningful; the run-state fields stay cleared.
  ExtractorInstance settings;
  FramePosition start;    // first frame processed (inclusive)
  FramePosition end;      // first frame no longer processed
  FramePosition preview;  // the one frame of --preview
  bool quiet = false;
  // Every pool of threads of a run holds at most this many (decoder,
  // conversion bands, keying bands); 0 = as many as the machine has.
  int threads = 0;
  bool skipExisting = false;  // inputs whose outputs are all there are skipped
  std::string report;         // the JSON report's file, "-" for stdout, empty for none
};

// A clean record with the filter's defaults, as the filter's init callback
// sets them.
ExtractorInstance defaultSettings();

// Reads argv[1..argc-1] in order: a later option overrides an earlier one,
// so options after --config override the line's values. Throws CliError
// (exit status kExitUsage) naming the option and the value at fault.
CliOptions parseCommandLine(int argc, const char* const* argv);

// A command line that runs INPUT again with these settings into `base`:
// every option of a setting of the table with its value, the range, -o and
// the input, each word quoted for a POSIX shell where it needs it.
std::string reproducingCommandLine(const CliOptions& options, const ExtractorInstance& settings,
                                   const std::string& base, const std::string& input);

// A word as a POSIX shell reads it back: as it is when it is safe, else in
// single quotes.
std::string shellQuoted(const std::string& word);

// The text of --help, built from the option table.
std::string helpText();
std::string versionText();

// Strict readers: the whole text must be the value. Integers are read by the
// setting table's parseInt32, shared with the script line.
// A frame number (digits only) or a time: [[hh:]mm:]ss[.fraction], or a
// number with a fraction, in seconds. Fractions below a millisecond are cut.
bool parsePosition(const char* text, FramePosition& position);
// Exactly `count` signed 32-bit integers separated by commas, into
// values[0..count-1]; nothing is written unless all of them are read.
bool parseIntegerList(const char* text, int count, int32_t* values);
// "R,G,B": three signed 32-bit integers.
bool parseKeyColour(const char* text, int32_t& red, int32_t& green, int32_t& blue);
