#include "track/tracker.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "track/lettering.h"
#include "track/runs.h"
#include "track/strokes.h"
#include "track/tunables.h"

using namespace tune;

int32_t defaultMinPixels(int32_t frameWidth, int32_t frameHeight) {
  const int64_t scaled = static_cast<int64_t>(frameWidth) * frameHeight / kFramePixelsPerMinPixel;
  return scaled > kMinPixelsFloor ? static_cast<int32_t>(scaled) : kMinPixelsFloor;
}

Rect reachOf(const Rect& region, int32_t width, int32_t height) {
  const int64_t room = std::max<int64_t>(2 * static_cast<int64_t>(std::max(region.height, 0)), height / 4);
  const int64_t top = std::max<int64_t>(0, static_cast<int64_t>(region.y) - room);
  const int64_t bottom = std::min<int64_t>(height, static_cast<int64_t>(region.y) + region.height + room);
  if (bottom <= top || width <= 0) return Rect{0, 0, 0, 0};
  return Rect{0, static_cast<int32_t>(top), width, static_cast<int32_t>(bottom - top)};
}

int32_t rowsRead(const TrackSettings& settings, int32_t width, int32_t height, SliceRows* spans) {
  if (height <= 0 || width <= 0) return 0;
  if (settings.watch) {
    spans[0] = SliceRows{0, height};
    return 1;
  }
  SliceRows found[kMaxRegions];
  int32_t count = 0;
  for (int32_t i = 0; i < std::min(std::max(settings.regionCount, 0), kMaxRegions); ++i) {
    const Rect area = clipRect(settings.regions[i], width, height);
    if (area.width == 0) continue;
    const Rect rows = settings.grow ? reachOf(area, width, height) : area;
    if (rows.height > 0) found[count++] = SliceRows{rows.y, rows.y + rows.height};
  }
  // In order of their first rows (a few spans: by insertion).
  for (int32_t i = 1; i < count; ++i)
    for (int32_t j = i; j > 0 && found[j].first < found[j - 1].first; --j) std::swap(found[j], found[j - 1]);
  int32_t out = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (out > 0 && found[i].first <= spans[out - 1].end) {
      spans[out - 1].end = std::max(spans[out - 1].end, found[i].end);
    } else {
      spans[out++] = found[i];
    }
  }
  return out;
}

namespace {

struct FrameMark {
  int32_t frame;
  int32_t timeMs;
  int64_t count;  // stroke pixels of the frame's mask
  bool matched;   // the frame showed the track's steady strokes
};

// One subtitle candidate: the votes of its frames per band pixel and the
// marks of its frames.
struct Track {
  bool open = false;
  bool persistent = false;
  int32_t voted = 0;
  int32_t firstFrame = 0;
  int32_t firstTimeMs = 0;
  std::vector<uint16_t> votes;
  std::vector<uint16_t> keyVotes;  // frames in which each band pixel was of the key colour
  std::vector<FrameMark> marks;
  bool leadChecked = false;
  int32_t leadFrame = -1, leadTimeMs = 0;  // earliest frame of the fade-in, if any
  int32_t lookFrom = 0;  // frames voted when the band last grew for it: the look beyond starts again
  bool sign = false;     // the track of the sign its band was added for
  // Stroke counts of its last frames, to tell lettering that appears over
  // it from its own flicker.
  int64_t lastCounts[3] = {0, 0, 0};
  // 1 at the steady strokes of the track it split from (lettering that
  // appeared over a still picture or another line): not its own.
  std::vector<uint8_t> base;
};

// Stroke pixels of a subtitle paired with the darkest pixel of their edge in
// a legible frame, with the difference there in contrast luma (the luma,
// turned for dark lettering by `turn`): the measure of a fading frame.
struct FadeProbe {
  std::vector<uint32_t> stroke, edge;
  std::vector<int16_t> contrast;
  uint8_t turn = 0;
};

// The last pictures of a band (or of the watch) as luma, in stream order in
// a ring of `frames` slots of `size` bytes.
struct History {
  int32_t frames = kHistoryFrames;
  std::size_t size = 0;
  std::vector<uint8_t> luma;
  std::vector<int32_t> frame, timeMs;
  int64_t added = 0;

  void setUp(int32_t slots, std::size_t bytes) {
    frames = slots;
    size = bytes;
    luma.assign(bytes * static_cast<std::size_t>(slots), 0);
    frame.assign(static_cast<std::size_t>(slots), 0);
    timeMs.assign(static_cast<std::size_t>(slots), 0);
    added = 0;
  }
  // Pictures kept, the newest `frames` at most.
  int32_t kept() const { return static_cast<int32_t>(std::min<int64_t>(added, frames)); }
  // The ring slot of the picture `back` frames before the newest one kept
  // (0 is the newest).
  int32_t slotBack(int32_t back) const { return static_cast<int32_t>((added - 1 - back) % frames); }
  // How many frames before the newest one the picture of `frameNumber` is,
  // or -1 when it is no longer kept.
  int32_t backOf(int32_t frameNumber) const {
    for (int32_t back = 0; back < kept(); ++back)
      if (frame[static_cast<std::size_t>(slotBack(back))] == frameNumber) return back;
    return -1;
  }
  const uint8_t* picture(int32_t back) const {
    return luma.data() + static_cast<std::size_t>(slotBack(back)) * size;
  }
  int32_t frameBack(int32_t back) const { return frame[static_cast<std::size_t>(slotBack(back))]; }
  int32_t timeBack(int32_t back) const { return timeMs[static_cast<std::size_t>(slotBack(back))]; }
  // Takes the next slot for a frame and gives its picture to fill.
  uint8_t* next(int32_t frameNumber, int32_t time) {
    const std::size_t slot = static_cast<std::size_t>(added % frames);
    frame[slot] = frameNumber;
    timeMs[slot] = time;
    ++added;
    return luma.data() + slot * size;
  }
};

// One key's view of a band: its pixel kinds and mask, and the tracks of the
// subtitles drawn in that key.
struct Lane {
  int32_t key = 0;  // index of the key in the settings
  LetteringKey lettering;
  int32_t edgeLuma = 0;
  uint8_t turn = 0;  // 255 for dark lettering: its luma is measured turned
  std::vector<uint8_t> kinds;
  StrokeScratch scratch;  // markStrokes' working room
  std::vector<uint8_t> mask;
  std::vector<uint16_t> steady;  // frames a pixel has stayed in the mask (halved when it leaves)
  bool steadyActive = false;
  Track current;
  Track next;  // the candidate that follows when the current one is seen gone
  bool pending = false;
  FrameMark pendingMark{};
  // The strokes last seen in the rows a line above and below the band
  // (strokesBeyond), and where.
  std::vector<uint8_t> beyond[2];
  Rect beyondArea[2] = {};
  int32_t beyondSince[2] = {}, beyondSinceMs[2] = {};  // the frame the strokes there were first seen
  // The strokes there while no subtitle is open, looked at now and then:
  // scenery, which a subtitle's first frames show as well.
  std::vector<uint8_t> scenery[2];
  Rect sceneryArea[2] = {};
};

struct Band {
  bool active = false;
  bool sign = false;  // added by the watch
  Rect area{0, 0, 0, 0};
  Rect reach{0, 0, 0, 0};     // how far it may grow
  std::vector<Rect> excludes;  // in band coordinates
  // Of a band the watch added: 1 at pixels the watch saw marked in many of
  // its looks, scenery that stays out of the band's masks.
  std::vector<uint8_t> scenery;
  std::vector<Lane> lanes;
  History history;
  int32_t idleFrames = 0;
  // The start the watch found for the sign it added this band for, taken by
  // the band's first track if that opens before signLeadUntil.
  int32_t signLeadFrame = -1, signLeadMs = 0, signLeadUntil = 0;
  int32_t signEnded = INT32_MAX;  // the frame its first subtitle was finished
  Rect signStrokes{0, 0, 0, 0};   // the strokes the watch added it for
  int32_t signAdded = -1;          // the frame it was added at
};

struct Finished {
  int32_t band, lane, key;
  int32_t startFrame, endFrame, startTimeMs, endTimeMs;
  Rect box;  // frame coordinates, top-left origin
  std::vector<uint8_t> ink;
  std::vector<uint8_t> grey;  // box-sized, ink on paper; empty for none
  // Still fading out: each new frame may extend the end.
  bool tailOpen = false;
  int32_t tailFrames = 0;
  FadeProbe tail;
};

// The watch of the rest of the frame: quarter pictures of every frame, and
// per key how many looks running each quarter pixel was in the mask.
struct Watch {
  int32_t width = 0, height = 0;  // of the quarter picture
  History history;
  std::vector<uint8_t> kinds, mask;  // per key, one quarter picture after the other
  StrokeScratch scratch;
  bool looking = false;                    // the newest frame is looked at
  std::vector<std::vector<uint8_t>> seen;  // per key
  // Per key and quarter pixel, the looks it was marked in, and the looks
  // taken: what was marked in most of them is scenery, not a sign.
  std::vector<std::vector<uint16_t>> marked;
  int32_t looks = 0;
  std::vector<uint8_t> excluded;           // 1 inside the excluded rectangles
  std::vector<uint8_t> banded;             // 1 inside an active band (grown by a margin)
  int64_t frames = 0;                      // frames taken
  std::vector<int32_t> cells, queue;
};

template <typename T>
void copyArea(const std::vector<T>& from, const Rect& fromArea, std::vector<T>& to, const Rect& toArea) {
  std::vector<T> made(static_cast<std::size_t>(toArea.width) * static_cast<std::size_t>(toArea.height), T{});
  const int32_t x0 = std::max(fromArea.x, toArea.x), x1 = std::min(fromArea.x + fromArea.width, toArea.x + toArea.width);
  const int32_t y0 = std::max(fromArea.y, toArea.y),
                y1 = std::min(fromArea.y + fromArea.height, toArea.y + toArea.height);
  if (!from.empty())
    for (int32_t y = y0; y < y1 && x0 < x1; ++y)
      std::copy(from.begin() + static_cast<std::ptrdiff_t>(y - fromArea.y) * fromArea.width + (x0 - fromArea.x),
                from.begin() + static_cast<std::ptrdiff_t>(y - fromArea.y) * fromArea.width + (x1 - fromArea.x),
                made.begin() + static_cast<std::ptrdiff_t>(y - toArea.y) * toArea.width + (x0 - toArea.x));
  to = std::move(made);
}

bool overlaps(const Rect& a, const Rect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

}  // namespace

// The per-pixel passes over a band that every frame makes, in the widest
// vectors the processor has: the compiler makes an AVX2 copy beside the
// plain one and the loader picks one; both compute the same integers.
#if defined(__x86_64__)
#define LUMIRE_BAND_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMIRE_BAND_CLONES
#endif

namespace {

// The steady strokes of a track (votes in most of its `voted` frames, not
// in `base` when given) and how many of them the mask holds. The sums are
// 32-bit: a band holds fewer pixels than that.
LUMIRE_BAND_CLONES void steadyShown(const uint16_t* votes, const uint8_t* base, const uint8_t* mask, std::size_t size,
                                    uint32_t voted, int64_t& steadyCount, int64_t& kept) {
  const uint32_t num = kSteadyStroke.num * voted, den = kSteadyStroke.den;
  uint32_t steadySum = 0, keptSum = 0;
  if (base == nullptr) {
    for (std::size_t i = 0; i < size; ++i) {
      const uint32_t isSteady = den * votes[i] > num ? 1u : 0u;
      steadySum += isSteady;
      keptSum += isSteady & mask[i];
    }
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      const uint32_t isSteady = den * votes[i] > num && base[i] == 0 ? 1u : 0u;
      steadySum += isSteady;
      keptSum += isSteady & mask[i];
    }
  }
  steadyCount = steadySum;
  kept = keptSum;
}

// A frame's votes: each mask pixel and each key pixel.
LUMIRE_BAND_CLONES void addVotes(uint16_t* votes, uint16_t* keyVotes, const uint8_t* mask, const uint8_t* kinds,
                                 std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    votes[i] = static_cast<uint16_t>(votes[i] + mask[i]);
    keyVotes[i] = static_cast<uint16_t>(keyVotes[i] + (kinds[i] == kKeyPixel ? 1 : 0));
  }
}

LUMIRE_BAND_CLONES int64_t countSet(const uint8_t* mask, std::size_t size) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += mask[i];
  return sum;
}

// Steady pixels: a pixel's counter grows while it stays in the mask (up to
// `cap`) and is halved when it leaves it; at `limit` it is taken out of the
// mask. Returns the pixels left in the mask; `any` is whether a counter is
// above 0.
LUMIRE_BAND_CLONES int64_t keepUnsteady(uint16_t* steady, uint8_t* mask, std::size_t size, uint16_t limit,
                                        uint16_t cap, bool& any) {
  uint32_t sum = 0, anyBits = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint16_t before = steady[i];
    const uint8_t raw = mask[i];
    const uint16_t grown = static_cast<uint16_t>(before < cap ? before + 1 : before);
    const uint16_t after = raw ? grown : static_cast<uint16_t>(before >> 1);
    steady[i] = after;
    const uint8_t kept = static_cast<uint8_t>(raw & (after < limit ? 1 : 0));
    mask[i] = kept;
    sum += kept;
    anyBits |= after;
  }
  any = anyBits != 0;
  return sum;
}

}  // namespace

struct SubtitleTracker::State {
  TrackSettings settings;
  SubtitleSink sink;
  bool started = false;
  bool finished = false;
  int32_t width = 0, height = 0;
  int32_t maxStroke = 0, strokeGap = 0, minPixels = 0;
  int32_t timingFrames = 0, firstTimeMs = 0, frameMs = kAssumedFrameMs;
  int32_t steadyFrames = 0, steadyCap = 0;
  int32_t lastFrame = 0, lastTimeMs = 0;
  int32_t deliveredCount = 0;
  std::vector<Band> bands;
  std::vector<Finished> ready;
  Watch watch;
  std::vector<uint8_t> probeKinds, probeMask;  // the rows beyond a band, looked at while it may grow
  StrokeScratch probeScratch;
  HeldPicture held;  // the last delivered subtitle's classified rows

  TrackStatus setUp(const FrameView& frame);
  void updateTiming(const FrameView& frame);
  void openBand(Band& band, const Rect& area, const Rect& reach, bool sign);
  void resize(int32_t bandIndex, const Rect& area);
  void grow(int32_t bandIndex, const FrameView& frame);
  bool strokesBeyond(Lane& lane, const FrameView& frame, const Rect& beyond, int32_t side, int32_t looked);
  void markBeyond(const Lane& lane, const FrameView& frame, const Rect& beyond);
  int64_t framesTaken = 0;
  int64_t classify(const Band& band, Lane& lane, const FrameView& frame, uint8_t* luma);
  void buildMask(const Band& band, Lane& lane, const FrameView& frame, uint8_t* luma, int64_t& count);
  void step(Band& band, int32_t bandIndex, int32_t laneIndex, const FrameMark& mark);
  bool matches(const Lane& lane, const Track& track, int64_t count) const;
  bool appearedOver(const Band& band, const Lane& lane, const Track& track, const FrameMark& mark) const;
  void splitFrom(Lane& lane, Track& track);
  void open(Band& band, Lane& lane, Track& track, const FrameMark& mark);
  void vote(const Lane& lane, Track& track);
  void append(Track& track, const FrameMark& mark);
  void finalize(const Band& band, int32_t bandIndex, int32_t laneIndex, Track& track, int32_t endAfterMs);
  void addSteadyKey(const Band& band, const Lane& lane, const Track& track, int32_t firstLegible,
                    int32_t lastLegible, Finished& done) const;
  bool joinSteadyKey(const Band& band, const Lane& lane, const Track& track,
                     const std::vector<const uint8_t*>& legible, SliceRows strokeRows, SliceRows inkRows,
                     Finished& done) const;
  void makeGrey(const Band& band, const Lane& lane, int32_t firstLegible, int32_t lastLegible, Finished& done) const;
  void addFaintStrokes(const std::vector<uint8_t>& mean, const std::vector<uint8_t>& ink, int32_t width,
                       int32_t height, int32_t fill, int32_t edge, std::vector<uint8_t>& near) const;
  void addBrightLetters(const std::vector<uint8_t>& mean, int32_t width, int32_t height, int32_t fill, int32_t edge,
                        std::vector<uint8_t>& near) const;
  void flush(bool all);
  bool makeProbe(const Rect& area, const Lane& lane, const Track& track, const uint8_t* reference,
                 FadeProbe& probe) const;
  static bool probeShows(const FadeProbe& probe, const uint8_t* luma);
  void checkLead(const Band& band, const Lane& lane, Track& track);
  void followTails();
  void trackBands(const FrameView& frame);
  void lookAt(const FrameView& frame);
  void look();
  void addSignBand(const Rect& confirmed, int32_t key, const std::vector<int32_t>& pixels);
  void retireSignBands();
  void deliver(const Finished& subtitle);
};

SubtitleTracker::SubtitleTracker(const TrackSettings& settings, SubtitleSink sink) : state_(new State) {
  state_->settings = settings;
  state_->sink = sink;
}

SubtitleTracker::~SubtitleTracker() = default;

int32_t SubtitleTracker::delivered() const { return state_->deliveredCount; }

// Makes a band over `area` with a lane per key.
void SubtitleTracker::State::openBand(Band& band, const Rect& area, const Rect& reach, bool sign) {
  band = Band{};
  band.active = true;
  band.sign = sign;
  band.area = area;
  band.reach = reach;
  const int32_t excludes = std::min(std::max(settings.excludeCount, 0), kMaxExcludes);
  for (int32_t e = 0; e < excludes; ++e) {
    Rect r = settings.excludes[e];
    r.x -= area.x;
    r.y -= area.y;
    r = clipRect(r, area.width, area.height);
    if (r.width > 0) band.excludes.push_back(r);
  }
  const std::size_t size = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height);
  const int32_t keys = std::min(std::max(settings.keyCount, 1), kMaxKeys);
  band.lanes.resize(static_cast<std::size_t>(keys));
  for (int32_t k = 0; k < keys; ++k) {
    Lane& lane = band.lanes[static_cast<std::size_t>(k)];
    lane.key = k;
    lane.lettering = settings.keys[k];
    lane.edgeLuma = settings.darkLuma >= 0 ? settings.darkLuma : defaultEdgeLuma(lane.lettering);
    lane.turn = lane.lettering.polarity == Polarity::DarkOnLight ? 255 : 0;
    lane.kinds.assign(size, 0);
    lane.mask.assign(size, 0);
    lane.steady.assign(size, 0);
    lane.current.votes.assign(size, 0);
    lane.next.votes.assign(size, 0);
    lane.current.keyVotes.assign(size, 0);
    lane.next.keyVotes.assign(size, 0);
  }
  band.history.setUp(kHistoryFrames, size);
}

TrackStatus SubtitleTracker::State::setUp(const FrameView& frame) {
  const int32_t count = std::min(std::max(settings.regionCount, 0), kMaxRegions);
  if (count == 0) return TrackStatus::NoRegion;
  for (int32_t i = 0; i < count; ++i)
    if (clipRect(settings.regions[i], frame.width, frame.height).width == 0) return TrackStatus::RegionOutside;
  width = frame.width;
  height = frame.height;
  maxStroke = settings.maxStroke > 0 ? settings.maxStroke : defaultMaxStroke(height);
  strokeGap = settings.strokeGap > 0 ? settings.strokeGap : defaultStrokeGap(height);
  minPixels = settings.minPixels > 0 ? settings.minPixels : defaultMinPixels(width, height);
  if (settings.minFrames < 1) settings.minFrames = 1;
  settings.keyCount = std::min(std::max(settings.keyCount, 1), kMaxKeys);
  bands.resize(static_cast<std::size_t>(count + (settings.watch ? kMaxSignBands : 0)));
  for (int32_t i = 0; i < count; ++i) {
    const Rect area = clipRect(settings.regions[i], width, height);
    openBand(bands[static_cast<std::size_t>(i)], area, settings.grow ? reachOf(area, width, height) : area, false);
  }
  if (settings.watch) {
    Watch& w = watch;
    w.width = (width + 1) / 2;
    w.height = (height + 1) / 2;
    const std::size_t size = static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height);
    w.history.setUp(kWatchFrames, size);
    w.kinds.assign(size * static_cast<std::size_t>(settings.keyCount), 0);
    w.mask.assign(size * static_cast<std::size_t>(settings.keyCount), 0);
    w.seen.assign(static_cast<std::size_t>(settings.keyCount), std::vector<uint8_t>(size, 0));
    w.marked.assign(static_cast<std::size_t>(settings.keyCount), std::vector<uint16_t>(size, 0));
    w.excluded.assign(size, 0);
    w.banded.assign(size, 0);
    for (int32_t e = 0; e < std::min(std::max(settings.excludeCount, 0), kMaxExcludes); ++e) {
      const Rect r = clipRect(settings.excludes[e], width, height);
      for (int32_t y = r.y / 2; y < (r.y + r.height + 1) / 2 && r.width > 0; ++y)
        std::memset(w.excluded.data() + static_cast<std::size_t>(y) * w.width + r.x / 2, 1,
                    static_cast<std::size_t>(std::min((r.x + r.width + 1) / 2, w.width) - r.x / 2));
    }
  }
  started = true;
  return TrackStatus::Ok;
}

// The steady-pixel window follows the stream's frame duration, measured over
// its first frames: a pixel in the mask for persistentMs is part of a logo.
void SubtitleTracker::State::updateTiming(const FrameView& frame) {
  if (timingFrames < kTimingFrames) {
    if (timingFrames == 0) {
      firstTimeMs = frame.timeMs;
    } else {
      const int64_t span = static_cast<int64_t>(frame.timeMs) - firstTimeMs;
      if (span > 0) frameMs = static_cast<int32_t>(std::max<int64_t>(1, span / timingFrames));
    }
    ++timingFrames;
    const int64_t frames = static_cast<int64_t>(std::max(settings.persistentMs, 1)) / frameMs + settings.minFrames;
    steadyFrames = static_cast<int32_t>(std::min<int64_t>(frames, kSteadyFramesMax));
    steadyCap = steadyFrames + kSteadyCapFrames;
  }
  lastFrame = frame.frameNumber;
  lastTimeMs = frame.timeMs;
}

TrackStatus SubtitleTracker::add(const FrameView& frame) {
  State& s = *state_;
  if (s.finished) return TrackStatus::Finished;
  const TrackStatus check = checkFrame(frame);
  if (check != TrackStatus::Ok) return check;
  if (!s.started) {
    const TrackStatus setUp = s.setUp(frame);
    if (setUp != TrackStatus::Ok) return setUp;
  } else if (frame.width != s.width || frame.height != s.height) {
    return TrackStatus::SizeChanged;
  }
  s.updateTiming(frame);
  ++s.framesTaken;
  const RowWorkers& beside = s.settings.beside;
  if (s.settings.watch && beside.runSlices != nullptr && beside.slices >= 2) {
    // The watch's look at the frame touches nothing of the bands: it runs
    // beside them, and what it found is judged once they are done.
    struct Job {
      State* state;
      const FrameView* frame;
    } job{&s, &frame};
    beside.runSlices(
        beside.context,
        [](void* context, int32_t slice) {
          const Job& j = *static_cast<const Job*>(context);
          if (slice == 0) j.state->trackBands(*j.frame);
          if (slice == 1) j.state->lookAt(*j.frame);
        },
        &job);
  } else {
    s.trackBands(frame);
    if (s.settings.watch) s.lookAt(frame);
  }
  if (s.settings.watch) s.look();
  s.followTails();
  if (s.settings.watch) s.retireSignBands();
  s.flush(false);
  return TrackStatus::Ok;
}

// Each band's masks and tracks for the frame, and its growth.
void SubtitleTracker::State::trackBands(const FrameView& frame) {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    Band& band = bands[i];
    if (!band.active) continue;
    uint8_t* luma = band.history.next(frame.frameNumber, frame.timeMs);
    for (std::size_t k = 0; k < band.lanes.size(); ++k) {
      Lane& lane = band.lanes[k];
      int64_t count = 0;
      // The first lane's classification gives the band's luma picture.
      buildMask(band, lane, frame, k == 0 ? luma : nullptr, count);
      step(band, static_cast<int32_t>(i), static_cast<int32_t>(k), FrameMark{frame.frameNumber, frame.timeMs, count, true});
    }
    if (settings.grow) grow(static_cast<int32_t>(i), frame);
  }
}

// The kinds (and, when asked, the luma) of the band's pixels in the lane's
// key, on the lent threads when there are some; the number of key pixels.
int64_t SubtitleTracker::State::classify(const Band& band, Lane& lane, const FrameView& frame, uint8_t* luma) {
  return classifyByKeyOn(settings.workers, frame, band.area, lane.lettering, lane.edgeLuma, lane.kinds.data(), luma);
}

void SubtitleTracker::State::buildMask(const Band& band, Lane& lane, const FrameView& frame, uint8_t* luma,
                                       int64_t& count) {
  const Rect& a = band.area;
  const std::size_t size = lane.mask.size();
  const int64_t keyed = classify(band, lane, frame, luma);
  uint8_t* mask = lane.mask.data();
  if (keyed == 0) {
    std::memset(mask, 0, size);
  } else {
    markStrokesOn(settings.workers, lane.kinds.data(), a.width, a.height, maxStroke, strokeGap, mask, lane.scratch,
                  lane.lettering.dropShadow);
    for (const Rect& r : band.excludes) {
      for (int32_t y = r.y; y < r.y + r.height; ++y)
        std::memset(mask + static_cast<std::size_t>(y) * a.width + r.x, 0, static_cast<std::size_t>(r.width));
    }
    if (!band.scenery.empty())
      for (std::size_t i = 0; i < size; ++i) mask[i] = static_cast<uint8_t>(mask[i] & (band.scenery[i] ^ 1));
  }
  // Steady pixels: a pixel's counter grows while it stays in the mask and is
  // halved when it leaves it; at steadyFrames it is taken out of the mask.
  int64_t total = 0;
  if (keyed == 0 && !lane.steadyActive) {
    count = 0;
    return;
  }
  const uint16_t limit = static_cast<uint16_t>(std::min(steadyFrames, 65535));
  const uint16_t cap = static_cast<uint16_t>(std::min(steadyCap, 65535));
  bool any = false;
  total = keepUnsteady(lane.steady.data(), mask, size, limit, cap, any);
  lane.steadyActive = any;
  count = total;
}

bool SubtitleTracker::State::matches(const Lane& lane, const Track& track, int64_t count) const {
  if (count == 0) return false;
  int64_t steadyCount = 0, kept = 0;
  steadyShown(track.votes.data(), track.base.empty() ? nullptr : track.base.data(), lane.mask.data(), lane.mask.size(),
              static_cast<uint32_t>(track.voted), steadyCount, kept);
  return steadyCount > 0 && atLeast<int64_t>(kStillShown, kept, steadyCount);
}

// Lettering that appears over a track still shown (a line over a still
// picture the band holds, a second line beside the first): the frame's
// strokes jump to kJumpShare of the last frames', which held still, and by
// at least a subtitle's fewest strokes, in pixels that were seldom of the
// key colour in the track's frames. Lettering already there whose strokes
// the picture behind it closes only now (no outline, a shadow alone) kept
// its colour all along.
bool SubtitleTracker::State::appearedOver(const Band& band, const Lane& lane, const Track& track,
                                          const FrameMark& mark) const {
  if (track.voted < kJumpSettled) return false;
  const int64_t* last = track.lastCounts;
  const int64_t low = std::min(last[0], std::min(last[1], last[2]));
  const int64_t high = std::max(last[0], std::max(last[1], last[2]));
  if (low <= 0 || moreThan<int64_t>(kSettledCounts, high - low, low)) return false;
  if (!moreThan<int64_t>(kJumpShare, mark.count, high) || mark.count - high < minPixels) return false;
  const uint8_t* mask = lane.mask.data();
  const uint16_t* keyVotes = track.keyVotes.data();
  const uint16_t* votes = track.votes.data();
  const uint32_t voted = static_cast<uint32_t>(track.voted);
  // The box of the track's steady strokes, grown by a widest stroke: new
  // strokes mostly inside it complete the same lettering (the end of a
  // fade-in reaching the key colour), they do not add a line of its own.
  const int32_t w = band.area.width, h = band.area.height;
  int32_t x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (moreThan<uint32_t>(kSteadyStroke, votes[static_cast<std::size_t>(y) * w + x], voted)) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
  x0 -= maxStroke, x1 += maxStroke, y0 -= maxStroke, y1 += maxStroke;
  int64_t fresh = 0, within = 0;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * w + x;
      if (mask[i] == 0 || 2u * keyVotes[i] >= voted) continue;
      ++fresh;
      within += x >= x0 && x <= x1 && y >= y0 && y <= y1 ? 1 : 0;
    }
  return fresh >= minPixels && 2 * fresh >= high && !atLeast<int64_t>(kJumpWithin, within, fresh);
}

// The lane's current track gives way to `track`, opened on this frame,
// whose strokes leave out the current track's steady ones.
void SubtitleTracker::State::splitFrom(Lane& lane, Track& track) {
  const Track& from = lane.current;
  const std::size_t size = lane.mask.size();
  track.base.assign(size, 0);
  const uint32_t voted = static_cast<uint32_t>(from.voted);
  for (std::size_t i = 0; i < size; ++i)
    track.base[i] = moreThan<uint32_t>(kSteadyStroke, from.votes[i], voted) || (!from.base.empty() && from.base[i]) ? 1 : 0;
}

void SubtitleTracker::State::open(Band& band, Lane& lane, Track& track, const FrameMark& mark) {
  track.open = true;
  track.persistent = false;
  track.voted = 0;
  track.firstFrame = mark.frame;
  track.firstTimeMs = mark.timeMs;
  std::fill(track.votes.begin(), track.votes.end(), static_cast<uint16_t>(0));
  std::fill(track.keyVotes.begin(), track.keyVotes.end(), static_cast<uint16_t>(0));
  track.marks.clear();
  track.marks.push_back(mark);
  track.leadChecked = false;
  track.leadFrame = -1;
  track.lookFrom = 0;
  track.sign = false;
  track.base.clear();
  track.lastCounts[0] = track.lastCounts[1] = track.lastCounts[2] = 0;
  // The first track of a band the watch added starts where the watch saw
  // its sign appear.
  if (band.sign && band.signLeadFrame >= 0 && mark.frame <= band.signLeadUntil) {
    track.leadFrame = band.signLeadFrame;
    track.leadTimeMs = band.signLeadMs;
    track.leadChecked = true;
    track.sign = true;
    band.signLeadFrame = -1;
  }
  vote(lane, track);
}

void SubtitleTracker::State::vote(const Lane& lane, Track& track) {
  track.lastCounts[2] = track.lastCounts[1];
  track.lastCounts[1] = track.lastCounts[0];
  track.lastCounts[0] = countSet(lane.mask.data(), lane.mask.size());
  if (track.voted >= kMaxVotes) return;
  addVotes(track.votes.data(), track.keyVotes.data(), lane.mask.data(), lane.kinds.data(), lane.mask.size());
  ++track.voted;
}

void SubtitleTracker::State::append(Track& track, const FrameMark& mark) {
  if (track.persistent) return;
  if (static_cast<int64_t>(mark.timeMs) - track.firstTimeMs >= settings.persistentMs) {
    // On screen too long for a subtitle: it will be dropped, so its frames
    // need no more records.
    track.persistent = true;
    track.marks.clear();
    track.marks.shrink_to_fit();
    return;
  }
  track.marks.push_back(mark);
}

// The per-frame decision of one lane: the frame shows the current subtitle,
// or it is the first frame without it (pending; the next candidate starts
// there), or the second one, which ends the current subtitle.
void SubtitleTracker::State::step(Band& band, int32_t bandIndex, int32_t laneIndex, const FrameMark& mark) {
  Lane& lane = band.lanes[static_cast<std::size_t>(laneIndex)];
  Track& current = lane.current;
  if (!current.open) {
    if (mark.count >= minPixels) open(band, lane, current, mark);
    return;
  }
  const bool shown = matches(lane, current, mark.count);
  if (!lane.pending) {
    // A sign's band leaves its scenery out already; what appears there while
    // the sign is shown is the picture moving past it.
    if (shown && !band.sign && appearedOver(band, lane, current, mark)) {
      // New lettering over what was shown: a subtitle of its own from this
      // frame, the one before ending with the frame before.
      splitFrom(lane, lane.next);
      std::vector<uint8_t> base = std::move(lane.next.base);
      finalize(band, bandIndex, laneIndex, current, mark.timeMs);
      open(band, lane, current, mark);
      current.base = std::move(base);
      // It starts here: the frames before showed the other one.
      current.leadChecked = true;
      return;
    }
    if (shown) {
      vote(lane, current);
      append(current, mark);
      checkLead(band, lane, current);
      return;
    }
    lane.pending = true;
    lane.pendingMark = mark;
    lane.pendingMark.matched = false;
    if (mark.count >= minPixels) open(band, lane, lane.next, mark);
    return;
  }
  if (shown) {
    // One odd frame: a glitch, not a change.
    append(current, lane.pendingMark);
    lane.next.open = false;
    lane.pending = false;
    vote(lane, current);
    append(current, mark);
    checkLead(band, lane, current);
    return;
  }
  finalize(band, bandIndex, laneIndex, current, lane.pendingMark.timeMs);
  current.open = false;
  lane.pending = false;
  std::swap(lane.current, lane.next);
  step(band, bandIndex, laneIndex, mark);
}

void SubtitleTracker::State::finalize(const Band& band, int32_t bandIndex, int32_t laneIndex, Track& track,
                                      int32_t endAfterMs) {
  track.open = false;
  if (track.sign) bands[static_cast<std::size_t>(bandIndex)].signEnded = std::min(band.signEnded, lastFrame);
  if (track.persistent || track.marks.empty() || track.voted == 0) return;
  const Lane& lane = band.lanes[static_cast<std::size_t>(laneIndex)];
  const Rect& a = band.area;
  const uint32_t voted = static_cast<uint32_t>(track.voted);
  // What the track split from is no stroke of its own: its votes go.
  if (!track.base.empty())
    for (std::size_t i = 0; i < track.votes.size(); ++i)
      if (track.base[i] != 0) track.votes[i] = 0;
  const uint16_t* votes = track.votes.data();
  int64_t steadyCount = 0;
  int32_t left = a.width, right = -1, top = a.height, bottom = -1;
  for (int32_t y = 0; y < a.height; ++y) {
    const uint16_t* line = votes + static_cast<std::size_t>(y) * a.width;
    for (int32_t x = 0; x < a.width; ++x) {
      if (moreThan<uint32_t>(kSteadyStroke, line[x], voted)) {
        ++steadyCount;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (steadyCount < minPixels) return;
  // In a band the watch added for a sign, lettering that is not the sign
  // and less than half as tall as the sign's lines is scenery in the band's
  // room (a shape passing beside the sign), not a line of its own.
  if (band.sign && !track.sign && 2 * (bottom - top + 1) < band.signStrokes.height) return;
  // Lettering is sparse in its box; a box mostly filled is a bright patch.
  const int64_t boxArea = static_cast<int64_t>(right - left + 1) * (bottom - top + 1);
  if (moreThan<int64_t>(kMostBoxFill, steadyCount, boxArea)) return;
  const int64_t half = (steadyCount + 1) / 2;
  std::size_t first = track.marks.size(), last = track.marks.size();
  for (std::size_t i = 0; i < track.marks.size(); ++i) {
    const FrameMark& m = track.marks[i];
    if (!m.matched || m.count < half) continue;
    if (first == track.marks.size()) first = i;
    last = i;
  }
  if (first == track.marks.size()) return;
  const FrameMark& start = track.marks[first];
  const FrameMark& end = track.marks[last];
  if (static_cast<int64_t>(end.frame) - start.frame + 1 < settings.minFrames) return;
  const int32_t endTimeMs = last + 1 < track.marks.size() ? track.marks[last + 1].timeMs : endAfterMs;
  if (static_cast<int64_t>(endTimeMs) - start.timeMs >= settings.persistentMs) return;

  Finished done;
  done.band = bandIndex;
  done.lane = laneIndex;
  done.key = lane.key;
  done.startFrame = start.frame;
  done.endFrame = end.frame;
  done.startTimeMs = start.timeMs;
  done.endTimeMs = endTimeMs;
  if (track.leadFrame >= 0 && track.leadFrame < start.frame) {
    done.startFrame = track.leadFrame;
    done.startTimeMs = track.leadTimeMs;
  }
  // The fade-out: the frames after the last legible one that still show its
  // strokes against their edge, as far as the kept pictures reach; the rest
  // follows frame by frame.
  const History& h = band.history;
  const int32_t reference = h.backOf(end.frame);
  if (reference >= 0 && makeProbe(a, lane, track, h.picture(reference), done.tail)) {
    int32_t back = reference - 1;
    for (; back >= 0 && done.tailFrames < kFadeFrames; --back) {
      if (!probeShows(done.tail, h.picture(back))) break;
      done.endFrame = h.frameBack(back);
      ++done.tailFrames;
    }
    if (back >= 0) {
      if (done.tailFrames > 0) done.endTimeMs = h.timeBack(back);
      done.tail = FadeProbe{};
    } else {
      done.tailOpen = true;
    }
  }
  // The steady strokes' box grown by one for the soft edge around them.
  const int32_t x0 = std::max(left - 1, 0), x1 = std::min(right + 1, a.width - 1);
  const int32_t y0 = std::max(top - 1, 0), y1 = std::min(bottom + 1, a.height - 1);
  done.box = Rect{a.x + x0, a.y + y0, x1 - x0 + 1, y1 - y0 + 1};
  done.ink.assign(static_cast<std::size_t>(done.box.width) * done.box.height, kNoInk);
  for (int32_t y = y0; y <= y1; ++y) {
    for (int32_t x = x0; x <= x1; ++x) {
      const uint32_t v = votes[static_cast<std::size_t>(y) * a.width + x];
      uint8_t ink = kNoInk;
      if (moreThan<uint32_t>(kSteadyStroke, v, voted)) {
        ink = kCoreInk;
      } else if (moreThan<uint32_t>(kSoftEdge, v, voted)) {
        // Set in a good share of the frames but not most: the soft edge, if
        // it touches the core.
        for (int32_t dy = -1; dy <= 1 && ink == kNoInk; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= a.width || ny >= a.height) continue;
            if (moreThan<uint32_t>(kSteadyStroke, votes[static_cast<std::size_t>(ny) * a.width + nx], voted)) {
              ink = kSoftInk;
              break;
            }
          }
        }
      }
      done.ink[static_cast<std::size_t>(y - y0) * done.box.width + (x - x0)] = ink;
    }
  }
  addSteadyKey(band, lane, track, start.frame, end.frame, done);
  makeGrey(band, lane, start.frame, end.frame, done);
  ready.push_back(std::move(done));
}

// Lettering without an outline over bright scenery (a shadow on one side
// only) has no dark edge there and so no strokes: the letters over a bright
// patch fall out of the picture, and so does a word at the end of the line
// that lies wholly over it. Those letters are still of the key colour in
// nearly every frame of the subtitle, while scenery moves or is of another
// colour. So in the rows of the steady strokes' box, and as far beside it as
// four times its height, a pixel that was of the key colour in at least 15
// of 16 frames joins the lettering as core ink when it lies in a run of such
// pixels, across or down, no longer than the widest stroke, and in a key area
// of such pixels that is mostly thin and not a speck. A static key-coloured
// area (a white wall, a light box with the gaps between the letters) makes
// long runs both ways and stays out; so do the excluded rectangles. The box
// grows to take in what joins, and the look beside it goes on from the grown
// box: a line whose first words all lie over a bright patch (a translucent
// box over a light part of the picture) is taken in word by word.
void SubtitleTracker::State::addSteadyKey(const Band& band, const Lane& lane, const Track& track,
                                          int32_t firstLegible, int32_t lastLegible, Finished& done) const {
  // The band's pictures of the legible frames it still keeps, which tell a
  // speck of lettering from its surroundings.
  const History& h = band.history;
  std::vector<const uint8_t*> legible;
  for (int32_t back = 0; back < h.kept(); ++back)
    if (h.frameBack(back) >= firstLegible && h.frameBack(back) <= lastLegible) legible.push_back(h.picture(back));
  // The rows that take ink: the strokes' box and half the widest stroke
  // above and below it, for the ascenders and descenders of letters that
  // have no strokes at all (a "g" over the patch in a line whose other
  // descenders are elsewhere). They stay those of the strokes' box as it
  // grows, so that a still shape of the key colour reaching up or down from
  // a letter is cut there.
  const int32_t reach = maxStroke / 2;
  const int32_t firstRow = std::max(0, done.box.y - band.area.y - reach);
  const int32_t endRow = std::min(band.area.height, done.box.y - band.area.y + done.box.height + reach);
  const int32_t boxFirst = done.box.y - band.area.y, boxEnd = boxFirst + done.box.height;
  const SliceRows strokeRows{boxFirst, boxEnd}, inkRows{firstRow, endRow};
  for (Rect was = done.box; joinSteadyKey(band, lane, track, legible, strokeRows, inkRows, done) &&
                            (done.box.width > was.width || done.box.height > was.height);)
    was = done.box;
}

// One look beside the box for addSteadyKey; returns whether anything joined.
bool SubtitleTracker::State::joinSteadyKey(const Band& band, const Lane& lane, const Track& track,
                                           const std::vector<const uint8_t*>& legible, SliceRows strokeRows,
                                           SliceRows inkRows, Finished& done) const {
  const Rect& a = band.area;
  const int32_t boxX = done.box.x - a.x, boxY = done.box.y - a.y;
  const int32_t margin = kSteadyKeyReach * done.box.height;
  const int32_t sx = std::max(boxX - margin, 0), sw = std::min(boxX + done.box.width + margin, a.width) - sx;
  // The areas are judged over the band's whole height (sh rows from its
  // top), so that a light box reaching above and below the line is seen as
  // the wide area it is; only `inkRows` take ink.
  const int32_t sh = a.height;
  const uint32_t voted = static_cast<uint32_t>(track.voted);
  const uint16_t* keyVotes = track.keyVotes.data();
  const std::size_t size = static_cast<std::size_t>(sw) * sh;
  std::vector<uint8_t> steady(size, 0);
  for (int32_t y = 0; y < sh; ++y)
    for (int32_t x = 0; x < sw; ++x)
      steady[static_cast<std::size_t>(y) * sw + x] =
          atLeast<uint32_t>(kSteadyKeyColour, keyVotes[static_cast<std::size_t>(y) * a.width + sx + x], voted) ? 1 : 0;
  for (const Rect& r : band.excludes)
    for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.height, sh); ++y)
      for (int32_t x = std::max(r.x - sx, 0); x < std::min(r.x + r.width - sx, sw); ++x)
        steady[static_cast<std::size_t>(y) * sw + x] = 0;
  // Whether the runs through each steady pixel, across or down, are thin.
  std::vector<uint8_t> thin(size, 0);
  markThinRuns(steady.data(), sw, sh, 1, maxStroke, thin.data(),
               [](const uint8_t*, int32_t, std::ptrdiff_t, int32_t, int32_t) { return true; });
  // Each key area (8-connected: a letter's strokes at a low resolution meet
  // corner to corner) once: its thin pixels join when most of it is thin and
  // it is no speck. A speck (`pieces`: a dot, a comma, an apostrophe; no
  // single pixels) joins when it lies within half the widest stroke of what
  // joined or of a speck that joined, when the pixels around it are mostly
  // no edge in the legible frames' average, and when it stands out from them
  // there by a quarter of the step from the key colour to its edge. A speck
  // closed all round by an outline is a counter or a gap between outlined
  // letters that a light box behind them shows, and the marks hold those
  // letters already; the noise of such a box, nearly of the key colour
  // itself, and a speck of scenery do not stand out. Beside the marks alone
  // a speck stays out: the marks of a second key following the same line
  // (its outline's colour) are scattered bits that specks would make text of.
  std::vector<int32_t> joined, queue, pieces;
  const auto meanAt = [&](int32_t x, int32_t y) {
    const std::size_t at = static_cast<std::size_t>(y) * a.width + sx + x;
    int64_t sum = 0;
    for (const uint8_t* picture : legible) sum += picture[at] ^ lane.turn;
    return sum / static_cast<int64_t>(legible.size());
  };
  const int64_t keyLuma = contrastLuma(
      lumaOf(lane.lettering.colour.r, lane.lettering.colour.g, lane.lettering.colour.b), lane.lettering.polarity);
  const int64_t step = std::max<int64_t>(1, keyLuma - lane.edgeLuma);
  // Whether the area in `queue` stands out as a speck of lettering.
  const auto standsOut = [&]() {
    if (legible.empty()) return false;
    int64_t ring = 0, ringSum = 0, inSum = 0, edges = 0;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      const int32_t x = queue[k + 1], y = queue[k] / sw;
      inSum += meanAt(x, y);
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(sh - 1, y + 1); ++ny)
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(sw - 1, x + 1); ++nx) {
          if (steady[static_cast<std::size_t>(ny) * sw + nx] != 0) continue;
          const int64_t around = meanAt(nx, ny);
          ++ring;
          ringSum += around;
          edges += around <= lane.edgeLuma ? 1 : 0;
        }
    }
    const int64_t area = static_cast<int64_t>(queue.size() / 2);
    // inSum / area - ringSum / ring at least step / 4, without the divisions.
    return ring > 0 && 2 * edges <= ring && 4 * (inSum * ring - ringSum * area) >= step * area * ring;
  };
  std::vector<std::size_t> pieceEnds;
  const int32_t total = static_cast<int32_t>(size);
  for (int32_t seed = 0; seed < total; ++seed) {
    if (steady[static_cast<std::size_t>(seed)] != 1) continue;
    int64_t thinCount = 0;
    floodArea(
        seed, sw, total, queue,
        [&](int32_t j) {
          if (steady[static_cast<std::size_t>(j)] != 1) return false;
          steady[static_cast<std::size_t>(j)] = 2;
          return true;
        },
        [&](int32_t i) { thinCount += thin[static_cast<std::size_t>(i)]; }, true);
    const int64_t area = static_cast<int64_t>(queue.size() / 2);
    const int64_t wide = area - thinCount;
    if (wide >= thinCount) continue;
    const bool speck = thinCount < 2 * maxStroke;
    if (speck && (thinCount < std::max(3, maxStroke / 3) || !standsOut())) continue;
    // An area joins by its pixels in the strokes' rows. Only one that lies
    // mostly there (a letter, its ascender or descender the smaller part)
    // takes its pixels beyond them; scenery that touches a letter from
    // above or below lies mostly beyond, and a speck takes nothing beyond.
    const auto within = [](int32_t y, SliceRows rows) { return y >= rows.first && y < rows.end; };
    int64_t inStrokeRows = 0;
    for (std::size_t k = 0; k < queue.size(); k += 2) inStrokeRows += within(queue[k] / sw, strokeRows) ? 1 : 0;
    if (inStrokeRows == 0) continue;
    std::vector<int32_t>& into = speck ? pieces : joined;
    const SliceRows taking = !speck && 2 * inStrokeRows >= area ? inkRows : strokeRows;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      const int32_t i = queue[k];
      if (thin[static_cast<std::size_t>(i)] && within(i / sw, taking)) into.push_back(i);
    }
    if (speck) pieceEnds.push_back(pieces.size());
  }
  if (!pieceEnds.empty()) {
    const int32_t reach = std::max(kGreyReach, maxStroke / 2);
    std::vector<uint8_t> beside(size, 0);
    const auto markAround = [&](int32_t x, int32_t y) {
      for (int32_t ny = std::max(strokeRows.first, y - reach); ny <= std::min(strokeRows.end - 1, y + reach); ++ny)
        for (int32_t nx = std::max(0, x - reach); nx <= std::min(sw - 1, x + reach); ++nx)
          beside[static_cast<std::size_t>(ny) * sw + nx] = 1;
    };
    for (const int32_t i : joined) markAround(i % sw, i / sw);
    // Rounds until no speck joins: one beside a speck that joined joins too.
    std::vector<uint8_t> taken(pieceEnds.size(), 0);
    for (bool more = true; more;) {
      more = false;
      for (std::size_t p = 0, first = 0; p < pieceEnds.size(); first = pieceEnds[p++]) {
        const auto begin = pieces.begin() + static_cast<std::ptrdiff_t>(first);
        const auto end = pieces.begin() + static_cast<std::ptrdiff_t>(pieceEnds[p]);
        if (taken[p] || std::none_of(begin, end, [&](int32_t i) { return beside[static_cast<std::size_t>(i)] != 0; }))
          continue;
        taken[p] = 1;
        more = true;
        joined.insert(joined.end(), begin, end);
        for (auto i = begin; i != end; ++i) markAround(*i % sw, *i / sw);
      }
    }
  }
  if (joined.empty()) return false;
  // The box: the old one and what joins, grown by one across and within
  // the rows that take ink down.
  int32_t left = boxX, right = boxX + done.box.width - 1, top = boxY, bottom = boxY + done.box.height - 1;
  for (const int32_t i : joined) {
    left = std::min(left, sx + i % sw - 1);
    right = std::max(right, sx + i % sw + 1);
    top = std::min(top, i / sw - 1);
    bottom = std::max(bottom, i / sw + 1);
  }
  left = std::max(left, 0);
  right = std::min(right, a.width - 1);
  top = std::max(top, inkRows.first);
  bottom = std::min(bottom, inkRows.end - 1);
  const int32_t width = right - left + 1, height = bottom - top + 1;
  std::vector<uint8_t> ink(static_cast<std::size_t>(width) * height, kNoInk);
  for (int32_t y = 0; y < done.box.height; ++y)
    std::copy(done.ink.begin() + static_cast<std::ptrdiff_t>(y) * done.box.width,
              done.ink.begin() + static_cast<std::ptrdiff_t>(y + 1) * done.box.width,
              ink.begin() + static_cast<std::ptrdiff_t>(y + boxY - top) * width + (boxX - left));
  for (const int32_t i : joined)
    ink[static_cast<std::size_t>(i / sw - top) * width + (sx + i % sw - left)] = kCoreInk;
  done.ink = std::move(ink);
  done.box = Rect{a.x + left, a.y + top, width, height};
  return true;
}

// The picture OCR reads best is the lettering as the frames showed it, not
// its marks: at a low resolution the marks are a few pixels across, and the
// grey frames hold the letters' shapes between them. The legible frames the
// band's pictures still hold are averaged (in contrast luma, so that the
// lettering is the bright side for either polarity), which leaves moving
// scenery a blur; a pixel as bright as the lettering's core marks (their
// median) becomes ink, one as dark as its edge (the darker pixels beside
// the marks) paper, and everything further from the marks than kGreyReach
// paper too, but for letters that got no marks (addBrightLetters).
void SubtitleTracker::State::makeGrey(const Band& band, const Lane& lane, int32_t firstLegible, int32_t lastLegible,
                                      Finished& done) const {
  const History& h = band.history;
  const Rect& a = band.area;
  const Rect box = done.box;
  const std::size_t size = static_cast<std::size_t>(box.width) * static_cast<std::size_t>(box.height);
  std::vector<uint32_t> sum(size, 0);
  int32_t frames = 0;
  for (int32_t back = 0; back < h.kept(); ++back) {
    const int32_t f = h.frameBack(back);
    if (f < firstLegible || f > lastLegible) continue;
    const uint8_t* luma = h.picture(back);
    for (int32_t y = 0; y < box.height; ++y) {
      const uint8_t* line = luma + static_cast<std::size_t>(box.y - a.y + y) * a.width + (box.x - a.x);
      uint32_t* out = sum.data() + static_cast<std::size_t>(y) * box.width;
      for (int32_t x = 0; x < box.width; ++x) out[x] += static_cast<uint32_t>(line[x] ^ lane.turn);
    }
    ++frames;
  }
  if (frames == 0) return;
  std::vector<uint8_t> mean(size);
  for (std::size_t i = 0; i < size; ++i) mean[i] = static_cast<uint8_t>(sum[i] / static_cast<uint32_t>(frames));
  // Near: within kGreyReach of a mark. Beside: near, no mark itself.
  std::vector<uint8_t> near(size, 0);
  for (int32_t y = 0; y < box.height; ++y)
    for (int32_t x = 0; x < box.width; ++x) {
      if (done.ink[static_cast<std::size_t>(y) * box.width + x] == kNoInk) continue;
      for (int32_t ny = std::max(0, y - kGreyReach); ny <= std::min(box.height - 1, y + kGreyReach); ++ny)
        for (int32_t nx = std::max(0, x - kGreyReach); nx <= std::min(box.width - 1, x + kGreyReach); ++nx)
          near[static_cast<std::size_t>(ny) * box.width + nx] = 1;
    }
  uint32_t coreCount[256] = {}, besideCount[256] = {};
  uint32_t cores = 0, besides = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (done.ink[i] == kCoreInk) {
      ++coreCount[mean[i]];
      ++cores;
    } else if (done.ink[i] == kNoInk && near[i] != 0) {
      ++besideCount[mean[i]];
      ++besides;
    }
  }
  if (cores == 0 || besides == 0) return;
  int32_t fill = 0, edge = 0;
  for (uint32_t run = 0; fill < 255 && 2 * (run + coreCount[fill]) < cores; ++fill) run += coreCount[fill];
  for (uint32_t run = 0; edge < 255 && !atLeast<uint64_t>(kGreyEdgeShare, run + besideCount[edge], besides); ++edge)
    run += besideCount[edge];
  if (fill - edge < kGreyMinContrast) return;
  addBrightLetters(mean, box.width, box.height, fill, edge, near);
  addFaintStrokes(mean, done.ink, box.width, box.height, fill, edge, near);
  done.grey.assign(size, 255);
  const int32_t range = fill - edge;
  for (std::size_t i = 0; i < size; ++i) {
    if (near[i] == 0) continue;
    const int32_t v = (fill - static_cast<int32_t>(mean[i])) * 255 / range;
    done.grey[i] = static_cast<uint8_t>(std::min(255, std::max(0, v)));
  }
}

// A stroke that the marks missed because its colour is no longer the key's
// (the one-pixel bars of a serif face, which the picture's colour bleeds
// into) is still a thin run of the averaged frames past halfway from the
// edge to the lettering's core, across or down no longer than the widest
// stroke and closed by the edge on both sides, in an area of such pixels
// (4-connected) that is mostly such runs: the text mask of the mean at
// those levels, without the junction rounds that would join bright scenery
// touching a stroke. Those that go on from a marked
// pixel, and the strokes that go on from them (8-connected), join the near
// pixels with the pixels around them. Bright scenery between letters
// touches their outline, not their marks, and a patch of it is an area of
// more than strokes.
void SubtitleTracker::State::addFaintStrokes(const std::vector<uint8_t>& mean, const std::vector<uint8_t>& ink,
                                             int32_t width, int32_t height, int32_t fill, int32_t edge,
                                             std::vector<uint8_t>& near) const {
  const int32_t range = fill - edge;
  const int32_t mid = edge + range / 2, dark = edge + range / 4;
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<uint8_t> kinds(size), thin(size);
  for (std::size_t i = 0; i < size; ++i)
    kinds[i] = mean[i] >= mid ? kKeyPixel : mean[i] <= dark ? kDarkPixel : kOtherPixel;
  StrokeScratch scratch;
  markStrokesWithoutJunctions(kinds.data(), width, height, maxStroke, strokeGap, thin.data(), scratch);
  std::vector<int32_t> queue;
  // From the marks along the strokes, 8-connected.
  std::vector<uint8_t> taken(size, 0);
  for (int32_t i = 0; i < static_cast<int32_t>(size); ++i) {
    if (thin[static_cast<std::size_t>(i)] == 0) continue;
    const int32_t x = i % width, y = i / width;
    bool touches = false;
    for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1) && !touches; ++ny)
      for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx)
        touches = touches || ink[static_cast<std::size_t>(ny) * width + nx] != kNoInk;
    if (!touches) continue;
    taken[static_cast<std::size_t>(i)] = 1;
    queue.push_back(i);
  }
  for (std::size_t k = 0; k < queue.size(); ++k) {
    const int32_t i = queue[k], x = i % width, y = i / width;
    for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
      for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
        const int32_t j = ny * width + nx;
        if (thin[static_cast<std::size_t>(j)] == 0 || taken[static_cast<std::size_t>(j)] != 0) continue;
        taken[static_cast<std::size_t>(j)] = 1;
        queue.push_back(j);
      }
  }
  for (const int32_t i : queue) {
    const int32_t x = i % width, y = i / width;
    for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
      for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx)
        near[static_cast<std::size_t>(ny) * width + nx] = 1;
  }
}

// Letters over a bright part of the picture seen through a translucent box
// have no dark edge there, so no marks, and the marks' reach leaves them
// out. Averaged over the legible frames they are still nearly as bright as
// the lettering's core (`fill`), and they stand out from the box around
// them by a clear step. So an area (4-connected) of the mean that bright
// (within a quarter of the contrast `fill - edge` of the core) joins the near
// pixels, with the pixels around it, when it is mostly thin runs, across or
// down no longer than the widest stroke, and no speck; when nothing within
// kGreyReach of it is nearly as dark as the edge (bright scenery between
// outlined letters or beside a shadow lies against it); when it does not
// reach from the top row of the box to the bottom one (scenery behind the
// whole line does); and when the pixels two away from it are nearly all
// darker than halfway to the edge (a letter's step, where a patch of bright
// scenery cut at the threshold goes on in a gradient).
void SubtitleTracker::State::addBrightLetters(const std::vector<uint8_t>& mean, int32_t width, int32_t height,
                                              int32_t fill, int32_t edge, std::vector<uint8_t>& near) const {
  const int32_t range = fill - edge;
  const int32_t bright = fill - range / kGreyBrightDivisor, soft = fill - range / 2;
  const int32_t dark = edge + range / (2 * kGreyBrightDivisor);
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<uint8_t> lit(size, 0), edged(size, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      lit[i] = mean[i] >= bright ? 1 : 0;
      if (mean[i] > dark) continue;
      for (int32_t ny = std::max(0, y - kGreyReach); ny <= std::min(height - 1, y + kGreyReach); ++ny)
        for (int32_t nx = std::max(0, x - kGreyReach); nx <= std::min(width - 1, x + kGreyReach); ++nx)
          edged[static_cast<std::size_t>(ny) * width + nx] = 1;
    }
  std::vector<uint8_t> thin(size, 0);
  markThinRuns(lit.data(), width, height, 1, maxStroke, thin.data(),
               [](const uint8_t*, int32_t, std::ptrdiff_t, int32_t, int32_t) { return true; });
  // Per pixel, the last area that reached it by one and by two.
  std::vector<int32_t> byOne(size, -1), byTwo(size, -1);
  std::vector<int32_t> queue;
  const int32_t total = static_cast<int32_t>(size);
  for (int32_t seed = 0; seed < total; ++seed) {
    if (lit[static_cast<std::size_t>(seed)] != 1) continue;
    int64_t thinCount = 0;
    bool beside = false, top = false, bottom = false;
    floodArea(
        seed, width, total, queue,
        [&](int32_t j) {
          if (lit[static_cast<std::size_t>(j)] != 1) return false;
          lit[static_cast<std::size_t>(j)] = 2;
          return true;
        },
        [&](int32_t i) {
          thinCount += thin[static_cast<std::size_t>(i)];
          beside = beside || edged[static_cast<std::size_t>(i)] != 0;
          top = top || i < width;
          bottom = bottom || i >= total - width;
        });
    const int64_t area = static_cast<int64_t>(queue.size() / 2);
    if (area - thinCount >= thinCount || thinCount < 2 * maxStroke || beside || (top && bottom)) continue;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      const int32_t i = queue[k], x = queue[k + 1], y = i / width;
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx)
          byOne[static_cast<std::size_t>(ny) * width + nx] = seed;
    }
    int64_t ring = 0, softRing = 0;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      const int32_t i = queue[k], x = queue[k + 1], y = i / width;
      for (int32_t ny = std::max(0, y - 2); ny <= std::min(height - 1, y + 2); ++ny)
        for (int32_t nx = std::max(0, x - 2); nx <= std::min(width - 1, x + 2); ++nx) {
          const std::size_t j = static_cast<std::size_t>(ny) * width + nx;
          if (byOne[j] == seed || byTwo[j] == seed) continue;
          byTwo[j] = seed;
          ++ring;
          softRing += mean[j] > soft ? 1 : 0;
        }
    }
    if (moreThan<int64_t>(kGreySoftRing, softRing, ring)) continue;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      const int32_t i = queue[k], x = queue[k + 1], y = i / width;
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny)
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx)
          near[static_cast<std::size_t>(ny) * width + nx] = 1;
    }
  }
}

// Grows band `bandIndex` when the strokes of a subtitle it follows reach its
// edge: the lettering goes on beyond it (a line above the band, a line
// longer than the band is wide). It grows within its reach and never into
// another band.
void SubtitleTracker::State::grow(int32_t bandIndex, const FrameView& frame) {
  Band& band = bands[static_cast<std::size_t>(bandIndex)];
  const Rect& a = band.area;
  const int32_t strip = std::max(2, kGrowEdgeStrokes * maxStroke);
  const int64_t enough = std::max<int64_t>(4, minPixels / 4);
  const int32_t line = kGrowLines * maxStroke, side = kGrowColumns * maxStroke;
  bool up = false, down = false, left = false, right = false;
  // Lanes without a subtitle of their own whose lettering lies beyond: the
  // subtitle they open once the band has grown started when it was first
  // seen there.
  std::vector<std::pair<Lane*, int32_t>> beyondLanes;
  const int32_t aboveTop = std::max(band.reach.y, a.y - line);
  const Rect beyondRows[2] = {
      Rect{a.x, aboveTop, a.width, a.y - aboveTop},
      Rect{a.x, a.y + a.height, a.width,
           std::min(band.reach.y + band.reach.height, a.y + a.height + line) - (a.y + a.height)}};
  // The first frames of the newest subtitle any key of the band follows:
  // lines of other colours beyond the band appear with it too.
  int32_t newest = INT32_MAX;
  for (const Lane& lane : band.lanes)
    if (lane.current.open && !lane.current.persistent && !lane.pending)
      newest = std::min(newest, lane.current.voted - lane.current.lookFrom);
  for (Lane& lane : band.lanes) {
    const Track& track = lane.current;
    const bool open = track.open && !track.persistent && !lane.pending;
    const int32_t looked = open ? track.voted - track.lookFrom : newest;
    // Now and then, outside a subtitle's first frames, what lies beyond the
    // band: the scenery a new subtitle's lines are told from.
    const bool firstFrames = looked <= kGrowLookFrames;
    if (!firstFrames && framesTaken % kWatchEvery == 0)
      for (int32_t side = 0; side < 2; ++side) {
        if (beyondRows[side].height <= 0) continue;
        markBeyond(lane, frame, beyondRows[side]);
        lane.scenery[side].assign(probeMask.begin(), probeMask.end());
        lane.sceneryArea[side] = beyondRows[side];
      }
    // In a subtitle's first frames the rows a line beyond the band are
    // looked at too: a line of it may lie wholly beyond, and its lines
    // appear together.
    if (firstFrames)
      for (int32_t side = 0; side < 2; ++side)
        if (beyondRows[side].height > 0 && strokesBeyond(lane, frame, beyondRows[side], side, looked)) {
          (side == 0 ? up : down) = true;
          if (!open) beyondLanes.push_back(std::make_pair(&lane, side));
        }
    if (!open) continue;
    // Strokes near the edge that were in every frame of the subtitle so
    // far, once it has a few, and came with it: lettering that stays, not
    // text moving through nor scenery that was there before.
    if (looked < kGrowLookFrames || framesTaken <= track.voted + 1) continue;
    const uint8_t* mask = lane.mask.data();
    const uint16_t* steadyFor = lane.steady.data();
    const uint16_t* votes = track.votes.data();
    const uint32_t voted = static_cast<uint32_t>(track.voted);
    const auto steadyIn = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
      int64_t n = 0;
      for (int32_t y = std::max(0, y0); y < std::min(a.height, y1); ++y)
        for (int32_t x = std::max(0, x0); x < std::min(a.width, x1); ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
          n += mask[i] != 0 && votes[i] + static_cast<uint32_t>(track.lookFrom) >= voted && steadyFor[i] <= voted + 1
                   ? 1
                   : 0;
        }
      return n;
    };
    if (a.y > band.reach.y && steadyIn(0, a.width, 0, strip) >= enough) up = true;
    if (a.y + a.height < band.reach.y + band.reach.height && steadyIn(0, a.width, a.height - strip, a.height) >= enough)
      down = true;
    if (a.x > band.reach.x && steadyIn(0, strip, 0, a.height) >= enough) left = true;
    if (a.x + a.width < band.reach.x + band.reach.width && steadyIn(a.width - strip, a.width, 0, a.height) >= enough)
      right = true;
  }
  if (!up && !down && !left && !right) return;
  int32_t y0 = a.y, y1 = a.y + a.height, x0 = a.x, x1 = a.x + a.width;
  if (up) y0 = std::max(band.reach.y, y0 - line);
  if (down) y1 = std::min(band.reach.y + band.reach.height, y1 + line);
  if (left) x0 = std::max(band.reach.x, x0 - side);
  if (right) x1 = std::min(band.reach.x + band.reach.width, x1 + side);
  // Never into another band: the growth stops at its rows.
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& other = bands[i];
    if (static_cast<int32_t>(i) == bandIndex || !other.active) continue;
    const Rect& o = other.area;
    if (o.x >= x1 || o.x + o.width <= x0) continue;
    if (o.y + o.height <= a.y && o.y + o.height > y0) y0 = o.y + o.height;
    if (o.y >= a.y + a.height && o.y < y1) y1 = o.y;
  }
  const Rect grown{x0, y0, x1 - x0, y1 - y0};
  if (grown.x == a.x && grown.y == a.y && grown.width == a.width && grown.height == a.height) return;
  resize(bandIndex, grown);
  // This frame again over the grown band: the tracks that took it take it
  // whole, so that it counts as the legible frame it is.
  uint8_t* luma = const_cast<uint8_t*>(band.history.picture(0));
  for (std::size_t k = 0; k < band.lanes.size(); ++k) {
    Lane& lane = band.lanes[k];
    std::vector<Track*> took;
    for (Track* track : {&lane.current, &lane.next})
      if (track->open && !track->marks.empty() && track->marks.back().frame == frame.frameNumber &&
          track->voted < kMaxVotes)
        took.push_back(track);
    const std::size_t size = lane.mask.size();
    for (Track* track : took)
      for (std::size_t i = 0; i < size; ++i) {
        track->votes[i] = static_cast<uint16_t>(track->votes[i] - lane.mask[i]);
        track->keyVotes[i] = static_cast<uint16_t>(track->keyVotes[i] - (lane.kinds[i] == kKeyPixel ? 1 : 0));
      }
    int64_t count = 0;
    buildMask(band, lane, frame, k == 0 ? luma : nullptr, count);
    for (Track* track : took) {
      for (std::size_t i = 0; i < size; ++i) {
        track->votes[i] = static_cast<uint16_t>(track->votes[i] + lane.mask[i]);
        track->keyVotes[i] = static_cast<uint16_t>(track->keyVotes[i] + (lane.kinds[i] == kKeyPixel ? 1 : 0));
      }
      // The frames before saw the subtitle through the smaller band: their
      // stroke counts grow as this frame's did, so that they count as
      // legible as they were.
      const int64_t seen = track->marks.back().count;
      for (FrameMark& m : track->marks)
        m.count = seen > 0 ? m.count * count / seen : count;
      // Beyond the grown band there may be more: it is looked at again.
      track->lookFrom = track->voted - 1;
      // The grown band shows more strokes of the same lettering: no jump.
      track->lastCounts[0] = track->lastCounts[1] = track->lastCounts[2] = count;
    }
  }
  // The lanes that saw their lettering beyond take this frame as their
  // subtitle's first legible one seen whole; it started when first seen.
  for (const auto& seen : beyondLanes) {
    Lane& lane = *seen.first;
    int64_t count = 0;
    for (uint8_t m : lane.mask) count += m;
    Track& track = lane.current;
    if (track.open || count < minPixels) continue;
    open(band, lane, track, FrameMark{frame.frameNumber, frame.timeMs, count, true});
    track.leadFrame = lane.beyondSince[seen.second];
    track.leadTimeMs = lane.beyondSinceMs[seen.second];
    track.leadChecked = true;
  }
}

// The strokes of rows `beyond` in the lane's key that are no logo's, into
// probeMask.
void SubtitleTracker::State::markBeyond(const Lane& lane, const FrameView& frame, const Rect& beyond) {
  const std::size_t size = static_cast<std::size_t>(beyond.width) * static_cast<std::size_t>(beyond.height);
  probeKinds.resize(size);
  probeMask.resize(size);
  if (classifyByKey(frame, beyond, lane.lettering, lane.edgeLuma, probeKinds.data()) == 0) {
    std::fill(probeMask.begin(), probeMask.end(), static_cast<uint8_t>(0));
  } else {
    markStrokes(probeKinds.data(), beyond.width, beyond.height, maxStroke, strokeGap, probeMask.data(), probeScratch,
                lane.lettering.dropShadow);
  }
  for (int32_t e = 0; e < std::min(std::max(settings.excludeCount, 0), kMaxExcludes); ++e) {
    Rect r = settings.excludes[e];
    r.x -= beyond.x;
    r.y -= beyond.y;
    r = clipRect(r, beyond.width, beyond.height);
    for (int32_t y = r.y; y < r.y + r.height && r.width > 0; ++y)
      std::memset(probeMask.data() + static_cast<std::size_t>(y) * beyond.width + r.x, 0,
                  static_cast<std::size_t>(r.width));
  }
}

// Whether the rows `beyond` (beside the band, within its reach, above it
// for side 0 and below for side 1) hold strokes of the lane's key that are
// no logo's, no scenery seen there before the subtitle, and were there in
// each of its first frames: a line of lettering that lies wholly outside
// the band, not text moving past it.
bool SubtitleTracker::State::strokesBeyond(Lane& lane, const FrameView& frame, const Rect& beyond, int32_t side,
                                           int32_t looked) {
  const std::size_t size = static_cast<std::size_t>(beyond.width) * static_cast<std::size_t>(beyond.height);
  std::vector<uint8_t>& before = lane.beyond[side];
  Rect& beforeArea = lane.beyondArea[side];
  const auto sameArea = [&](const Rect& r) {
    return r.x == beyond.x && r.y == beyond.y && r.width == beyond.width && r.height == beyond.height;
  };
  const bool same = sameArea(beforeArea) && before.size() == size;
  markBeyond(lane, frame, beyond);
  // Scenery seen there before the subtitle is none of its lines.
  if (sameArea(lane.sceneryArea[side]) && lane.scenery[side].size() == size)
    for (std::size_t i = 0; i < size; ++i) probeMask[i] = static_cast<uint8_t>(probeMask[i] & (lane.scenery[side][i] ^ 1));
  // The strokes seen there in every frame of the subtitle so far.
  int64_t kept = 0;
  const bool first = looked <= 1 || !same;
  if (first) {
    before.assign(probeMask.begin(), probeMask.end());
    lane.beyondSince[side] = frame.frameNumber;
    lane.beyondSinceMs[side] = frame.timeMs;
  } else {
    for (std::size_t i = 0; i < size; ++i) {
      before[i] = static_cast<uint8_t>(before[i] & probeMask[i]);
      kept += before[i];
    }
  }
  beforeArea = beyond;
  return looked >= kGrowLookFrames && kept >= std::max<int64_t>(4, minPixels / 2);
}

// Gives band `bandIndex` the new `area`, which holds its old one: every
// picture and count of the band is laid into the new area, and the stroke
// pairs of its subtitles still fading out point at their pixels there.
void SubtitleTracker::State::resize(int32_t bandIndex, const Rect& area) {
  Band& band = bands[static_cast<std::size_t>(bandIndex)];
  const Rect old = band.area;
  for (Lane& lane : band.lanes) {
    copyArea(lane.kinds, old, lane.kinds, area);
    copyArea(lane.mask, old, lane.mask, area);
    copyArea(lane.steady, old, lane.steady, area);
    for (Track* track : {&lane.current, &lane.next}) {
      copyArea(track->votes, old, track->votes, area);
      copyArea(track->keyVotes, old, track->keyVotes, area);
      if (!track->base.empty()) copyArea(track->base, old, track->base, area);
    }
  }
  History& h = band.history;
  const std::size_t size = static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height);
  std::vector<uint8_t> luma(size * static_cast<std::size_t>(h.frames), 0);
  for (int32_t slot = 0; slot < h.frames; ++slot) {
    std::vector<uint8_t> picture(h.luma.begin() + static_cast<std::ptrdiff_t>(slot * h.size),
                                 h.luma.begin() + static_cast<std::ptrdiff_t>((slot + 1) * h.size));
    copyArea(picture, old, picture, area);
    std::copy(picture.begin(), picture.end(), luma.begin() + static_cast<std::ptrdiff_t>(slot * size));
  }
  h.luma = std::move(luma);
  h.size = size;
  const auto moved = [&](uint32_t i) {
    const int32_t x = static_cast<int32_t>(i % static_cast<uint32_t>(old.width)) + old.x - area.x;
    const int32_t y = static_cast<int32_t>(i / static_cast<uint32_t>(old.width)) + old.y - area.y;
    return static_cast<uint32_t>(y * area.width + x);
  };
  for (Finished& f : ready) {
    if (f.band != bandIndex || !f.tailOpen) continue;
    for (uint32_t& i : f.tail.stroke) i = moved(i);
    for (uint32_t& i : f.tail.edge) i = moved(i);
  }
  band.area = area;
  band.excludes.clear();
  for (int32_t e = 0; e < std::min(std::max(settings.excludeCount, 0), kMaxExcludes); ++e) {
    Rect r = settings.excludes[e];
    r.x -= area.x;
    r.y -= area.y;
    r = clipRect(r, area.width, area.height);
    if (r.width > 0) band.excludes.push_back(r);
  }
}

void SubtitleTracker::State::flush(bool all) {
  if (ready.empty()) return;
  int32_t earliestOpen = INT32_MAX;
  if (!all) {
    for (const Band& band : bands) {
      if (!band.active) continue;
      for (const Lane& lane : band.lanes) {
        for (const Track* track : {&lane.current, &lane.next}) {
          if (!track->open || track->persistent) continue;
          // A track's subtitle may start before its first frame: at its
          // fade-in, found once it has a few frames, up to kFadeFrames back.
          const int32_t earliest = !track->leadChecked  ? track->firstFrame - kFadeFrames
                                   : track->leadFrame >= 0 ? std::min(track->leadFrame, track->firstFrame)
                                                          : track->firstFrame;
          earliestOpen = std::min(earliestOpen, earliest);
        }
      }
    }
    // A sign the watch has yet to confirm may have started as far back as
    // the quarter pictures it keeps.
    if (settings.watch) earliestOpen = std::min(earliestOpen, lastFrame - kWatchFrames);
  }
  std::stable_sort(ready.begin(), ready.end(), [](const Finished& a, const Finished& b) {
    if (a.startFrame != b.startFrame) return a.startFrame < b.startFrame;
    return a.band != b.band ? a.band < b.band : a.lane < b.lane;
  });
  // ... and a finished one that a track whose fade-in is still to be looked
  // for may turn out to continue (checkLead) waits for that look.
  int32_t earliestLead = INT32_MAX;
  if (!all)
    for (const Band& band : bands) {
      if (!band.active) continue;
      for (const Lane& lane : band.lanes)
        for (const Track* track : {&lane.current, &lane.next})
          if (track->open && !track->leadChecked) earliestLead = std::min(earliestLead, track->firstFrame - kFadeFrames);
    }
  std::size_t done = 0;
  while (done < ready.size() && !ready[done].tailOpen && (all || ready[done].startFrame < earliestOpen) &&
         (all || ready[done].endFrame < earliestLead)) {
    deliver(ready[done]);
    ++done;
  }
  ready.erase(ready.begin(), ready.begin() + static_cast<std::ptrdiff_t>(done));
}

// The classified picture of the voted lettering, in the rows it takes up.
void SubtitleTracker::State::deliver(const Finished& subtitle) {
  classifyLettering(subtitle.ink.data(), subtitle.box, width, height, held);
  TrackedSubtitle out = decidedSubtitleOf(held, width, height);
  out.startFrame = subtitle.startFrame;
  out.endFrame = subtitle.endFrame;
  out.startTimeMs = subtitle.startTimeMs;
  out.endTimeMs = subtitle.endTimeMs;
  const LetteringKey& key = settings.keys[subtitle.key];
  out.keyIndex = subtitle.key;
  out.colour = 0x1000000u | static_cast<uint32_t>(key.colour.r) << 16 | static_cast<uint32_t>(key.colour.g) << 8 |
               key.colour.b;
  out.darkLettering = key.polarity == Polarity::DarkOnLight;
  if (!subtitle.grey.empty()) {
    out.grey = subtitle.grey.data();
    out.greyLeft = subtitle.box.x;
    out.greyTop = subtitle.box.y;
    out.greyWidth = subtitle.box.width;
    out.greyHeight = subtitle.box.height;
  }
  ++deliveredCount;
  if (sink.deliver != nullptr) sink.deliver(sink.context, out);
}

void SubtitleTracker::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  if (!s.started) return;
  const int32_t afterLast = s.lastTimeMs + s.frameMs;
  for (std::size_t i = 0; i < s.bands.size(); ++i) {
    Band& band = s.bands[i];
    if (!band.active) continue;
    const int32_t index = static_cast<int32_t>(i);
    for (std::size_t k = 0; k < band.lanes.size(); ++k) {
      Lane& lane = band.lanes[k];
      const int32_t laneIndex = static_cast<int32_t>(k);
      if (lane.current.open) {
        if (lane.pending) {
          s.finalize(band, index, laneIndex, lane.current, lane.pendingMark.timeMs);
          if (lane.next.open) s.finalize(band, index, laneIndex, lane.next, afterLast);
        } else {
          s.finalize(band, index, laneIndex, lane.current, afterLast);
        }
      }
      lane.pending = false;
    }
  }
  for (Finished& f : s.ready) {
    if (!f.tailOpen) continue;
    f.tailOpen = false;
    if (f.tailFrames > 0) f.endTimeMs = afterLast;
  }
  s.flush(true);
}

// Pairs each steady stroke pixel with the darkest pixel (in contrast luma)
// within two of it that is no lettering at all, when the legible `reference`
// picture sets them clearly apart. Too few pairs to judge a frame by make no
// probe.
bool SubtitleTracker::State::makeProbe(const Rect& a, const Lane& lane, const Track& track, const uint8_t* reference,
                                       FadeProbe& probe) const {
  probe = FadeProbe{};
  probe.turn = lane.turn;
  const uint8_t turn = lane.turn;
  const uint32_t voted = static_cast<uint32_t>(track.voted);
  const uint16_t* votes = track.votes.data();
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * a.width + x;
      if (!moreThan<uint32_t>(kSteadyStroke, votes[i], voted)) continue;
      int32_t darkest = 256;
      std::size_t edge = i;
      for (int32_t dy = -2; dy <= 2; ++dy) {
        const int32_t ny = y + dy;
        if (ny < 0 || ny >= a.height) continue;
        for (int32_t dx = -2; dx <= 2; ++dx) {
          const int32_t nx = x + dx;
          if (nx < 0 || nx >= a.width) continue;
          const std::size_t j = static_cast<std::size_t>(ny) * a.width + nx;
          if (moreThan<uint32_t>(kSoftEdge, votes[j], voted)) continue;
          const int32_t v = reference[j] ^ turn;
          if (v < darkest) {
            darkest = v;
            edge = j;
          }
        }
      }
      if (edge == i) continue;
      const int32_t contrast = static_cast<int32_t>(reference[i] ^ turn) - darkest;
      if (contrast < kFadePairContrast) continue;
      probe.stroke.push_back(static_cast<uint32_t>(i));
      probe.edge.push_back(static_cast<uint32_t>(edge));
      probe.contrast.push_back(static_cast<int16_t>(contrast));
    }
  }
  if (2 * static_cast<int64_t>(probe.stroke.size()) < minPixels) {
    probe = FadeProbe{};
    return false;
  }
  return true;
}

bool SubtitleTracker::State::probeShows(const FadeProbe& probe, const uint8_t* luma) {
  const std::size_t n = probe.stroke.size();
  if (n == 0) return false;
  std::size_t shown = 0;
  const uint8_t turn = probe.turn;
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t need = std::max<int32_t>(kFadeMinContrast, probe.contrast[k] / kFadeShareDivisor);
    shown += static_cast<int32_t>(luma[probe.stroke[k]] ^ turn) - static_cast<int32_t>(luma[probe.edge[k]] ^ turn) >= need
                 ? 1
                 : 0;
  }
  return atLeast<std::size_t>(kFadeShown, shown, n);
}

// Once a track's steady strokes have settled, the frames kept from before its
// first one that still show them make its fade-in: a fade counts from its
// first legible frame, long before the lettering reaches the key colour.
void SubtitleTracker::State::checkLead(const Band& band, const Lane& lane, Track& track) {
  if (track.leadChecked || track.voted < kLeadCheckVotes) return;
  track.leadChecked = true;
  const History& h = band.history;
  const int32_t first = h.backOf(track.firstFrame);
  if (first < 0) return;
  FadeProbe probe;
  if (!makeProbe(band.area, lane, track, h.picture(0), probe)) return;
  for (int32_t back = first + 1; back < h.kept() && back - first <= kFadeFrames; ++back) {
    if (!probeShows(probe, h.picture(back))) break;
    track.leadFrame = h.frameBack(back);
    track.leadTimeMs = h.timeBack(back);
  }
  if (track.leadFrame < 0) return;
  // A subtitle of this lane finished in the frames that show this one's
  // lettering, whose letters are mostly among this one's steady strokes, was
  // this one still on its way in (a fade-in that the key colour reached in
  // other pixels than at its end): one subtitle, from the earlier start.
  const int32_t bandIndex = static_cast<int32_t>(&band - bands.data());
  const int32_t laneIndex = static_cast<int32_t>(&lane - band.lanes.data());
  const Rect& a = band.area;
  const uint32_t voted = static_cast<uint32_t>(track.voted);
  for (std::size_t i = 0; i < ready.size(); ++i) {
    const Finished& f = ready[i];
    if (f.band != bandIndex || f.lane != laneIndex || f.endFrame < track.leadFrame || f.startFrame > track.firstFrame)
      continue;
    int64_t core = 0, shared = 0;
    for (int32_t y = 0; y < f.box.height; ++y)
      for (int32_t x = 0; x < f.box.width; ++x) {
        if (f.ink[static_cast<std::size_t>(y) * f.box.width + x] != kCoreInk) continue;
        ++core;
        const int32_t bx = f.box.x - a.x + x, by = f.box.y - a.y + y;
        if (bx < 0 || by < 0 || bx >= a.width || by >= a.height) continue;
        // Near a steady stroke: within one pixel.
        bool near = false;
        for (int32_t dy = -1; dy <= 1 && !near; ++dy)
          for (int32_t dx = -1; dx <= 1 && !near; ++dx) {
            const int32_t nx = bx + dx, ny = by + dy;
            near = nx >= 0 && ny >= 0 && nx < a.width && ny < a.height &&
                   moreThan<uint32_t>(kSteadyStroke, track.votes[static_cast<std::size_t>(ny) * a.width + nx], voted);
          }
        shared += near ? 1 : 0;
      }
    if (core == 0 || !atLeast<int64_t>(kSameLettering, shared, core)) continue;
    if (f.startFrame < track.leadFrame) {
      track.leadFrame = f.startFrame;
      track.leadTimeMs = f.startTimeMs;
    }
    ready.erase(ready.begin() + static_cast<std::ptrdiff_t>(i));
    --i;
  }
}

// Subtitles still fading out take the newest frame while it shows them.
void SubtitleTracker::State::followTails() {
  for (Finished& f : ready) {
    if (!f.tailOpen) continue;
    const Band& band = bands[static_cast<std::size_t>(f.band)];
    const History& h = band.history;
    if (h.frameBack(0) <= f.endFrame) continue;  // the frame finalize has judged already
    if (f.tailFrames < kFadeFrames && probeShows(f.tail, h.picture(0))) {
      f.endFrame = h.frameBack(0);
      ++f.tailFrames;
      continue;
    }
    f.tailOpen = false;
    f.endTimeMs = h.timeBack(0);
    f.tail = FadeProbe{};
  }
}

// The watch: every frame's quarter picture is kept; every kWatchEvery-th
// frame each key's strokes are marked in it, and each quarter pixel counts
// the looks running it was marked in. Lettering outside the bands that has
// been marked in kWatchLooks looks running, most of it in no more (it
// appeared then), in cells that gather into a line wider than tall, becomes
// a band of its own.
// lookAt takes the frame: its quarter picture, and in a look each key's
// mask of it; it reads nothing of the bands. look then judges the masks
// against the bands.
void SubtitleTracker::State::lookAt(const FrameView& frame) {
  Watch& w = watch;
  uint8_t* picture = w.history.next(frame.frameNumber, frame.timeMs);
  const bool looking = w.frames % kWatchEvery == 0;
  w.looking = looking;
  ++w.frames;
  // Each quarter row's luma is kept, and in a look its kinds in every key:
  // straight from the host's pixels where its rows make them, else from the
  // row's words.
  const std::size_t size = static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height);
  RowKey keys[kMaxKeys];
  for (int32_t k = 0; k < settings.keyCount; ++k)
    keys[k] = rowKeyOf(settings.keys[k], settings.darkLuma >= 0 ? settings.darkLuma : defaultEdgeLuma(settings.keys[k]));
  // Row by row over the watch's lent threads, when there are some.
  shareOut(settings.watchRows, w.height, [&](int32_t firstRow, int32_t endRow, int32_t) {
    for (int32_t y = firstRow; y < endRow; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * w.width;
      if (!looking) {
        quarterRowKinds(frame, 2 * y, w.width, nullptr, nullptr, picture + at);
        continue;
      }
      // The luma once, with the first key's kinds.
      for (int32_t k = 0; k < settings.keyCount; ++k)
        quarterRowKinds(frame, 2 * y, w.width, &keys[k], w.kinds.data() + static_cast<std::size_t>(k) * size + at,
                        k == 0 ? picture + at : nullptr);
    }
  });
  if (!looking) return;
  for (int32_t k = 0; k < settings.keyCount; ++k)
    markStrokesOn(settings.watchRows, w.kinds.data() + static_cast<std::size_t>(k) * size, w.width, w.height,
                  std::max(3, maxStroke / 2), std::max(1, strokeGap / 2),
                  w.mask.data() + static_cast<std::size_t>(k) * size, w.scratch);
}

namespace {

// One look's marks (`mask`, 0 or 1 a pixel, outside `excluded`) counted into
// each pixel's looks in a row (`seen`, at most 250) and looks in all
// (`marked`); the pixels outside `banded` that have now been marked for
// kWatchLooks looks in a row. Branch-free over the picture, with the count
// in 32-bit parts, so that the compiler vectorises it: it runs on the
// detection thread at every look.
int64_t countLook(const uint8_t* __restrict mask, const uint8_t* __restrict excluded,
                  const uint8_t* __restrict banded, std::size_t size, uint8_t* __restrict seen,
                  uint16_t* __restrict marked) {
  constexpr std::size_t kPart = std::size_t{1} << 20;
  int64_t fresh = 0;
  for (std::size_t start = 0; start < size; start += kPart) {
    const std::size_t end = std::min(size, start + kPart);
    uint32_t part = 0;
    for (std::size_t i = start; i < end; ++i) {
      const uint8_t on = static_cast<uint8_t>(mask[i] & (excluded[i] ^ 1));
      const uint8_t next = static_cast<uint8_t>((std::min<uint8_t>(seen[i], 249) + 1) & (0u - on));
      seen[i] = next;
      const uint16_t m = marked[i];
      marked[i] = static_cast<uint16_t>(m + (on & static_cast<uint16_t>(m < 65535)));
      part += static_cast<uint32_t>((next == kWatchLooks) & (banded[i] ^ 1));
    }
    fresh += part;
  }
  return fresh;
}

}  // namespace

void SubtitleTracker::State::look() {
  Watch& w = watch;
  if (!w.looking) return;
  const std::size_t size = static_cast<std::size_t>(w.width) * static_cast<std::size_t>(w.height);
  if (w.looks < 65535) ++w.looks;
  const int32_t looks = w.looks;
  // The bands' areas, grown by a widest stroke of the quarter picture.
  std::fill(w.banded.begin(), w.banded.end(), static_cast<uint8_t>(0));
  const int32_t quarterStroke = std::max(3, maxStroke / 2);
  for (const Band& band : bands) {
    if (!band.active) continue;
    const int32_t x0 = std::max(0, band.area.x / 2 - quarterStroke);
    const int32_t x1 = std::min(w.width, (band.area.x + band.area.width + 1) / 2 + quarterStroke);
    const int32_t y0 = std::max(0, band.area.y / 2 - quarterStroke);
    const int32_t y1 = std::min(w.height, (band.area.y + band.area.height + 1) / 2 + quarterStroke);
    for (int32_t y = y0; y < y1 && x0 < x1; ++y)
      std::memset(w.banded.data() + static_cast<std::size_t>(y) * w.width + x0, 1, static_cast<std::size_t>(x1 - x0));
  }
  const int64_t enough = std::max<int64_t>(8, minPixels / 4);
  const int32_t cw = (w.width + kWatchCell - 1) / kWatchCell, ch = (w.height + kWatchCell - 1) / kWatchCell;
  // The quarter picture's rows in whole rows of cells, shared out over the
  // watch's lent threads (idle once its look at the frame is done): each
  // slice counts and fills the cells of its own rows alone.
  const auto rowsOfCells = [&](int32_t firstCell, int32_t endCell, std::size_t& from, std::size_t& to) {
    from = static_cast<std::size_t>(firstCell) * kWatchCell * static_cast<std::size_t>(w.width);
    to = static_cast<std::size_t>(std::min(w.height, endCell * kWatchCell)) * static_cast<std::size_t>(w.width);
  };
  for (int32_t k = 0; k < settings.keyCount; ++k) {
    uint8_t* seen = w.seen[static_cast<std::size_t>(k)].data();
    uint16_t* marked = w.marked[static_cast<std::size_t>(k)].data();
    const uint8_t* mask = w.mask.data() + static_cast<std::size_t>(k) * size;
    int64_t freshOf[kMaxRowSlices] = {};
    shareOut(settings.watchRows, ch, [&](int32_t firstCell, int32_t endCell, int32_t slice) {
      std::size_t from = 0, to = 0;
      rowsOfCells(firstCell, endCell, from, to);
      freshOf[slice] = countLook(mask + from, w.excluded.data() + from, w.banded.data() + from, to - from,
                                 seen + from, marked + from);
    });
    int64_t fresh = 0;
    for (const int64_t part : freshOf) fresh += part;
    if (fresh < enough) continue;
    // Cells of candidates: pixels marked for kWatchLooks looks or more,
    // outside the bands.
    w.cells.assign(static_cast<std::size_t>(cw) * ch, 0);
    // A candidate appeared after the watch began (it was not marked in
    // every look) and has not been marked in most looks so far (scenery
    // seen again after something passed in front of it has).
    const auto candidate = [&](std::size_t i) {
      return seen[i] >= kWatchLooks && seen[i] < looks && w.banded[i] == 0 &&
             !moreThan<int32_t>(kWatchScenery, marked[i], looks);
    };
    shareOut(settings.watchRows, ch, [&](int32_t firstCell, int32_t endCell, int32_t) {
      for (int32_t y = firstCell * kWatchCell; y < std::min(w.height, endCell * kWatchCell); ++y)
        for (int32_t x = 0; x < w.width; ++x)
          if (candidate(static_cast<std::size_t>(y) * w.width + x))
            ++w.cells[static_cast<std::size_t>(y / kWatchCell) * cw + x / kWatchCell];
    });
    for (int32_t start = 0; start < cw * ch; ++start) {
      if (w.cells[static_cast<std::size_t>(start)] < kWatchCellStrokes) continue;
      // The 8-connected cells of one line of lettering.
      int32_t cx0 = cw, cx1 = -1, cy0 = ch, cy1 = -1, cellCount = 0;
      w.queue.assign(1, start);
      w.cells[static_cast<std::size_t>(start)] = -1;
      for (std::size_t head = 0; head < w.queue.size(); ++head) {
        const int32_t at = w.queue[head], cx = at % cw, cy = at / cw;
        cx0 = std::min(cx0, cx), cx1 = std::max(cx1, cx), cy0 = std::min(cy0, cy), cy1 = std::max(cy1, cy);
        ++cellCount;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t nx = cx + dx, ny = cy + dy;
            if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
            int32_t& c = w.cells[static_cast<std::size_t>(ny) * cw + nx];
            if (c < kWatchCellStrokes) continue;
            c = -1;
            w.queue.push_back(ny * cw + nx);
          }
      }
      if (cellCount < 2) continue;
      // Its candidate pixels: how many, how many appeared at this look, and
      // their box.
      std::vector<int32_t> pixels;
      int32_t px0 = w.width, px1 = -1, py0 = w.height, py1 = -1;
      int64_t appeared = 0;
      for (int32_t y = cy0 * kWatchCell; y < std::min(w.height, (cy1 + 1) * kWatchCell); ++y)
        for (int32_t x = cx0 * kWatchCell; x < std::min(w.width, (cx1 + 1) * kWatchCell); ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * w.width + x;
          if (!candidate(i)) continue;
          pixels.push_back(static_cast<int32_t>(i));
          appeared += seen[i] <= kWatchLooks + 1 ? 1 : 0;
          px0 = std::min(px0, x), px1 = std::max(px1, x), py0 = std::min(py0, y), py1 = std::max(py1, y);
        }
      const int64_t count = static_cast<int64_t>(pixels.size());
      if (count < enough || !atLeast<int64_t>(kWatchFresh, appeared, count)) continue;
      if (px1 - px0 + 1 < 2 * (py1 - py0 + 1)) continue;  // a line of lettering is wider than tall
      addSignBand(Rect{2 * px0, 2 * py0, 2 * (px1 - px0 + 1), 2 * (py1 - py0 + 1)}, k, pixels);
    }
  }
}

// Adds a band around the strokes the watch confirmed (frame coordinates),
// with the start of their sign found in the quarter pictures kept: the
// earliest frame, back from the newest, in which the strokes stand out from
// their edge as in a fading frame.
void SubtitleTracker::State::addSignBand(const Rect& confirmed, int32_t key, const std::vector<int32_t>& pixels) {
  std::size_t slot = bands.size();
  const std::size_t firstSign = static_cast<std::size_t>(std::min(settings.regionCount, kMaxRegions));
  // A line the watch confirmed in parts at one look (a pole or a sign in
  // front of the picture behind it parted its cells) is one sign: the band
  // added for a part this look, whose room the next part lies in, is made
  // again around both, with the earlier of their starts.
  Rect strokes = confirmed;
  int32_t keptLeadFrame = -1, keptLeadMs = 0;
  for (std::size_t i = firstSign; i < bands.size(); ++i) {
    Band& part = bands[i];
    if (!part.active || !part.sign || part.signAdded != lastFrame || !overlaps(part.area, confirmed)) continue;
    const Rect& p = part.signStrokes;
    const int32_t x0 = std::min(p.x, confirmed.x), y0 = std::min(p.y, confirmed.y);
    const int32_t x1 = std::max(p.x + p.width, confirmed.x + confirmed.width);
    const int32_t y1 = std::max(p.y + p.height, confirmed.y + confirmed.height);
    strokes = Rect{x0, y0, x1 - x0, y1 - y0};
    keptLeadFrame = part.signLeadFrame;
    keptLeadMs = part.signLeadMs;
    slot = i;
    break;
  }
  const bool join = slot != bands.size();
  for (std::size_t i = firstSign; i < bands.size() && slot == bands.size(); ++i)
    if (!bands[i].active) slot = i;
  if (slot == bands.size()) return;
  const int32_t room = std::max(strokes.height, 2 * maxStroke);
  Rect area = clipRect(Rect{strokes.x - 2 * room, strokes.y - room, strokes.width + 4 * room, strokes.height + 2 * room},
                       width, height);
  // Beside another band, the room stops at its edge; over one, there is
  // no sign to add.
  for (std::size_t i = 0; i < bands.size(); ++i) {
    const Band& other = bands[i];
    if (!other.active || (join && i == slot) || !overlaps(other.area, area)) continue;
    if (overlaps(other.area, strokes)) return;
    const Rect& o = other.area;
    if (o.y >= strokes.y + strokes.height) {
      area.height = std::min(area.height, o.y - area.y);
    } else if (o.y + o.height <= strokes.y) {
      const int32_t bottom = area.y + area.height;
      area.y = std::max(area.y, o.y + o.height);
      area.height = bottom - area.y;
    } else if (o.x >= strokes.x + strokes.width) {
      area.width = std::min(area.width, o.x - area.x);
    } else {
      const int32_t right = area.x + area.width;
      area.x = std::max(area.x, o.x + o.width);
      area.width = right - area.x;
    }
  }
  if (area.width <= 0 || area.height <= 0) return;
  Band& band = bands[slot];
  if (join) band = Band{};
  // A sign band never grows: beside a sign lies the rest of the picture.
  openBand(band, area, area, true);
  // What the watch saw marked in a third of its looks before the looks
  // running now, in any key, is scenery here.
  band.scenery.assign(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height), 0);
  for (int32_t y = 0; y < area.height; ++y)
    for (int32_t x = 0; x < area.width; ++x) {
      const std::size_t q = static_cast<std::size_t>((area.y + y) / 2) * watch.width + (area.x + x) / 2;
      bool scenery = false;
      for (std::size_t k = 0; k < watch.marked.size(); ++k)
        scenery = scenery || moreThan<int32_t>(kWatchScenery, watch.marked[k][q] - watch.seen[k][q], watch.looks);
      band.scenery[static_cast<std::size_t>(y) * area.width + x] = scenery ? 1 : 0;
    }
  // The probe of the quarter pictures: each stroke pixel with the darkest
  // pixel within two of it that is no stroke.
  const Watch& w = watch;
  const uint8_t turn = settings.keys[key].polarity == Polarity::DarkOnLight ? 255 : 0;
  FadeProbe probe;
  probe.turn = turn;
  const uint8_t* reference = w.history.picture(0);
  const uint8_t* seen = w.seen[static_cast<std::size_t>(key)].data();
  for (const int32_t i : pixels) {
    const int32_t x = i % w.width, y = i / w.width;
    int32_t darkest = 256, edge = -1;
    for (int32_t ny = std::max(0, y - 2); ny <= std::min(w.height - 1, y + 2); ++ny)
      for (int32_t nx = std::max(0, x - 2); nx <= std::min(w.width - 1, x + 2); ++nx) {
        const int32_t j = ny * w.width + nx;
        if (seen[j] != 0) continue;
        const int32_t v = reference[j] ^ turn;
        if (v < darkest) darkest = v, edge = j;
      }
    if (edge < 0) continue;
    const int32_t contrast = (reference[i] ^ turn) - darkest;
    if (contrast < kFadePairContrast) continue;
    probe.stroke.push_back(static_cast<uint32_t>(i));
    probe.edge.push_back(static_cast<uint32_t>(edge));
    probe.contrast.push_back(static_cast<int16_t>(contrast));
  }
  const History& h = w.history;
  int32_t back = 0;
  if (!probe.stroke.empty())
    while (back + 1 < h.kept() && probeShows(probe, h.picture(back + 1))) ++back;
  band.signLeadFrame = h.frameBack(back);
  band.signLeadMs = h.timeBack(back);
  if (keptLeadFrame >= 0 && keptLeadFrame < band.signLeadFrame) {
    band.signLeadFrame = keptLeadFrame;
    band.signLeadMs = keptLeadMs;
  }
  band.signLeadUntil = lastFrame + kWatchEvery;
  band.signStrokes = strokes;
  band.signAdded = lastFrame;
}

// A band the watch added is given up when it has followed nothing for a
// while and nothing of it waits to be delivered.
void SubtitleTracker::State::retireSignBands() {
  for (std::size_t i = 0; i < bands.size(); ++i) {
    Band& band = bands[i];
    if (!band.active || !band.sign) continue;
    // Once its sign is finished only a subtitle that came after it keeps
    // the band (one opened in the frame that finished the sign came after
    // it): what stays open from before is the picture around it.
    bool busy = false;
    for (const Lane& lane : band.lanes)
      for (const Track* track : {&lane.current, &lane.next})
        busy = busy || (track->open && !track->persistent &&
                        (track->sign || band.signEnded == INT32_MAX ||
                         (track->firstFrame >= band.signEnded && track->voted >= settings.minFrames)));
    for (const Finished& f : ready) busy = busy || (f.band == static_cast<int32_t>(i) && f.tailOpen);
    band.idleFrames = busy ? 0 : band.idleFrames + 1;
    if (band.idleFrames < kSignBandIdleFrames) continue;
    // Finished subtitles of this band that wait for their turn keep nothing
    // of it but its number.
    band = Band{};
  }
}
