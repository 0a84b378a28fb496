// Whether a file is a video lumire-extract can read: FFmpeg opens it and
// finds a video stream in it, judged by its contents, not by its name.
#pragma once

#include <string>

// A quick look (the first megabyte, at most a second of the streams). False
// with `reason` for a file FFmpeg cannot open, one without a video stream and
// a still picture (cover art, our own bitmaps).
bool isVideoFile(const std::string& path, std::string& reason);
