/*
 * Replaces a folder of pictures by renaming, and deletes nothing but files whose names fit the
 * picture pattern. That pattern decides both whether an existing folder may be replaced and which
 * files in it are removed. The new folder must be finished before replaceReviewFolder() is called,
 * since it is moved into place whole.
 */
#include "review_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

// At least one digit is required: 0012.png and 0012-frame.png both reduce to 0012, while .png and
// -frame.png are refused.
bool isReviewPictureName(const std::string& name) {
  std::size_t dot = name.size() >= 5 ? name.size() - 4 : 0;
  if (dot == 0 || name.compare(dot, 4, ".png") != 0) return false;
  // The viewer crop of a subtitle: NNNN-frame.png.
  static const std::string frame = "-frame";
  if (dot > frame.size() && name.compare(dot - frame.size(), frame.size(), frame) == 0) dot -= frame.size();
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// The process id keeps runs going on at the same time apart, and a counter follows if the name is
// taken. lstat makes a dangling symbolic link count as taken. Nothing is created here.
std::string unusedNameBeside(const std::string& path) {
  const std::string stem = path + ".part-" + std::to_string(static_cast<long>(::getpid()));
  std::string name = stem;
  for (int n = 1;; ++n) {
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    name = stem + "-" + std::to_string(n);
  }
}

std::string reviewFolderProblem(const std::string& folder) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return std::string();
  // Because lstat does not follow links, a symbolic link to a folder is refused as well.
  if (!S_ISDIR(st.st_mode)) return folder + ": is in the way of the proofreading page's picture folder";
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isReviewPictureName(it->path().filename().string()))
      return folder + ": holds " + it->path().filename().string() +
             ", which is not a picture of a proofreading page; move it away first";
  }
  // A read error also ends the loop, so without this test an unreadable folder would pass as
  // empty.
  if (ec) return folder + ": " + ec.message();
  return std::string();
}

// rmdir removes only an empty folder, so a file of another name keeps it in place and the result
// is false. Failed removals show up the same way, and a folder that was never there gives true.
bool removeReviewFolder(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code removal;
    if (isReviewPictureName(name)) fs::remove(it->path(), removal);
  }
  ::rmdir(folder.c_str());
  struct stat st;
  return ::lstat(folder.c_str(), &st) != 0;
}

bool replaceReviewFolder(const std::string& from, const std::string& to, std::string& error) {
  error = reviewFolderProblem(to);
  if (!error.empty()) return false;
  struct stat st;
  const bool earlier = ::lstat(to.c_str(), &st) == 0;
  // The earlier folder steps aside, the new one takes its name, and only
  // then is the earlier one removed.
  const std::string oldFolder = earlier ? unusedNameBeside(to + ".old") : std::string();
  // A folder cannot be renamed onto one that still holds files, so the earlier one has to move
  // first.
  if (earlier && ::rename(to.c_str(), oldFolder.c_str()) != 0) {
    error = to + ": cannot be replaced: " + std::strerror(errno);
    return false;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // The message is built before the earlier folder is put back, as that rename may change errno.
    error = to + ": cannot rename " + from + " to it (" + std::strerror(errno) + ")";
    if (earlier) ::rename(oldFolder.c_str(), to.c_str());
    return false;
  }
  // The new folder is already in place, so the outcome of this removal does not alter the result.
  if (earlier) removeReviewFolder(oldFolder);
  return true;
}
