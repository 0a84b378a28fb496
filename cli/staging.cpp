/*
 * Lets a run write its outputs under a hidden temporary base and move them to their final names
 * once they are done. A caller takes a base from stagingBase, writes everything under it, then
 * calls commitStaged to publish or discardStaged to delete. Both find the files by looking at the
 * disk through filesUnder, so no list of them is kept in memory. The index or frame list is moved
 * last, since outputsComplete later judges a finished picture output by starting from it.
 */
#include "staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

#include "output_names.h"
#include "output_place.h"
#include "review_folder.h"

namespace {

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links, so a link to a regular file counts. `size` is set only when the result
// is true.
bool isRegularFile(const std::string& name, long long* size = nullptr) {
  struct stat st;
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size != nullptr) *size = static_cast<long long>(st.st_size);
  return true;
}

// Looks at the name itself, not at what it links to, so a dangling link counts as present.
bool exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

bool readWhole(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The bitmap names of a frame list's lines "{first}{last}NAME" CR LF.
std::vector<std::string> listedBitmaps(const std::string& sif) {
  std::vector<std::string> names;
  std::size_t at = 0;
  for (std::size_t end; (end = sif.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::size_t close = sif.find('}', sif.find('}', at) + 1);
    // A second brace found past the line's end belongs to a later line, so this line names no
    // bitmap and is skipped.
    if (close == std::string::npos || close >= end) continue;
    names.push_back(sif.substr(close + 1, end - close - 1));
  }
  return names;
}

// The frame list with every line's bitmap under `from` named under `to`.
bool rebaseFrameList(const std::string& sif, const std::string& from, const std::string& to, std::string& out) {
  std::size_t at = 0;
  for (std::size_t end; (end = sif.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::size_t close = sif.find('}', sif.find('}', at) + 1);
    // One line that does not name a bitmap under `from` fails the whole list; `out` then holds
    // only the lines before it and must not be used.
    if (close == std::string::npos || close >= end || sif.compare(close + 1, from.size(), from) != 0) return false;
    out.append(sif, at, close + 1 - at);
    out += to;
    // Copies the rest of the name with its CR LF. From ".film.x" to "film", "{0}{25}.film.x-1.bmp"
    // becomes "{0}{25}film-1.bmp".
    out.append(sif, close + 1 + from.size(), end + 2 - (close + 1 + from.size()));
  }
  // Text after the last CR LF means a line was cut off, and the list is refused. An empty list
  // passes.
  return at == sif.size();
}

}  // namespace

std::string stagingBase(const std::string& finalBase) {
  std::random_device device;
  char tail[32];
  // The fixed parts take 17 characters, which leaves 14 for the process id before the text would
  // be cut.
  std::snprintf(tail, sizeof tail, ".lumire-%ld-%08x", static_cast<long>(getpid()), static_cast<unsigned>(device()));
  const std::string directory = directoryOf(finalBase);
  const std::string prefix = finalBase.find('/') == std::string::npos ? std::string() : directory + (directory == "/" ? "" : "/");
  // The staged name stays in the final directory, so that publishing is a rename there and not a
  // copy. With no slash in it, "film" gives a name like ".film.lumire-4242-0a1b2c3d".
  return prefix + "." + fileNameOf(finalBase) + tail;
}

// Tells beforehand whether the final names can be taken over: a name may be free or hold the same
// kind of thing, but a file cannot be renamed over a directory.
bool stagingFits(const std::string& finalBase) {
  std::vector<std::string> names;
  for (const std::string& suffix : outputSuffixes()) names.push_back(finalBase + suffix);
  for (int32_t number : existingBitmaps(finalBase)) names.push_back(finalBase + "-" + std::to_string(number) + ".bmp");
  for (const std::string& name : names) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) continue;
    // The picture folder is the one output that is a directory.
    const bool folder = name.size() > finalBase.size() && name.compare(finalBase.size(), std::string::npos,
                                                                       kReviewFolderSuffix) == 0;
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  }
  return true;
}

// Works for a staged base and a final one alike, and lists only what is on disk at the time of the
// call.
std::vector<std::string> filesUnder(const std::string& base) {
  std::vector<std::string> files;
  for (int32_t number : existingBitmaps(base)) files.push_back(base + "-" + std::to_string(number) + ".bmp");
  for (const std::string& suffix : outputSuffixes())
    if (exists(base + suffix)) files.push_back(base + suffix);
  return files;
}

// Returns one message for each problem, and an empty list on success. The frame list is rewritten
// while it still has its staged name, so a failure there leaves the final names untouched.
std::vector<std::string> commitStaged(const std::string& stagedBase, const std::string& finalBase) {
  std::vector<std::string> problems;
  const std::string sif = stagedBase + ".sif";
  if (exists(sif)) {
    std::string bytes, rebased;
    if (!readWhole(sif, bytes) || !rebaseFrameList(bytes, stagedBase, finalBase, rebased)) {
      problems.push_back(finalBase + ".sif: cannot name its bitmaps under the final name; the files stay under " +
                         stagedBase);
      return problems;
    }
    std::FILE* file = std::fopen(sif.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(rebased.data(), 1, rebased.size(), file) == rebased.size();
    const int error = errno;
    // fclose is tried before `written` is looked at, so the stream is closed after a failed write
    // as well.
    if (file == nullptr || std::fclose(file) != 0 || !written) {
      problems.push_back(finalBase + ".sif: the write failed (" + std::strerror(error != 0 ? error : EIO) + ")");
      return problems;
    }
  }
  // The proofreading page's pictures go before the page that shows them.
  const std::string folder = kReviewFolderSuffix;
  if (exists(stagedBase + folder)) {
    std::string error;
    if (!replaceReviewFolder(stagedBase + folder, finalBase + folder, error)) {
      problems.push_back(error);
      return problems;
    }
  }
  std::vector<std::string> last;
  for (const std::string& staged : filesUnder(stagedBase)) {
    const std::string suffix = staged.substr(stagedBase.size());
    // Held back until the files they refer to are in place.
    if (suffix == ".idx" || suffix == ".sif") {
      last.push_back(suffix);
      continue;
    }
    // A failed rename does not stop the loop: the other files still move, and those moved are not
    // taken back.
    if (std::rename(staged.c_str(), (finalBase + suffix).c_str()) != 0)
      problems.push_back(finalBase + suffix + ": cannot rename " + staged + " to it (" + std::strerror(errno) + ")");
  }
  // With a file missing the list file would promise what is not there.
  if (!problems.empty()) return problems;
  for (const std::string& suffix : last)
    if (std::rename((stagedBase + suffix).c_str(), (finalBase + suffix).c_str()) != 0)
      problems.push_back(finalBase + suffix + ": cannot rename " + stagedBase + suffix + " to it (" +
                         std::strerror(errno) + ")");
  return problems;
}

int discardStaged(const std::string& stagedBase) {
  int removed = 0;
  for (const std::string& staged : filesUnder(stagedBase)) {
    const bool folder = staged.compare(stagedBase.size(), std::string::npos, kReviewFolderSuffix) == 0;
    // The picture folder needs its own removal, since unlink does not delete directories. It
    // counts as one, and what could not be removed is not counted.
    removed += (folder ? removeReviewFolder(staged) : unlink(staged.c_str()) == 0) ? 1 : 0;
  }
  return removed;
}

// `files` is to be used only when the result is true, as a later check can fail after some names
// were added. Expecting nothing at all gives false.
bool outputsComplete(const std::string& finalBase, const ExpectedOutputs& expected, std::vector<std::string>& files) {
  std::vector<std::string> pictures;
  if (expected.pictureFiles && !outputsComplete(finalBase, expected.vobSub, pictures)) return false;
  files = pictures;
  // The text files and the page are only ever renamed into place whole.
  const std::pair<bool, const char*> texts[] = {
      {expected.text.srt, ".srt"}, {expected.text.vtt, ".vtt"}, {expected.text.ass, ".ass"}};
  for (const auto& text : texts) {
    if (!text.first) continue;
    if (!isRegularFile(finalBase + text.second)) return false;
    files.push_back(finalBase + text.second);
  }
  if (expected.review) {
    struct stat st;
    const std::string page = finalBase + ".html", folder = finalBase + kReviewFolderSuffix;
    // The page shows pictures from the folder, so one without the other is incomplete.
    if (!isRegularFile(page) || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    files.push_back(page);
    files.push_back(folder);
  }
  return !files.empty();
}

bool outputsComplete(const std::string& finalBase, bool vobSub, std::vector<std::string>& files) {
  files.clear();
  long long size = 0;
  if (vobSub) {
    const std::string idx = finalBase + ".idx", sub = finalBase + ".sub";
    std::string header;
    // rfind with position 0 tests only the start of the text, so an index file of some other kind
    // is not accepted.
    if (!isRegularFile(idx, &size) || size == 0 || !readWhole(idx, header) ||
        header.rfind("# VobSub index file", 0) != 0 || !isRegularFile(sub))
      return false;
    files = {idx, sub};
    return true;
  }
  const std::string sifName = finalBase + ".sif";
  std::string sif;
  if (!isRegularFile(sifName) || !readWhole(sifName, sif)) return false;
  files.push_back(sifName);
  for (const std::string& bitmap : listedBitmaps(sif)) {
    // The name is tested just as the list has it, so a relative one is looked up from the current
    // directory. An empty bitmap counts as unfinished.
    if (!isRegularFile(bitmap, &size) || size == 0) return false;
    files.push_back(bitmap);
  }
  return true;
}
