// The stroke tracker: follows each subtitle by its lettering, not by the
// frame-wide count of changed pixels, and delivers one record per subtitle.
//
// Per frame and per region band it makes a text mask (strokes.h: key colour
// in thin strokes with a dark edge), takes out the pixels of text that never
// changes (a logo or watermark learned over a long window, and the scan's
// excluded rectangles), and compares the mask with the subtitle on screen:
// the share of the subtitle's steady stroke pixels (set in most of its frames
// so far) that are still set. Most of them gone for two frames in a row is the
// end of that subtitle; a replacement by another line of the same size keeps
// few of them and so is a new subtitle, while a flicker of a few pixels or a
// moving background behind outlined text keeps nearly all. When a subtitle
// ends it is confirmed by its shape (enough steady stroke pixels, a sparse
// stroke picture, at least minFrames frames, shorter than persistentMs);
// its first and last frames are those whose mask holds at least half of the
// steady strokes, so a fade counts from the first legible frame. Its
// picture is the vote of its frames' masks, with the letters that have no
// dark edge (no outline over a bright patch) added from the pixels that kept
// the key colour through its frames.
//
// Each band is followed once per lettering key (colour and polarity: light
// letters with a dark edge or dark letters with a light one), each a track
// of its own: a sign at the top and a line at the bottom at the same time
// are two subtitles, and so are a white and a yellow line on screen together.
// A band is where to look, not where to cut: when the lettering of a
// subtitle reaches its edge (a third or fourth line, a line longer than any
// the scan sampled) the band grows, within its reach, to hold it. With the
// watch on, the rest of the frame is looked at every fourth frame at a
// quarter of its pixels for lettering that appears there (a sign, a caption
// in the middle); lettering seen there in two such frames running becomes a
// band of its own, followed like the others, its start taken frame by frame
// from the quarter pictures kept of the frames before. Subtitles are
// delivered in the order of their start frame, each as soon as no earlier one
// can still come.
//
// Memory: per band and key a few buffers of the band's size (kinds, mask, two
// tracks' stroke votes and key-colour counts, a steady-pixel counter, 16-bit
// at most, the mask's key runs, at most 29 bytes for every two pixels and
// seldom a tenth of that), per band its
// last kHistoryFrames pictures as luma, with the watch a byte a pixel of a
// quarter of the frame per key and kWatchFrames quarter pictures, the held
// rows of the last delivered picture, and the finished subtitles waiting for
// their turn as cropped ink and grey bytes.
// Nothing is allocated per frame once the first frame has set the sizes,
// except the per-frame timing records of open subtitles, the growth of the
// mask's key runs to the most met so far and of the flood queue to the
// largest area met so far.
//
// No exceptions; errors are TrackStatus values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "image/pixels.h"
#include "settings/own_host.h"
#include "track/frame.h"
#include "track/tunables.h"

// Each subtitle reaches the program as the filter's decided subtitles do,
// through settings/own_host.h's record and sink, so that one host serves
// both detections. The tracker stores nothing itself: `stored` is false, the
// host stores the picture and sets it for its own outputs. The picture is
// valid during the call only; its end time is that of the frame after the
// last one on screen.
using TrackedSubtitle = DecidedSubtitle;

constexpr int32_t kMaxRegions = 4;
constexpr int32_t kMaxExcludes = 8;
// Lettering keys followed at once (one per colour and polarity).
constexpr int32_t kMaxKeys = 6;
// Bands the watch may add beside the regions.
constexpr int32_t kMaxSignBands = 4;

struct TrackSettings {
  int32_t keyCount = 1;
  LetteringKey keys[kMaxKeys] = {};  // keys[0] is white light lettering unless set
  int32_t regionCount = 0;
  Rect regions[kMaxRegions] = {};  // bands to follow, top-left origin; one track each
  int32_t excludeCount = 0;
  Rect excludes[kMaxExcludes] = {};  // rectangles never taken as lettering (a logo)
  int32_t minFrames = tune::kMinFrames;        // shortest subtitle, in frames
  int32_t persistentMs = tune::kPersistentMs;  // text on screen this long is a logo, never a subtitle
  // Left at 0 (or -1 for darkLuma) these follow from the frame and the key:
  int32_t maxStroke = 0;   // widest stroke in pixels (defaultMaxStroke)
  int32_t strokeGap = 0;   // soft pixels allowed between a stroke and its dark edge (defaultStrokeGap)
  int32_t darkLuma = -1;   // contrast luma at or below which a pixel is an edge (defaultEdgeLuma of each key)
  int32_t minPixels = 0;   // fewest steady stroke pixels of a subtitle (defaultMinPixels)
  // A band grows, within its reach (reachOf), to hold lettering that
  // reaches its edge.
  bool grow = true;
  // Watch the rest of the frame for lettering outside the regions (signs);
  // it reads every row of every frame.
  bool watch = false;
  // Threads a host lends for the per-pixel classification of each band: its
  // rows are shared out over `bands` of them (0 or 1: all on the caller's
  // thread). The result is the same either way.
  RowWorkers workers{};
  // With the watch on, two threads a host lends (slices 2 or more) so that
  // the watch's look at each frame runs beside the bands' work. The result
  // is the same either way.
  RowWorkers beside{};
  // Threads a host lends for the watch's rows: the quarter picture's rows
  // and its text mask shared out over them. The result is the same either
  // way.
  RowWorkers watchRows{};
};

// The fewest stroke pixels of a subtitle in a frame of this size.
int32_t defaultMinPixels(int32_t frameWidth, int32_t frameHeight);

// How far a band over `region` may grow in a width x height frame: the
// frame's whole width, and above and below it by twice its own height or a
// quarter of the frame, whichever is more.
Rect reachOf(const Rect& region, int32_t width, int32_t height);

// The rows of a width x height frame that a tracker with `settings` reads,
// top-down, in order and apart: [first, end) each, at most kMaxRegions
// spans, the regions' reach; every row with the watch on. Returns the number
// of spans.
int32_t rowsRead(const TrackSettings& settings, int32_t width, int32_t height, SliceRows* spans);

class SubtitleTracker {
 public:
  SubtitleTracker(const TrackSettings& settings, SubtitleSink sink);
  ~SubtitleTracker();
  SubtitleTracker(const SubtitleTracker&) = delete;
  SubtitleTracker& operator=(const SubtitleTracker&) = delete;

  // Takes the next frame in stream order. The first frame fixes the size;
  // a frame of another size, a bad frame or regions outside the first frame
  // are refused with their status and change nothing. Only the rows of the
  // regions are read: the others need not hold the picture. May deliver
  // subtitles that ended before this frame.
  TrackStatus add(const FrameView& frame);

  // Ends the input: a subtitle still on screen ends at the last frame (its
  // end time one frame duration after it), and everything not yet delivered
  // is delivered. A tracker serves one run: add() after finish() is refused
  // with TrackStatus::Finished.
  void finish();

  int32_t delivered() const;  // subtitles delivered so far

 private:
  struct State;
  std::unique_ptr<State> state_;
};
