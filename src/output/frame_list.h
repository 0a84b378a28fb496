// The frame list (.sif): one line "{first}{last}bitmap name" per subtitle,
// ended by CR LF.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes one line; nothing through a null stream. Returns whether every byte
// was handed to the stream; `writeError`, when given and still 0, takes the
// errno of a write that fell short.
bool writeFrameListLine(std::FILE* stream, int32_t firstFrame, int32_t lastFrame, const char* bitmapName,
                        int* writeError = nullptr);
