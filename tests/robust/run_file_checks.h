// Checks on the files a finished run left: each one whole, or absent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "settings/instance.h"
#include "support/temp_dir.h"
#include "support/vobsub_reader.h"

struct RunFilesSeen {
  bool indexExists = false;
  bool listExists = false;
  std::vector<IndexEntry> entries;  // VobSub form
  std::vector<ReadUnit> units;      // the unit of each entry
  std::vector<std::string> lines;   // frame-list form
};

inline uint32_t le32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// The files of the run that `in` has just ended, at `base`: in the VobSub
// form every index line points at a valid unit, the units follow each other
// without a gap and the sub file holds nothing else; in the frame-list form
// every line is complete and names a bitmap of the frame's size. The counts
// of stored subtitles agree with the files.
inline RunFilesSeen checkRunFiles(const std::string& base, bool vobSub, const ExtractorInstance& in, int32_t width,
                                  int32_t height) {
  RunFilesSeen seen;
  if (vobSub) {
    seen.indexExists = fileExists(base + ".idx");
    const std::string index = readFile(base + ".idx");
    const std::string sub = readFile(base + ".sub");
    EXPECT_FALSE(fileExists(base + ".sif"));
    if (!seen.indexExists) {
      EXPECT_EQ(in.storedCount, 0);
      return seen;
    }
    const std::vector<std::string> lines = splitCrLfLines(index);
    if (lines.empty()) {
      ADD_FAILURE() << "the index has no header";
      return seen;
    }
    EXPECT_NE(lines.back()[0], '!') << "the index ends with a whole line";
    seen.entries = readIndexEntries(index);
    EXPECT_EQ(static_cast<int32_t>(seen.entries.size()), in.storedCount);
    int64_t position = 0;
    for (const IndexEntry& entry : seen.entries) {
      EXPECT_EQ(entry.filePos, position) << "each unit starts where the previous one's packs end";
      const ReadUnit unit = readUnitAt(sub, entry.filePos);
      EXPECT_TRUE(unit.valid) << "the unit at filepos " << entry.filePos;
      if (!unit.valid) return seen;
      EXPECT_EQ(unit.pts, entry.timeMs * 90 % (int64_t{1} << 33)) << "stamped at the time of its index line";
      position += int64_t{unit.packs} * 2048;
      seen.units.push_back(unit);
    }
    EXPECT_EQ(static_cast<int64_t>(sub.size()), position) << "the sub file holds the indexed units alone";
    EXPECT_EQ(int64_t{in.subFilePos}, position);
  } else {
    seen.listExists = fileExists(base + ".sif");
    EXPECT_FALSE(fileExists(base + ".idx"));
    EXPECT_FALSE(fileExists(base + ".sub"));
    if (!seen.listExists) {
      EXPECT_EQ(in.storedCount, 0);
      return seen;
    }
    seen.lines = splitCrLfLines(readFile(base + ".sif"));
    EXPECT_EQ(static_cast<int32_t>(seen.lines.size()), in.storedCount + in.unstoredCount);
    const int64_t rowBytes = (int64_t{width} * 3 + 3) / 4 * 4;
    int32_t bitmaps = 0;
    for (std::size_t i = 0; i < seen.lines.size(); ++i) {
      const std::string& line = seen.lines[i];
      EXPECT_NE(line[0], '!') << "every list line is complete";
      const std::string name = base + "-" + std::to_string(i) + ".bmp";
      const std::size_t close = line.find('}', line.find('}') + 1);
      if (close == std::string::npos) {
        ADD_FAILURE() << "list line without two frame numbers: " << line;
        continue;
      }
      EXPECT_EQ(line.substr(close + 1), name);
      if (!fileExists(name)) continue;
      const std::string bitmap = readFile(name);
      EXPECT_EQ(static_cast<int64_t>(bitmap.size()), 54 + int64_t{height} * rowBytes) << name;
      if (bitmap.size() < 54) continue;
      EXPECT_EQ(le32(bitmap, 2), bitmap.size());
      EXPECT_EQ(le32(bitmap, 18), static_cast<uint32_t>(width));
      EXPECT_EQ(le32(bitmap, 22), static_cast<uint32_t>(height));
      ++bitmaps;
    }
    EXPECT_EQ(bitmaps, in.storedCount);
  }
  return seen;
}
