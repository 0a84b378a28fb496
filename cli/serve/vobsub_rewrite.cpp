/*
 * Loads a VobSub pair as whole subpicture units and writes a chosen set of them back as a new
 * pair. Reading follows the index: each timestamp line gives a position, and the unit is gathered
 * from there, pack by pack, until its own size field is met. Writing produces index lines and
 * packs in step, so that the positions agree. Both files are built under temporary names and
 * closed before the first is renamed.
 */
#include "vobsub_rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "output/index_file.h"
#include "output/packs.h"
#include "output/subpicture.h"
#include "outputs/output_names.h"

namespace {

bool readWhole(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Big-endian: the bytes 01 2C give 300. The casts keep bytes of 80 hex and above from turning
// negative. The caller makes sure that at + 1 lies inside the string.
int big16(const std::string& s, std::size_t at) {
  return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

// The unit bytes one pack carries, as formatPack lays them out; false for a
// pack of another layout.
bool packPayload(const std::string& sub, std::size_t pack, bool first, std::size_t& from, std::size_t& length) {
  if (pack + kPackSize > sub.size()) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sub.data()) + pack;
  if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA || p[14] != 0 || p[15] != 0 || p[16] != 1 || p[17] != 0xBD)
    return false;
  // In an MPEG packet header this value announces a presentation time. A unit's first pack must
  // have it and its later packs must not, so gathering one unit cannot run on into the next.
  const bool stamped = p[21] == 0x80;
  if (stamped != first) return false;
  const int headerSize = first ? kFirstPackHeaderSize : kLaterPackHeaderSize;
  // The length field counts the bytes after itself, which begin at offset 20; what the header
  // takes beyond that is not payload.
  const int carried = ((p[18] << 8) | p[19]) + 20 - headerSize;
  if (carried <= 0 || headerSize + carried > kPackSize) return false;
  from = pack + static_cast<std::size_t>(headerSize);
  length = static_cast<std::size_t>(carried);
  return true;
}

// Owns one output while it is being written: open, write through `file`, close, commit, in that
// order. Leaving scope before the commit closes and deletes the temporary file.
struct TempFile {
  std::string finalName, tempName;
  std::FILE* file = nullptr;
  ~TempFile() {
    if (file != nullptr) std::fclose(file);
    if (!tempName.empty()) ::unlink(tempName.c_str());
  }
  bool open(std::string& error) {
    tempName = finalName + ".part-" + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkstemp(&tempName[0]);
    if (fd < 0) {
      error = finalName + ": cannot create (" + std::strerror(errno) + ")";
      tempName.clear();
      return false;
    }
    ::fchmod(fd, 0644);
    file = ::fdopen(fd, "wb");
    if (file == nullptr) {
      error = finalName + ": cannot create (" + std::strerror(errno) + ")";
      ::close(fd);
      return false;
    }
    return true;
  }
  bool close(std::string& error) {
    const bool flushed = std::fclose(file) == 0;
    // Cleared on failure too, since fclose ends the stream either way and the destructor must not
    // close it again.
    file = nullptr;
    if (!flushed) error = finalName + ": cannot write (" + std::strerror(errno) + ")";
    return flushed;
  }
  bool commit(std::string& error) {
    if (::rename(tempName.c_str(), finalName.c_str()) != 0) {
      error = finalName + ": cannot rename into place (" + std::strerror(errno) + ")";
      return false;
    }
    // The empty name tells the destructor that there is nothing left to delete.
    tempName.clear();
    return true;
  }
};

}  // namespace

bool readVobSub(const std::string& base, std::vector<StoredUnit>& units, std::string& error) {
  units.clear();
  std::string idx, sub;
  if (!readWhole(base + kIndexSuffix, idx)) {
    error = base + ".idx: cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  if (!readWhole(base + kSubSuffix, sub)) {
    error = base + ".sub: cannot read (" + std::strerror(errno) + ")";
    return false;
  }
  std::istringstream lines(idx);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned hours, minutes, seconds, millis, position;
    // Header lines and comments do not match and are passed over. The position is hexadecimal:
    // "timestamp: 00:01:02:500, filepos: 000001000" gives 62500 ms and byte 4096.
    if (std::sscanf(line.c_str(), "timestamp: %u:%u:%u:%u, filepos: %x", &hours, &minutes, &seconds, &millis,
                    &position) != 5)
      continue;
    StoredUnit unit;
    unit.startMs = static_cast<int32_t>(((hours * 60u + minutes) * 60u + seconds) * 1000u + millis);
    unit.filePos = static_cast<int32_t>(position);
    std::size_t pack = position, from = 0, length = 0;
    if (!packPayload(sub, pack, true, from, length) || length < 2) {
      error = base + ".sub: no subpicture unit at " + std::to_string(position) + ", where " + base + ".idx points";
      return false;
    }
    const std::size_t size = static_cast<std::size_t>(big16(sub, from));
    while (true) {
      // The size field is part of the unit and counts itself. For a size of 3000 with packs
      // carrying 2000 and 1500 bytes, the second append takes 1000 and leaves the rest out.
      unit.bytes.append(sub, from, std::min(length, size - unit.bytes.size()));
      if (unit.bytes.size() >= size) break;
      pack += kPackSize;
      if (!packPayload(sub, pack, false, from, length)) {
        error = base + ".sub: the unit at " + std::to_string(position) + " is cut short";
        return false;
      }
    }
    units.push_back(std::move(unit));
  }
  return true;
}

bool rewriteVobSub(const std::string& base, const std::vector<StoredUnit>& units,
                   const std::vector<PlacedUnit>& placed, const VobSubLayout& layout, std::string& error) {
  std::vector<PlacedUnit> order = placed;
  std::stable_sort(order.begin(), order.end(),
                   [](const PlacedUnit& a, const PlacedUnit& b) { return a.startMs < b.startMs; });
  TempFile idx, sub;
  idx.finalName = base + kIndexSuffix;
  sub.finalName = base + kSubSuffix;
  if (!idx.open(error) || !sub.open(error)) return false;
  int writeError = 0;
  bool whole = writeIndexHeader(idx.file, layout.width, layout.height, &writeError, layout.letteringColour);
  int32_t position = 0;
  for (const PlacedUnit& p : order) {
    if (p.unit >= units.size()) {
      error = base + ".sub: no subpicture unit " + std::to_string(p.unit);
      return false;
    }
    std::string bytes = units[p.unit].bytes;
    // A start before zero is cut to zero and the end never precedes the start: -40 to 1000 ms
    // becomes 0 to 1000, a duration of 90000 ticks at 90 per millisecond.
    const int64_t startMs = std::max<int64_t>(0, p.startMs);
    const int64_t endMs = std::max(startMs, p.endMs);
    if (!setSubpictureDuration(reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int32_t>(bytes.size()),
                               (endMs - startMs) * 90)) {
      error = base + ".sub: the unit at " + std::to_string(units[p.unit].filePos) + " is no subpicture unit";
      return false;
    }
    const SubpictureUnit unit{reinterpret_cast<uint8_t*>(&bytes[0]), static_cast<int32_t>(bytes.size())};
    // The line goes out before `position` grows, so it points at the unit's first pack. The call
    // stands left of && so that an earlier failure does not skip it.
    whole = writeTimestampLine(idx.file, static_cast<int32_t>(startMs), position, &writeError) && whole;
    position += writeSubpicturePacks(unit, startMs * 90, sub.file, &writeError, layout.clockedPacks);
  }
  if (!whole || writeError != 0) {
    error = base + ".idx, " + base + ".sub: cannot write (" + std::strerror(writeError != 0 ? writeError : EIO) + ")";
    return false;
  }
  if (!sub.close(error) || !idx.close(error)) return false;
  return sub.commit(error) && idx.commit(error);
}
