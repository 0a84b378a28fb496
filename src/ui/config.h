// The config callback: keeps the host's preview interface and runs the
// settings dialog (Win32 build only).
#pragma once

#include "host/host_api.h"

#if defined(_WIN32)
// Returns 0 after OK, 1 after Cancel, or the system's failure value when the
// dialog cannot be created.
int LUMIRE_CDECL extractorConfig(FilterActivation* activation, const FilterFunctions* functions, HWND parent);
#endif
