// Proofreading a run's text: the cues as the page shows them (the run's
// subtitles, joined where the text files joined them), and the corrected cues
// the page sends back, written as the text files and the VobSub pair of the
// run: the same writers as the run's, under temporary names renamed into
// place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_hooks.h"
#include "text/cue.h"

// One cue on the page: the run's subtitles it shows (their numbers in the
// run, which are also their subpicture units' numbers when the run wrote
// pictures), its frames and times, its lines, the lowest confidence of its
// lines and whether one is below the run's minimum, and where it stands.
struct ProofCue {
  std::vector<int32_t> subtitles;
  int32_t startFrame = 0, endFrame = 0;
  int64_t startMs = 0, endMs = 0;
  std::vector<CueLine> lines;
  int32_t confidence = -1;  // -1 without text
  bool lowConfidence = false;
  bool top = false;
  FrameRect box;  // top-left origin; from the viewer crop for a subtitle without text
};

// The cues of a run in the order of their first subtitle: two subtitles
// with the same text at most two frames apart are one cue, as in the run's
// text files; a subtitle without text is a cue of its own, without lines.
std::vector<ProofCue> proofCues(const RunOutcome& run, int32_t minConfidence);

// A cue as the page sends it back after proofreading.
struct CorrectedCue {
  std::vector<int32_t> subtitles;
  int32_t startFrame = 0, endFrame = 0;
  std::vector<CueLine> lines;
};

// The time of the start of frame `frame` in the run's numbering: from the
// run's frames, the frame after the last one a frame duration after it.
int64_t frameStartMs(const RunOutcome& run, int64_t frame);

// The program's cues of the corrected ones: the times of frames the
// correction left where the run had them are the run's own, the others those
// of the frames; the place, size and italics come from the first subtitle.
// False with `error` for a cue that names no subtitle of the run or whose end
// comes before its start.
bool correctedTextCues(const RunOutcome& run, const std::vector<CorrectedCue>& cues, std::vector<Cue>& out,
                       std::string& error);

// What the VobSub pair keeps: each subtitle of each cue left, shown within
// its cue (its own start and end, the first starting with the cue and the
// last ending with it); subtitles of no cue are dropped.
struct PlacedSubtitle {
  int32_t subtitle = 0;
  int64_t startMs = 0, endMs = 0;
};
std::vector<PlacedSubtitle> placedSubtitles(const RunOutcome& run, const std::vector<Cue>& textCues,
                                            const std::vector<CorrectedCue>& cues);

// Writes BASE.srt, BASE.vtt and BASE.ass of the cues and, when the run wrote
// a VobSub pair, BASE.idx and BASE.sub again with the subtitles left. False
// with `error` on the first failure; `written` names the files written.
bool saveCorrections(const RunOutcome& run, const std::vector<CorrectedCue>& cues, std::vector<std::string>& written,
                     std::string& error);
