/*
 * Checks, swaps and deletes the picture folder of a proofreading page, deleting only entries whose
 * names isReviewPictureName accepts. replaceReviewFolder asks reviewFolderProblem about the target
 * before it changes anything, then works by renames. When the new folder lies on another file
 * system, copiedBeside makes a copy next to the target, and that copy is renamed instead.
 */
#include "outputs/review_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "outputs/output_files.h"
#include "outputs/output_names.h"
#include "outputs/output_place.h"
#include "outputs/temporary_files.h"

namespace fs = std::filesystem;

bool isReviewPictureName(const std::string& name) {
  // Five characters are the least that leave a digit before ".png"; anything shorter gets 0 and is
  // refused.
  std::size_t dot = name.size() >= 5 ? name.size() - 4 : 0;
  if (dot == 0 || name.compare(dot, 4, ".png") != 0) return false;
  // The viewer crop of a subtitle: NNNN-frame.png.
  static const std::string frame = "-frame";
  // In "0001-frame.png" the dot is at 10 and moves back by 6 to 4, leaving "0001" to be tested.
  // "-frame.png" has nothing before the ending, so its dot stays and the "-" fails the digit test.
  if (dot > frame.size() && name.compare(dot - frame.size(), frame.size(), frame) == 0) dot -= frame.size();
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot),
                     [](char c) { return c >= '0' && c <= '9'; });
}

std::string reviewFolderProblem(const std::string& folder) {
  // A symbolic link leads to the folder it names.
  const OutputTarget target = outputTarget(folder, true);
  if (target.kind != OutputKind::file) return folder + ": is in the way of the proofreading page's picture folder";
  struct stat st;
  // Nothing stands there yet, so nothing is in the way; an empty string means no problem.
  if (::lstat(target.path.c_str(), &st) != 0) return std::string();
  std::error_code ec;
  for (fs::directory_iterator it(target.path, ec), end; !ec && it != end; it.increment(ec)) {
    if (!isReviewPictureName(it->path().filename().string()))
      return folder + ": holds " + it->path().filename().string() +
             ", which is not a picture of a proofreading page; move it away first";
  }
  if (ec) return folder + ": " + ec.message();
  return std::string();
}

bool removeReviewFolder(const std::string& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // A separate error code, so that one picture that cannot be removed does not end the loop.
    std::error_code removal;
    if (isReviewPictureName(name)) fs::remove(it->path(), removal);
  }
  ::rmdir(folder.c_str());
  // The answer comes from looking again, not from rmdir, so a folder that never existed counts as
  // gone. rmdir fails on a folder that still holds something, which keeps foreign files.
  struct stat st;
  return ::lstat(folder.c_str(), &st) != 0;
}

namespace {

// The pictures of `from` copied into a new folder beside `to`, on the file
// system of `to`; `from` stays as it is. Returns the new folder, or empty
// with `error` set.
std::string copiedBeside(const std::string& from, const std::string& to, std::string& error) {
  // A name in the directory of `to` lets the caller finish with a plain rename.
  const std::string copy = temporaryName(directoryOf(to), kReviewFolderSuffix);
  if (::mkdir(copy.c_str(), 0777) != 0) {
    error = to + ": cannot make a folder beside it (" + std::strerror(errno) + ")";
    return std::string();
  }
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isReviewPictureName(name)) continue;
    std::error_code copied;
    fs::copy_file(it->path(), copy + "/" + name, copied);
    if (copied) ec = copied;
  }
  if (ec) {
    error = to + ": cannot copy the pictures of " + from + " (" + ec.message() + ")";
    removeReviewFolder(copy);
    return std::string();
  }
  return copy;
}

}  // namespace

bool replaceReviewFolder(const std::string& from, const std::string& to, std::string& error) {
  error = reviewFolderProblem(to);
  if (!error.empty()) return false;
  struct stat st;
  const bool earlier = ::lstat(to.c_str(), &st) == 0;
  // The earlier folder steps aside, the new one takes its name, and only
  // then is the earlier one removed.
  const std::string oldFolder = earlier ? temporaryName(directoryOf(to), kReviewFolderSuffix) : std::string();
  // A rename cannot replace a directory that still has entries, so the earlier folder has to give
  // up its name first.
  if (earlier && ::rename(to.c_str(), oldFolder.c_str()) != 0) {
    error = to + ": cannot be replaced: " + std::strerror(errno);
    return false;
  }
  // The folder that will take the final name: `from` itself, or the copy made of it. Comparing it
  // with `from` later tells whether there was a copy.
  std::string moving = from;
  int renamed = ::rename(moving.c_str(), to.c_str());
  // EXDEV says the two paths are on different file systems, which rename cannot cross.
  if (renamed != 0 && errno == EXDEV) {
    moving = copiedBeside(from, to, error);
    if (moving.empty()) {
      if (earlier) ::rename(oldFolder.c_str(), to.c_str());
      return false;
    }
    renamed = ::rename(moving.c_str(), to.c_str());
  }
  if (renamed != 0) {
    error = to + ": cannot rename " + moving + " to it (" + std::strerror(errno) + ")";
    // Only the copy is deleted; `from` stays for the caller.
    if (moving != from) removeReviewFolder(moving);
    if (earlier) ::rename(oldFolder.c_str(), to.c_str());
    return false;
  }
  // A rename would have taken `from` away, so after a copy it is removed here. Its result, like
  // that of the next removal, is ignored because the new folder is already in place.
  if (moving != from) removeReviewFolder(from);
  if (earlier) removeReviewFolder(oldFolder);
  return true;
}
