// Reads back what the filter wrote in the VobSub form, independently of the
// writers: the timestamp lines of the index and the subpicture units in the
// packs of the sub file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IndexEntry {
  int64_t timeMs;
  int64_t filePos;
};

// The timestamp lines of an index file's content, in order.
std::vector<IndexEntry> readIndexEntries(const std::string& index);

struct ReadUnit {
  bool valid = false;      // packs and unit well formed
  int64_t pts = -1;        // from the first pack's stamp
  int32_t packs = 0;       // packs the unit spans
  std::vector<uint8_t> bytes;  // the whole unit
  // From the control area:
  int32_t delay = -1;      // stop-display sequence's start time, 1024-tick units
  int32_t xStart = -1, xEnd = -1, yStart = -1, yEnd = -1;
};

// The unit whose first pack starts at `filePos` in the sub file's content.
ReadUnit readUnitAt(const std::string& sub, int64_t filePos);

// Splits text at CR LF; a trailing piece without CR LF is returned as a last
// line marked incomplete by a leading '!'.
std::vector<std::string> splitCrLfLines(const std::string& text);
