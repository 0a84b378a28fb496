/*
 * Turns index text into pairs of time and file position, and rebuilds one subpicture unit from the
 * 2048-byte packs that start at such a position. Index lines that do not match are skipped. A unit
 * that fails a check comes back with valid still false, holding whatever was gathered up to then.
 */
#include "support/vobsub_reader.h"

#include <cstdio>

std::vector<IndexEntry> readIndexEntries(const std::string& index) {
  std::vector<IndexEntry> entries;
  for (const std::string& line : splitCrLfLines(index)) {
    unsigned h = 0, m = 0, s = 0, ms = 0;
    unsigned long long pos = 0;
    // The position is hexadecimal: "timestamp: 00:01:02:500, filepos: 000000800" gives 62500 ms
    // and byte 2048.
    if (std::sscanf(line.c_str(), "timestamp: %u:%u:%u:%u, filepos: %llx", &h, &m, &s, &ms, &pos) == 5) {
      entries.push_back({((static_cast<int64_t>(h) * 60 + m) * 60 + s) * 1000 + ms, static_cast<int64_t>(pos)});
    }
  }
  return entries;
}

std::vector<std::string> splitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find("\r\n", begin);
    if (end == std::string::npos) {
      lines.push_back("!" + text.substr(begin));
      break;
    }
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 2;
  }
  return lines;
}

namespace {

int be16(const std::string& s, std::size_t at) {
  return (static_cast<uint8_t>(s[at]) << 8) | static_cast<uint8_t>(s[at + 1]);
}

int be16(const std::vector<uint8_t>& s, std::size_t at) { return (s[at] << 8) | s[at + 1]; }

}  // namespace

ReadUnit readUnitAt(const std::string& sub, int64_t filePos) {
  ReadUnit unit;
  std::size_t pack = static_cast<std::size_t>(filePos);
  int32_t size = -1;
  while (pack + 2048 <= sub.size()) {
    const std::string head = sub.substr(pack, 4);
    // The length 4 is given because the literals begin with a zero byte and would otherwise make
    // empty strings.
    if (head != std::string("\0\0\1\xBA", 4) || sub.substr(pack + 14, 4) != std::string("\0\0\1\xBD", 4)) return unit;
    const int pesLength = be16(sub, pack + 18);
    const int flags = static_cast<uint8_t>(sub[pack + 21]);
    const int headerLength = static_cast<uint8_t>(sub[pack + 22]);
    if (flags & 0x80) {
      const auto b = [&](int i) { return static_cast<int64_t>(static_cast<uint8_t>(sub[pack + 23 + i])); };
      // The stamp's 33 bits are spread over five bytes between marker bits, which are dropped: 21
      // 00 05 BF 21 gives 65536 + 24448 + 16 = 90000.
      unit.pts = ((b(0) >> 1) & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
    }
    const std::size_t payload = pack + 23 + headerLength;
    if (static_cast<uint8_t>(sub[payload]) != 0x20) return unit;
    // The packet length also counts 3 fixed bytes, the header and the byte checked above: 2028
    // with a header of 5 leaves 2019, which fills the pack exactly.
    const int dataLength = pesLength - 3 - headerLength - 1;
    if (dataLength < 0) return unit;
    unit.bytes.insert(unit.bytes.end(), sub.begin() + payload + 1, sub.begin() + payload + 1 + dataLength);
    ++unit.packs;
    // What follows the packet up to the pack's end must be one padding packet.
    const std::size_t after = payload + 1 + dataLength;
    if (after != pack + 2048) {
      if (sub.substr(after, 4) != std::string("\0\0\1\xBE", 4) || after + 6 + be16(sub, after + 4) != pack + 2048)
        return unit;
    }
    if (size < 0 && unit.bytes.size() >= 2) size = be16(unit.bytes, 0);
    pack += 2048;
    if (size >= 0 && static_cast<int32_t>(unit.bytes.size()) >= size) break;
  }
  // 34 is 4 leading bytes plus a 30-byte control area at k. With k + 30 equal to the size, the
  // reads below stay inside the unit.
  if (size < 34 || static_cast<int32_t>(unit.bytes.size()) != size) return unit;
  const int k = be16(unit.bytes, 2);
  if (k + 30 != size) return unit;
  const std::vector<uint8_t>& u = unit.bytes;
  // Two 12-bit numbers share three bytes: 06 42 57 gives 100 and 599.
  unit.xStart = u[k + 11] << 4 | u[k + 12] >> 4;
  unit.xEnd = (u[k + 12] & 15) << 8 | u[k + 13];
  unit.yStart = u[k + 14] << 4 | u[k + 15] >> 4;
  unit.yEnd = (u[k + 15] & 15) << 8 | u[k + 16];
  unit.delay = be16(u, k + 24);
  unit.valid = true;
  return unit;
}
