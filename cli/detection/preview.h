// --preview: the keyed and the classified picture of one frame, as PNG
// pictures next to the output base path.
#pragma once

#include <cstdint>
#include <string>

#include "args/options.h"
#include "settings/instance.h"

// Decodes up to the frame of options.preview, runs the filter on the frame
// before it and on it, writes BASE-keyed.png and BASE-classified.png of it and
// prints its change score against the frame before. Returns the exit status;
// throws CliError when the video ends before that frame or a picture cannot
// be made or written.
int runPreview(const CliOptions& options, const FilterSettings& settings, const std::string& input);

// The line that tells the preview frame's change score against the frame
// `before` (-1: none, the blank frame a run starts from) and what the filter
// decides on it with `noise`.
std::string previewScoreLine(int64_t frame, int64_t before, int32_t score, int32_t noise);
