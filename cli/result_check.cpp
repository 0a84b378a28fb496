#include "result_check.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "output/index_file.h"

namespace {

// Only a regular file is read: a device or a pipe in place of an output
// (/dev/full, a FIFO) has no contents to compare.
bool readWhole(const std::string& name, std::string& bytes) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The index header exactly as the start callback writes it.
std::string indexHeader(int32_t width, int32_t height) {
  std::string header;
  std::FILE* scratch = std::tmpfile();
  if (scratch == nullptr) return header;
  writeIndexHeader(scratch, width, height);
  const long size = std::ftell(scratch);
  std::rewind(scratch);
  if (size > 0) {
    header.resize(static_cast<std::size_t>(size));
    header.resize(std::fread(&header[0], 1, header.size(), scratch));
  }
  std::fclose(scratch);
  return header;
}

// Splits after the header into lines ended by CR LF; a last line without its
// end is returned in `partial`.
std::vector<std::string> crlfLines(const std::string& text, std::size_t from, std::string& partial) {
  std::vector<std::string> lines;
  std::size_t at = from;
  for (;;) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  partial = text.substr(at);
  return lines;
}

bool isTimestampLine(const std::string& line, unsigned& filePos) {
  unsigned h, m, s, ms;
  char tail;
  if (std::sscanf(line.c_str(), "timestamp: %u:%2u:%2u:%3u, filepos: %9x%c", &h, &m, &s, &ms, &filePos, &tail) != 5)
    return false;
  // The exact spelling: the line the filter formats for these values.
  char again[64];
  formatTimestampLine(again, sizeof again, static_cast<int32_t>(((h * 60u + m) * 60u + s) * 1000u + ms),
                      static_cast<int32_t>(filePos));
  return line + "\r\n" == again;
}

bool isFrameListLine(const std::string& line, std::string& bitmapName) {
  int first, last, consumed = 0;
  if (std::sscanf(line.c_str(), "{%d}{%d}%n", &first, &last, &consumed) != 2 || consumed == 0) return false;
  bitmapName = line.substr(static_cast<std::size_t>(consumed));
  return !bitmapName.empty();
}

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void checkVobSub(const RunReport& report, std::vector<std::string>& problems) {
  const std::string idxName = report.outputPath + ".idx";
  const std::string subName = report.outputPath + ".sub";
  std::string idx;
  if (!readWhole(idxName, idx)) {
    problems.push_back(idxName + ": missing, unreadable or not a regular file after the run; the write failed");
  } else {
    const std::string header = indexHeader(report.width, report.height);
    if (idx.compare(0, header.size(), header) != 0) {
      problems.push_back(idxName + ": the index header is incomplete (" + std::to_string(idx.size()) + " of " +
                         std::to_string(header.size()) + " bytes); the write failed");
    } else {
      std::string partial;
      const std::vector<std::string> lines = crlfLines(idx, header.size(), partial);
      int64_t good = 0;
      int64_t previousPos = -1;
      for (const std::string& line : lines) {
        unsigned pos = 0;
        if (!isTimestampLine(line, pos) || static_cast<int64_t>(pos) <= previousPos ||
            static_cast<int64_t>(pos) >= report.subFilePos) {
          problems.push_back(idxName + ": damaged timestamp line '" + line + "'");
          break;
        }
        previousPos = pos;
        ++good;
      }
      if (!partial.empty()) problems.push_back(idxName + ": the last timestamp line is cut short; the write failed");
      if (good != report.storedCount)
        problems.push_back(idxName + ": holds " + plural(good, "timestamp line", "timestamp lines") + " for " +
                           plural(report.storedCount, "stored subtitle", "stored subtitles") + "; the write failed");
    }
  }

  struct stat st;
  if (stat(subName.c_str(), &st) != 0) {
    problems.push_back(subName + ": missing after the run; the write failed");
  } else if (!S_ISREG(st.st_mode) || st.st_size != report.subFilePos) {
    problems.push_back(subName + ": holds " + std::to_string(S_ISREG(st.st_mode) ? st.st_size : 0) + " of the " +
                       std::to_string(report.subFilePos) + " bytes written; the write failed");
  }
}

void checkFrameList(const RunReport& report, std::vector<std::string>& problems) {
  const std::string sifName = report.outputPath + ".sif";
  std::string sif;
  if (!readWhole(sifName, sif)) {
    problems.push_back(sifName + ": missing, unreadable or not a regular file after the run; the write failed");
    return;
  }
  std::string partial;
  const std::vector<std::string> lines = crlfLines(sif, 0, partial);
  if (!partial.empty()) problems.push_back(sifName + ": the last line is cut short; the write failed");
  // Every subtitle found has its line, stored or not; the bitmaps of the
  // stored ones are complete.
  const int64_t found = static_cast<int64_t>(report.storedCount) + report.unstoredCount;
  if (static_cast<int64_t>(lines.size()) != found)
    problems.push_back(sifName + ": holds " + plural(static_cast<int64_t>(lines.size()), "line", "lines") + " for " +
                       plural(found, "subtitle", "subtitles") + "; the write failed");
  const int64_t expectedSize = bitmapFileSize(report.width, report.height);
  int64_t complete = 0;
  for (const std::string& line : lines) {
    std::string name;
    if (!isFrameListLine(line, name)) {
      problems.push_back(sifName + ": damaged line '" + line + "'");
      continue;
    }
    struct stat st;
    if (stat(name.c_str(), &st) != 0) continue;  // never made: counted as not stored
    if (!S_ISREG(st.st_mode) || st.st_size != expectedSize) {
      problems.push_back(name + ": " + std::to_string(st.st_size) + " of " + std::to_string(expectedSize) +
                         " bytes; the write failed");
    } else {
      ++complete;
    }
  }
  if (complete < report.storedCount)
    problems.push_back(sifName + ": only " + plural(complete, "complete bitmap", "complete bitmaps") + " for " +
                       plural(report.storedCount, "stored subtitle", "stored subtitles"));
}

}  // namespace

RunReport reportOf(const ExtractorInstance& instance, int32_t width, int32_t height) {
  RunReport report;
  report.vobSub = instance.vobSubOutput != 0;
  report.outputPath = instance.outputPath;
  report.width = width;
  report.height = height;
  report.storedCount = instance.storedCount;
  report.unstoredCount = instance.unstoredCount;
  report.subFilePos = instance.subFilePos;
  report.bitmapCount = instance.bitmapCount;
  return report;
}

int64_t bitmapFileSize(int32_t width, int32_t height) {
  const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
  return 54 + rowBytes * height;
}

std::vector<std::string> outputFiles(const RunReport& report) {
  std::vector<std::string> names;
  if (report.vobSub) {
    names.push_back(report.outputPath + ".idx");
    names.push_back(report.outputPath + ".sub");
  } else {
    names.push_back(report.outputPath + ".sif");
    for (int32_t i = 0; i < report.bitmapCount; ++i) names.push_back(report.outputPath + "-" + std::to_string(i) + ".bmp");
  }
  return names;
}

std::vector<std::string> checkOutputFiles(const RunReport& report) {
  std::vector<std::string> problems;
  if (report.vobSub) {
    checkVobSub(report, problems);
  } else {
    checkFrameList(report, problems);
  }
  return problems;
}
