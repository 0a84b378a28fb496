/*
 * Gives a filter instance its starting values: the settings from the table's defaults, then the
 * run state and the store's counters cleared. The host's init callback and a caller with a bare
 * record take the same path through setDefaults.
 */
#include "settings/instance.h"
#include "settings/setting_table.h"

void setDefaultSettings(FilterSettings& settings) {
  // Each descriptor names its field by a pointer to member, so the loop fills whatever fields the
  // table lists; the path is text and is emptied separately.
  for (const SettingDescriptor& setting : kSettings) settings.*setting.field = setting.defaultValue;
  settings.outputPath[0] = '\0';
}

// Pointers are overwritten, not closed or freed, so an instance still holding files or buffers
// from a run would lose them here.
void setDefaults(ExtractorInstance& instance) {
  setDefaultSettings(instance);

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

void clearStoreCounters(SubtitleStore& store) {
  store.bitmapCount = 0;
  store.subFilePos = 0;
  store.storedCount = 0;
  store.unstoredCount = 0;
  store.unletteredCount = 0;
  store.listFileBytes = 0;
  store.storeError = StoreError{0, StoreWrite::None, 0};
  store.tooLargeCount = 0;
  store.outsideAreaCount = 0;
  store.listErrorNumber = 0;
  store.subErrorNumber = 0;
  store.bitmapErrorNumber = 0;
  store.removedBitmapCount = 0;
}

int LUMIRE_CDECL extractorInit(FilterActivation* activation, const FilterFunctions*) {
  setDefaults(*instanceOf(activation));
  return 0;
}
