/*
 * Carries a run's files from a temporary base to their final names, and judges whether finished
 * output already stands under those names. stagingFits is the question to ask beforehand,
 * stagingBase supplies the temporary base, and after the run either commitStaged moves what
 * filesUnder finds or discardStaged deletes it. The two bases are the only link between these
 * steps: what is staged is read from the directory each time. The outputsComplete pair looks at
 * final names alone.
 */
#include "outputs/staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <utility>

#include "outputs/output_files.h"
#include "outputs/output_names.h"
#include "outputs/output_place.h"
#include "outputs/review_folder.h"
#include "outputs/temporary_files.h"
#include "outputs/whole_outputs.h"

namespace {

bool isRegularFile(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so a symbolic link that leads nowhere still counts as existing.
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

// The frame list with every line's bitmap under `from` named under `to`.
bool rebaseFrameList(const std::string& sif, const std::string& from, const std::string& to, std::string& out) {
  std::size_t at = 0;
  for (std::size_t end; (end = sif.find("\r\n", at)) != std::string::npos; at = end + 2) {
    // The bitmap's path starts after the second closing brace. With `from` "d/.t" and `to`
    // "d/film", the line "{1}{2}d/.t-5.bmp" becomes "{1}{2}d/film-5.bmp".
    const std::size_t close = sif.find('}', sif.find('}', at) + 1);
    // A line with a single brace finds its second one in a later line or not at all; both are
    // refused, as is a path that does not begin with `from`.
    if (close == std::string::npos || close >= end || sif.compare(close + 1, from.size(), from) != 0) return false;
    out.append(sif, at, close + 1 - at);
    out += to;
    out.append(sif, close + 1 + from.size(), end + 2 - (close + 1 + from.size()));
  }
  // Text left after the last CR LF is an unfinished line and makes the whole list fail. An empty
  // list passes.
  return at == sif.size();
}

}  // namespace

// temporaryName counts up, so two calls for one final base give different names. The result must
// be kept for commitStaged or discardStaged.
std::string stagingBase(const std::string& finalBase) {
  return temporaryName(finalBase.find('/') == std::string::npos ? "." : directoryOf(finalBase));
}

bool stagingFits(const std::string& finalBase) {
  std::vector<std::string> names;
  for (const std::string& suffix : outputSuffixes()) names.push_back(finalBase + suffix);
  // Bitmaps have no fixed set of names, so only those already in the directory are tested.
  for (int32_t number : existingBitmaps(finalBase)) names.push_back(finalBase + "-" + std::to_string(number) + ".bmp");
  for (const std::string& name : names) {
    // The picture folder is the one output that is a directory.
    const bool folder = name.size() > finalBase.size() && name.compare(finalBase.size(), std::string::npos,
                                                                       kReviewFolderSuffix) == 0;
    if (outputTarget(name, folder).kind != OutputKind::file) return false;
  }
  return true;
}

// Looks at the disk at the time of the call, so the result changes as files are moved. Bitmaps
// come first, in increasing order.
std::vector<std::string> filesUnder(const std::string& base) {
  std::vector<std::string> files;
  for (int32_t number : existingBitmaps(base)) files.push_back(base + "-" + std::to_string(number) + ".bmp");
  for (const std::string& suffix : outputSuffixes())
    if (exists(base + suffix)) files.push_back(base + suffix);
  return files;
}

std::vector<std::string> commitStaged(const std::string& stagedBase, const std::string& finalBase) {
  std::vector<std::string> problems;
  const std::string sif = stagedBase + kFrameListSuffix;
  if (exists(sif)) {
    std::string bytes, rebased;
    if (!readWhole(sif, bytes) || !rebaseFrameList(bytes, stagedBase, finalBase, rebased)) {
      problems.push_back(finalBase + ".sif: cannot name its bitmaps under the final name; the files stay under " +
                         stagedBase);
      return problems;
    }
    // The list is rewritten under its staged name before anything is moved, so a failure up to
    // here leaves the final names untouched.
    const std::string failure = writeOutputFile(sif, rebased);
    if (!failure.empty()) {
      problems.push_back(finalBase + ".sif: " + failure + "; the files stay under " + stagedBase);
      return problems;
    }
  }
  // The proofreading page's pictures go before the page that shows them.
  const std::string folder = kReviewFolderSuffix;
  if (exists(stagedBase + folder)) {
    // Follows a link at the final name, because replaceReviewFolder must be given the folder
    // itself.
    const OutputTarget target = outputTarget(finalBase + folder, true);
    std::string error;
    if (target.kind != OutputKind::file) {
      problems.push_back(finalBase + folder + ": " + target.problem);
      return problems;
    }
    if (!replaceReviewFolder(stagedBase + folder, target.path, error)) {
      problems.push_back(error);
      return problems;
    }
  }
  // Each file takes its final name, or the file a symbolic link there
  // leads to.
  const auto place = [&](const std::string& suffix) {
    // The suffix is all that the staged and the final name share. A failure is noted and does not
    // stop the caller's loop, so the remaining files are still tried and every problem is
    // reported.
    const std::string name = finalBase + suffix;
    const OutputTarget target = outputTarget(name);
    const std::string failure =
        target.kind == OutputKind::file ? moveIntoPlace(stagedBase + suffix, target.path) : target.problem;
    if (!failure.empty()) problems.push_back(name + ": " + failure);
  };
  std::vector<std::string> last;
  for (const std::string& staged : filesUnder(stagedBase)) {
    // With the staged base "d/.t", "d/.t-12.bmp" gives "-12.bmp", which place then puts after the
    // final base.
    const std::string suffix = staged.substr(stagedBase.size());
    // Held back until the others are in place, since these two are what outputsComplete starts
    // from.
    if (suffix == kIndexSuffix || suffix == kFrameListSuffix) {
      last.push_back(suffix);
      continue;
    }
    place(suffix);
  }
  // With a file missing the list file would promise what is not there.
  if (!problems.empty()) return problems;
  for (const std::string& suffix : last) place(suffix);
  return problems;
}

int discardStaged(const std::string& stagedBase) {
  int removed = 0;
  for (const std::string& staged : filesUnder(stagedBase)) {
    const bool folder = staged.compare(stagedBase.size(), std::string::npos, kReviewFolderSuffix) == 0;
    // Counts what was really removed: a file that unlink refuses, or a folder that still holds
    // something, adds nothing.
    removed += (folder ? removeReviewFolder(staged) : unlink(staged.c_str()) == 0) ? 1 : 0;
  }
  return removed;
}

// `files` is of use only after true: a false result may leave it unchanged or partly filled.
bool outputsComplete(const std::string& finalBase, const ExpectedOutputs& expected, std::vector<std::string>& files) {
  std::vector<std::string> pictures;
  // The other overload clears the list it is given, so it gets one of its own.
  if (expected.pictureFiles && !outputsComplete(finalBase, expected.vobSub, pictures)) return false;
  files = pictures;
  const std::pair<bool, const char*> texts[] = {
      {expected.text.srt, kSrtSuffix}, {expected.text.vtt, kVttSuffix}, {expected.text.ass, kAssSuffix}};
  for (const auto& text : texts) {
    if (!text.first) continue;
    if (!isRegularFile(finalBase + text.second)) return false;
    files.push_back(finalBase + text.second);
  }
  if (expected.review) {
    struct stat st;
    const std::string page = finalBase + kPageSuffix, folder = finalBase + kReviewFolderSuffix;
    // stat follows links, so a link to a folder will do. The pictures inside are not looked at.
    if (!isRegularFile(page) || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    files.push_back(page);
    files.push_back(folder);
  }
  // When nothing at all is expected the list is empty, and the answer is false.
  return !files.empty();
}

bool outputsComplete(const std::string& finalBase, bool vobSub, std::vector<std::string>& files) {
  files.clear();
  if (vobSub) {
    const std::string idx = finalBase + kIndexSuffix, sub = finalBase + kSubSuffix;
    if (!vobSubWhole(idx, sub)) return false;
    files = {idx, sub};
    return true;
  }
  const std::string sifName = finalBase + kFrameListSuffix;
  std::string sif;
  std::vector<std::string> bitmaps;
  // The file type is tested before reading, because opening a FIFO would wait for a writer.
  if (!isRegularFile(sifName) || !readWhole(sifName, sif) || !frameListBitmaps(sif, bitmaps)) return false;
  files.push_back(sifName);
  // Bitmaps are looked up by the paths written in the list, not by names built from `finalBase`,
  // which is why commitStaged has to rewrite those paths.
  for (const std::string& bitmap : bitmaps) {
    if (!bitmapWhole(bitmap)) return false;
    files.push_back(bitmap);
  }
  return true;
}
