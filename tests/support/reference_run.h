// A straightforward run callback, kept only for the tests: it follows the
// filter's rules step by step (a keyed frame allocated per call, a first pass
// that keys and counts, the decision, a second pass that fills the output and
// copies into previousKeyed) with no fusion, no kept buffers and 64-bit
// arithmetic throughout. The real callback must match it byte for byte, in
// output frames and in files.
#pragma once

#include "host/host_api.h"
#include "image/pixels.h"

int referenceRun(FilterActivation* activation, const FilterFunctions* functions);
