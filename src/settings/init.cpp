#include "settings/instance.h"
#include "settings/setting_table.h"

void setDefaults(ExtractorInstance& instance) {
  for (const SettingDescriptor& setting : kSettings) instance.*setting.field = setting.defaultValue;
  instance.outputPath[0] = '\0';

  // A host that reuses or copies a record may hand over old values; a new
  // instance owns nothing, so its run state starts cleared.
  instance.listFile = nullptr;
  instance.subFile = nullptr;
  clearStoreCounters(instance);
  instance.previousKeyed = nullptr;
  instance.startFrame = 0;
  instance.startTimeMs = 0;
  instance.preview = nullptr;
  instance.runWidth = 0;
  instance.runHeight = 0;
  instance.keyedWork = nullptr;
  instance.classified = nullptr;
  instance.rowWorkers = nullptr;
  instance.subtitleSink = nullptr;
  instance.removeShortBitmaps = 0;
  instance.lastChangeScore = 0;
  instance.noPictureFiles = 0;
}

void clearStoreCounters(ExtractorInstance& instance) {
  instance.bitmapCount = 0;
  instance.subFilePos = 0;
  instance.storedCount = 0;
  instance.unstoredCount = 0;
  instance.unletteredCount = 0;
  instance.listFileBytes = 0;
  instance.storeError = StoreError{0, StoreWrite::None, 0};
  instance.tooLargeCount = 0;
  instance.outsideAreaCount = 0;
  instance.listErrorNumber = 0;
  instance.subErrorNumber = 0;
  instance.bitmapErrorNumber = 0;
  instance.removedBitmapCount = 0;
}

int LUMIRE_CDECL extractorInit(FilterActivation* activation, const FilterFunctions*) {
  setDefaults(*instanceOf(activation));
  return 0;
}
