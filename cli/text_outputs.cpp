#include "text_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "cli_error.h"
#include "grey_scaler.h"
#include "ocr_engine.h"
#include "signals.h"
#include "text/subtitle_writers.h"

namespace {

// Two subtitles with the same text and at most this many frames between
// them are one cue: lossy video can split one subtitle into two events.
constexpr int32_t kFlickerGapFrames = 2;

// Subtitles that may wait for a worker: a burst of short subtitles is taken
// without holding up the filter, and the crops waiting stay a few megabytes.
constexpr std::size_t kQueuedPerWorker = 8;

// The process's file-creation mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned mask = 0;
    if (std::sscanf(line.c_str(), "Umask: %o", &mask) == 1) return static_cast<mode_t>(mask);
  }
  return 022;
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::vector<std::string> textOutputFiles(const std::string& base, const TextFormats& formats) {
  std::vector<std::string> names;
  if (formats.srt) names.push_back(base + ".srt");
  if (formats.vtt) names.push_back(base + ".vtt");
  if (formats.ass) names.push_back(base + ".ass");
  return names;
}

int ocrWorkerCount(int requested) {
  // One engine reads a subtitle in about 50 ms, some twenty a second, far
  // more than a film shows even decoded many times faster than it plays;
  // each further engine holds its own model, 15-20 MB. On the 1080p bench
  // clip (14 subtitles) one worker and four take the same time, and the
  // peak memory grows from 275 to 318 MB.
  return requested > 0 ? requested : 1;
}

TextOutputs::TextOutputs(const TextOutputSettings& settings)
    : settings_(settings),
      sink_{&TextOutputs::deliverToOutputs, this},
      capacity_(kQueuedPerWorker * static_cast<std::size_t>(std::max(1, settings.workers))) {
  settings_.workers = std::max(1, settings_.workers);
  // Pages made of a subtitle's grey lettering are scaled with lanczos.
  if (settings_.pages.scaleGrey == nullptr) settings_.pages.scaleGrey = scaleGreyLanczos;
  const mode_t mode = 0666 & ~currentUmask();
  for (const std::string& name : textOutputFiles(settings_.base, settings_.formats)) {
    // Beside the final name, so that the rename stays within one file system;
    // the pid and mkstemp's letters keep runs on the same base apart.
    TempFile file;
    file.finalName = name;
    file.tempName = name + ".part-" + std::to_string(getpid()) + "-XXXXXX";
    file.fd = mkstemp(&file.tempName[0]);
    if (file.fd < 0) {
      const int error = errno;
      removeTemporaries();
      throw CliError("lumire-extract: " + name + ": cannot create (" + std::strerror(error) + ")");
    }
    // mkstemp makes the file for its owner alone; the text file gets the
    // permissions any new file of the user gets.
    fchmod(file.fd, mode);
    files_.push_back(file);
  }
  for (int i = 0; i < settings_.workers; ++i) workers_.emplace_back(&TextOutputs::work, this);
}

TextOutputs::~TextOutputs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
    closing_ = true;
  }
  jobReady_.notify_all();
  roomFree_.notify_all();
  for (std::thread& worker : workers_)
    if (worker.joinable()) worker.join();
  removeTemporaries();
}

void TextOutputs::removeTemporaries() {
  for (TempFile& file : files_) {
    if (file.fd >= 0) close(file.fd);
    file.fd = -1;
    if (!file.tempName.empty()) unlink(file.tempName.c_str());
    file.tempName.clear();
  }
}

void TextOutputs::deliverToOutputs(void* context, const DecidedSubtitle& subtitle) {
  static_cast<TextOutputs*>(context)->deliver(subtitle);
}

void TextOutputs::deliver(const DecidedSubtitle& subtitle) {
  if (!settings_.everySubtitle && !subtitle.stored) return;
  Job job;
  job.subtitle = subtitle;
  job.subtitle.picture = nullptr;
  job.crop = cropOf(subtitle);
  TextEntry entry;
  entry.startFrame = subtitle.startFrame;
  entry.endFrame = subtitle.endFrame;
  entry.startTimeMs = subtitle.startTimeMs;
  entry.endTimeMs = subtitle.endTimeMs;
  entry.colour = subtitle.colour;
  entry.darkLettering = subtitle.darkLettering;
  std::unique_lock<std::mutex> lock(mutex_);
  roomFree_.wait(lock, [&] { return queue_.size() < capacity_ || closing_; });
  if (closing_) return;
  job.index = entries_.size();
  entries_.push_back(std::move(entry));
  queue_.push_back(std::move(job));
  ++received_;
  lock.unlock();
  jobReady_.notify_one();
}

int32_t TextOutputs::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(received_);
}

int32_t TextOutputs::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(queue_.size() + busy_);
}

void TextOutputs::work() {
  // The decoding thread takes Ctrl-C: its read of a stalled pipe is what the
  // signal must break off.
  leaveStopSignalsToOthers();
  OcrEngine engine;
  std::string error;
  const bool ready = engine.open(settings_.lang, error);
  if (!ready) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(engineErrors_.begin(), engineErrors_.end(), error) == engineErrors_.end())
      engineErrors_.push_back(error);
  }
  while (true) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobReady_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and every subtitle taken is read
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    roomFree_.notify_one();

    // Without an engine the subtitle stays unread; finish() reports why.
    std::vector<LinePicture> pages;
    OcrResult result;
    if (ready) result = recognise(engine, job.crop, settings_.pages, &pages);
    int32_t low = 0;
    for (const RecognisedLine& line : result.lines) low += line.confidence < settings_.minConfidence ? 1 : 0;

    lock.lock();
    TextEntry& entry = entries_[job.index];
    entry.pages = std::move(pages);
    entry.result = std::move(result);
    entry.lowConfidenceLines = low;
    --busy_;
  }
}

std::vector<std::string> TextOutputs::finish(TextSummary& summary) {
  summary = TextSummary();
  std::vector<std::string> problems;
  if (finished_) return {"lumire-extract: the text outputs were finished twice"};
  finished_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  jobReady_.notify_all();
  roomFree_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();

  for (const std::string& error : engineErrors_) problems.push_back("lumire-extract: " + error);
  std::vector<Cue> cues;
  for (const TextEntry& entry : entries_) {
    ++summary.subtitles;
    if (entry.empty()) {
      ++summary.withoutText;
      continue;
    }
    summary.lowConfidenceLines += entry.lowConfidenceLines;
    DecidedSubtitle times{nullptr,         settings_.frameWidth, settings_.frameHeight, CropBox{0, 0, 0, 0},
                          entry.startFrame, entry.endFrame,       entry.startTimeMs,     entry.endTimeMs,
                          true,            0,                     0};
    times.colour = entry.colour;
    times.darkLettering = entry.darkLettering;
    cues.push_back(cueOf(times, entry.result));
  }
  if (!problems.empty()) {
    // Files of a run whose subtitles could not be read would lack text
    // silently: none is written.
    removeTemporaries();
    return problems;
  }
  const std::vector<Cue> merged = writableCues(mergeFlicker(cues, kFlickerGapFrames));
  summary.cues = static_cast<int32_t>(merged.size());
  const std::string failure = writeFiles(merged, summary);
  if (!failure.empty()) problems.push_back(failure);
  return problems;
}

std::string TextOutputs::writeFiles(const std::vector<Cue>& cues, TextSummary& summary) {
  for (TempFile& file : files_) {
    std::string text;
    const std::string& name = file.finalName;
    const std::string suffix = name.substr(name.size() - 4);
    if (suffix == ".srt") {
      writeSrt(cues, text);
    } else if (suffix == ".vtt") {
      writeWebVtt(cues, text);
    } else {
      writeAss(cues, settings_.frameWidth, settings_.frameHeight, text);
    }
    errno = 0;
    bool written = writeAll(file.fd, text);
    int error = errno;
    if (close(file.fd) != 0 && written) {
      written = false;
      error = errno;
    }
    file.fd = -1;
    if (written && rename(file.tempName.c_str(), name.c_str()) != 0) {
      written = false;
      error = errno;
    }
    if (!written) {
      // The files renamed already are whole; this one and the rest are not
      // left behind.
      removeTemporaries();
      return "lumire-extract: " + name + ": cannot write (" + std::strerror(error != 0 ? error : EIO) + ")";
    }
    file.tempName.clear();
    summary.files.push_back(name);
  }
  return std::string();
}
