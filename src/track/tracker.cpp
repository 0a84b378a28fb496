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
};

// Steady stroke pixels of a subtitle paired with the darkest pixel of their
// edge in a legible frame, with the luma difference there: the measure of a
// fading frame.
struct FadeProbe {
  std::vector<uint32_t> stroke, edge;
  std::vector<int16_t> contrast;
};

// The last band pictures as luma, in stream order in a ring.
struct History {
  std::vector<uint8_t> luma;
  int32_t frame[kHistoryFrames] = {};
  int32_t timeMs[kHistoryFrames] = {};
  int64_t added = 0;

  // Pictures kept, the newest kHistoryFrames at most.
  int32_t kept() const { return static_cast<int32_t>(std::min<int64_t>(added, kHistoryFrames)); }
  // The ring slot of the picture `back` frames before the newest one kept
  // (0 is the newest).
  int32_t slotBack(int32_t back) const { return static_cast<int32_t>((added - 1 - back) % kHistoryFrames); }
  // How many frames before the newest one the picture of `frameNumber` is,
  // or -1 when it is no longer kept.
  int32_t backOf(int32_t frameNumber) const {
    for (int32_t back = 0; back < kept(); ++back)
      if (frame[slotBack(back)] == frameNumber) return back;
    return -1;
  }
};

struct Band {
  Rect area;
  std::vector<Rect> excludes;  // in band coordinates
  std::vector<uint8_t> kinds;
  StrokeScratch scratch;  // markStrokes' working room
  std::vector<uint8_t> mask;
  std::vector<uint16_t> steady;  // frames a pixel has stayed in the mask (halved when it leaves)
  bool steadyActive = false;
  Track current;
  Track next;  // the candidate that follows when the current one is seen gone
  bool pending = false;
  FrameMark pendingMark{};
  History history;
};

struct Finished {
  int32_t band;
  int32_t startFrame, endFrame, startTimeMs, endTimeMs;
  Rect box;  // frame coordinates, top-left origin
  std::vector<uint8_t> ink;
  // Still fading out: each new frame may extend the end.
  bool tailOpen = false;
  int32_t tailFrames = 0;
  FadeProbe tail;
};

}  // namespace

struct SubtitleTracker::State {
  TrackSettings settings;
  SubtitleSink sink;
  bool started = false;
  bool finished = false;
  int32_t width = 0, height = 0;
  int32_t maxStroke = 0, strokeGap = 0, darkLuma = 0, minPixels = 0;
  int32_t timingFrames = 0, firstTimeMs = 0, frameMs = kAssumedFrameMs;
  int32_t steadyFrames = 0, steadyCap = 0;
  int32_t lastTimeMs = 0;
  int32_t deliveredCount = 0;
  std::vector<Band> bands;
  std::vector<Finished> ready;
  HeldPicture held;  // the last delivered subtitle's classified rows

  TrackStatus setUp(const FrameView& frame);
  void updateTiming(const FrameView& frame);
  int64_t classify(Band& band, const FrameView& frame, uint8_t* luma);
  void buildMask(Band& band, const FrameView& frame, uint8_t* luma, int64_t& count);
  void step(Band& band, int32_t bandIndex, const FrameMark& mark);
  bool matches(const Band& band, const Track& track, int64_t count) const;
  void open(Band& band, Track& track, const FrameMark& mark);
  void vote(const Band& band, Track& track);
  void append(Track& track, const FrameMark& mark);
  void finalize(const Band& band, int32_t bandIndex, Track& track, int32_t endAfterMs);
  void addSteadyKey(const Band& band, const Track& track, Finished& done) const;
  void flush(bool all);
  uint8_t* record(Band& band, const FrameView& frame);
  const uint8_t* historyLuma(const Band& band, int32_t back) const;
  bool makeProbe(const Band& band, const Track& track, const uint8_t* reference, FadeProbe& probe) const;
  static bool probeShows(const FadeProbe& probe, const uint8_t* luma);
  void checkLead(const Band& band, Track& track);
  void followTails();
  void deliver(const Finished& subtitle);
};

SubtitleTracker::SubtitleTracker(const TrackSettings& settings, SubtitleSink sink) : state_(new State) {
  state_->settings = settings;
  state_->sink = sink;
}

SubtitleTracker::~SubtitleTracker() = default;

int32_t SubtitleTracker::delivered() const { return state_->deliveredCount; }

TrackStatus SubtitleTracker::State::setUp(const FrameView& frame) {
  const int32_t count = std::min(std::max(settings.regionCount, 0), kMaxRegions);
  if (count == 0) return TrackStatus::NoRegion;
  std::vector<Band> made(static_cast<std::size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Band& band = made[static_cast<std::size_t>(i)];
    band.area = clipRect(settings.regions[i], frame.width, frame.height);
    if (band.area.width == 0) return TrackStatus::RegionOutside;
    const int32_t excludes = std::min(std::max(settings.excludeCount, 0), kMaxExcludes);
    for (int32_t e = 0; e < excludes; ++e) {
      Rect r = settings.excludes[e];
      r.x -= band.area.x;
      r.y -= band.area.y;
      r = clipRect(r, band.area.width, band.area.height);
      if (r.width > 0) band.excludes.push_back(r);
    }
    const std::size_t size = static_cast<std::size_t>(band.area.width) * static_cast<std::size_t>(band.area.height);
    band.kinds.assign(size, 0);
    band.mask.assign(size, 0);
    band.steady.assign(size, 0);
    band.current.votes.assign(size, 0);
    band.next.votes.assign(size, 0);
    band.current.keyVotes.assign(size, 0);
    band.next.keyVotes.assign(size, 0);
    band.history.luma.assign(size * kHistoryFrames, 0);
  }
  bands = std::move(made);
  width = frame.width;
  height = frame.height;
  maxStroke = settings.maxStroke > 0 ? settings.maxStroke : defaultMaxStroke(height);
  strokeGap = settings.strokeGap > 0 ? settings.strokeGap : defaultStrokeGap(height);
  darkLuma = settings.darkLuma >= 0 ? settings.darkLuma : defaultDarkLuma(settings.key.colour);
  minPixels = settings.minPixels > 0 ? settings.minPixels : defaultMinPixels(width, height);
  if (settings.minFrames < 1) settings.minFrames = 1;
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
  for (std::size_t i = 0; i < s.bands.size(); ++i) {
    Band& band = s.bands[i];
    int64_t count = 0;
    uint8_t* luma = s.record(band, frame);
    s.buildMask(band, frame, luma, count);
    s.step(band, static_cast<int32_t>(i), FrameMark{frame.frameNumber, frame.timeMs, count, true});
  }
  s.followTails();
  s.flush(false);
  return TrackStatus::Ok;
}

namespace {

// One slice of rows of a band's classification, for the lent threads.
struct ClassifyJob {
  const FrameView* frame;
  Rect area;
  LetteringKey key;
  int32_t darkLuma, slices;
  uint8_t* kinds;
  uint8_t* luma;
  int64_t keyed[kMaxRowSlices];
};

void classifySlice(void* context, int32_t slice) {
  ClassifyJob& job = *static_cast<ClassifyJob*>(context);
  // The workers may run more slices than the rows give.
  if (slice >= job.slices) return;
  const SliceRows span = rowsOfSlice(job.area.height, slice, job.slices);
  const Rect rows{job.area.x, job.area.y + span.first, job.area.width, span.end - span.first};
  const std::size_t offset = static_cast<std::size_t>(span.first) * static_cast<std::size_t>(job.area.width);
  job.keyed[slice] =
      rows.height > 0 ? classifyByKey(*job.frame, rows, job.key, job.darkLuma, job.kinds + offset, job.luma + offset)
                      : 0;
}

}  // namespace

// The kinds and the luma of the band's pixels, on the lent threads when
// there are some; the number of key pixels.
int64_t SubtitleTracker::State::classify(Band& band, const FrameView& frame, uint8_t* luma) {
  const Rect& a = band.area;
  const RowWorkers& workers = settings.workers;
  const int32_t slices = std::min(std::min(workers.slices, kMaxRowSlices), a.height / kRowsPerPart);
  if (workers.runSlices == nullptr || slices < 2)
    return classifyByKey(frame, a, settings.key, darkLuma, band.kinds.data(), luma);
  ClassifyJob job{&frame, a, settings.key, darkLuma, slices, band.kinds.data(), luma, {}};
  workers.runSlices(workers.context, classifySlice, &job);
  int64_t keyed = 0;
  for (int32_t i = 0; i < slices; ++i) keyed += job.keyed[i];
  return keyed;
}

void SubtitleTracker::State::buildMask(Band& band, const FrameView& frame, uint8_t* luma, int64_t& count) {
  const Rect& a = band.area;
  const std::size_t size = band.mask.size();
  const int64_t keyed = classify(band, frame, luma);
  uint8_t* mask = band.mask.data();
  if (keyed == 0) {
    std::memset(mask, 0, size);
  } else {
    markStrokesOn(settings.workers, band.kinds.data(), a.width, a.height, maxStroke, strokeGap, mask, band.scratch);
    for (const Rect& r : band.excludes) {
      for (int32_t y = r.y; y < r.y + r.height; ++y)
        std::memset(mask + static_cast<std::size_t>(y) * a.width + r.x, 0, static_cast<std::size_t>(r.width));
    }
  }
  // Steady pixels: a pixel's counter grows while it stays in the mask and is
  // halved when it leaves it; at steadyFrames it is taken out of the mask.
  int64_t total = 0;
  if (keyed == 0 && !band.steadyActive) {
    count = 0;
    return;
  }
  uint16_t* steady = band.steady.data();
  const uint16_t limit = static_cast<uint16_t>(std::min(steadyFrames, 65535));
  const uint16_t cap = static_cast<uint16_t>(std::min(steadyCap, 65535));
  uint32_t any = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint16_t before = steady[i];
    const uint8_t raw = mask[i];
    const uint16_t grown = static_cast<uint16_t>(before < cap ? before + 1 : before);
    const uint16_t after = raw ? grown : static_cast<uint16_t>(before >> 1);
    steady[i] = after;
    const uint8_t kept = static_cast<uint8_t>(raw & (after < limit ? 1 : 0));
    mask[i] = kept;
    total += kept;
    any |= after;
  }
  band.steadyActive = any != 0;
  count = total;
}

bool SubtitleTracker::State::matches(const Band& band, const Track& track, int64_t count) const {
  if (count == 0) return false;
  const std::size_t size = band.mask.size();
  const uint16_t* votes = track.votes.data();
  const uint8_t* mask = band.mask.data();
  const uint32_t voted = static_cast<uint32_t>(track.voted);
  int64_t steadyCount = 0, kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const uint32_t isSteady = moreThan<uint32_t>(kSteadyStroke, votes[i], voted) ? 1u : 0u;
    steadyCount += isSteady;
    kept += isSteady & mask[i];
  }
  return steadyCount > 0 && atLeast<int64_t>(kStillShown, kept, steadyCount);
}

void SubtitleTracker::State::open(Band& band, Track& track, const FrameMark& mark) {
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
  vote(band, track);
}

void SubtitleTracker::State::vote(const Band& band, Track& track) {
  if (track.voted >= kMaxVotes) return;
  uint16_t* votes = track.votes.data();
  uint16_t* keyVotes = track.keyVotes.data();
  const uint8_t* mask = band.mask.data();
  const uint8_t* kinds = band.kinds.data();
  const std::size_t size = band.mask.size();
  for (std::size_t i = 0; i < size; ++i) {
    votes[i] = static_cast<uint16_t>(votes[i] + mask[i]);
    keyVotes[i] = static_cast<uint16_t>(keyVotes[i] + (kinds[i] == kKeyPixel ? 1 : 0));
  }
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

// The per-frame decision of one band: the frame shows the current subtitle,
// or it is the first frame without it (pending; the next candidate starts
// there), or the second one, which ends the current subtitle.
void SubtitleTracker::State::step(Band& band, int32_t bandIndex, const FrameMark& mark) {
  Track& current = band.current;
  if (!current.open) {
    if (mark.count >= minPixels) open(band, current, mark);
    return;
  }
  const bool shown = matches(band, current, mark.count);
  if (!band.pending) {
    if (shown) {
      vote(band, current);
      append(current, mark);
      checkLead(band, current);
      return;
    }
    band.pending = true;
    band.pendingMark = mark;
    band.pendingMark.matched = false;
    if (mark.count >= minPixels) open(band, band.next, mark);
    return;
  }
  if (shown) {
    // One odd frame: a glitch, not a change.
    append(current, band.pendingMark);
    band.next.open = false;
    band.pending = false;
    vote(band, current);
    append(current, mark);
    checkLead(band, current);
    return;
  }
  finalize(band, bandIndex, current, band.pendingMark.timeMs);
  current.open = false;
  band.pending = false;
  std::swap(band.current, band.next);
  step(band, bandIndex, mark);
}

void SubtitleTracker::State::finalize(const Band& band, int32_t bandIndex, Track& track, int32_t endAfterMs) {
  track.open = false;
  if (track.persistent || track.marks.empty() || track.voted == 0) return;
  const Rect& a = band.area;
  const uint32_t voted = static_cast<uint32_t>(track.voted);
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
  if (reference >= 0 && makeProbe(band, track, historyLuma(band, reference), done.tail)) {
    int32_t back = reference - 1;
    for (; back >= 0 && done.tailFrames < kFadeFrames; --back) {
      if (!probeShows(done.tail, historyLuma(band, back))) break;
      done.endFrame = h.frame[h.slotBack(back)];
      ++done.tailFrames;
    }
    if (back >= 0) {
      if (done.tailFrames > 0) done.endTimeMs = h.timeMs[h.slotBack(back)];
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
  addSteadyKey(band, track, done);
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
// grows to take in what joins.
void SubtitleTracker::State::addSteadyKey(const Band& band, const Track& track, Finished& done) const {
  const Rect& a = band.area;
  const int32_t boxX = done.box.x - a.x, boxY = done.box.y - a.y;
  const int32_t margin = kSteadyKeyReach * done.box.height;
  const int32_t sx = std::max(boxX - margin, 0), sw = std::min(boxX + done.box.width + margin, a.width) - sx;
  // The areas are judged over the band's whole height (sh rows from its
  // top), so that a light box reaching above and below the line is seen as
  // the wide area it is; only the rows of the box take ink.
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
  // Each key area (4-connected) once: its thin pixels join when most of it
  // is thin and it is no speck.
  std::vector<int32_t> joined, queue;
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
        [&](int32_t i) { thinCount += thin[static_cast<std::size_t>(i)]; });
    const int64_t area = static_cast<int64_t>(queue.size() / 2);
    const int64_t wide = area - thinCount;
    if (wide >= thinCount || thinCount < 2 * maxStroke) continue;
    for (std::size_t k = 0; k < queue.size(); k += 2) {
      const int32_t i = queue[k];
      const int32_t y = i / sw;
      if (thin[static_cast<std::size_t>(i)] && y >= boxY && y < boxY + done.box.height) joined.push_back(i);
    }
  }
  if (joined.empty()) return;
  // The box across: the old one and what joins, grown by one.
  int32_t left = boxX, right = boxX + done.box.width - 1;
  for (const int32_t i : joined) {
    left = std::min(left, sx + i % sw - 1);
    right = std::max(right, sx + i % sw + 1);
  }
  left = std::max(left, 0);
  right = std::min(right, a.width - 1);
  const int32_t width = right - left + 1;
  std::vector<uint8_t> ink(static_cast<std::size_t>(width) * done.box.height, kNoInk);
  for (int32_t y = 0; y < done.box.height; ++y)
    std::copy(done.ink.begin() + static_cast<std::ptrdiff_t>(y) * done.box.width,
              done.ink.begin() + static_cast<std::ptrdiff_t>(y + 1) * done.box.width,
              ink.begin() + static_cast<std::ptrdiff_t>(y) * width + (boxX - left));
  for (const int32_t i : joined)
    ink[static_cast<std::size_t>(i / sw - boxY) * width + (sx + i % sw - left)] = kCoreInk;
  done.ink = std::move(ink);
  done.box.x = a.x + left;
  done.box.width = width;
}

void SubtitleTracker::State::flush(bool all) {
  if (ready.empty()) return;
  int32_t earliestOpen = INT32_MAX;
  if (!all) {
    for (const Band& band : bands) {
      for (const Track* track : {&band.current, &band.next}) {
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
  std::stable_sort(ready.begin(), ready.end(), [](const Finished& a, const Finished& b) {
    return a.startFrame != b.startFrame ? a.startFrame < b.startFrame : a.band < b.band;
  });
  std::size_t done = 0;
  while (done < ready.size() && !ready[done].tailOpen && (all || ready[done].startFrame < earliestOpen)) {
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
    const int32_t index = static_cast<int32_t>(i);
    if (band.current.open) {
      if (band.pending) {
        s.finalize(band, index, band.current, band.pendingMark.timeMs);
        if (band.next.open) s.finalize(band, index, band.next, afterLast);
      } else {
        s.finalize(band, index, band.current, afterLast);
      }
    }
    band.pending = false;
  }
  for (Finished& f : s.ready) {
    if (!f.tailOpen) continue;
    f.tailOpen = false;
    if (f.tailFrames > 0) f.endTimeMs = afterLast;
  }
  s.flush(true);
}

// Takes the next slot of the band's history for this frame and gives the
// place of its luma picture, which buildMask fills as it classifies.
uint8_t* SubtitleTracker::State::record(Band& band, const FrameView& frame) {
  History& h = band.history;
  const int32_t slot = static_cast<int32_t>(h.added % kHistoryFrames);
  h.frame[slot] = frame.frameNumber;
  h.timeMs[slot] = frame.timeMs;
  ++h.added;
  return h.luma.data() + static_cast<std::size_t>(slot) * band.mask.size();
}

// The picture `back` frames before the newest one kept (0 is the newest).
const uint8_t* SubtitleTracker::State::historyLuma(const Band& band, int32_t back) const {
  const int32_t slot = band.history.slotBack(back);
  return band.history.luma.data() + static_cast<std::size_t>(slot) * band.mask.size();
}

// Pairs each steady stroke pixel with the darkest pixel within two of it that
// is no lettering at all, when the legible `reference` picture sets them
// clearly apart. Too few pairs to judge a frame by make no probe.
bool SubtitleTracker::State::makeProbe(const Band& band, const Track& track, const uint8_t* reference,
                                       FadeProbe& probe) const {
  probe = FadeProbe{};
  const Rect& a = band.area;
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
          if (reference[j] < darkest) {
            darkest = reference[j];
            edge = j;
          }
        }
      }
      if (edge == i) continue;
      const int32_t contrast = static_cast<int32_t>(reference[i]) - darkest;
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
  for (std::size_t k = 0; k < n; ++k) {
    const int32_t need = std::max<int32_t>(kFadeMinContrast, probe.contrast[k] / kFadeShareDivisor);
    shown += static_cast<int32_t>(luma[probe.stroke[k]]) - static_cast<int32_t>(luma[probe.edge[k]]) >= need ? 1 : 0;
  }
  return atLeast<std::size_t>(kFadeShown, shown, n);
}

// Once a track's steady strokes have settled, the frames kept from before its
// first one that still show them make its fade-in: a fade counts from its
// first legible frame, long before the lettering reaches the key colour.
void SubtitleTracker::State::checkLead(const Band& band, Track& track) {
  if (track.leadChecked || track.voted < kLeadCheckVotes) return;
  track.leadChecked = true;
  const History& h = band.history;
  const int32_t first = h.backOf(track.firstFrame);
  if (first < 0) return;
  FadeProbe probe;
  if (!makeProbe(band, track, historyLuma(band, 0), probe)) return;
  for (int32_t back = first + 1; back < h.kept() && back - first <= kFadeFrames; ++back) {
    if (!probeShows(probe, historyLuma(band, back))) break;
    const int32_t slot = h.slotBack(back);
    track.leadFrame = h.frame[slot];
    track.leadTimeMs = h.timeMs[slot];
  }
}

// Subtitles still fading out take the newest frame while it shows them.
void SubtitleTracker::State::followTails() {
  for (Finished& f : ready) {
    if (!f.tailOpen) continue;
    const Band& band = bands[static_cast<std::size_t>(f.band)];
    const History& h = band.history;
    const int32_t slot = h.slotBack(0);
    if (h.frame[slot] <= f.endFrame) continue;  // the frame finalize has judged already
    if (f.tailFrames < kFadeFrames && probeShows(f.tail, historyLuma(band, 0))) {
      f.endFrame = h.frame[slot];
      ++f.tailFrames;
      continue;
    }
    f.tailOpen = false;
    f.endTimeMs = h.timeMs[slot];
    f.tail = FadeProbe{};
  }
}
