// ExtractorInstance: the whole state of one instance of the filter, the
// user's settings and the state of an extraction run. The host allocates it
// zero-filled, as large as the filter definition declares, and hands it to
// every callback in the activation record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "host/host_api.h"

struct RowWorkers;

constexpr int kOutputPathSize = 1024;  // 1023 characters and the zero byte

struct ExtractorInstance {
  // Settings (declared once in settings/setting_table.h). Signed 32-bit as
  // stored; no user checks them against a range.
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

  // Run state, owned from the start callback to the end callback.
  std::FILE* listFile;  // the .idx in the VobSub form, the .sif otherwise
  std::FILE* subFile;   // the .sub, VobSub form only
  int32_t subFilePos;   // bytes of packs written to the .sub so far
  Pixel32* previousKeyed;
  int32_t bitmapCount;
  int32_t startFrame;   // frame number of the last appearance or disappearance
  int32_t startTimeMs;  // its time
  PreviewInterface* preview;

  // Run state of our own, after the record's classic fields.
  int32_t unstoredCount;  // subtitles found that could not be stored whole
  int32_t storedCount;    // subtitles written in either form
  int32_t runWidth;       // source frame size the start callback prepared for
  int32_t runHeight;
  Pixel32* keyedWork;     // this call's keyed frame, swapped with previousKeyed
  Pixel32* classified;    // the classified picture, made on first use
  const RowWorkers* rowWorkers;  // threads lent by a host of our own, or none
};

inline ExtractorInstance* instanceOf(const FilterActivation* activation) {
  return static_cast<ExtractorInstance*>(activation->instanceData);
}

// Sets the defaults of a new instance (from the setting table,
// settings/setting_table.h) and clears its run state.
int LUMIRE_CDECL extractorInit(FilterActivation* activation, const FilterFunctions* functions);

// The same defaults on a bare record (hosts of our own, tests).
void setDefaults(ExtractorInstance& instance);
