// The start and end callbacks: the run state and the output files of a run.
#pragma once

#include "host/host_api.h"

// Allocates the previous keyed frame (zero-filled: the first frame compares
// against black) and the working keyed frame, resets the run counters, and
// creates the output files of the chosen form, heading the index file.
int LUMIRE_CDECL extractorStart(FilterActivation* activation, const FilterFunctions* functions);

// Releases the frames and closes the files.
int LUMIRE_CDECL extractorEnd(FilterActivation* activation, const FilterFunctions* functions);
