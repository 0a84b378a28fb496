/*
 * Tests the directories that output goes to, makes missing ones, and turns failures into CliError.
 * checkOutputPlace tries a directory by creating and deleting a file in it, while makeFolders
 * builds a missing path from the top down; both cut paths with directoryOf and let creationRefused
 * word the system's reason.
 */
#include "outputs/output_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "process/cli_error.h"
#include "outputs/temporary_files.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string directoryOf(const std::string& base) {
  const std::size_t slash = base.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // For "/film" the cut below would give an empty string instead of the root.
  if (slash == 0) return "/";
  return base.substr(0, slash);
}

std::string creationRefused(const std::string& directory, int error) {
  if (error == ENOENT && isDirectory(directory))
    return std::string("its file system takes no new files there (") + std::strerror(error) + ")";
  return std::strerror(error);
}

void checkOutputPlace(const std::string& base, const std::vector<std::string>& names) {
  const std::string directory = directoryOf(base);
  struct stat st;
  if (stat(directory.c_str(), &st) != 0)
    throw CliError("lumire-extract: " + directory + ": output directory does not exist (" + std::strerror(errno) +
                   ")");
  if (!S_ISDIR(st.st_mode)) throw CliError("lumire-extract: " + directory + ": output directory is not a directory");
  // A file actually made tells more than the permission bits (root, read-only
  // mounts, access lists).
  const std::string probe = temporaryName(directory);
  // O_EXCL refuses a name that is already taken, so the unlink below removes only a file made
  // here.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw CliError("lumire-extract: " + directory + ": output directory is not writable: " +
                   creationRefused(directory, errno));
  close(fd);
  unlink(probe.c_str());
  for (const std::string& name : names) {
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw CliError("lumire-extract: " + name + ": is a directory; cannot write the output there");
  }
}

void makeFolders(const std::string& folder) {
  if (folder.empty() || isDirectory(folder)) return;
  const std::string above = directoryOf(folder);
  // The recursion ends at the root, whose directory is itself, and at "." for a relative path.
  if (above != folder && above != ".") makeFolders(above);
  // Another process may make the folder between the test above and this call; a directory found
  // there is as good as one made here.
  if (mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && isDirectory(folder))) return;
  // Saved first, since building the message makes calls that may change errno.
  const int error = errno;
  throw CliError("lumire-extract: " + folder + ": cannot make the output folder: " +
                 creationRefused(above, error));
}
