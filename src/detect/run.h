// The run callback: keys the source frame, scores its change against the
// previous keyed frame, detects the appearance and disappearance of subtitles,
// writes the finished ones and fills the output frame.
#pragma once

#include "host/host_api.h"

int LUMIRE_CDECL extractorRun(FilterActivation* activation, const FilterFunctions* functions);
