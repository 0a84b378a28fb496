// The tunables of lumire-extract's own detection, the stroke tracker and the
// scan: every threshold that is not a user's setting, in one table, each with
// why it has its value. Shares are fractions compared in integers, so that a
// vote comes out the same on every processor and in every vector lane.
#pragma once

#include <cstdint>

// A share num/den of a whole.
struct Share {
  uint32_t num, den;
};

// part / whole > share, and part / whole >= share, in the integers of the
// caller (32-bit in the per-pixel loops, so that they stay in narrow lanes).
template <typename T>
constexpr bool moreThan(Share share, T part, T whole) {
  return static_cast<T>(share.den) * part > static_cast<T>(share.num) * whole;
}
template <typename T>
constexpr bool atLeast(Share share, T part, T whole) {
  return static_cast<T>(share.den) * part >= static_cast<T>(share.num) * whole;
}

namespace tune {

// --- Which lettering is a subtitle ---
// Text on screen this long is a logo, a watermark or credits held still,
// never a subtitle; a pixel in the mask this long leaves it.
constexpr int32_t kPersistentMs = 20000;
// The shortest subtitle in frames, before the stream's frame rate is known.
constexpr int32_t kMinFrames = 3;
// Lettering on screen for less than this is a fragment of moving text
// (credits, a sign passing by), whatever the frame rate.
constexpr int32_t kShortestSubtitleMs = 300;
// The fewest steady stroke pixels of a subtitle: one per this many pixels of
// the frame, and never fewer than kMinPixelsFloor (a dot is no line).
constexpr int32_t kFramePixelsPerMinPixel = 40000;
constexpr int32_t kMinPixelsFloor = 16;
// A pixel in the mask in more than half of a subtitle's frames so far is one
// of its steady strokes: noise and moving scenery come and go, letters stay.
constexpr Share kSteadyStroke{1, 2};
// A frame still shows the subtitle while at least half of its steady strokes
// are in its mask: a flicker or a moving background behind outlined text
// keeps nearly all, a replacement by another line keeps few.
constexpr Share kStillShown{1, 2};
// Lettering is sparse in its box; steady strokes that fill more than this
// share of their box are a bright patch.
constexpr Share kMostBoxFill{6, 10};
// Frames a subtitle's votes can count before 16-bit counts would overflow; a
// track that long is a persistent overlay anyway.
constexpr int32_t kMaxVotes = 65000;

// --- The subtitle's picture ---
// Set in more than a quarter of the frames but not most, next to the core:
// the soft edge of the letters.
constexpr Share kSoftEdge{1, 4};
// Letters without a dark edge (no outline over a bright patch) join the
// picture when they were of the key colour in at least 15 of 16 frames;
// scenery moves or changes colour far more often.
constexpr Share kSteadyKeyColour{15, 16};
// ... and as far beside the strokes' box as this many times its height: the
// rest of the line over the patch.
constexpr int32_t kSteadyKeyReach = 4;
// Rows of Background kept above and below the lettering of a picture, room
// for the emphasis ring around it.
constexpr int32_t kPictureMargin = 2;
// The classification of the voted ink: core ink is Font, soft ink (grey 128)
// reaches the Antialias class, and the ring around it is emphasis.
constexpr int32_t kPictureFontThreshold = 200;
constexpr int32_t kPictureAntialiasThreshold = 64;

// New lettering over a track still shown (a line over a still picture the
// band holds): the frame's strokes are more than kJumpShare of the most of
// the last three frames', whose counts differed by no more than
// kSettledCounts of the least, once the track has kJumpSettled frames (past
// a fade-in, which grows over several frames).
constexpr Share kJumpShare{3, 2};
constexpr Share kSettledCounts{1, 4};
constexpr int32_t kJumpSettled = 8;
// ... unless this share of the new strokes lies within the box of the
// track's own (grown by a widest stroke): the same lettering completing.
constexpr Share kJumpWithin{3, 5};

// --- Timing and fades ---
// A frame duration to assume until the stream's timestamps tell.
constexpr int32_t kAssumedFrameMs = 40;
// Frames over which the frame duration is measured at the start.
constexpr int32_t kTimingFrames = 32;
// Band pictures kept (luma) for the fade of a subtitle: the frames before a
// new track and after the last legible frame of a finished one.
constexpr int32_t kHistoryFrames = 16;
// Frames of a track before its fade-in is looked for: enough for its steady
// strokes to settle.
constexpr int32_t kLeadCheckVotes = 3;
// A subtitle finished in the frames a later one's fade-in reaches, whose
// core marks lie for this share beside the later one's steady strokes (of
// its first frames), was that one on its way in; a line fading out under
// another fading in shares far less.
constexpr Share kSameLettering{1, 3};
// Longest fade followed, in frames, on either side.
constexpr int32_t kFadeFrames = 12;
// A fading frame shows a stroke pixel when it is brighter than its dark edge
// by at least 1/kFadeShareDivisor of the difference in a legible frame, and
// never by less than kFadeMinContrast levels: both the stroke and its edge
// blend with the same background, so their difference shrinks with the
// opacity alone.
constexpr int32_t kFadeShareDivisor = 8;
constexpr int32_t kFadeMinContrast = 12;
// A legible stroke and its edge at least this far apart in luma are a pair
// to judge a fading frame by.
constexpr int32_t kFadePairContrast = 64;
// A fading frame shows the subtitle while this share of its pairs stand out.
constexpr Share kFadeShown{3, 5};
// A steady pixel's counter stops this far past the persistent mark, so that
// a logo leaving the screen is let back in soon.
constexpr int32_t kSteadyCapFrames = 64;
// The persistent mark in frames is held below this, so that the counter and
// its cap stay within 16 bits.
constexpr int32_t kSteadyFramesMax = 60000;

// --- The band's reach and the watch of the rest of the frame ---
// A band grows when an open subtitle's strokes lie within this many widest
// strokes of its edge, by about a line (kGrowLines widest strokes) up or
// down, or kGrowColumns widest strokes to the side, within its reach ...
constexpr int32_t kGrowEdgeStrokes = 1;
constexpr int32_t kGrowLines = 3;
constexpr int32_t kGrowColumns = 8;
// ... once the subtitle has this many frames, judged by strokes in each of
// them: a line beyond the band, looked at in those first frames, or the
// strokes at its edge. Text moving through comes and goes.
constexpr int32_t kGrowLookFrames = 4;
// The watch looks at every kWatchEvery-th frame, at every second pixel of
// every second line, and keeps the quarter pictures (luma) of the last
// kWatchFrames frames: lettering confirmed there is timed from them, so they
// reach back past the two looks that confirm it and a fade-in.
constexpr int32_t kWatchEvery = 4;
constexpr int32_t kWatchFrames = 24;
// Lettering outside the bands is confirmed when its strokes were in the
// watch's mask in kWatchLooks looks running, most of them (kWatchFresh)
// for no longer: it appeared then, as a sign does, while scenery that only
// came back from behind something is older in parts.
constexpr int32_t kWatchLooks = 2;
constexpr Share kWatchFresh{7, 10};
// Quarter pixels marked in more than this share of the looks so far are
// scenery (a still camera's), however often something passes in front.
constexpr Share kWatchScenery{1, 3};
// The watch's strokes are gathered in cells of this many quarter pixels
// square; a cell with fewer than kWatchCellStrokes of them is empty.
constexpr int32_t kWatchCell = 8;
constexpr int32_t kWatchCellStrokes = 2;
// A band the watch added is given up after this many frames without a
// subtitle in it, and the watch looks there again.
constexpr int32_t kSignBandIdleFrames = 16;

// --- The grey picture for OCR ---
// The lettering's frames averaged, as ink on paper: a pixel as bright as the
// lettering is ink, one as dark as its edge paper. The edge is the darker
// of the pixels beside the ink (its kGreyEdgeShare darkest), and a subtitle
// whose lettering stands out from it by less than kGreyMinContrast gets no
// grey picture. Pixels further than kGreyReach from the lettering's marks
// are paper.
constexpr Share kGreyEdgeShare{1, 5};
constexpr int32_t kGreyMinContrast = 48;
constexpr int32_t kGreyReach = 2;
// Letters without marks (over a bright part seen through a translucent box)
// are pixels of the mean within 1/kGreyBrightDivisor of the lettering's
// contrast below its core, with nothing within an eighth of it above the
// edge near them, and no more than kGreySoftRing of the pixels two away
// from them brighter than halfway (the next letter close by).
constexpr int32_t kGreyBrightDivisor = 4;
constexpr Share kGreySoftRing{1, 5};

// --- The text mask ---
// The widest stroke: a line of lettering is about a twelfth of the frame's
// height and a stroke under a third of that; never under kMaxStrokeFloor.
constexpr int32_t kFrameHeightPerStroke = 40;
constexpr int32_t kMaxStrokeFloor = 6;
// Soft pixels allowed between a stroke and its dark edge: the antialiasing
// of the outline, wider at higher resolutions.
constexpr int32_t kFrameHeightPerGapPixel = 270;
constexpr int32_t kStrokeGapFloor = 2;
// An outline is darker than this share of the key colour's luma.
constexpr int32_t kDarkEdgePercent = 45;
// A key pixel with this many marked neighbours of its eight is a junction of
// strokes; rounds of closing junctions, at most kJunctionRounds.
constexpr int32_t kJunctionNeighbours = 3;
constexpr int32_t kJunctionRounds = 3;
// Fewest rows a lent thread is given for the classification: below that the
// hand-over costs more than the rows.
constexpr int32_t kRowsPerPart = 16;

// --- The scan ---
// Light lettering and its dark edge, for the search by brightness before the
// colour is known.
constexpr int32_t kScanBrightLuma = 150;
constexpr int32_t kScanDarkLuma = 90;
// The tolerance of the search by a given key colour, when no level is given.
constexpr int32_t kScanSearchTolerance = 120;
// Light lettering casts a drop shadow (and has no outline) when, in the
// bands, at least kShadowSideRuns thin runs end at a shadow down or to the
// right with nothing dark at their other end, and kShadowSideRatio times as
// many as the other way round. Measured in the samples of the benchmark's
// videos: shadow-only lettering 2.4 to 6.8 times, outlined lettering and
// boxes at most 2.0 (an outline with a one-pixel shadow 1.9).
constexpr int32_t kShadowSideRuns = 100;
constexpr int32_t kShadowSideRatio = 3;
// Samples before a pixel can be told persistent, and the share of samples
// that makes it so: a logo is in all of them, busy dialogue in most.
constexpr int32_t kPersistentSamples = 8;
constexpr Share kPersistentHits{9, 10};
// The overlay around persistent pixels, in cells of this many pixels square:
// a logo's soft edge flickers in and out of the mask around it.
constexpr int32_t kOverlayCell = 8;
// A band's rows: the smoothed stroke mass above a fifth of its peak, and a
// peak at least three times the picture's mean, and no more rows than a
// kFramePerBand-th of the picture's height.
constexpr double kBandFloorOfPeak = 0.2;
constexpr double kBandPeakOverMean = 3.0;
constexpr int32_t kFramePerBand = 5;
// A sample shows text in a band with at least one stroke pixel per this many
// pixels of the frame (and kTextPixelsFloor), and a band needs text in one
// sample of kSamplesPerTextSample (and in two at least).
constexpr int32_t kFramePixelsPerTextPixel = 20000;
constexpr int32_t kTextPixelsFloor = 24;
constexpr int32_t kSamplesPerTextSample = 20;
// The band's columns hold its strokes' mass from this share to one minus it.
constexpr double kColumnTail = 0.005;
// A logo repeats its pattern of strokes: a cell counts as persistent only
// when this share of the samples showed the pattern most of them show.
constexpr Share kSteadyPattern{4, 5};
// An overlay rectangle in which more pixels away from its steady strokes
// were strokes in some samples than it has steady ones is crossed by
// lettering, and is left out of the excludes.
constexpr Share kLetteringOverLogo{1, 1};
// A further colour of lettering in a band holds at least this share of the
// strokes of its densest colour; a colour this near a blend of a key with
// its edge (the soft rim of the key's letters) is none of its own, and two
// keys this near each other are one.
constexpr Share kOtherColourShare{1, 8};
constexpr int32_t kBlendDistance = 36;
// ... and gathers tightly: the 3 x 3 x 3 bins around it hold this share of
// the strokes of the 5 x 5 x 5 around it.
constexpr Share kTightColour{3, 5};
constexpr int32_t kSameKeyDistance = 60;
// Once a key is found, the stroke colours this near it are taken out before
// the next one is looked for.
constexpr int32_t kTakenOut = 96;
// Telling the lettering's polarity from its edge's (scan.cpp,
// letteringPolarity): strokes of a polarity of which this share touches the
// other's are its edge (counters, gaps) when the other's touch them no more
// than kLetteringTouches; runs touching at one end only kRingMargin more
// often than the other polarity's are the rings around its letters; a
// polarity with kMassDecides times the other's strokes is the lettering.
constexpr double kEdgeTouches = 0.65;
constexpr double kLetteringTouches = 0.4;
constexpr double kRingMargin = 0.1;
constexpr double kMassDecides = 8.0;
// A band whose strokes lie for kRepeatedBand of their mass in cells whose
// pattern kRepeatedPattern of the samples repeat is still scenery; a band
// of dark lettering needs a colour as tight as kTightDarkColour (the 3 x 3 x
// 3 bins around it against the 5 x 5 x 5).
constexpr Share kRepeatedPattern{2, 5};
constexpr double kRepeatedBand = 0.5;
// ... unless the band is clear (fewer than 1/kClearBandDivisor of a line's
// stroke pixels) in kClearSamples of the samples: one cue held over a plain
// picture repeats its pattern while it stays and leaves nothing when it
// goes, where scenery gives way to other scenery.
constexpr int32_t kClearBandDivisor = 8;
constexpr Share kClearSamples{1, 4};
constexpr Share kTightDarkColour{4, 5};
// A band of dark lettering beside a band of light lettering holds at least
// this share of its strokes: the dark of scenery makes thin bands of its
// own in many pictures.
constexpr double kDarkBesideLight = 0.1;
// The tolerance around the scanned colour: twice the median distance of the
// stroke colours plus room for compression, within these bounds.
constexpr int32_t kScannedToleranceMin = 48;
constexpr int32_t kScannedToleranceMax = 200;
constexpr int32_t kScannedToleranceRoom = 24;

}  // namespace tune
