/*
 * Turns the inputs of the command line into a flat list of files to read, each with the base name
 * of its outputs, and readies the folders those outputs go to. expandInputs comes first: it walks
 * a directory input through filesBelow, asks the caller's probe about the files found, then
 * derives the bases and refuses clashes. prepareOutputDirectories takes the finished InputSet and
 * is the step that makes folders. A bad command line or an unusable output place is thrown as
 * CliError, while entries of a directory that cannot be run are only collected in leftOut.
 */
#include "run/batch_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "process/cli_error.h"
#include "outputs/output_names.h"
#include "outputs/output_place.h"
#include "run/result_check.h"

namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a directory counts as a directory. A path that cannot
// be examined counts as none.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "out///" becomes "out", but "///" stays "/". Code that joins a name to the result therefore
// tests for "/" first, or it would build "//name".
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

// Why a directory entry that is no regular file is left out of a walk.
std::string notAFile(const fs::directory_entry& entry) {
  std::error_code error;
  // symlink_status does not follow the link, so this is the type of the entry itself; the status
  // call below follows the link to its end.
  const fs::file_status own = entry.symlink_status(error);
  if (own.type() == fs::file_type::symlink) {
    const fs::file_status target = fs::status(entry.path(), error);
    // The loop is tested before the general error, which it also sets; otherwise it would be told
    // as a link to nothing.
    if (error.value() == ELOOP) return "a loop of symbolic links";
    if (error || target.type() == fs::file_type::not_found) return "a symbolic link to nothing";
    if (target.type() == fs::file_type::directory) return "a symbolic link to a folder, which is not followed";
    if (target.type() == fs::file_type::fifo) return "a symbolic link to a FIFO";
    if (target.type() == fs::file_type::character) return "a symbolic link to a character device";
    if (target.type() == fs::file_type::block) return "a symbolic link to a block device";
    if (target.type() == fs::file_type::socket) return "a symbolic link to a socket";
    return "a symbolic link to no regular file";
  }
  switch (own.type()) {
    case fs::file_type::fifo: return "a FIFO";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::socket: return "a socket";
    default: return "no regular file";
  }
}

}  // namespace

std::vector<std::string> filesBelow(const std::string& directory, std::vector<LeftOut>& leftOut) {
  std::vector<std::string> files;
  const std::string root = withoutTrailingSlashes(directory);
  // The length of the prefix is what gets cut off each path found: with root "clips" it is 6, and
  // "clips/a/b.mkv" becomes "a/b.mkv". For "/" a second slash would cost each name its first
  // letter.
  const std::string prefix = root == "/" ? "/" : root + "/";
  // One folder at a time, so that a folder that cannot be read is named and
  // the walk goes on with the others.
  std::vector<std::string> folders = {root};
  // The list grows while it is worked through, since each folder found is appended, so the loop
  // goes by index and reads the size anew each time.
  for (std::size_t next = 0; next < folders.size(); ++next) {
    // A copy, because push_back below may move the strings of the list while this name is still
    // needed.
    const std::string folder = folders[next];
    std::error_code error;
    fs::directory_iterator walk(folder, error), end;
    if (error && next == 0)
      throw CliError("lumire-extract: " + directory + ": cannot read the directory (" + error.message() + ")");
    // A failing increment sets the error and ends the loop, so the check after it catches both a
    // folder that did not open and one that broke off midway. Files found before that are kept.
    for (; !error && walk != end; walk.increment(error)) {
      const std::string name = walk->path().filename().string();
      // This drops hidden folders with all they hold, and without an entry in leftOut.
      if (!name.empty() && name[0] == '.') continue;
      const std::string path = walk->path().string();
      std::error_code statError;
      // is_directory follows links, hence the second test: a link to a folder falls through to
      // leftOut, and one that points back to a parent cannot make the walk endless.
      if (walk->is_directory(statError) && !walk->is_symlink(statError)) {
        folders.push_back(path);
      } else if (walk->is_regular_file(statError)) {  // follows a link to a file
        files.push_back(path.substr(prefix.size()));
      } else {
        leftOut.push_back({path, notAFile(*walk)});
      }
    }
    if (error) leftOut.push_back({folder, "cannot read the folder (" + error.message() + ")", true});
  }
  // The system lists a folder in no set order. Whole relative paths are compared, so "a-b.mkv"
  // comes before "a/c.mkv", as '-' is 0x2D and '/' is 0x2F.
  std::sort(files.begin(), files.end());
  return files;
}

InputSet expandInputs(const std::vector<std::string>& given, const std::string& output, const VideoProbe& probe) {
  InputSet set;
  set.batch = given.size() > 1;
  for (const std::string& input : given) {
    // A path that does not exist also goes in here as a file input, and the probe is not asked
    // about files named directly.
    if (isStandardInput(input) || !isDirectory(input)) {
      set.inputs.push_back({input, fileNameOf(input), false, std::string()});
      continue;
    }
    // A directory makes a batch even when it holds one video or none.
    set.batch = true;
    // Marks where this directory's entries begin, so that the sort below leaves those of earlier
    // inputs in their place. It is needed because files refused by the probe are added after the
    // walk's own entries.
    const std::size_t leftBefore = set.leftOut.size();
    const std::string root = withoutTrailingSlashes(input);
    for (const std::string& relative : filesBelow(input, set.leftOut)) {
      const std::string path = (root == "/" ? "/" : root + "/") + relative;
      std::string reason;
      if (probe(path, reason))
        set.inputs.push_back({path, relative, true, std::string()});
      else
        set.leftOut.push_back({path, reason});
    }
    std::sort(set.leftOut.begin() + static_cast<std::ptrdiff_t>(leftBefore), set.leftOut.end(),
              [](const LeftOut& a, const LeftOut& b) { return a.path < b.path; });
  }

  // Without a slash the disk decides: "-o out" is a folder when a directory out exists, and
  // otherwise the base of one input's outputs.
  const bool toDirectory = !output.empty() && (output.back() == '/' || isDirectory(output));
  if (set.batch && !output.empty() && !toDirectory)
    throw CliError("lumire-extract: -o " + output +
                       " is the base of one input's outputs; with several inputs give a directory: -o DIR/",
                   kExitUsage);
  if (toDirectory) set.outputDirectory = withoutTrailingSlashes(output);
  set.outputFolderGiven = !output.empty() && output.back() == '/';
  for (BatchInput& input : set.inputs) {
    if (set.batch && isStandardInput(input.path))
      throw CliError("lumire-extract: standard input (-) cannot be one of several inputs", kExitUsage);
    if (!toDirectory) {
      input.finalBase = outputBase(output, input.path);
    } else {
      const std::string directory = withoutTrailingSlashes(output);
      // With "-o out/" the video "s1/e1.mkv" below a directory input gets the base "out/s1/e1". A
      // file input has only its own name here, so "a/x.mkv" and "b/x.mkv" both become "out/x" and
      // are refused below.
      input.finalBase = (directory == "/" ? "/" : directory + "/") + withoutExtension(input.relative);
      if (isStandardInput(input.path)) input.finalBase = outputBase(output, input.path);  // refuses with its reason
    }
  }

  // Two inputs into one base would write over each other.
  std::map<std::string, const BatchInput*> byBase;
  for (const BatchInput& input : set.inputs) {
    // emplace keeps the earlier entry and returns it, which lets the message name both inputs. The
    // pointers hold because set.inputs no longer changes.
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
  // A trailing slash says -o names a folder: it is made as mkdir -p does.
  if (set.outputFolderGiven && !set.outputDirectory.empty() && !isDirectory(set.outputDirectory))
    makeFolders(set.outputDirectory);
  // Folders already checked, so that many videos in one folder check it once; the later ones go on
  // to the test of their names alone.
  std::set<std::string> checked;
  for (const BatchInput& input : set.inputs) {
    const std::string directory = directoryOf(input.finalBase);
    if (checked.count(directory) == 0) {
      // The folders of a video below a directory input are made inside the
      // -o directory, which must be there and writable first.
      if (input.belowDirectory && !set.outputDirectory.empty() && !isDirectory(directory) &&
          isDirectory(set.outputDirectory)) {
        // insert reports true only the first time, so several subfolders to be made check the -o
        // directory once between them.
        if (checked.insert(set.outputDirectory).second) checkOutputPlace(set.outputDirectory + "/.", {});
        makeFolders(directory);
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
    // A finished output is renamed into place, and a file cannot be renamed over a directory, so
    // this is refused before the work is done.
    for (const std::string& name : outputFiles(planned)) {
      struct stat st;
      if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw CliError("lumire-extract: " + name + ": is a directory; cannot write the output there");
    }
  }
}
