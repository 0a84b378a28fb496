#include "run/batch.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "run/batch_inputs.h"
#include "process/cli_error.h"
#include "args/frame_position.h"
#include "run/json_report.h"
#include "outputs/output_files.h"
#include "outputs/output_names.h"
#include "outputs/output_place.h"
#include "run/pipeline.h"
#include "run/result_check.h"
#include "detection/scores.h"
#include "process/signals.h"
#include "outputs/staging.h"
#include "outputs/temporary_files.h"
#include "text/text_outputs.h"
#include "media/video_probe.h"
#include "process/warning.h"

namespace {

// Bitmaps of an earlier frame list under the same base stay where this run
// writes fewer, and the files of this run's numbers are replaced: neither is
// what the user may take them for.
void warnOfEarlierBitmaps(const std::string& base) {
  const std::vector<int32_t> numbers = existingBitmaps(base);
  if (numbers.empty()) return;
  const std::string first = base + "-" + std::to_string(numbers.front()) + ".bmp";
  const std::string names =
      numbers.size() == 1 ? first : first + " .. " + base + "-" + std::to_string(numbers.back()) + ".bmp";
  warn(names + ": " + std::to_string(numbers.size()) +
       (numbers.size() == 1 ? " bitmap" : " bitmaps") +
       " of an earlier run already there; this run writes over those it numbers again, and the others are not its own");
}

int64_t bytesOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

// The message of a failure without the program's name in front.
std::string withoutProgramName(const std::string& message) {
  const std::string prefix = "lumire-extract: ";
  return message.rfind(prefix, 0) == 0 ? message.substr(prefix.size()) : message;
}

// A name that lumire-extract itself writes: BASE + one of its suffixes.
bool isOwnOutput(const std::string& path) {
  for (const std::string& suffix : outputSuffixes())
    if (path.size() > suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
      return true;
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".bmp") == 0;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The names a run into `base` writes, each with whether it is a folder.
std::vector<std::pair<std::string, bool>> plannedOutputs(const CliOptions& options, bool vobSub,
                                                         const std::string& base) {
  std::vector<std::pair<std::string, bool>> names;
  if (options.pictureFiles) {
    RunReport planned;
    planned.vobSub = vobSub;
    planned.outputPath = base;
    for (const std::string& name : outputFiles(planned)) names.push_back({name, false});
    if (!vobSub)
      for (int32_t number : existingBitmaps(base))
        names.push_back({base + "-" + std::to_string(number) + ".bmp", false});
  }
  for (const std::string& name : textOutputFiles(base, options.text)) names.push_back({name, false});
  if (options.review) {
    names.push_back({base + kPageSuffix, false});
    names.push_back({base + kReviewFolderSuffix, true});
  }
  for (const std::string& name : scoreFilesOf(options, base).names()) names.push_back({name, false});
  return names;
}

// Before any work: an output whose name leads to what no output may replace
// (a socket, a block device, a loop of symbolic links) is a bad command
// line. A directory in place of a file is left to the check of the output
// place, which names it.
void refuseOutputPlaces(const std::vector<std::pair<std::string, bool>>& names) {
  for (const auto& name : names) {
    const OutputTarget target = outputTarget(name.first, name.second);
    struct stat st;
    if (target.kind != OutputKind::refused ||
        (!name.second && stat(target.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
      continue;
    throw CliError("lumire-extract: " + name.first + ": " + target.problem + "; no output can be written there",
                   kExitUsage);
  }
}

// The report's records: those of the inputs run so far, then one for each
// input not started (yet, or at all after a stop signal) and one for each
// file or folder of a directory that was left out.
std::vector<InputRecord> withTheRest(const std::vector<InputRecord>& records, const InputSet& set, int count) {
  std::vector<InputRecord> all = records;
  const int signal = caughtStopSignal();
  for (int i = static_cast<int>(records.size()); i < count; ++i) {
    InputRecord record;
    record.input = set.inputs[static_cast<std::size_t>(i)].path;
    record.status = "not started";
    record.error = signal == 0 ? "the batch has not reached it yet"
                               : std::string("the batch was stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                     " before it";
    all.push_back(record);
  }
  for (const LeftOut& file : set.leftOut) {
    InputRecord record;
    record.input = file.path;
    record.status = "left out";
    record.error = file.reason;
    all.push_back(record);
  }
  return all;
}

// Removes the temporary files that runs killed outright left in the output
// folders, and says so.
void removeWhatKilledRunsLeft(const std::vector<std::string>& folders) {
  std::set<std::string> seen;
  for (const std::string& folder : folders) {
    if (!seen.insert(folder).second) continue;
    const std::vector<std::string> removed = removeStaleTemporaries(folder);
    if (removed.empty()) continue;
    std::fprintf(stderr, "lumire-extract: %s: removed %zu temporary %s of runs that ended without finishing (%s)\n",
                 folder.c_str(), removed.size(), removed.size() == 1 ? "file" : "files",
                 joined(removed).c_str());
  }
}

}  // namespace

namespace {

// One batch: what the command line asked, the inputs found, and what has
// become of each input so far.
class Batch {
 public:
  Batch(const CliOptions& options, RunHooks* hooks) : options_(options), given_(options.settings), hooks_(hooks) {
    vobSub_ = given_.vobSubOutput != 0;
    expected_.pictureFiles = options.pictureFiles;
    expected_.vobSub = vobSub_;
    expected_.text = options.text;
    expected_.review = options.review;
  }

  // Expands the inputs (directories into the videos below them) and names
  // what is left out. Throws CliError when no video is found.
  void gatherInputs();
  // Before any work: the names the outputs will have, checked and refused
  // as a whole, their folders made, and what runs killed outright left in
  // them removed.
  void prepareOutputs();
  // Runs the inputs in turn until the last or a stop signal, the report on
  // disk after each one.
  void runAll();
  // The report of every input, the total line of a batch, and the exit
  // status.
  int finish();

 private:
  InputRecord runOne(int index);
  void runExtractionOf(const BatchInput& input, const std::string& label, InputRecord& record);
  bool hasReport() const { return !options_.report.empty(); }

  const CliOptions& options_;
  const FilterSettings given_;
  RunHooks* hooks_;
  bool vobSub_ = true;
  ExpectedOutputs expected_;
  InputSet set_;
  std::vector<std::string> unreadFolders_;
  bool resumable_ = false;
  bool reportOnce_ = false;
  BatchPosition position_;
  std::vector<InputRecord> records_;
  std::vector<std::string> failedInputs_;
  int done_ = 0, skipped_ = 0, firstFailureStatus_ = 0;
  std::string reportProblem_;
};

void Batch::gatherInputs() {
  set_ = expandInputs(options_.inputs, given_.outputPath, isVideoFile);
  // Files left out are named, the first few of them; the outputs of an
  // earlier run lying among the videos are no news. A folder that cannot be
  // read is always named: what it holds is unknown.
  constexpr int kLeftOutNamed = 10;
  int leftOutNamed = 0, leftOutMore = 0;
  for (const LeftOut& file : set_.leftOut) {
    if (file.folder) {
      unreadFolders_.push_back(file.path);
      warn(file.path + ": left out, " + file.reason + "; the videos in it are not run");
      continue;
    }
    if (isOwnOutput(file.path)) continue;
    if (leftOutNamed++ < kLeftOutNamed)
      warn(file.path + ": left out, " + file.reason);
    else
      ++leftOutMore;
  }
  if (leftOutMore > 0) warn(std::to_string(leftOutMore) + " more files that are not videos left out");
  if (set_.inputs.empty())
    throw CliError("lumire-extract: no video found in " + joined(options_.inputs) +
                   (unreadFolders_.empty() ? "" : " (" + joined(unreadFolders_) + " could not be read)"));
}

void Batch::prepareOutputs() {
  std::vector<RunFiles> runs;
  for (const BatchInput& input : set_.inputs) {
    if (input.finalBase.size() > static_cast<std::size_t>(kOutputPathSize - 40))
      throw CliError("lumire-extract: " + input.finalBase + ": output base path too long", kExitUsage);
    runs.push_back({input.path, input.finalBase});
  }
  // An output over an input would cut that input short while it is read.
  refuseOutputsOverInputs(runs);
  const bool reportFile = hasReport() && options_.report != "-";
  std::vector<std::pair<std::string, bool>> places;
  if (reportFile) places.push_back({options_.report, false});
  for (const BatchInput& input : set_.inputs) {
    const std::vector<std::pair<std::string, bool>> names = plannedOutputs(options_, vobSub_, input.finalBase);
    places.insert(places.end(), names.begin(), names.end());
  }
  refuseOutputPlaces(places);
  prepareOutputDirectories(set_, vobSub_);
  std::vector<std::string> folders;
  for (const BatchInput& input : set_.inputs) folders.push_back(directoryOf(input.finalBase));
  if (reportFile) folders.push_back(directoryOf(outputTarget(options_.report).path));
  removeWhatKilledRunsLeft(folders);
}

void Batch::runAll() {
  // A single file given alone keeps what it found when it is stopped or
  // fails, partial files under the final names readable; in a batch, and
  // whenever --skip-existing may resume the run later, an input that is not
  // complete leaves nothing under its final names.
  resumable_ = set_.batch || options_.skipExisting;
  const int count = static_cast<int>(set_.inputs.size());
  position_.count = set_.batch ? count : 0;
  position_.begin = std::chrono::steady_clock::now();
  for (const BatchInput& input : set_.inputs) position_.bytesTotal += bytesOf(input.path);
  // The report on disk is whole after every input, so a batch that is
  // killed still leaves one for what it finished; standard output, a FIFO
  // or a device takes it once, at the end.
  reportOnce_ = options_.report == "-" || (hasReport() && outputTarget(options_.report).kind == OutputKind::stream);
  catchStopSignals();
  for (int i = 0; i < count && !stopRequested(); ++i) {
    records_.push_back(runOne(i));
    position_.bytesBefore += position_.inputBytes;
    if (hasReport() && !reportOnce_)
      reportProblem_ = writeReport(options_.report, reportJson(withTheRest(records_, set_, count)));
  }
}

InputRecord Batch::runOne(int index) {
  const BatchInput& input = set_.inputs[static_cast<std::size_t>(index)];
  const int count = static_cast<int>(set_.inputs.size());
  const std::string label =
      set_.batch ? "[" + std::to_string(index + 1) + "/" + std::to_string(count) + "] " + input.path + ": " : "";
  InputRecord record;
  record.input = input.path;
  FilterSettings settings = given_;
  setOutputBase(settings, input.finalBase);
  record.commandLine = reproducingCommandLine(options_, settings, input.finalBase, input.path);
  position_.index = index + 1;
  position_.inputBytes = bytesOf(input.path);

  std::vector<std::string> existing;
  if (options_.skipExisting && outputsComplete(input.finalBase, expected_, existing)) {
    record.status = "skipped";
    record.outputs = existing;
    std::fprintf(stderr, "lumire-extract: %sskipped, its outputs are there: %s\n", label.c_str(),
                 joined(existing).c_str());
    ++skipped_;
    return record;
  }
  runExtractionOf(input, label, record);
  return record;
}

// Runs one input under a staging base where it fits, then puts its files
// under their final names or takes them away, and tells the record how it
// went.
void Batch::runExtractionOf(const BatchInput& input, const std::string& label, InputRecord& record) {
  if (!vobSub_) warnOfEarlierBitmaps(input.finalBase);
  const bool staged = stagingFits(input.finalBase);
  const std::string writtenBase = staged ? stagingBase(input.finalBase) : input.finalBase;
  FilterSettings settings = given_;
  setOutputBase(settings, writtenBase);
  ExtractionContext context;
  context.input = decoderInput(input.path);
  context.shownBase = input.finalBase;
  context.label = label;
  context.batch = set_.batch ? &position_ : nullptr;
  context.record = &record;
  context.staged = staged;
  context.hooks = hooks_;
  int status = 0;
  const auto failed = [&](int exitStatus, const std::string& message) {
    status = exitStatus;
    record.error = message;
    if (stopRequested()) {
      // A stop before the first frame breaks off the opening of the
      // input, and whatever fails after it fails by the stop.
      record.error = std::string("lumire-extract: ") + label +
                     (caughtStopSignal() == SIGINT ? "interrupted" : "terminated") +
                     " before the first frame; no subtitles written";
      std::fprintf(stderr, "%s\n", record.error.c_str());
    } else if (set_.batch) {
      std::fprintf(stderr, "lumire-extract: %sfailed: %s\n", label.c_str(), withoutProgramName(message).c_str());
    } else {
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  };
  try {
    status = runExtraction(options_, settings, context);
  } catch (const CliError& error) {
    failed(error.exitStatus(), error.what());
  } catch (const std::exception& error) {
    failed(kExitFailure, std::string("lumire-extract: ") + error.what());
  }
  const bool stopped = stopRequested();
  const bool complete = status == 0 && !stopped;
  // A run that filtered no frame found nothing worth keeping: its files
  // (empty but for their headers) are not made.
  const bool nothingFiltered = !complete && record.frames == 0;
  if (staged && (complete || (!resumable_ && !nothingFiltered))) {
    for (const std::string& problem : commitStaged(writtenBase, input.finalBase)) {
      std::fprintf(stderr, "lumire-extract: %s\n", problem.c_str());
      if (record.error.empty()) record.error = "lumire-extract: " + problem;
      if (status == 0) status = kExitFailure;
    }
  } else if (staged) {
    if (discardStaged(writtenBase) > 0 && resumable_)
      std::fprintf(stderr, "lumire-extract: %s%s, its files removed; a run with --skip-existing does it again\n",
                   label.c_str(), stopped ? "stopped" : "not complete");
  }
  if (stopped) {
    record.status = "stopped";
    if (record.error.empty()) record.error = caughtStopSignal() == SIGINT ? "interrupted" : "terminated";
  } else if (status == 0) {
    record.status = "done";
    ++done_;
  } else {
    record.status = "failed";
    failedInputs_.push_back(input.path);
    if (firstFailureStatus_ == 0) firstFailureStatus_ = status;
  }
  if (record.status == "done" || !resumable_)
    for (const std::string& file : filesUnder(input.finalBase)) record.outputs.push_back(file);
}

int Batch::finish() {
  const int count = static_cast<int>(set_.inputs.size());
  if (hasReport()) {
    if (reportOnce_ || records_.empty())
      reportProblem_ = writeReport(options_.report, reportJson(withTheRest(records_, set_, count)));
    if (!reportProblem_.empty()) std::fprintf(stderr, "lumire-extract: %s\n", reportProblem_.c_str());
  }
  if (set_.batch) {
    const int stoppedCount =
        static_cast<int>(records_.size()) - done_ - skipped_ - static_cast<int>(failedInputs_.size());
    const int notStarted = count - static_cast<int>(records_.size());
    std::string total = "lumire-extract: " + std::to_string(count) + " inputs: " + std::to_string(done_) + " done, " +
                        std::to_string(skipped_) + " skipped, " + std::to_string(failedInputs_.size()) + " failed";
    if (!failedInputs_.empty()) total += " (" + joined(failedInputs_) + ")";
    if (stoppedCount > 0 || notStarted > 0)
      total += ", " + std::to_string(stoppedCount) + " stopped, " + std::to_string(notStarted) + " not started";
    if (!unreadFolders_.empty())
      total += "; " + std::to_string(unreadFolders_.size()) + (unreadFolders_.size() == 1 ? " folder" : " folders") +
               " could not be read (" + joined(unreadFolders_) + ")";
    std::fprintf(stderr, "%s\n", total.c_str());
  }
  if (caughtStopSignal() == SIGINT) return kExitInterrupted;
  if (caughtStopSignal() == SIGTERM) return kExitTerminated;
  if (!failedInputs_.empty()) return set_.batch ? kExitFailure : firstFailureStatus_;
  if (!reportProblem_.empty()) return kExitFailure;
  return 0;
}

}  // namespace

int runInputs(const CliOptions& options, RunHooks* hooks) {
  if (options.inputs.empty())
    throw CliError("lumire-extract: no input file given (see lumire-extract --help)", kExitUsage);
  checkRangeHoldsFrames(options.start, options.end, 0);
  Batch batch(options, hooks);
  batch.gatherInputs();
  batch.prepareOutputs();
  batch.runAll();
  return batch.finish();
}
