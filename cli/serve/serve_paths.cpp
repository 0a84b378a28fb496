/*
 * Turns names sent by the page into real paths and refuses those that lead out of one directory.
 * The constructor fixes the root with its links resolved; resolve checks the text of a name first
 * and then where the file system says it leads. files puts each name it finds through resolve, so
 * a listed name has met the same checks as a requested one.
 */
#include "serve_paths.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "run/batch_inputs.h"
#include "process/cli_error.h"

namespace {

// Failure gives an empty string and leaves errno set for the caller's message.
std::string realPath(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string out = resolved;
  std::free(resolved);
  return out;
}

bool within(const std::string& path, const std::string& root) {
  // The root "/" already ends in a slash, so the general test below would look for a second one.
  if (root == "/") return path.size() > 1 && path[0] == '/';
  // The slash after the root must be there: with root /srv/a, /srv/a/x passes but /srv/ab/x does
  // not.
  return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

ServeRoot::ServeRoot(const std::string& directory) {
  const std::string given = directory.empty() ? "." : directory;
  real_ = realPath(given);
  struct stat st;
  if (real_.empty() || ::stat(real_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw CliError("lumire-extract: --serve " + given + ": not a directory (" +
                       (real_.empty() ? std::string(std::strerror(errno)) : std::string("not a directory")) + ")",
                   kExitUsage);
}

std::string ServeRoot::resolve(const std::string& name, std::string& problem) const {
  if (name.empty()) {
    problem = "no file named";
    return std::string();
  }
  // C calls stop at a NUL, so they would see a shorter name than the one checked here.
  if (name.find('\0') != std::string::npos) {
    problem = "a name with a NUL byte";
    return std::string();
  }
  if (name[0] == '/') {
    problem = "an absolute path; name a file under the served directory";
    return std::string();
  }
  std::size_t from = 0;
  // Whole parts are compared: a/../b is refused, a..b is not.
  while (from <= name.size()) {
    const std::size_t slash = name.find('/', from);
    const std::string part = name.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part == "..") {
      problem = "a path that climbs out with ..";
      return std::string();
    }
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  const std::string resolved = realPath(real_ + "/" + name);
  if (resolved.empty()) {
    problem = std::string("no such file (") + std::strerror(errno) + ")";
    return std::string();
  }
  if (!within(resolved, real_)) {
    problem = "it leads outside the served directory";
    return std::string();
  }
  struct stat st;
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    problem = "not a regular file";
    return std::string();
  }
  return resolved;
}

std::vector<std::string> ServeRoot::files() const {
  std::vector<std::string> kept;
  std::vector<LeftOut> leftOut;
  for (const std::string& name : filesBelow(real_, leftOut)) {
    std::string problem;
    if (!resolve(name, problem).empty()) kept.push_back(name);
  }
  return kept;
}
