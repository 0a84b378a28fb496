// The scan: automatic settings for the stroke tracker from frames sampled
// across the whole video.
//
// Each sampled frame is searched for lettering of both polarities: light
// letters with a dark edge and dark letters with a light edge (strokes.h, by
// brightness: the colour is not known yet; or by the keys when the user gave
// them). What the samples add up to:
// - the bands of rows where such strokes gather across many samples: the
//   subtitle band at the bottom and a band of signs at the top, each grown
//   by a margin for outlines and longer lines, each with the polarity whose
//   strokes gather there;
// - persistent overlays: stroke pixels set in most samples in the same
//   pattern (a logo or a watermark; lettering changes from cue to cue even
//   where a dense script covers the same pixels most of the time), given
//   back as rectangles the tracker leaves out;
// - the keys: every tight cluster of stroke colours inside the bands that
//   is no blend of a denser one with its edge (white dialogue and yellow
//   signs, one colour per speaker), each with its polarity;
// - the levels: a tolerance around each key that takes in most of the
//   lettering's fill but not its soft edge, nor another key's colour.
// A band counts as subtitles only when its strokes are clearly denser than
// the rest of the picture and show up in enough samples; when no band does,
// the result says that nothing looks like subtitles (found = false).
//
// Usage: SubtitleScan scan(given); for each sample scan.add(frame);
// ScanResult result = scan.finish(); then trackSettingsFrom(result).
// Values the user gave (ScanGiven) are used as given; only the rest is
// scanned. Memory: a 16-bit hit count per frame pixel, one byte per pixel of
// working space, per-sample row counts and a colour histogram per row strip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "track/frame.h"
#include "track/tracker.h"

// A setting the user may give. Given, it is used as given: orScanned() is
// the one place where a given value beats the scanned one, and the scan only
// looks for what was not given.
template <typename T>
struct Given {
  bool given = false;
  T value{};
  T orScanned(const T& scanned) const { return given ? value : scanned; }
};

// Settings the user gave; the rest is left to the scan.
struct ScanGiven {
  int32_t colourCount = 0;  // 0: find the colours
  Rgb colours[kMaxKeys] = {};
  int32_t polarities[kMaxKeys] = {-1, -1, -1, -1, -1, -1};  // -1: scanned; 0 light, 1 dark lettering
  int32_t dropShadows[kMaxKeys] = {-1, -1, -1, -1, -1, -1};  // -1: scanned; 1 light lettering with a drop shadow
  Given<int32_t> tolerances[kMaxKeys];  // each given colour's own tolerance
  Given<int32_t> tolerance;             // the tolerance of every key that has none of its own
  int32_t regionCount = 0;              // 0: find the bands
  Rect regions[kMaxRegions] = {};
};

struct ScanResult {
  bool found = false;  // false: nothing looks like subtitles
  int32_t samples = 0;
  int32_t width = 0, height = 0;
  int32_t keyCount = 0;
  LetteringKey keys[kMaxKeys] = {};  // the densest lettering first
  int32_t regionCount = 0;
  Rect regions[kMaxRegions] = {};  // top-left origin, bottom band first, then the top band
  int32_t excludeCount = 0;
  Rect excludes[kMaxExcludes] = {};  // persistent overlays, in the bands first
};

class SubtitleScan;

// One sample's strokes of each polarity (and of each given colour), marked
// apart from the scan: several threads, each with marks of its own, mark
// their samples at the same time, and the scan adds them up one by one
// (SubtitleScan::mark, then SubtitleScan::add with the marks). With
// `workers` the marking of each sample is shared out over them. Memory: one
// byte per frame pixel for the pixel classes and one per mask, and the text
// mask's working room.
class ScanMarks {
 public:
  explicit ScanMarks(const RowWorkers& workers = RowWorkers{});
  ~ScanMarks();
  ScanMarks(const ScanMarks&) = delete;
  ScanMarks& operator=(const ScanMarks&) = delete;

 private:
  friend class SubtitleScan;
  struct State;
  std::unique_ptr<State> state_;
};

class SubtitleScan {
 public:
  // With `workers` (settings/own_host.h) each sample's pixels are
  // classified and its text mask made over the lent threads; the result is
  // the same.
  explicit SubtitleScan(const ScanGiven& given, const RowWorkers& workers = RowWorkers{});
  ~SubtitleScan();
  SubtitleScan(const SubtitleScan&) = delete;
  SubtitleScan& operator=(const SubtitleScan&) = delete;

  // One sampled frame, in any order. The first frame fixes the size; a frame
  // of another size or a bad frame is refused with its status.
  TrackStatus add(const FrameView& frame);
  // The same in two steps. mark() only reads what the scan was given, so
  // any number of threads may mark at once, each into marks of its own,
  // while another adds. add() then takes the marks of that same frame, the
  // frame still in place (the colours are read from its pixels); one add at
  // a time, in the order the samples are to count in. A frame refused by
  // mark() leaves the marks empty, and add() refuses them.
  TrackStatus mark(const FrameView& frame, ScanMarks& marks) const;
  TrackStatus add(const FrameView& frame, ScanMarks& marks);
  ScanResult finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The settings of a video that is not sampled (a stream read once, or one
// for which everything was given): what was given, and for the rest white
// lettering at the default tolerance, in the bottom third and the top fifth
// of a width x height frame. A given colour darker than mid-grey is taken
// for dark lettering with a light edge.
ScanResult unsampledResult(const ScanGiven& given, int32_t width, int32_t height);

// The polarity of a given key colour when nothing else tells: dark
// lettering for a colour darker than mid-grey.
Polarity polarityOfColour(Rgb colour);

// How --key writes a key's lettering after a '/': "shadow" (light lettering
// with a drop shadow), "dark" or "light" where its colour suggests the other
// polarity, and "" where the colour tells.
const char* letteringWord(const LetteringKey& key);

// The tracker settings that go with a scan result (defaults for the rest).
TrackSettings trackSettingsFrom(const ScanResult& result);

// Writes the result as a reusable command-line fragment,
// "--key R,G,B --level N --region X,Y,W,H" (N the key's level, the
// strictness the command line takes) with a --key and its --level per key,
// one --region per band and one --exclude X,Y,W,H per overlay,
// NUL-terminated and cut to `size` bytes. A key whose polarity is not the
// one polarityOfColour gives its colour is written R,G,B/dark or
// R,G,B/light, and light lettering with a drop shadow R,G,B/shadow. Writes an empty string when nothing was found. Returns the
// length of the whole fragment, as snprintf does.
int formatScanResult(const ScanResult& result, char* out, std::size_t size);
