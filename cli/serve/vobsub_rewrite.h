// The VobSub pair of a run written again after proofreading: the subpicture
// units read back from BASE.sub through the index lines of BASE.idx, and new
// files that keep the units of the cues left, each at its own start and with
// its own duration, in order of start, through the program's own index and
// pack writers (the header, the timestamp lines, the packs).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct StoredUnit {
  int32_t startMs = 0;  // from its index line
  int32_t filePos = 0;
  std::string bytes;    // the whole unit
};

// The units of BASE.idx and BASE.sub in index order. False with `error`
// (naming the file) when the files cannot be read or do not hold units.
bool readVobSub(const std::string& base, std::vector<StoredUnit>& units, std::string& error);

// One unit in the new files: which, and when it shows.
struct PlacedUnit {
  std::size_t unit = 0;
  int64_t startMs = 0, endMs = 0;
};

struct VobSubLayout {
  int32_t width = 0, height = 0;  // the frame size of the header
  int32_t letteringColour = 0;    // as writeIndexHeader takes it
  bool clockedPacks = false;
};

// Writes BASE.idx and BASE.sub with the `placed` units (ordered by start,
// equal starts in the order given) under temporary names beside them, then
// renames them into place, the .sub first. False with `error` when a unit is
// not one or a write fails; the earlier files then stay as they were.
bool rewriteVobSub(const std::string& base, const std::vector<StoredUnit>& units,
                   const std::vector<PlacedUnit>& placed, const VobSubLayout& layout, std::string& error);
