// The command line of lumire-extract: one table gives every option's
// spelling, its parsing, its default and its line of --help.
#pragma once

#include <cstdint>
#include <string>

#include "settings/instance.h"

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
  std::string input;
  // The filter's settings, in a record of the filter's own type so that the
  // filter's Config and script-string functions read and write it. Only the
  // settings are meaningful; the run-state fields stay cleared.
  ExtractorInstance settings;
  FramePosition start;    // first frame processed (inclusive)
  FramePosition end;      // first frame no longer processed
  FramePosition preview;  // the one frame of --preview
  bool quiet = false;
  int stream = -1;        // the stream of the file to read, -1: the one FFmpeg picks
  bool seek = true;       // seek towards --start and --preview where the numbering stays exact
  bool autorotate = true; // turn pictures upright by the stream's display rotation
  int threads = 0;  // decoder and conversion threads, 0 = as many as the machine has
};

// A clean record with the filter's defaults, as the filter's init callback
// sets them.
ExtractorInstance defaultSettings();

// Reads argv[1..argc-1] in order: a later option overrides an earlier one,
// so options after --config override the line's values. Throws CliError
// (exit status kExitUsage) naming the option and the value at fault.
CliOptions parseCommandLine(int argc, const char* const* argv);

// The text of --help, built from the option table.
std::string helpText();
std::string versionText();

// INPUT without its extension (only the last component's last dot counts).
std::string defaultOutputBase(const std::string& input);

// Strict readers: the whole text must be the value.
bool parseInt32(const char* text, int32_t& value);
// A frame number (digits only) or a time: [[hh:]mm:]ss[.fraction], or a
// number with a fraction, in seconds. Fractions below a millisecond are cut.
bool parsePosition(const char* text, FramePosition& position);
// "R,G,B": three signed 32-bit integers.
bool parseKeyColour(const char* text, int32_t& red, int32_t& green, int32_t& blue);
