// The run callback: keys the source frame, scores its change against the
// previous keyed frame, detects the appearance and disappearance of subtitles,
// writes the finished ones and fills the output frame. An output frame whose
// data is null (a host of our own that keeps only the files) stays unwritten.
// A host of our own may lend it threads for the keying sweep (RowWorkers in
// settings/own_host.h).
#pragma once

#include <cstdint>

#include "host/host_api.h"

int LUMIRE_CDECL extractorRun(FilterActivation* activation, const FilterFunctions* functions);
