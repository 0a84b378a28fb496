// Module registration: the one filter this module offers, its definition and
// script object, and the two entry points the host calls on the module.
#pragma once

#include "host/host_api.h"

constexpr int kFilterDefinitionSize = 72;  // what the module states to the host; the 32-bit layout

// The definition handed to the host's add-filter operation. The host copies
// it and fills in `module` in its own copy; this one keeps null links.
extern FilterDefinition extractorDefinition;

// The script object: no lookup, one function Config ("0iiiiiiiiis") and an
// end entry of three nulls, no sub-objects.
extern ScriptObject extractorScriptObject;

extern "C" {

// Registers the definition with the size 72 and keeps the host's handle.
// Returns 1, leaving both integers alone, when the host refuses (null handle);
// otherwise stores 7 and 4 in them and returns 0.
int LUMIRE_CDECL VirtualdubFilterModuleInit2(FilterModule* module, const FilterFunctions* functions,
                                             int32_t* version, int32_t* oldestCompatible);

// Hands the kept handle back to the host's remove-filter operation.
void LUMIRE_CDECL VirtualdubFilterModuleDeinit(FilterModule* module, const FilterFunctions* functions);

}  // extern "C"
