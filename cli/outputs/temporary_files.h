// The hidden temporary files of lumire-extract (staged outputs, a report or
// a text file before its rename, a proofreading page's folder being made):
// names that tell which process made them, and the removal of those whose
// process ended without removing them, as a killed run leaves them.
#pragma once

#include <string>
#include <vector>

// A name for a new temporary file or folder of this process in `directory`:
// DIRECTORY/.lumire-PID-START-HOST-N + `suffix`, where PID is this process's
// id, START the moment it started (clock ticks since boot, base 36), HOST a
// hash of the machine's name and N a count of the names made. Hidden (a
// shell's * does not match it), in the folder given (a rename from there
// stays within one file system), unique to this process and this call. Some
// 35 characters before the suffix, whatever the final name, so it fits
// wherever a final name of that length fits. `directory` "." gives a name
// without a folder.
std::string temporaryName(const std::string& directory, const std::string& suffix = std::string());

// The maker of a temporary file, as its name tells it.
struct TemporaryOwner {
  long pid = 0;
  std::string start;  // base 36, as in the name
  std::string host;   // 8 hexadecimal digits, as in the name
};

// Whether `name` (a file name without folder) is one of temporaryName's,
// and whose.
bool parseTemporaryName(const std::string& name, TemporaryOwner& owner);

// Whether the maker of a temporary file may still run: a process of this
// machine with that id and that start time, or a name from another machine
// (whose processes cannot be asked here).
bool ownerMayRun(const TemporaryOwner& owner);

// Removes from `directory` every temporary file of temporaryName's form
// whose maker no longer runs (a picture folder with the pictures in it, and
// only those). Returns the names removed.
std::vector<std::string> removeStaleTemporaries(const std::string& directory);
