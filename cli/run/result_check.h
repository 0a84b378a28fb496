// The outcome of a run as the filter's subtitle store reports it, and the
// few checks of the output files that add to it after the end callback: the
// store notes every write that fails where it fails, so what is left to
// check is that each file is still there with the bytes the store counted
// (a file removed or cut short behind the run's back).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/instance.h"

// What the filter's record says after a run (the end callback leaves these
// fields as they were).
struct RunReport {
  bool vobSub = true;
  std::string outputPath;
  int32_t width = 0;
  int32_t height = 0;
  int32_t storedCount = 0;
  int32_t unstoredCount = 0;
  int32_t unletteredCount = 0;
  int32_t subFilePos = 0;
  int32_t bitmapCount = 0;
  int64_t listFileBytes = 0;  // -1: the list file has no position to count by
  StoreError storeError{0, StoreWrite::None, 0};
  bool autoCrop = true;         // subpictures cropped to the lettering
  int32_t tooLargeCount = 0;    // units larger than a subpicture can hold
  int32_t outsideAreaCount = 0; // units beyond the 4095-pixel display area
  int32_t listErrorNumber = 0;  // errno of each output's first failed write
  int32_t subErrorNumber = 0;
  int32_t bitmapErrorNumber = 0;
  int32_t removedBitmapCount = 0;  // bitmaps that fell short, removed by the store
};

RunReport reportOf(const SubtitleStore& store, const FilterSettings& settings, int32_t width, int32_t height);

// The names of the files the run made: .idx and .sub, or .sif and the bitmaps.
std::vector<std::string> outputFiles(const RunReport& report);

// The file a failed write of the store went to.
std::string failedFile(const RunReport& report);

// One line per problem, each starting with the file's name; empty when every
// file is complete:
// - the first write the store saw fail, with the system's reason;
// - a list file (.idx or .sif) or a .sub that is missing, not a regular file
//   or not as long as the store counted, with the reason of its own first
//   failed write when it had one;
// - the bitmaps the store removed because they fell short;
// - a bitmap of the frame list that is not complete (54 + height x padded
//   row bytes), or fewer complete bitmaps than stored subtitles.
std::vector<std::string> checkOutputFiles(const RunReport& report);

// The counts of the summary line: the subtitles whole on disk with lettering,
// those without (a player shows nothing of them) when there are any, and
// those not stored, e.g. "7 subtitles written, 2 written without lettering,
// 1 could not be stored".
std::string summaryCounts(const RunReport& report);

// One line per reason why subtitles were found but not stored, each with
// what to change; failed writes are left to checkOutputFiles. Empty when
// every subtitle found was stored.
std::vector<std::string> unstoredReasons(const RunReport& report);

// The size of a complete 24-bit bitmap of the frame.
int64_t bitmapFileSize(int32_t width, int32_t height);
