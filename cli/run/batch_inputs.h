// The inputs of a run and the bases of their outputs: the INPUTs of the
// command line with each directory replaced by the videos below it, the
// output base of each from -o, and the refusals that come before any work:
// two inputs whose outputs would share a name, and output directories that
// cannot be written.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct BatchInput {
  std::string path;      // the file to read, as given or found below a given directory
  std::string relative;  // its path below that directory, or its own name for a file
  bool belowDirectory = false;
  std::string finalBase;  // where its outputs go
};

// What a directory holds that is not run, and why: a file that is no video
// (or no regular file), or a folder that cannot be read.
struct LeftOut {
  std::string path;
  std::string reason;
  bool folder = false;  // a folder that cannot be read: what it holds is unknown
};

struct InputSet {
  std::vector<BatchInput> inputs;
  std::vector<LeftOut> leftOut;
  std::string outputDirectory;  // the -o directory, empty when -o names none
  bool outputFolderGiven = false;  // -o ends in a slash: the directory is made when it is missing
  bool batch = false;  // several inputs or a directory: each input's outputs staged, a total at the end
};

// Whether a file is a video, and if not why; the caller's FFmpeg probe.
using VideoProbe = std::function<bool(const std::string& path, std::string& reason)>;

// The regular files below `directory` (symbolic links to files too; links
// to directories are not followed, so the walk ends), hidden names (a dot
// first, as our own staging files) left out, each path below the directory
// in byte order. Whatever else is there (a FIFO, a device, a socket, a link
// to a folder, to nothing or in a loop) goes to `leftOut` with its reason,
// and so does each folder below that cannot be read, its path as the walk
// found it; the walk goes on past it. Throws CliError when `directory`
// itself cannot be read.
std::vector<std::string> filesBelow(const std::string& directory, std::vector<LeftOut>& leftOut);

// The inputs of `given` in order, a directory replaced by the videos below
// it that `probe` accepts, and their output bases from `output` (the -o
// value, empty for none):
// - no -o: each input beside itself, without its extension;
// - a directory (a trailing slash, or one that exists): DIR/NAME for a file
//   INPUT, DIR/RELATIVE-PATH for a video below a directory INPUT;
// - a base: one file input only.
// What a directory holds that is left out goes to the set's leftOut, in byte
// order of the paths. Throws CliError (kExitUsage) for a base with several
// inputs, standard input in a batch, and two inputs with one output base
// (naming both).
InputSet expandInputs(const std::vector<std::string>& given, const std::string& output, const VideoProbe& probe);

// Before any work: makes the -o directory when it was given as a folder
// (a trailing slash) and the folders below it that the bases need, as
// mkdir -p does, and checks every output directory as a run checks its own
// (there, a directory, writable) and that no output name is a directory.
// Throws CliError naming the directory or the file, with the reason.
void prepareOutputDirectories(const InputSet& set, bool vobSub);
