/*
 * Judges finished picture outputs by structure and size, without decoding a picture. vobSubWhole
 * reads the index into memory, has indexPositions turn its timestamp lines into byte positions,
 * then sends wholeUnitAt through the packs at those positions, stopping at the first that fails.
 * bitmapWhole compares sizes, and frameListBitmaps yields names without opening the files. A file
 * that cannot be read counts as not whole.
 */
#include "outputs/whole_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>

namespace {

constexpr int64_t kPackBytes = 2048;
// A unit holds at most 65535 bytes; a pack carries some two thousand.
constexpr int kMostPacksOfAUnit = 40;
constexpr int64_t kBitmapHeaderBytes = 54;

bool readWhole(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool isRegular(const std::string& name, int64_t& size) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

uint32_t little32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool startCode(const unsigned char* p, unsigned char id) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == id; }

// Every line of `text` ends with CR LF, the last one too.
bool linesWhole(const std::string& text) { return text.empty() || text.compare(text.size() - 2, 2, "\r\n") == 0; }

}  // namespace

bool indexPositions(const std::string& idx, std::vector<int64_t>& positions) {
  positions.clear();
  if (idx.size() < 2 || !linesWhole(idx)) return false;
  std::size_t at = 0;
  for (std::size_t end; (end = idx.find("\r\n", at)) != std::string::npos; at = end + 2) {
    if (idx.compare(at, 11, "timestamp: ") != 0) continue;
    const std::size_t key = idx.find("filepos: ", at);
    // The search runs past the line's end, so a filepos found beyond it belongs to a later line.
    if (key == std::string::npos || key > end) return false;
    int64_t position = 0;
    std::size_t i = key + 9;
    for (; i < end && std::isxdigit(static_cast<unsigned char>(idx[i])); ++i) {
      const char c = idx[i];
      // Bit 0x20 folds 'A'..'F' to small letters: "00000800" gives 8 * 16 * 16 = 2048. The limit
      // below is tested after each digit, so this multiplication cannot overflow.
      position = position * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      if (position > (int64_t{1} << 40)) return false;
    }
    if (i == key + 9) return false;
    positions.push_back(position);
  }
  return true;
}

bool wholeUnitAt(int fd, int64_t subBytes, int64_t position) {
  if (position < 0 || position % kPackBytes != 0) return false;
  // -1 until the first pack gives the unit's size. A unit of 3000 bytes: with no stuffing and 5
  // bytes of header data, the first payload starts at 14 + 9 + 5 = 28, and a full pack carries
  // 2048 - 29 = 2019 bytes after the stream number; the next must carry 981.
  int32_t unitBytes = -1, carried = 0;
  for (int pack = 0; pack < kMostPacksOfAUnit; ++pack) {
    const int64_t at = position + pack * kPackBytes;
    if (at + kPackBytes > subBytes) return false;
    unsigned char p[kPackBytes];
    if (pread(fd, p, sizeof p, static_cast<off_t>(at)) != static_cast<ssize_t>(sizeof p)) return false;
    if (!startCode(p, 0xBA)) return false;
    // The PES packet after the pack header and its stuffing bytes.
    const int pes = 14 + (p[13] & 0x07);
    if (!startCode(p + pes, 0xBD)) return false;
    const int packetEnd = pes + 6 + (p[pes + 4] << 8 | p[pes + 5]);
    const int payload = pes + 9 + p[pes + 8];  // after the header data
    // Keeps the payload reads below inside the pack: the stream number must lie before the
    // packet's end, and that end within the 2048 bytes.
    if (packetEnd > kPackBytes || payload >= packetEnd) return false;
    const int stream = p[payload];
    if (stream < 0x20 || stream > 0x3F) return false;
    const int bytes = packetEnd - (payload + 1);
    if (unitBytes < 0) {
      if (bytes < 2) return false;
      unitBytes = p[payload + 1] << 8 | p[payload + 2];
      if (unitBytes < 4) return false;
    }
    carried += bytes;
    // Carrying more than the size fails too: the unit has to end where a packet does.
    if (carried >= unitBytes) return carried == unitBytes;
  }
  return false;
}

bool vobSubWhole(const std::string& idxName, const std::string& subName) {
  int64_t idxBytes = 0, subBytes = 0;
  std::string idx;
  std::vector<int64_t> positions;
  if (!isRegular(idxName, idxBytes) || !isRegular(subName, subBytes) || !readWhole(idxName, idx) ||
      idx.rfind("# VobSub index file", 0) != 0 || !indexPositions(idx, positions))
    return false;
  // An index without timestamp lines passes whatever the .sub holds.
  if (positions.empty()) return true;
  const int fd = open(subName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool whole = true;
  for (int64_t position : positions) {
    if (!wholeUnitAt(fd, subBytes, position)) {
      whole = false;
      break;
    }
  }
  close(fd);
  return whole;
}

bool bitmapWhole(const std::string& name) {
  int64_t size = 0;
  if (!isRegular(name, size) || size < kBitmapHeaderBytes) return false;
  std::ifstream in(name, std::ios::binary);
  unsigned char h[kBitmapHeaderBytes];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  if (h[0] != 'B' || h[1] != 'M' || (h[28] | h[29] << 8) != 24) return false;
  const int64_t width = static_cast<int32_t>(little32(h + 18));
  const int64_t height = static_cast<int32_t>(little32(h + 22));
  if (width <= 0 || height == 0) return false;
  // Rows are padded to a multiple of 4 bytes, and a negative height (rows stored from the top
  // down) counts by its amount. For 5 x 2 pixels, 15 bytes a row become 16, and 54 + 32 = 86.
  const int64_t expected = kBitmapHeaderBytes + (width * 3 + 3) / 4 * 4 * (height < 0 ? -height : height);
  return little32(h + 2) == expected && size == expected;
}

bool frameListBitmaps(const std::string& sif, std::vector<std::string>& names) {
  names.clear();
  if (!linesWhole(sif)) return false;
  std::size_t at = 0;
  for (std::size_t end; (end = sif.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::size_t first = sif.find('}', at);
    // A missing first brace gives npos, which fails `first < end` before 1 is added to it.
    // "{0}{25}a.bmp" yields "a.bmp".
    const std::size_t close = first < end ? sif.find('}', first + 1) : std::string::npos;
    if (close == std::string::npos || close >= end) return false;
    names.push_back(sif.substr(close + 1, end - close - 1));
  }
  return true;
}
