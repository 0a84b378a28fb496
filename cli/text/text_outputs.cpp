#include "text/text_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "process/cli_error.h"
#include "text/ocr_engine.h"
#include "outputs/output_files.h"
#include "outputs/output_place.h"
#include "process/signals.h"
#include "outputs/temporary_files.h"
#include "text/subtitle_writers.h"
#include "media/grey_scaler.h"
#include "outputs/output_names.h"
#include "text/traditional_reader.h"

namespace {

// Two subtitles with the same text and at most this many frames between
// them are one cue: lossy video can split one subtitle into two events.
constexpr int32_t kFlickerGapFrames = 2;

// Subtitles that may wait for a worker: a burst of short subtitles is taken
// without holding up the filter, and the crops waiting stay a few megabytes.
constexpr std::size_t kQueuedPerWorker = 8;

}  // namespace

std::vector<std::string> textOutputFiles(const std::string& base, const TextFormats& formats) {
  std::vector<std::string> names;
  if (formats.srt) names.push_back(base + kSrtSuffix);
  if (formats.vtt) names.push_back(base + kVttSuffix);
  if (formats.ass) names.push_back(base + kAssSuffix);
  return names;
}

const char* ocrEngineName(OcrEngineChoice engine) {
  return engine == OcrEngineChoice::ppocr ? "PP-OCR" : "Tesseract";
}

bool isTraditionalChinese(const std::string& lang) {
  bool traditional = false;
  std::size_t start = 0;
  while (start <= lang.size()) {
    std::size_t end = lang.find('+', start);
    if (end == std::string::npos) end = lang.size();
    const std::string code = lang.substr(start, end - start);
    if (code == "chi_sim") return false;
    traditional = traditional || code == "chi_tra";
    start = end + 1;
  }
  return traditional;
}

OcrEngineChoice resolveOcrEngine(OcrEngineChoice choice, const std::string& lang, bool ppocrInstalled) {
  if (choice == OcrEngineChoice::automatic) choice = automaticEngine(lang);
  if (choice == OcrEngineChoice::ppocr && !ppocrInstalled) return OcrEngineChoice::tesseract;
  return choice;
}

int ocrWorkerCount(int requested) {
  // One engine reads a subtitle in some tens of milliseconds, more than most
  // films bring even decoded many times faster than they play; each further
  // engine holds a model of its own, so the run starts with one and grows
  // (TextOutputSettings::maxWorkers) only where dense dialogue decoded fast
  // outruns it.
  return requested > 0 ? requested : 1;
}

TextOutputs::TextOutputs(const TextOutputSettings& settings)
    : settings_(settings),
      sink_{&TextOutputs::deliverToOutputs, this},
      capacity_(kQueuedPerWorker * static_cast<std::size_t>(std::max(1, settings.workers))),
      maxWorkers_(std::max(std::max(1, settings.workers), settings.maxWorkers)) {
  settings_.workers = std::max(1, settings_.workers);
  // Pages made of a subtitle's grey lettering are scaled with lanczos.
  if (settings_.pages.scaleGrey == nullptr) settings_.pages.scaleGrey = scaleGreyLanczos;
  std::string missing;
  ppocrInstalled_ = ppocrInstalled(settings_.ppocr, missing);
  lang_ = settings_.lang;
  // The script is sought with PP-OCR; without it the subtitles are read as
  // English.
  seeking_ = lang_.empty() && ppocrInstalled_;
  if (lang_.empty() && !seeking_) lang_ = "eng";
  engine_ = seeking_ ? OcrEngineChoice::ppocr : resolveOcrEngine(settings_.engine, lang_, ppocrInstalled_);
  for (const std::string& name : textOutputFiles(settings_.base, settings_.formats)) {
    TempFile file;
    file.finalName = name;
    file.target = name;
    if (settings_.staged) {
      file.tempName = name;
    } else {
      const OutputTarget target = outputTarget(name);
      if (target.kind == OutputKind::refused) {
        removeTemporaries();
        throw CliError("lumire-extract: " + name + ": " + target.problem + "; cannot write the text there", kExitUsage);
      }
      file.target = target.path;
      // Beside the target, so that the rename stays within one file system.
      if (target.kind == OutputKind::file)
        file.tempName = temporaryName(directoryOf(target.path), name.substr(name.size() - 4));
    }
    if (!file.tempName.empty()) {
      file.fd = ::open(file.tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (file.fd < 0) {
        const int error = errno;
        removeTemporaries();
        throw CliError("lumire-extract: " + name + ": cannot create (" + std::strerror(error) + ")");
      }
    }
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
  // A full queue would hold up the detection: another worker, with room of
  // its own for the subtitles waiting.
  if (queue_.size() >= capacity_ && static_cast<int>(workers_.size()) < maxWorkers_) {
    workers_.emplace_back(&TextOutputs::work, this);
    capacity_ = kQueuedPerWorker * workers_.size();
  }
  roomFree_.wait(lock, [&] { return queue_.size() < capacity_ || closing_; });
  if (closing_) return;
  job.index = entries_.size();
  entries_.push_back(std::move(entry));
  queue_.push_back(std::move(job));
  ++received_;
  lock.unlock();
  jobReady_.notify_one();
}

int32_t TextOutputs::workers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(workers_.size());
}

int32_t TextOutputs::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(received_);
}

int32_t TextOutputs::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int32_t>(queue_.size() + busy_);
}

// The engines of one worker, each opened when it is first needed.
struct TextOutputs::Readers {
  std::unique_ptr<OcrEngine> tesseract;
  std::string tesseractLang;
  bool tesseractFailed = false;
  std::shared_ptr<PpOcrModel> model;
  std::unique_ptr<PpOcrEngine> ppocr;
  bool ppocrFailed = false;
  // Traditional Chinese: PP-OCR in Traditional forms, and Tesseract's
  // reading of the same lines beside it when the engine is chosen
  // automatically.
  std::unique_ptr<TraditionalChineseReader> traditional;
  std::string traditionalLang;
  std::unique_ptr<OcrEngine> traditionalSecond;
};

const PageSettings& TextOutputs::pagesFor(OcrEngineChoice engine, const std::string& lang) const {
  if (engine != OcrEngineChoice::ppocr) return settings_.pages;
  return isTraditionalChinese(lang) ? ppocrTraditionalPageSettings() : ppocrPageSettings();
}

bool TextOutputs::readsLikeTheProbe(OcrEngineChoice engine, const std::string& lang) const {
  return engine == OcrEngineChoice::ppocr && !isTraditionalChinese(lang);
}

const char* TextOutputs::readerName(OcrEngineChoice engine, const std::string& lang) const {
  if (engine == OcrEngineChoice::ppocr && isTraditionalChinese(lang) && settings_.engine == OcrEngineChoice::automatic &&
      checkLanguages(lang).ok)
    return "PP-OCR and Tesseract";
  return ocrEngineName(engine);
}

LineReader* TextOutputs::readerFor(Readers& readers, OcrEngineChoice engine, const std::string& lang) {
  std::string error;
  if (engine == OcrEngineChoice::ppocr) {
    if (!readers.ppocr && !readers.ppocrFailed) {
      // A session of its own for each worker, on one thread of the
      // runtime: side by side with one session shared by the workers it
      // reads as fast and needs no lock (tests/ocr/ppocr_measure).
      PpOcrSettings ppocrSettings;
      ppocrSettings.threads = 1;
      readers.model = PpOcrModel::open(settings_.ppocr, ppocrSettings, error);
      if (readers.model) readers.ppocr.reset(new PpOcrEngine(readers.model));
      readers.ppocrFailed = !readers.model;
    }
    if (readers.ppocr && isTraditionalChinese(lang)) {
      if (!readers.traditional || readers.traditionalLang != lang) {
        // Tesseract beside PP-OCR when the engine is chosen automatically
        // and the language's data is there; PP-OCR alone when it is asked
        // for by name.
        readers.traditionalSecond.reset();
        if (settings_.engine == OcrEngineChoice::automatic && checkLanguages(lang).ok) {
          readers.traditionalSecond.reset(new OcrEngine);
          if (!readers.traditionalSecond->open(lang, error)) readers.traditionalSecond.reset();
        }
        readers.traditional.reset(
            new TraditionalChineseReader(readers.model, readers.traditionalSecond.get(),
                                         traditionalSecondPageSettings(settings_.pages)));
        readers.traditionalLang = lang;
        if (!readers.traditional->forms().ready() && error.empty()) error = readers.traditional->forms().error();
      }
      if (error.empty()) return readers.traditional.get();
    } else if (readers.ppocr) {
      return readers.ppocr.get();
    }
  } else {
    if (readers.tesseractLang != lang) {
      readers.tesseract.reset(new OcrEngine);
      readers.tesseractLang = lang;
      readers.tesseractFailed = !readers.tesseract->open(lang, error);
    }
    if (!readers.tesseractFailed) return readers.tesseract.get();
  }
  if (!error.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(engineErrors_.begin(), engineErrors_.end(), error) == engineErrors_.end())
      engineErrors_.push_back(error);
  }
  return nullptr;
}

std::string TextOutputs::decideLanguage() {
  lang_ = languageOfScript(script_);
  engine_ = resolveOcrEngine(settings_.engine, lang_, ppocrInstalled_);
  seeking_ = false;
  if (!readsLikeTheProbe(engine_, lang_)) {
    // Read again by the language's engine, in subtitle order, before the
    // subtitles that came after them.
    std::sort(probed_.begin(), probed_.end(), [](const Job& a, const Job& b) { return a.index < b.index; });
    for (auto job = probed_.rbegin(); job != probed_.rend(); ++job) queue_.push_front(std::move(*job));
    jobReady_.notify_all();
  }
  probed_.clear();
  return lang_;
}

void TextOutputs::work() {
  // The decoding thread takes Ctrl-C: its read of a stalled pipe is what the
  // signal must break off.
  leaveStopSignalsToOthers();
  Readers readers;
  while (true) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobReady_.wait(lock, [&] { return !queue_.empty() || closing_; });
    if (queue_.empty()) return;  // closing, and every subtitle taken is read
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    const bool probing = seeking_;
    const OcrEngineChoice engine = engine_;
    const std::string lang = lang_;
    lock.unlock();
    roomFree_.notify_one();

    // Without an engine the subtitle stays unread; finish() reports why.
    std::vector<LinePicture> pages;
    OcrResult result;
    // The language found is read by Tesseract: the PP-OCR model that sought
    // it goes before Tesseract's is opened, so that the two are not held at
    // once.
    if (engine != OcrEngineChoice::ppocr) readers.ppocr.reset();
    LineReader* reader = readerFor(readers, engine, lang);
    const PageSettings& pageSettings = pagesFor(engine, lang);
    if (reader != nullptr) result = recognise(*reader, job.crop, pageSettings, &pages);
    int32_t low = 0;
    for (const RecognisedLine& line : result.lines) low += line.confidence < settings_.minConfidence ? 1 : 0;

    lock.lock();
    TextEntry& entry = entries_[job.index];
    entry.pages = std::move(pages);
    entry.result = std::move(result);
    entry.lowConfidenceLines = low;
    entry.engine = readerName(engine, lang);
    std::string found;
    if (probing) {
      if (seeking_) {
        for (const RecognisedLine& line : entry.result.lines) countScript(line.text, script_);
        probed_.push_back(std::move(job));
        if (scriptDecided(script_)) found = decideLanguage();
      } else if (!readsLikeTheProbe(engine_, lang_)) {
        // Found while this one was read: read again by the language's engine.
        queue_.push_front(std::move(job));
        jobReady_.notify_one();
      }
    }
    --busy_;
    lock.unlock();
    idle_.notify_all();
    if (!found.empty() && settings_.languageFound) settings_.languageFound(found);
  }
}

std::vector<std::string> TextOutputs::finish(TextSummary& summary) {
  summary = TextSummary();
  std::vector<std::string> problems;
  if (finished_) return {"lumire-extract: the text outputs were finished twice"};
  finished_ = true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Too little text to decide by before the end: the language is decided
    // by what there is, and what needs it is read again.
    if (seeking_) {
      idle_.wait(lock, [&] { return (queue_.empty() && busy_ == 0) || !seeking_; });
      if (seeking_) {
        const std::string found = decideLanguage();
        lock.unlock();
        if (settings_.languageFound) settings_.languageFound(found);
        lock.lock();
      }
    }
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
    if (suffix == kSrtSuffix) {
      writeSrt(cues, text);
    } else if (suffix == kVttSuffix) {
      writeWebVtt(cues, text);
    } else {
      writeAss(cues, settings_.frameWidth, settings_.frameHeight, text);
    }
    // A FIFO or a device takes the text itself; a file is written whole
    // under its temporary name first.
    int error = 0;
    if (file.fd >= 0) {
      error = writeAllAndClose(file.fd, text);
      file.fd = -1;
    } else {
      const int fd = ::open(file.target.c_str(), O_WRONLY | O_CLOEXEC);
      error = fd < 0 ? errno : writeAllAndClose(fd, text);
    }
    const bool renames = !file.tempName.empty() && file.tempName != file.target;
    if (error == 0 && renames && rename(file.tempName.c_str(), file.target.c_str()) != 0) error = errno;
    if (error != 0) {
      // The files renamed already are whole; this one and the rest are not
      // left behind.
      removeTemporaries();
      return "lumire-extract: " + name + ": cannot write (" + std::strerror(error) + ")";
    }
    file.tempName.clear();
    summary.files.push_back(name);
  }
  return std::string();
}
