// The start and end callbacks: the frames and the subtitle store of a run.
#pragma once

#include "host/host_api.h"

// Allocates the previous keyed frame (zero-filled: the first frame compares
// against black) and the working keyed frame, and opens the subtitle store:
// the output files of the chosen form, the index file headed, the counters
// cleared.
int LUMIRE_CDECL extractorStart(FilterActivation* activation, const FilterFunctions* functions);

// Releases the frames and closes the store's files.
int LUMIRE_CDECL extractorEnd(FilterActivation* activation, const FilterFunctions* functions);
