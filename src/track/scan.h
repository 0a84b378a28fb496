// The scan: automatic settings for the stroke tracker from frames sampled
// across the whole video.
//
// Each sampled frame is searched for light lettering with a dark edge
// (strokes.h, by brightness: the colour is not known yet; or by the key when
// the user gave one). What the samples add up to:
// - the bands of rows where such strokes gather across many samples: the
//   subtitle band at the bottom and a band of signs at the top, each grown
//   by a margin for outlines and longer lines;
// - persistent overlays: stroke pixels set in most samples (a logo or a
//   watermark), given back as rectangles the tracker leaves out;
// - the key colour: the densest cluster of stroke colours inside the bands;
// - the level: a tolerance around the key that takes in most of the
//   lettering's fill but not its soft edge.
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

// Settings the user gave; the rest is left to the scan.
struct ScanGiven {
  bool hasKey = false;
  Rgb key{255, 255, 255};
  bool hasLevel = false;
  int32_t level = 0;
  int32_t regionCount = 0;  // 0: find the bands
  Rect regions[kMaxRegions] = {};
};

struct ScanResult {
  bool found = false;  // false: nothing looks like subtitles
  int32_t samples = 0;
  int32_t width = 0, height = 0;
  Rgb key{255, 255, 255};
  int32_t level = 0;
  int32_t regionCount = 0;
  Rect regions[kMaxRegions] = {};  // top-left origin, bottom band first, then the top band
  int32_t excludeCount = 0;
  Rect excludes[kMaxExcludes] = {};  // persistent overlays inside the bands
};

class SubtitleScan {
 public:
  explicit SubtitleScan(const ScanGiven& given);
  ~SubtitleScan();
  SubtitleScan(const SubtitleScan&) = delete;
  SubtitleScan& operator=(const SubtitleScan&) = delete;

  // One sampled frame, in any order. The first frame fixes the size; a frame
  // of another size or a bad frame is refused with its status.
  TrackStatus add(const FrameView& frame);
  ScanResult finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The tracker settings that go with a scan result (defaults for the rest).
TrackSettings trackSettingsFrom(const ScanResult& result);

// Writes the result as a reusable command-line fragment,
// "--key R,G,B --level N --region X,Y,W,H" with one --region per band and
// one --exclude X,Y,W,H per overlay, NUL-terminated and cut to `size`
// bytes. Writes an empty string when nothing was found. Returns the length
// of the whole fragment, as snprintf does.
int formatScanResult(const ScanResult& result, char* out, std::size_t size);
