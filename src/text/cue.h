// A text subtitle (cue) and the steps that tidy a run of them before writing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/grey_picture.h"

struct CueLine {
  std::string text;  // UTF-8, one line, no line break
  bool italic = false;
};

struct Cue {
  int64_t startMs = 0;
  int64_t endMs = 0;
  int32_t startFrame = 0;  // first frame on screen
  int32_t endFrame = 0;    // last frame on screen
  std::vector<CueLine> lines;
  int32_t confidence = 0;      // the engine's, 0-100
  FrameRect box;               // the lettering in the frame, top-left origin
  int32_t letteringHeight = 0; // one line of lettering, capital top to descender bottom, in frame pixels
  bool lastLineDescends = true; // the bottom line reaches below its baseline (the box ends there, not at the baseline)
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  uint32_t colour = 0;         // 0x1000000 | 0xRRGGBB: the lettering's colour; 0 unknown (white)
  bool darkLettering = false;  // dark letters with a light edge
};

// True when the middle of the cue's lettering lies in the upper half of the
// frame: such a cue is placed at the top by the writers.
bool isTopCue(const Cue& cue);

// The cue's lines joined by '\n' (what "the same text" means).
std::string cueText(const Cue& cue);

// Flicker merge: a cue that shows the same text as the one before it after a
// gap of at most `maxGapFrames` frames not on screen (the frames between the
// earlier one's endFrame and the later one's startFrame) joins it: the
// earlier cue takes the later one's end, the higher confidence and the union
// of both boxes. Cues are taken in the order given.
std::vector<Cue> mergeFlicker(const std::vector<Cue>& cues, int32_t maxGapFrames = 2);
