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

// Which detection decides the subtitles: the stroke tracker of our own, with
// settings from the scan of the video, or the plug-in's own detection.
enum class Detector { strokes, filter };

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
  int threads = 0;  // decoder and conversion threads, 0 = as many as the machine has
  Detector detector = Detector::strokes;
  bool detectorGiven = false;
  bool configGiven = false;
  // --region and --exclude as given (checked text; the pixels need the frame
  // size). No region, or "auto", leaves the bands to the scan.
  std::vector<std::string> regions;
  std::vector<std::string> excludes;
  // The long names of the setting options given, so that the scan leaves
  // those settings as the user gave them.
  std::vector<std::string> givenSettings;
  bool gave(const char* setting) const;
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
