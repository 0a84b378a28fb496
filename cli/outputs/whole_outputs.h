// Whether picture outputs on disk are whole, judged by their bytes alone:
// what --skip-existing asks of the files of an earlier run, which may have
// been cut short by a full disk or a crash while its list file was whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The .sub positions of the units an index file places, in its order: the
// filepos of every timestamp line. False when a line is not whole (no CR LF
// at its end) or a timestamp line holds no position.
bool indexPositions(const std::string& idx, std::vector<int64_t>& positions);

// Whether a whole subpicture unit starts at byte `position` of the .sub
// file `sub` of `subBytes` bytes, opened as `fd`: a run of 2048-byte packs,
// each with its pack header and one PES packet of a subpicture stream,
// carrying together exactly the unit size the first two unit bytes give.
bool wholeUnitAt(int fd, int64_t subBytes, int64_t position);

// Whether the VobSub pair is whole: the .idx with its header line, every
// line whole, and a whole unit in the .sub at every position it gives.
bool vobSubWhole(const std::string& idxName, const std::string& subName);

// Whether the 24-bit bitmap `name` is whole: its headers, and as many bytes
// as the size its header gives, which is that of its width and height.
bool bitmapWhole(const std::string& name);

// The bitmap names of a frame list's lines "{first}{last}NAME" CR LF; false
// when a line is not whole.
bool frameListBitmaps(const std::string& sif, std::vector<std::string>& names);
