/*
 * Compares the files on disk with the counters the filter kept while writing them. reportOf()
 * copies those counters into a RunReport, and the other functions work from that copy, deriving
 * file names from its base path and format. checkOutputFiles() starts with the write error the
 * store recorded, then compares lengths, and leaves out a second complaint about the file already
 * named.
 */
#include "result_check.h"

#include <sys/stat.h>

#include <cstring>

namespace {

std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The phrase goes into the parentheses of a message that already starts with the file name, so
// both kinds of opening can share one wording.
const char* writeName(StoreWrite write) {
  switch (write) {
    case StoreWrite::ListOpen:
    case StoreWrite::SubOpen:
      return "creating the file";
    case StoreWrite::Header:
      return "the index header";
    case StoreWrite::ListLine:
      return "a line";
    case StoreWrite::Pack:
      return "a pack";
    case StoreWrite::Bitmap:
      return "the bitmap";
    case StoreWrite::ListClose:
    case StoreWrite::SubClose:
      return "the last bytes at the end";
    case StoreWrite::None:
      break;
  }
  return "";
}

// A file that must hold exactly `expected` bytes (a negative count is not
// known and only the file's presence is checked).
void checkLength(const std::string& name, int64_t expected, std::vector<std::string>& problems) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    // Only a regular file has a length to compare; for a pipe or a device it is enough that the
    // name exists.
    problems.push_back(name + ": missing after the run; the write failed");
  } else if (S_ISREG(st.st_mode) && expected >= 0 && st.st_size != expected) {
    problems.push_back(name + ": holds " + std::to_string(st.st_size) + " of the " + std::to_string(expected) +
                       " bytes written; the write failed");
  }
}

std::string listName(const RunReport& report) { return report.outputPath + (report.vobSub ? ".idx" : ".sif"); }

}  // namespace

RunReport reportOf(const ExtractorInstance& instance, int32_t width, int32_t height) {
  RunReport report;
  report.vobSub = instance.vobSubOutput != 0;
  report.outputPath = instance.outputPath;
  report.width = width;
  report.height = height;
  report.storedCount = instance.storedCount;
  report.unstoredCount = instance.unstoredCount;
  report.unletteredCount = instance.unletteredCount;
  report.subFilePos = instance.subFilePos;
  report.bitmapCount = instance.bitmapCount;
  report.listFileBytes = instance.listFileBytes;
  report.storeError = instance.storeError;
  return report;
}

// A BMP has 54 bytes of headers, and each row is padded to a multiple of 4. Width 5 gives 15
// bytes, padded to 16, so with height 2 the file has 54 + 32 = 86 bytes. The width is widened
// first so that the product cannot overflow 32 bits.
int64_t bitmapFileSize(int32_t width, int32_t height) {
  const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
  return 54 + rowBytes * height;
}

// Builds the names from the report alone, without looking at the disk: a bitmap that was never
// made is listed too, and a bitmapCount of 0 gives just the .sif.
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

// An empty result means that no failed write was recorded. The default covers the header and the
// opening, lines and closing of the list, which all belong to the .idx or .sif.
std::string failedFile(const RunReport& report) {
  switch (report.storeError.write) {
    case StoreWrite::SubOpen:
    case StoreWrite::Pack:
    case StoreWrite::SubClose:
      return report.outputPath + ".sub";
    case StoreWrite::Bitmap:
      return report.outputPath + "-" + std::to_string(report.storeError.bitmapNumber) + ".bmp";
    case StoreWrite::None:
      return std::string();
    default:
      return listName(report);
  }
}

std::vector<std::string> checkOutputFiles(const RunReport& report) {
  std::vector<std::string> problems;
  // The store's own word on the first failed write; the length of that file
  // then says nothing more.
  const std::string failed = failedFile(report);
  if (!failed.empty())
    problems.push_back(failed + ": the write failed (" + writeName(report.storeError.write) + ": " +
                       std::strerror(report.storeError.errorNumber) + ")");

  const std::string list = listName(report);
  if (list != failed) checkLength(list, report.listFileBytes, problems);
  if (report.vobSub) {
    const std::string sub = report.outputPath + ".sub";
    // subFilePos serves as the expected length of the .sub.
    if (sub != failed) checkLength(sub, report.subFilePos, problems);
    return problems;
  }

  // The bitmaps of the stored subtitles are complete; one that was never made
  // belongs to a subtitle counted as not stored.
  const int64_t expectedSize = bitmapFileSize(report.width, report.height);
  int64_t complete = 0;
  for (int32_t i = 0; i < report.bitmapCount; ++i) {
    const std::string name = report.outputPath + "-" + std::to_string(i) + ".bmp";
    struct stat st;
    if (stat(name.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size != expectedSize) {
      // A bitmap of the wrong size is never counted as complete; just its message is dropped when
      // the store's error has already named it.
      if (name != failed)
        problems.push_back(name + ": " + std::to_string(st.st_size) + " of " + std::to_string(expectedSize) +
                           " bytes; the write failed");
    } else {
      ++complete;
    }
  }
  // Compares counts, not numbers: with 4 bitmaps numbered and 3 subtitles stored, one missing
  // bitmap passes, while two leave 2 complete for 3 and are reported.
  if (complete < report.storedCount)
    problems.push_back(list + ": only " + plural(complete, "complete bitmap", "complete bitmaps") + " for " +
                       plural(report.storedCount, "stored subtitle", "stored subtitles"));
  return problems;
}
