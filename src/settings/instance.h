// ExtractorInstance: the whole state of one instance of the filter, the
// user's settings and the state of an extraction run. The host allocates it
// zero-filled, as large as the filter definition declares, and hands it to
// every callback in the activation record; it sees nothing of the fields.
//
// The record is made of three plain parts, which a host of our own holds on
// their own: the filter's settings, the subtitle store (the output files of
// a run and what was written to them) and the filter's own run state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/host_api.h"
#include "image/pixels.h"
#include "settings/own_host.h"

constexpr int kOutputPathSize = 1024;  // 1023 characters and the zero byte

// Which write of the subtitle store failed first (output/subtitle_store.h).
enum class StoreWrite : int32_t {
  None = 0,
  ListOpen,   // creating the .idx or the .sif
  SubOpen,    // creating the .sub
  Header,     // the index header
  ListLine,   // a timestamp line of the .idx or a line of the .sif
  Pack,       // a pack of the .sub
  Bitmap,     // a bitmap of the frame list
  ListClose,  // the last bytes of the .idx or the .sif, at the end
  SubClose,   // the last bytes of the .sub, at the end
};

struct StoreError {
  int32_t errorNumber;  // errno of the failed write, 0 for none
  StoreWrite write;
  int32_t bitmapNumber;  // the bitmap's number when `write` is Bitmap
};

// The filter's settings: the fields of the setting table
// (settings/setting_table.h) and the base path of the output files. Signed
// 32-bit as stored; no user checks them against a range.
struct FilterSettings {
  int32_t preprocessLevel;
  int32_t keyRed;
  int32_t keyGreen;
  int32_t keyBlue;
  int32_t noiseThreshold;
  int32_t timeThreshold;
  int32_t indexFromFrameZero;
  int32_t vobSubOutput;
  int32_t fontThreshold;
  int32_t antialiasThreshold;
  int32_t addEmphasis;
  int32_t autoCrop;
  int32_t showPostProcessing;
  char outputPath[kOutputPathSize];
};

// The picture outputs of a run and everything written to them, owned from
// the start callback to the end callback (output/subtitle_store.h writes
// them).
struct SubtitleStore {
  std::FILE* listFile;  // the .idx in the VobSub form, the .sif otherwise
  std::FILE* subFile;   // the .sub, VobSub form only
  int32_t subFilePos;   // bytes of packs written to the .sub so far
  int32_t bitmapCount;  // number of the next bitmap of the frame list

  // What the store counted besides the classic counters.
  int32_t unstoredCount;    // subtitles found that could not be stored whole
  int32_t storedCount;      // subtitles written in either form
  int32_t unletteredCount;  // stored units without a Font or Antialias pixel
  int64_t listFileBytes;    // bytes handed to the .idx or the .sif
  StoreError storeError;    // the first write that failed
  // Why subtitles were not stored, and each output's first failed write.
  int32_t tooLargeCount;      // units whose coded lines overflow a subpicture's 16-bit sizes
  int32_t outsideAreaCount;   // units whose box lies beyond the 12-bit display area
  int32_t listErrorNumber;    // errno of the first failed write of the .idx or the .sif, 0 for none
  int32_t subErrorNumber;     // of the .sub
  int32_t bitmapErrorNumber;  // of a bitmap of the frame list
  int32_t removedBitmapCount; // bitmaps that fell short and were removed

  // What a host of our own asks of the store; zero, as in the plug-in's
  // zero-filled instance, writes the classic bytes.
  int32_t removeShortBitmaps;  // a bitmap that falls short is removed (0: kept)
  // The user wants no picture files (text subtitles alone): the store opens
  // and writes nothing and counts nothing, and every decided subtitle still
  // reaches the sink.
  int32_t noPictureFiles;
  int32_t letteringColour;  // 0x1000000 | 0xRRGGBB: the .idx palette shows the lettering in this colour
  // Further lettering colours of the palette, each as letteringColour (with
  // the dark-lettering bit of output/index_file.h), 0 for none; a subtitle's
  // SubtitleSpan::colourIndex picks one.
  int32_t otherLetteringColours[5];
  int32_t clockedPacks;     // nonzero: each .sub pack header carries a system clock reference and mux rate
};

// The filter's own state during a run, owned from the start callback to the
// end callback.
struct FilterRunState {
  Pixel32* previousKeyed;
  int32_t startFrame;   // frame number of the last appearance or disappearance
  int32_t startTimeMs;  // its time
  PreviewInterface* preview;

  int32_t runWidth;  // source frame size the start callback prepared for
  int32_t runHeight;
  Pixel32* keyedWork;   // this call's keyed frame, swapped with previousKeyed
  Pixel32* classified;  // the classified picture, made on first use
  const RowWorkers* rowWorkers;      // threads lent by a host of our own, or none
  const SubtitleSink* subtitleSink;  // where a host of our own takes each decided subtitle, or none
  // The change score of the last frame the run callback keyed, against the
  // keyed frame before it (per mille of the picture; the first frame of a
  // run is scored against a blank frame). Only read by hosts of our own.
  int32_t lastChangeScore;
};

struct ExtractorInstance : FilterSettings, SubtitleStore, FilterRunState {};

// A frame's number and time in the numbering the settings choose: from the
// first frame processed (the host's output frame) or from the start of the
// stream (its source frame).
struct NumberedFrame {
  int32_t frame;
  int32_t timeMs;
};
inline NumberedFrame numberedFrame(const FilterSettings& settings, const FrameState& state) {
  return settings.indexFromFrameZero != 0 ? NumberedFrame{state.outputFrame, state.outputFrameMs}
                                          : NumberedFrame{state.sourceFrame, state.sourceFrameMs};
}

inline ExtractorInstance* instanceOf(const FilterActivation* activation) {
  return static_cast<ExtractorInstance*>(activation->instanceData);
}

// Sets the defaults of a new instance (from the setting table,
// settings/setting_table.h) and clears its run state.
int LUMIRE_CDECL extractorInit(FilterActivation* activation, const FilterFunctions* functions);

// The same defaults on a bare record (hosts of our own, tests).
void setDefaults(ExtractorInstance& instance);

// The settings' defaults alone, output path empty.
void setDefaultSettings(FilterSettings& settings);

// Clears what the subtitle store counts and remembers of a run: the bitmap
// number, the .sub position, the counters and the first failed writes.
void clearStoreCounters(SubtitleStore& store);
