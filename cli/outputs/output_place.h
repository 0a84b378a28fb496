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

// Makes `folder` and the folders above it that are missing, as mkdir -p
// does. Throws CliError naming the folder that could not be made, with the
// reason.
void makeFolders(const std::string& folder);

// Why nothing new could be made in the existing `directory`, from the
// system's error: its reason, and for "No such file or directory" (which a
// file system such as /proc gives for every new name) what it means there.
std::string creationRefused(const std::string& directory, int error);
