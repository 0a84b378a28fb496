#include "output/subtitle_store.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "output/bitmap.h"
#include "output/frame_list.h"
#include "output/index_file.h"
#include "output/output_names.h"
#include "output/packs.h"
#include "output/subpicture.h"

namespace {

// Room left in the .sub before its 32-bit file position would overflow; far
// more than the packs of the largest unit a 16-bit size field allows.
constexpr int32_t kSubFileReserve = 1 << 20;

int32_t wrappingAdd(int32_t value, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
}

// The errno field of the output a write goes to.
int32_t& fileErrorNumber(SubtitleStore& store, StoreWrite write) {
  switch (write) {
    case StoreWrite::SubOpen:
    case StoreWrite::Pack:
    case StoreWrite::SubClose:
      return store.subErrorNumber;
    case StoreWrite::Bitmap:
      return store.bitmapErrorNumber;
    default:
      return store.listErrorNumber;
  }
}

// Keeps the first failure of the run, and the first of each output: later
// ones on a full disk follow from it, but each file's own reason is told.
void noteFailure(SubtitleStore& store, StoreWrite write, int errorNumber, int32_t bitmapNumber = 0) {
  if (errorNumber == 0) errorNumber = EIO;
  int32_t& ofFile = fileErrorNumber(store, write);
  if (ofFile == 0) ofFile = errorNumber;
  if (store.storeError.write != StoreWrite::None) return;
  store.storeError.errorNumber = errorNumber;
  store.storeError.write = write;
  store.storeError.bitmapNumber = bitmapNumber;
}

std::FILE* openOutput(SubtitleStore& store, const FilterSettings& settings, const char* suffix, StoreWrite write) {
  char name[kOutputNameSize];
  formatOutputName(name, settings.outputPath, suffix);
  // Binary everywhere: line ends are written as CR LF by the writers, so the
  // Windows and the Linux builds write the same bytes.
  errno = 0;
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) noteFailure(store, write, errno);
  return file;
}

// The list file's length as handed over so far; -1 where the stream has no
// position (a device or a pipe in its place).
void noteListLength(SubtitleStore& store) {
  const long position = std::ftell(store.listFile);
  store.listFileBytes = position >= 0 ? static_cast<int64_t>(position) : -1;
}

// Hands the buffered bytes of a file to the system, so that what was stored
// survives a full disk or a host that ends without the end callback.
bool flushed(SubtitleStore& store, std::FILE* file, StoreWrite write) {
  errno = 0;
  if (std::fflush(file) == 0) return true;
  noteFailure(store, write, errno);
  return false;
}

void closeOutput(SubtitleStore& store, std::FILE*& file, StoreWrite write) {
  if (file == nullptr) return;
  errno = 0;
  if (std::fclose(file) != 0) noteFailure(store, write, errno);
  file = nullptr;
}

// A unit holds lettering when a pixel of its lines is Font or Antialias. A
// box without columns codes the single pixel at its left.
bool hasLettering(const Pixel32* picture, int32_t width, const CropBox& box) {
  const int32_t lastColumn = box.right >= box.left ? box.right : box.left;
  for (int32_t row = box.firstRow; row <= box.lastRow; ++row) {
    const Pixel32* line = picture + static_cast<std::size_t>(row) * static_cast<std::size_t>(width);
    for (int32_t column = box.left; column <= lastColumn; ++column)
      if ((line[column] & kLetteringBit) != 0) return true;
  }
  return false;
}

// A keyed picture holds lettering when one of its pixels would classify as
// Font or Antialias: R, G and B all at the font threshold, or their sum at
// three times the antialias threshold (unsigned, as the classification
// compares).
bool keyedHasLettering(const Pixel32* picture, int32_t width, int32_t height, int32_t fontThreshold,
                       int32_t antialiasThreshold) {
  const uint32_t font = static_cast<uint32_t>(fontThreshold);
  const uint64_t antialiasSum = 3u * static_cast<uint64_t>(static_cast<uint32_t>(antialiasThreshold));
  const std::size_t words = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < words; ++i) {
    const uint32_t red = (picture[i] >> 16) & 0xFFu, green = (picture[i] >> 8) & 0xFFu, blue = picture[i] & 0xFFu;
    if (red >= font && green >= font && blue >= font) return true;
    if (uint64_t{red} + green + blue >= antialiasSum) return true;
  }
  return false;
}

// After a write of the list file or the .sub fell short, the lines and packs
// that follow sit behind a cut line or a cut pack, where a reader takes them
// as part of it: nothing written later counts as whole on disk.
bool cutBefore(const SubtitleStore& store) {
  return store.listErrorNumber != 0 || store.subErrorNumber != 0;
}

// A VobSub subtitle is stored whole or not at all: the unit is built first,
// and only a unit that fits its fields gets its index line and its packs.
StoreOutcome storeUnit(SubtitleStore& store, const FilterSettings& settings, const Pixel32* picture, int32_t width, int32_t height,
                       const CropBox& box, const SubtitleSpan& span) {
  if (picture == nullptr || !subtitleStoreHasRoom(store, settings)) return StoreOutcome::NoRoom;
  const int64_t presentation = static_cast<int64_t>(span.startTimeMs) * 90;
  const int64_t duration = (static_cast<int64_t>(span.endTimeMs) - span.startTimeMs) * 90;
  SubpictureUnit unit{nullptr, 0};
  const UnitStatus status = buildSubpictureUnit(picture, width, height, box, duration, unit, span.colourIndex,
                                                span.darkLettering != 0);
  if (status == UnitStatus::TooLarge) ++store.tooLargeCount;
  if (status == UnitStatus::AreaOutOfRange) ++store.outsideAreaCount;
  if (status != UnitStatus::Built) return StoreOutcome::NotBuilt;
  int lineError = 0, packError = 0;
  const bool afterCut = cutBefore(store);
  bool whole = writeTimestampLine(store.listFile, span.startTimeMs, store.subFilePos, &lineError);
  if (!whole) noteFailure(store, StoreWrite::ListLine, lineError);
  noteListLength(store);
  // The position moves on by the unit's packs even when one fell short, so
  // that the lines of later units point where their packs would be.
  store.subFilePos +=
      writeSubpicturePacks(unit, presentation, store.subFile, &packError, store.clockedPacks != 0);
  if (packError != 0) {
    noteFailure(store, StoreWrite::Pack, packError);
    whole = false;
  }
  releaseSubpictureUnit(unit);
  whole = flushed(store, store.listFile, StoreWrite::ListLine) && whole;
  whole = flushed(store, store.subFile, StoreWrite::Pack) && whole;
  if (!whole || afterCut) return StoreOutcome::WriteFailed;
  if (!hasLettering(picture, width, box)) ++store.unletteredCount;
  return StoreOutcome::Stored;
}

StoreOutcome storeBitmap(SubtitleStore& store, const FilterSettings& settings, const Pixel32* picture, int32_t width, int32_t height,
                         const SubtitleSpan& span) {
  if (!subtitleStoreHasRoom(store, settings)) return StoreOutcome::NoRoom;
  char name[kOutputNameSize];
  const int32_t number = store.bitmapCount;
  formatBitmapName(name, settings.outputPath, number);
  store.bitmapCount = wrappingAdd(store.bitmapCount, 1);
  int lineError = 0;
  const bool afterCut = cutBefore(store);
  bool whole = writeFrameListLine(store.listFile, span.startFrame, span.endFrame, name, &lineError);
  if (!whole) noteFailure(store, StoreWrite::ListLine, lineError);
  noteListLength(store);
  // The line reaches the file before its bitmap takes up room on the disk.
  whole = flushed(store, store.listFile, StoreWrite::ListLine) && whole;
  if (picture == nullptr) return StoreOutcome::NoRoom;
  int bitmapError = 0;
  if (!writeBitmap(picture, width, height, name, &bitmapError)) {
    noteFailure(store, StoreWrite::Bitmap, bitmapError, number);
    // A host of our own has a bitmap that fell short removed, so that no
    // part of one is taken for a picture and its room on a full disk goes
    // back; the line stays as written. Whatever a failed creation left under
    // the name is no picture of this line either.
    if (store.removeShortBitmaps != 0 && std::remove(name) == 0) ++store.removedBitmapCount;
    return StoreOutcome::WriteFailed;
  }
  if (!whole || afterCut) return StoreOutcome::WriteFailed;
  if (!keyedHasLettering(picture, width, height, settings.fontThreshold, settings.antialiasThreshold))
    ++store.unletteredCount;
  return StoreOutcome::Stored;
}

}  // namespace

void clearSubtitleStore(SubtitleStore& store) {
  // Files left open by a run without its end callback belong to that run;
  // their failures are not this run's.
  if (store.listFile != nullptr) std::fclose(store.listFile);
  if (store.subFile != nullptr) std::fclose(store.subFile);
  store.listFile = nullptr;
  store.subFile = nullptr;
  clearStoreCounters(store);
}

void openSubtitleStore(SubtitleStore& store, const FilterSettings& settings, int32_t width, int32_t height) {
  clearSubtitleStore(store);
  if (store.noPictureFiles != 0) return;
  if (settings.vobSubOutput != 0) {
    store.listFile = openOutput(store, settings, kIndexSuffix, StoreWrite::ListOpen);
    store.subFile = openOutput(store, settings, kSubSuffix, StoreWrite::SubOpen);
    if (store.listFile != nullptr) {
      int headerError = 0;
      if (!writeIndexHeader(store.listFile, width, height, &headerError, store.letteringColour,
                            store.otherLetteringColours))
        noteFailure(store, StoreWrite::Header, headerError);
      noteListLength(store);
    }
  } else {
    store.listFile = openOutput(store, settings, kFrameListSuffix, StoreWrite::ListOpen);
  }
}

bool subtitleStoreHasRoom(const SubtitleStore& store, const FilterSettings& settings) {
  if (store.listFile == nullptr) return false;
  if (settings.vobSubOutput == 0) return true;
  return store.subFile != nullptr && store.subFilePos <= INT32_MAX - kSubFileReserve;
}

StoreOutcome storeSubtitle(SubtitleStore& store, const FilterSettings& settings, const Pixel32* picture,
                           int32_t width, int32_t height, const CropBox& box, const SubtitleSpan& span) {
  if (store.noPictureFiles != 0) return StoreOutcome::NoRoom;
  const StoreOutcome outcome = settings.vobSubOutput != 0 ? storeUnit(store, settings, picture, width, height, box, span)
                                                          : storeBitmap(store, settings, picture, width, height, span);
  if (outcome == StoreOutcome::Stored) {
    ++store.storedCount;
  } else {
    ++store.unstoredCount;
  }
  return outcome;
}

void closeSubtitleStore(SubtitleStore& store) {
  closeOutput(store, store.listFile, StoreWrite::ListClose);
  closeOutput(store, store.subFile, StoreWrite::SubClose);
}
