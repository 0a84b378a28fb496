// --preview: the keyed and the classified picture of one frame, as PNG
// pictures next to the output base path.
#pragma once

#include "options.h"
#include "settings/instance.h"

// Decodes up to the frame of options.preview, runs the filter on it once and
// writes BASE-keyed.png and BASE-classified.png. Returns the exit status;
// throws CliError when the video ends before that frame or a picture cannot
// be made or written.
int runPreview(const CliOptions& options, const ExtractorInstance& settings);
