// The checks of the place the output files go, made before any frame is
// decoded, so that a run does not end in files that cannot be written.
#pragma once

#include <string>
#include <vector>

// The directory of the output base path: "." for a bare name.
std::string directoryOf(const std::string& base);

// Throws CliError unless the output directory of `base` exists and takes new
// files, and no name of `names` is taken by a directory.
void checkOutputPlace(const std::string& base, const std::vector<std::string>& names);
