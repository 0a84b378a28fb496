// Checks of the output files after the end callback against what the filter
// reports it wrote, so that a failed write (a full disk) is not taken for a
// finished run: the filter itself examines no write.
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
  int32_t subFilePos = 0;
  int32_t bitmapCount = 0;
};

RunReport reportOf(const ExtractorInstance& instance, int32_t width, int32_t height);

// The names of the files the run made: .idx and .sub, or .sif and the bitmaps.
std::vector<std::string> outputFiles(const RunReport& report);

// One line per problem, each naming the file; empty when every file is
// complete:
// - VobSub: the .idx holds exactly the filter's header and one complete
//   timestamp line per stored subtitle, their file positions rising inside
//   the .sub, and the .sub holds exactly subFilePos bytes;
// - frame list: the .sif holds one complete line per subtitle found, and each
//   stored subtitle's bitmap is complete (54 + height x padded row bytes).
std::vector<std::string> checkOutputFiles(const RunReport& report);

// The size of a complete 24-bit bitmap of the frame.
int64_t bitmapFileSize(int32_t width, int32_t height);
