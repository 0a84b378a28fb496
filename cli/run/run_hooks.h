// What a caller of an extraction run that is not the command line (the web
// page of --serve) hears from it: its plan, its progress on every frame, and
// at the end what it read, with the crops of the frames as the viewer saw
// them and the time of every frame. The command line gives none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/text_outputs.h"
#include "text/viewer_crops.h"

struct RunProgress {
  int64_t framesDone = 0;
  int32_t subtitles = 0;   // decided so far (stored, or read without pictures)
  int32_t ocrWaiting = 0;  // subtitles queued for OCR or being read
};

struct RunOutcome {
  std::string base;         // the outputs' final base
  std::string writtenBase;  // where they are written before they are renamed into place
  int32_t width = 0, height = 0;
  int32_t microsecondsPerFrame = 0;
  bool pictureFiles = true, vobSub = true;
  int32_t letteringColour = 0;  // the .idx palette's colour, as the run's store wrote it
  bool clockedPacks = false;
  // The time of each frame in the subtitles' numbering (index: frame number
  // minus frameOffset), as the subtitles' times count it.
  std::vector<int32_t> frameMs;
  int64_t frameOffset = 0;
  std::vector<TextEntry> entries;    // every subtitle the text outputs took, in order
  std::vector<ViewerCrop> crops;     // one per entry when asked for
};

struct RunHooks {
  // Before the first frame: the frames the run expects (0: unknown) and the
  // settings line of the scan ("--key ... --region ..."), empty for none.
  std::function<void(int64_t totalFrames, const std::string& settingsFound)> begin;
  // On the detection's thread after every frame.
  std::function<void(const RunProgress&)> progress;
  bool keepViewerCrops = false;
  // Once the outputs are written, before they are renamed into place.
  std::function<void(RunOutcome&)> finished;
};
