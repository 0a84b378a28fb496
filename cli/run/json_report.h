// The machine-readable report of a run (--report): one record per input,
// written as JSON by hand. Schema version 1; the README describes it, and a
// field once there keeps its name and meaning.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kReportVersion = 1;

struct SubtitleRecord {
  int32_t index = 0;  // 0-based, in the order the subtitles were decided
  int32_t startFrame = 0, endFrame = 0;  // first and last frame on screen
  int32_t startMs = 0, endMs = 0;        // as the .idx: start, and start + duration
  // The crop box with the origin at the top left of the picture.
  int32_t x = 0, y = 0, width = 0, height = 0;
  bool stored = false;  // whether the picture outputs hold it
  bool hasText = false;
  std::string text;
  double confidence = 0;  // 0..1, with the text
};

// A rectangle of the picture, origin at the top left.
struct RegionRecord {
  int32_t x = 0, y = 0, width = 0, height = 0;
};

struct InputRecord {
  std::string input;
  // "done", "failed", "skipped", "stopped"; "left out" for what a directory
  // holds that is no video (or a folder that cannot be read), "not started"
  // for the inputs after a stop signal.
  std::string status;
  std::string error;   // the first failure, or why it was left out or not started; empty for none
  std::string damaged;  // what of a done input's video could not be read, empty when it was whole
  std::string commandLine;  // a command that runs this input again the same way
  std::string detector = "filter";
  std::vector<RegionRecord> regions;  // where subtitles were looked for
  bool haveVideo = false;  // the video was opened: the fields below hold
  int32_t width = 0, height = 0;
  int64_t frames = 0;      // frames processed
  int64_t durationMs = 0;  // from the first processed frame to the end of the last
  double frameRate = 0;    // frames per second, 0 when unknown
  std::vector<SubtitleRecord> subtitles;
  std::vector<std::string> outputs;  // files under their final names
};

// `text` as a JSON string with its quotes: " and \ escaped, control
// characters as \b \f \n \r \t or \u00XX, valid UTF-8 passed through, and
// each byte that is no part of valid UTF-8 as U+FFFD.
std::string jsonString(const std::string& text);

// The exact bytes of a name, for one that is not valid UTF-8: every byte
// outside the printable ASCII characters, and '%' itself, as %XX.
std::string percentEscaped(const std::string& text);

// The whole report: {"version": 1, "inputs": [...], "total": {...}}.
std::string reportJson(const std::vector<InputRecord>& records);

// Writes `json` to `name`, "-" for standard output, as an output of
// writeOutputFile: a file under a temporary name beside it (or beside the
// file a symbolic link there names) renamed into place, so that a reader
// never sees half a report; a FIFO or a character device directly. Returns
// an error line with the system's reason, empty when it went.
std::string writeReport(const std::string& name, const std::string& json);
