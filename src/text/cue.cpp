/*
 * Tidies cues before writing: mergeFlicker compares each cue, through cueText, only with the
 * latest merged one, so a chain of short gaps collapses into one cue.
 */
#include "text/cue.h"

#include <algorithm>

bool isTopCue(const Cue& cue) {
  if (cue.box.empty() || cue.frameHeight <= 0) return false;
  // Compares twice the middle with the height; an exactly centred box, rows 200 to 279 of 480,
  // sums to 479 and counts as top.
  return static_cast<int64_t>(cue.box.top) + cue.box.bottom < cue.frameHeight;
}

std::string cueText(const Cue& cue) {
  std::string text;
  for (std::size_t i = 0; i < cue.lines.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += cue.lines[i].text;
  }
  return text;
}

std::vector<Cue> mergeFlicker(const std::vector<Cue>& cues, int32_t maxGapFrames) {
  std::vector<Cue> merged;
  for (const Cue& cue : cues) {
    if (!merged.empty()) {
      Cue& last = merged.back();
      // End 10 and start 13 give 2, frames 11 and 12; overlapping cues give a negative count and
      // stay apart.
      const int64_t missing = static_cast<int64_t>(cue.startFrame) - last.endFrame - 1;
      if (missing >= 0 && missing <= maxGapFrames && cueText(cue) == cueText(last)) {
        last.endMs = std::max(last.endMs, cue.endMs);
        last.endFrame = std::max(last.endFrame, cue.endFrame);
        last.confidence = std::max(last.confidence, cue.confidence);
        // An empty box's default zeros would stretch the union to the frame's corner.
        if (last.box.empty()) {
          last.box = cue.box;
        } else if (!cue.box.empty()) {
          last.box.left = std::min(last.box.left, cue.box.left);
          last.box.top = std::min(last.box.top, cue.box.top);
          last.box.right = std::max(last.box.right, cue.box.right);
          last.box.bottom = std::max(last.box.bottom, cue.box.bottom);
        }
        continue;
      }
    }
    merged.push_back(cue);
  }
  return merged;
}
