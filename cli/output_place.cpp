/*
 * Splits the folder off an output base path and tests that folder by making a file in it.
 * checkOutputPlace passes the result of directoryOf through its tests in order, and the first that
 * fails throws CliError.
 */
#include "output_place.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli_error.h"

std::string directoryOf(const std::string& base) {
  const std::size_t slash = base.find_last_of('/');
  // "out/clip" gives "out", "clip" gives "." and "/clip" gives "/", which substr would turn into
  // an empty string.
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return base.substr(0, slash);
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
  std::string probe = directory + "/.lumire-extract-XXXXXX";
  // mkstemp replaces the X's in probe itself, so the unlink below removes the file really made.
  const int fd = mkstemp(&probe[0]);
  if (fd < 0)
    throw CliError("lumire-extract: " + directory + ": output directory is not writable (" + std::strerror(errno) +
                   ")");
  close(fd);
  unlink(probe.c_str());
  for (const std::string& name : names) {
    if (stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      throw CliError("lumire-extract: " + name + ": is a directory; cannot write the output there");
  }
}
