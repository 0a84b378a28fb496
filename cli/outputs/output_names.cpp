/*
 * Works out the base that a run's output names are built on, and stops a group of runs when one of
 * those names is already an input file. outputBase picks the base, falling back on
 * defaultOutputBase, and outputSuffixes and existingBitmaps supply the names that can stand under
 * it. refuseOutputsOverInputs first gathers the identities of the inputs of all runs and only then
 * looks at outputs, so that one run's output over another run's input is caught too.
 */
#include "outputs/output_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

#include "process/cli_error.h"
#include "outputs/output_place.h"

namespace {

// The last component of a path.
std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The size test comes first because text.end() - suffix.size() would otherwise point before the
// start of the text.
bool endsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - suffix.size(), [](char a, char b) {
    // tolower is undefined for a negative char other than EOF, so bytes above 127 go through
    // unsigned char.
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

// A file that stat (or fstat of standard input) found, by device and inode.
struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
};

// stat follows symbolic links, so a link has the identity of the file it leads to. On failure
// `identity` is left as it was.
bool identityOf(const std::string& path, FileIdentity& identity) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  identity = {st.st_dev, st.st_ino};
  return true;
}

struct InputIdentity {
  std::string shown;  // the input as the user gave it
  FileIdentity identity;
};

[[noreturn]] void refuse(const std::string& output, const InputIdentity& input) {
  throw CliError("lumire-extract: the output " + output + " is the input " + input.shown +
                     " (the same file); it would be overwritten while it is read: choose another base with -o",
                 kExitUsage);
}

}  // namespace

const std::vector<std::string>& outputSuffixes() {
  static const std::vector<std::string> suffixes = {
      kIndexSuffix, kSubSuffix,    kFrameListSuffix,   kSrtSuffix,         kVttSuffix,
      kAssSuffix,   kPageSuffix,   ".svg",             kScoresSuffix,      kPlotSuffix,
      kKeyedPreviewSuffix, kClassifiedPreviewSuffix, kReviewFolderSuffix,
  };
  return suffixes;
}

bool isStandardInput(const std::string& input) { return input == "-"; }

// Only the exact text "-" means standard input; a file of that name can still be given as "./-".
std::string decoderInput(const std::string& input) { return isStandardInput(input) ? "pipe:0" : input; }

std::string defaultOutputBase(const std::string& input) {
  const std::size_t slash = input.find_last_of('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = input.find_last_of('.');
  // Covers a dot in a directory name as well as a leading one: in "a.b/film" the dot is at 1 and
  // the name starts at 4, so the input is kept whole. In "dir/film.mkv" the dot at 8 lies past 4,
  // which gives "dir/film".
  if (dot == std::string::npos || dot <= nameStart) return input;
  return input.substr(0, dot);
}

std::string outputBase(const std::string& given, const std::string& input) {
  if (given.empty()) {
    if (isStandardInput(input))
      throw CliError("lumire-extract: reading standard input: give the output base with -o BASE", kExitUsage);
    return defaultOutputBase(input);
  }
  struct stat st;
  // A trailing slash is enough, even when no such directory exists yet; without one, the directory
  // must already be there.
  if (given.back() == '/' || (stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    if (isStandardInput(input))
      throw CliError("lumire-extract: -o " + given +
                         " is a directory, and standard input has no name to put in it: give -o DIR/NAME",
                     kExitUsage);
    // "out//" becomes "out" and then "out/". The loop stops at one character, so "/" survives and
    // gets no second slash.
    std::string directory = given;
    while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
    if (directory != "/") directory += '/';
    return directory + fileNameOf(defaultOutputBase(input));
  }
  // The length is measured from the last component, so that "dir/.idx" keeps its name: 8 - 4
  // leaves 4 characters, no more than the suffix itself.
  const std::size_t nameStart = given.find_last_of('/') == std::string::npos ? 0 : given.find_last_of('/') + 1;
  for (const std::string& suffix : outputSuffixes()) {
    // The proofreading page's folder has no extension a user would give to
    // -o: a base "film-review" is a base of its own.
    if (suffix == kReviewFolderSuffix) continue;
    // Only when a name is left: "-o .idx" is a base of its own.
    if (given.size() - nameStart > suffix.size() && endsWithIgnoringCase(given, suffix))
      return given.substr(0, given.size() - suffix.size());
  }
  return given;
}

bool bitmapNumber(const std::string& name, const std::string& baseName, int32_t& number) {
  const std::string tail = ".bmp";
  // The size test demands at least one digit and also keeps the indexing after it in range: for
  // the base "film", "film-7.bmp" has 10 characters, one more than 4 + 1 + 4.
  if (name.size() <= baseName.size() + 1 + tail.size() || name.compare(0, baseName.size(), baseName) != 0 ||
      name[baseName.size()] != '-' || name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::size_t first = baseName.size() + 1, last = name.size() - tail.size();
  // "0" passes and "07" does not, so each number stands for one name and callers can rebuild that
  // name with std::to_string.
  if (name[first] == '0' && last - first > 1) return false;
  int64_t value = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
    // Tested after each digit, so the 64-bit value cannot overflow however long the digits run.
    // `number` is written only on success.
    if (value > INT32_MAX) return false;
  }
  number = static_cast<int32_t>(value);
  return true;
}

std::vector<int32_t> existingBitmaps(const std::string& base) {
  std::vector<int32_t> numbers;
  DIR* directory = opendir(directoryOf(base).c_str());
  // A directory that cannot be opened counts as one without bitmaps.
  if (directory == nullptr) return numbers;
  const std::string baseName = fileNameOf(base);
  while (const dirent* entry = readdir(directory)) {
    int32_t number;
    if (bitmapNumber(entry->d_name, baseName, number)) numbers.push_back(number);
  }
  closedir(directory);
  // readdir gives entries in no particular order.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void refuseOutputsOverInputs(const std::vector<RunFiles>& runs) {
  std::vector<InputIdentity> inputs;
  for (const RunFiles& run : runs) {
    InputIdentity input{run.input, {}};
    if (isStandardInput(run.input)) {
      // Redirected from a file, standard input is that file.
      struct stat st;
      // A pipe or a terminal is no file that an output name could overwrite, so it is left out of
      // the comparison.
      if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) continue;
      input.identity = {st.st_dev, st.st_ino};
      input.shown = "standard input";
    } else if (!identityOf(run.input, input.identity)) {
      continue;  // a missing input is the decoder's to report
    }
    inputs.push_back(input);
  }
  if (inputs.empty()) return;

  for (const RunFiles& run : runs) {
    std::vector<std::string> outputs;
    for (const std::string& suffix : outputSuffixes()) outputs.push_back(run.outputBase + suffix);
    // Every bitmap number the filter might reach is a name there; only the
    // ones that exist can be an input.
    for (int32_t number : existingBitmaps(run.outputBase))
      outputs.push_back(run.outputBase + "-" + std::to_string(number) + ".bmp");
    for (const std::string& output : outputs) {
      FileIdentity identity;
      // An output that does not exist yet cannot be one of the inputs.
      if (!identityOf(output, identity)) continue;
      for (const InputIdentity& input : inputs)
        if (input.identity == identity) refuse(output, input);
    }
  }
}
