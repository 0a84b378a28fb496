/*
 * Copies what the subtitle store counted during a run into a plain RunReport, then words that
 * report for the user. After reportOf, nothing here needs the store: the summary line, the reasons
 * for unstored subtitles and the file names all come from the report alone. checkOutputFiles also
 * looks at the disk and compares each file's length with the counted one. The store's first failed
 * write gets its own line and that file is left out of the later length checks. Failed writes are
 * named by checkOutputFiles and limits of the format by unstoredReasons, so a caller needs both
 * for the full account.
 */
#include "run/result_check.h"
#include "outputs/output_names.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

// Only exactly 1 takes the singular, so zero reads "0 subtitles". Callers may pass a verb along
// with the noun ("subtitle was") to keep the two in agreement.
std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The words go into the parentheses after "the write failed". Steps on the list file and on the
// .sub can share a wording because the message already starts with the file's name.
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

// "; the write failed", with the system's reason when the store saw one.
std::string writeFailed(int errorNumber) {
  // Zero means no errno was recorded; strerror(0) would give a text that is no failure reason.
  if (errorNumber == 0) return "; the write failed";
  return "; the write failed (" + std::string(std::strerror(errorNumber)) + ")";
}

// A file that must hold exactly `expected` bytes (a negative count is not
// known and only the file's presence is checked). `errorNumber` is the errno
// of the file's own first failed write, 0 for none.
void checkLength(const std::string& name, int64_t expected, int errorNumber, std::vector<std::string>& problems) {
  // A missing file is a problem even when its length is unknown. The length is compared for
  // regular files only, since st_size says nothing useful for a device or pipe. With 2048 expected
  // and 1024 on disk the line reads "holds 1024 of the 2048 bytes written".
  struct stat st;
  if (stat(name.c_str(), &st) != 0) {
    problems.push_back(name + ": missing after the run" + writeFailed(errorNumber));
  } else if (S_ISREG(st.st_mode) && expected >= 0 && st.st_size != expected) {
    problems.push_back(name + ": holds " + std::to_string(st.st_size) + " of the " + std::to_string(expected) +
                       " bytes written" + writeFailed(errorNumber));
  }
}

// What to change to bring lettering into a subpicture: the crop when it is
// off, then the given remedies, as "a, b or c".
std::string remedies(const RunReport& report, std::vector<std::string> changes) {
  // The list is taken by value, so the crop remedy can be put first without touching the caller's
  // list.
  if (!report.autoCrop) changes.insert(changes.begin(), "crop to the lettering (leave out --no-crop)");
  std::string text;
  for (std::size_t i = 0; i < changes.size(); ++i)
    text += (i == 0 ? "" : i + 1 == changes.size() ? " or " : ", ") + changes[i];
  return text;
}

// failedFile and checkOutputFiles both build the list's name here, so their names can be compared
// as strings.
std::string listName(const RunReport& report) { return report.outputPath + (report.vobSub ? kIndexSuffix : kFrameListSuffix); }

}  // namespace

// The paths are those of the settings, so for a staged run the report names files under the
// staging base. Width and height come from the caller and must be the frame's, as the expected
// bitmap size is computed from them.
RunReport reportOf(const SubtitleStore& store, const FilterSettings& settings, int32_t width, int32_t height) {
  RunReport report;
  report.vobSub = settings.vobSubOutput != 0;
  report.outputPath = settings.outputPath;
  report.width = width;
  report.height = height;
  report.storedCount = store.storedCount;
  report.unstoredCount = store.unstoredCount;
  report.unletteredCount = store.unletteredCount;
  report.subFilePos = store.subFilePos;
  report.bitmapCount = store.bitmapCount;
  report.listFileBytes = store.listFileBytes;
  report.storeError = store.storeError;
  report.autoCrop = settings.autoCrop != 0;
  report.tooLargeCount = store.tooLargeCount;
  report.outsideAreaCount = store.outsideAreaCount;
  report.listErrorNumber = store.listErrorNumber;
  report.subErrorNumber = store.subErrorNumber;
  report.bitmapErrorNumber = store.bitmapErrorNumber;
  report.removedBitmapCount = store.removedBitmapCount;
  return report;
}

// storedCount includes the subtitles without lettering, so they are taken off first: 9 stored with
// 2 unlettered gives "7 subtitles written, 2 written without lettering". The unstored count is
// printed even when it is zero.
std::string summaryCounts(const RunReport& report) {
  const int32_t lettered = report.storedCount - report.unletteredCount;
  std::string text = plural(lettered, "subtitle", "subtitles") + " written";
  if (report.unletteredCount > 0) text += ", " + std::to_string(report.unletteredCount) + " written without lettering";
  return text + ", " + std::to_string(report.unstoredCount) + " could not be stored";
}

std::vector<std::string> unstoredReasons(const RunReport& report) {
  std::vector<std::string> reasons;
  const auto found = [](int32_t n) {
    return plural(n, "subtitle was", "subtitles were") + " found but could not be stored: ";
  };
  if (report.tooLargeCount > 0)
    reasons.push_back(found(report.tooLargeCount) + (report.tooLargeCount == 1 ? "it was" : "each was") +
                      " larger than a subpicture can hold (65535 bytes); " +
                      remedies(report, {"key fewer pixels with a higher --level", "use a smaller picture"}));
  if (report.outsideAreaCount > 0)
    reasons.push_back(found(report.outsideAreaCount) + (report.outsideAreaCount == 1 ? "it lay" : "each lay") +
                      " beyond the 4095-pixel limit of a subpicture's display area; " +
                      remedies(report, {"use a picture at most 4096 pixels wide and high"}));
  // The rest fell to failed writes, which the file checks name, or to a
  // .sub too long for its 32-bit positions, or to a lack of memory.
  const int64_t rest = int64_t{report.unstoredCount} - report.tooLargeCount - report.outsideAreaCount;
  // The remainder is explained here only if no write failed and no bitmap was removed; otherwise
  // checkOutputFiles has the cause, and blaming memory would mislead.
  if (rest > 0 && report.storeError.write == StoreWrite::None && report.removedBitmapCount == 0) {
    // The position need not reach the limit exactly: anything within 1 MiB of INT32_MAX, that is
    // above 2146435071, counts as full.
    const bool subFull = report.vobSub && report.subFilePos > INT32_MAX - (1 << 20);
    reasons.push_back(found(static_cast<int32_t>(rest)) +
                      (subFull ? "the .sub reached the 2 GiB its positions can address; split the run with "
                                 "--start and --end"
                               : "out of memory"));
  }
  return reasons;
}

// BMP rows are padded to a multiple of 4 bytes, after 54 bytes of headers. A 10 x 10 picture has
// 30 bytes a row, padded to 32, so 54 + 320 = 374. The width is widened before multiplying so that
// the product cannot overflow 32 bits.
int64_t bitmapFileSize(int32_t width, int32_t height) {
  const int64_t rowBytes = (static_cast<int64_t>(width) * 3 + 3) / 4 * 4;
  return 54 + rowBytes * height;
}

// The names are derived from the counts without looking at the disk. Every number below
// bitmapCount is listed, so a name may belong to a bitmap that no longer exists.
std::vector<std::string> outputFiles(const RunReport& report) {
  std::vector<std::string> names;
  if (report.vobSub) {
    names.push_back(report.outputPath + kIndexSuffix);
    names.push_back(report.outputPath + kSubSuffix);
  } else {
    names.push_back(report.outputPath + kFrameListSuffix);
    for (int32_t i = 0; i < report.bitmapCount; ++i) names.push_back(report.outputPath + "-" + std::to_string(i) + ".bmp");
  }
  return names;
}

std::string failedFile(const RunReport& report) {
  switch (report.storeError.write) {
    case StoreWrite::SubOpen:
    case StoreWrite::Pack:
    case StoreWrite::SubClose:
      return report.outputPath + kSubSuffix;
    case StoreWrite::Bitmap:
      return report.outputPath + "-" + std::to_string(report.storeError.bitmapNumber) + ".bmp";
    // The empty name equals no output's name, so checkOutputFiles then skips none of its checks.
    case StoreWrite::None:
      return std::string();
    // The remaining steps, ListOpen, Header, ListLine and ListClose, all concern the list file.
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
  if (list != failed) checkLength(list, report.listFileBytes, report.listErrorNumber, problems);
  if (report.vobSub) {
    const std::string sub = report.outputPath + kSubSuffix;
    if (sub != failed) checkLength(sub, report.subFilePos, report.subErrorNumber, problems);
    return problems;
  }
  // A removed bitmap may have no errno recorded; EIO then serves as the reason.
  if (report.removedBitmapCount > 0)
    problems.push_back(list + ": " +
                       plural(report.removedBitmapCount, "bitmap that could not be written whole was",
                              "bitmaps that could not be written whole were") +
                       " removed (" + std::strerror(report.bitmapErrorNumber != 0 ? report.bitmapErrorNumber : EIO) +
                       ")" + (report.removedBitmapCount == 1 ? "; its line stays" : "; their lines stay"));

  // The bitmaps of the stored subtitles are complete; one that was never made
  // belongs to a subtitle counted as not stored.
  const int64_t expectedSize = bitmapFileSize(report.width, report.height);
  int64_t complete = 0;
  for (int32_t i = 0; i < report.bitmapCount; ++i) {
    const std::string name = report.outputPath + "-" + std::to_string(i) + ".bmp";
    struct stat st;
    // A missing bitmap gets no line of its own; it only lowers the count compared with storedCount
    // below.
    if (stat(name.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_size != expectedSize) {
      // The bitmap already named as the first failure is not named twice, but it does not count as
      // complete either.
      if (name != failed)
        problems.push_back(name + ": " + std::to_string(st.st_size) + " of " + std::to_string(expectedSize) +
                           " bytes" + writeFailed(report.bitmapErrorNumber));
    } else {
      ++complete;
    }
  }
  // Only a shortage is reported; more complete bitmaps than stored subtitles pass without a
  // message.
  if (complete < report.storedCount)
    problems.push_back(list + ": only " + plural(complete, "complete bitmap", "complete bitmaps") + " for " +
                       plural(report.storedCount, "stored subtitle", "stored subtitles"));
  return problems;
}
