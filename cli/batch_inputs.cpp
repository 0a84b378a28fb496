/*
 * Turns the inputs of the command line into a flat list of videos, each with the base name its
 * outputs will carry. expandInputs lists directories through filesBelow, asks `probe` about each
 * file found there, and refuses two inputs that would share a base. prepareOutputDirectories works
 * on the finished set: it makes the folders the bases need and checks the places before anything
 * is written there.
 */
#include "batch_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "cli_error.h"
#include "output_names.h"
#include "output_place.h"
#include "result_check.h"

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a directory counts as one. A path that cannot be examined
// counts as no directory.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "out//" becomes "out", but a lone "/" stays, since an empty path would no longer mean the root.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The relative path without its extension: outputs keep the folders.
std::string withoutExtension(const std::string& relative) { return defaultOutputBase(relative); }

// mkdir -p of the folders of `path` below an existing `root`.
void makeFolders(const std::string& root, const std::string& path) {
  std::string at = root;
  // The search starts behind the root and its slash. With root "out" and path "out/a/b/clip" it
  // makes out/a and then out/a/b; "clip" has no slash after it and is left to be a file name.
  std::size_t from = root.size() + 1;
  for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
    at = path.substr(0, slash);
    // A folder that is already there, perhaps made for an earlier video, is no failure.
    if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST)
      throw CliError("lumire-extract: " + at + ": cannot make the output folder (" + std::strerror(errno) + ")");
  }
}

}  // namespace

std::vector<std::string> filesBelow(const std::string& directory) {
  std::vector<std::string> files;
  std::error_code error;
  fs::recursive_directory_iterator walk(directory, fs::directory_options::none, error), end;
  if (error)
    throw CliError("lumire-extract: " + directory + ": cannot read the directory (" + error.message() + ")");
  const std::string root = withoutTrailingSlashes(directory);
  for (; walk != end; walk.increment(error)) {
    if (error)
      throw CliError("lumire-extract: " + directory + ": cannot read the directory (" + error.message() + ")");
    const std::string name = walk->path().filename().string();
    // Hidden files are passed over and hidden folders are not entered. Recursion has to be
    // switched off here, before the loop's increment would step inside.
    if (!name.empty() && name[0] == '.') {
      if (walk->is_directory(error) && !walk->is_symlink(error)) walk.disable_recursion_pending();
      continue;
    }
    // A separate error variable, so that an entry that cannot be examined, such as a dangling
    // link, is skipped without touching the walk's own error.
    std::error_code statError;
    if (!walk->is_regular_file(statError)) continue;  // follows a link to a file
    std::string path = walk->path().string();
    // Leaves the path relative to the root: "clips/a/b.mkv" below "clips" becomes "a/b.mkv". The
    // root "/" already ends in its slash, so only one byte goes.
    files.push_back(path.substr(root == "/" ? 1 : root.size() + 1));
  }
  // Directory iteration has no defined order; sorting makes the order of the inputs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

InputSet expandInputs(const std::vector<std::string>& given, const std::string& output, const VideoProbe& probe) {
  InputSet set;
  set.batch = given.size() > 1;
  for (const std::string& input : given) {
    // An input named directly goes into the list without being probed; only files found below a
    // directory can end up in `leftOut`.
    if (isStandardInput(input) || !isDirectory(input)) {
      set.inputs.push_back({input, fileNameOf(input), false, std::string()});
      continue;
    }
    // A directory makes a batch even when it holds a single video, so -o must then name a
    // directory too.
    set.batch = true;
    const std::string root = withoutTrailingSlashes(input);
    for (const std::string& relative : filesBelow(input)) {
      const std::string path = (root == "/" ? "/" : root + "/") + relative;
      std::string reason;
      if (probe(path, reason))
        set.inputs.push_back({path, relative, true, std::string()});
      else
        set.leftOut.push_back({path, reason});
    }
  }

  // A trailing slash is enough to mean a directory, even one that does not exist; without the
  // slash it has to be there already.
  const bool toDirectory = !output.empty() && (output.back() == '/' || isDirectory(output));
  if (set.batch && !output.empty() && !toDirectory)
    throw CliError("lumire-extract: -o " + output +
                       " is the base of one input's outputs; with several inputs give a directory: -o DIR/",
                   kExitUsage);
  if (toDirectory) set.outputDirectory = withoutTrailingSlashes(output);
  for (BatchInput& input : set.inputs) {
    if (set.batch && isStandardInput(input.path))
      throw CliError("lumire-extract: standard input (-) cannot be one of several inputs", kExitUsage);
    if (!toDirectory) {
      input.finalBase = outputBase(output, input.path);
    } else {
      const std::string directory = withoutTrailingSlashes(output);
      input.finalBase = (directory == "/" ? "/" : directory + "/") + withoutExtension(input.relative);
      if (isStandardInput(input.path)) input.finalBase = outputBase(output, input.path);  // refuses with its reason
    }
  }

  // Two inputs into one base would write over each other.
  std::map<std::string, const BatchInput*> byBase;
  for (const BatchInput& input : set.inputs) {
    // emplace keeps the first entry, so on a clash `placed.first` still points to the earlier
    // input for the message. The stored pointers stay valid because the list no longer changes at
    // this point.
    const auto placed = byBase.emplace(input.finalBase, &input);
    if (!placed.second)
      throw CliError("lumire-extract: " + placed.first->second->path + " and " + input.path +
                         " would both write their outputs as " + input.finalBase +
                         (toDirectory ? " (keep their folders: give the directory that holds both)"
                                      : " (give -o DIR/ for one of them)"),
                     kExitUsage);
  }
  return set;
}

void prepareOutputDirectories(const InputSet& set, bool vobSub) {
  // Directories already dealt with. The full check runs once for each, however many videos write
  // there; later videos only have their own output names looked at.
  std::set<std::string> checked;
  for (const BatchInput& input : set.inputs) {
    const std::string directory = directoryOf(input.finalBase);
    if (checked.count(directory) == 0) {
      // The folders of a video below a directory input are made inside the
      // -o directory, which must be there and writable first.
      if (input.belowDirectory && !set.outputDirectory.empty() && !isDirectory(directory) &&
          isDirectory(set.outputDirectory)) {
        if (checked.insert(set.outputDirectory).second) checkOutputPlace(set.outputDirectory + "/.", {});
        makeFolders(set.outputDirectory, input.finalBase);
      }
      checked.insert(directory);
      RunReport planned;
      planned.vobSub = vobSub;
      planned.outputPath = input.finalBase;
      checkOutputPlace(input.finalBase, outputFiles(planned));
      continue;
    }
    RunReport planned;
    planned.vobSub = vobSub;
    planned.outputPath = input.finalBase;
    for (const std::string& name : outputFiles(planned)) {
      struct stat st;
      // A name that does not exist makes stat fail and passes; an existing directory of that name
      // is refused now instead of when the output is written.
      if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw CliError("lumire-extract: " + name + ": is a directory; cannot write the output there");
    }
  }
}
