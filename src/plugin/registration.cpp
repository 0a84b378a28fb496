#include "plugin/registration.h"

#include "detect/run.h"
#include "detect/start_end.h"
#include "settings/instance.h"
#include "settings/script.h"
#if defined(_WIN32)
#include "ui/config.h"
#endif

static_assert(sizeof(void*) != 4 || sizeof(FilterDefinition) == kFilterDefinitionSize,
              "the size stated to the host is the definition's 32-bit size");

namespace {

ScriptFunctionDef scriptFunctions[] = {
    {Config, "Config", "0iiiiiiiiis"},
    {nullptr, nullptr, nullptr},
};

// The host's handle for the registered filter: the only module-wide state.
FilterDefinition* registeredFilter = nullptr;

#if defined(_WIN32)
constexpr FilterConfigProc kConfigCallback = extractorConfig;
#else
// Our own hosts have no dialog; they set the record directly or through Config.
constexpr FilterConfigProc kConfigCallback = nullptr;
#endif

}  // namespace

ScriptObject extractorScriptObject = {nullptr, scriptFunctions, nullptr};

FilterDefinition extractorDefinition = {
    nullptr,                              // next, the host's list link
    nullptr,                              // previous
    nullptr,                              // module, filled in by the host in its copy
    "Lumire Extractor (v1.00)",           // name
    "Extract hardcoded subtitles",        // description
    "The Lumire Extractor authors",       // maker
    nullptr,                              // private data
    static_cast<int32_t>(sizeof(ExtractorInstance)),
    extractorInit,
    nullptr,  // no deinit: an instance holds resources only from start to end
    extractorRun,
    nullptr,  // no parameter callback: the output keeps the source's size and format
    kConfigCallback,
    extractorCaption,
    extractorStart,
    extractorEnd,
    &extractorScriptObject,
    extractorScriptString,
};

extern "C" int LUMIRE_CDECL VirtualdubFilterModuleInit2(FilterModule* module, const FilterFunctions* functions,
                                                        int32_t* version, int32_t* oldestCompatible) {
  registeredFilter = functions->addFilter(module, &extractorDefinition, kFilterDefinitionSize);
  if (registeredFilter == nullptr) return 1;
  *version = kFilterInterfaceVersion;
  *oldestCompatible = kFilterInterfaceOldestCompatible;
  return 0;
}

extern "C" void LUMIRE_CDECL VirtualdubFilterModuleDeinit(FilterModule*, const FilterFunctions* functions) {
  functions->removeFilter(registeredFilter);
  registeredFilter = nullptr;
}
