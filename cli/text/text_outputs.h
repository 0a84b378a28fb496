// The text outputs of a run (BASE.srt, BASE.vtt, BASE.ass): every decided
// subtitle handed over through deliver() is read by OCR on workers of their
// own while decoding goes on, and finish() writes the files in subtitle
// order. Whoever decides the subtitles (the filter's sink, another detector)
// calls deliver() in the order of the subtitles.
//
// The files are made under temporary names beside their final ones when the
// outputs are made, and renamed at finish(): a run that is killed leaves no
// half file under a final name, and a stopped run (Ctrl-C) still writes the
// subtitles read so far. A final name that is a symbolic link leads to the
// file it names, which is replaced in its own folder; a FIFO or a character
// device there takes the text directly at finish().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "args/options.h"
#include "settings/own_host.h"
#include "text/cue.h"
#include "text/page.h"
#include "text/recognise.h"
#include "text/script.h"
#include "text/ppocr_engine.h"

// The name of an engine as the proofreading page and the messages give it.
const char* ocrEngineName(OcrEngineChoice engine);

// Whether `lang` is Traditional Chinese: chi_tra among its codes, chi_sim
// not.
bool isTraditionalChinese(const std::string& lang);

// The engine that reads `lang` under `choice`: the one named, or for auto
// the measured one of the language (automaticEngine), Tesseract where
// PP-OCR is not installed.
OcrEngineChoice resolveOcrEngine(OcrEngineChoice choice, const std::string& lang, bool ppocrInstalled);

struct TextOutputSettings {
  std::string base;  // output base path
  // The base is a staging base (staging.h), itself a temporary name: each
  // file is made under its own name, and the staging renames it into place.
  bool staged = false;
  TextFormats formats;
  // Empty: found from the text PP-OCR reads of the first subtitles (the
  // script they are written in), which needs PP-OCR installed; the
  // subtitles read so are read again when the language's engine is
  // Tesseract.
  std::string lang = "eng";
  OcrEngineChoice engine = OcrEngineChoice::automatic;
  PpOcrFiles ppocr = ppocrFiles();
  // Called once when the language has been found (lang empty), with it,
  // on a worker's thread or in finish().
  std::function<void(const std::string& lang)> languageFound;
  int32_t minConfidence = kDefaultMinConfidence;
  int workers = 1;  // OCR workers (one engine each) from the start, at least 1
  // Workers the text outputs may grow to while subtitles wait to be read
  // (at least `workers`): one more each time a subtitle finds the queue full,
  // so that reading keeps up with a fast decoding of dense dialogue.
  int maxWorkers = 1;
  // Take every subtitle delivered; otherwise only those the picture outputs
  // hold (`stored`), so that text and pictures hold the same subtitles.
  bool everySubtitle = false;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  PageSettings pages;
};

// One subtitle as the engine saw it and read it, kept for a proofreader:
// its times and frames, the pages read (top line first), what came of them.
struct TextEntry {
  int32_t startFrame = 0, endFrame = 0;
  int32_t startTimeMs = 0, endTimeMs = 0;
  std::vector<LinePicture> pages;
  uint32_t colour = 0;  // the lettering's colour (DecidedSubtitle::colour)
  bool darkLettering = false;
  OcrResult result;
  const char* engine = "";         // the engine that read it (ocrEngineName)
  int32_t lowConfidenceLines = 0;  // lines below the run's minimum confidence
  bool empty() const { return result.lines.empty(); }
};

struct TextSummary {
  int32_t subtitles = 0;           // subtitles read
  int32_t cues = 0;                // cues written, after the flicker merge
  int32_t withoutText = 0;         // subtitles that gave no text (left out of the text files)
  int32_t lowConfidenceLines = 0;  // lines written below the minimum confidence
  std::vector<std::string> files;  // the files written, under their final names
};

// The names of the text files of `base`, in the order srt, vtt, ass.
std::vector<std::string> textOutputFiles(const std::string& base, const TextFormats& formats);

// OCR workers at the start: one for 0, else `requested`.
int ocrWorkerCount(int requested);

class TextOutputs {
 public:
  // Creates the temporary files and starts the workers (each opens its own
  // engine). Throws CliError when a temporary file cannot be made or a name
  // is no place for a text file (outputTarget).
  explicit TextOutputs(const TextOutputSettings& settings);
  // Stops the workers; temporary files not renamed by finish() are removed.
  ~TextOutputs();
  TextOutputs(const TextOutputs&) = delete;
  TextOutputs& operator=(const TextOutputs&) = delete;

  // Copies what OCR reads of the subtitle (its crop box) and queues it.
  // Blocks while the queue is full, so a run's memory stays bounded.
  void deliver(const DecidedSubtitle& subtitle);
  // The filter's sink that calls deliver().
  const SubtitleSink* sink() const { return &sink_; }

  int32_t received() const;  // subtitles taken so far
  int32_t waiting() const;   // subtitles queued or being read now
  int32_t workers() const;   // OCR workers started so far

  // Lets the workers read every subtitle taken, writes the files, renames
  // them to their final names. Returns one line per problem (an engine that
  // did not open, a write that failed); when there are any, no file is left
  // under a final name. Call once.
  std::vector<std::string> finish(TextSummary& summary);

  // After finish(): every subtitle taken, in subtitle order (the hook of a
  // proofreading page).
  const std::vector<TextEntry>& entries() const { return entries_; }
  // After finish(): the language read (found, or as given) and its engine.
  const std::string& language() const { return lang_; }
  OcrEngineChoice engine() const { return engine_; }

 private:
  struct Job {
    std::size_t index;
    DecidedSubtitle subtitle;  // picture null: the crop holds it
    SubtitleCrop crop;
  };
  struct TempFile {
    std::string finalName;  // as shown
    std::string target;     // where the text goes: the final name with its links followed
    std::string tempName;   // empty for a FIFO or a device, written to directly
    int fd = -1;
  };

  struct Readers;
  static void deliverToOutputs(void* context, const DecidedSubtitle& subtitle);
  void work();
  LineReader* readerFor(Readers& readers, OcrEngineChoice engine, const std::string& lang);
  // The pages `engine` reads `lang` from; whether it reads them as the
  // language was sought (PP-OCR's plain reading), so that what was read
  // while seeking stands; the name of the reading for the proofreader.
  const PageSettings& pagesFor(OcrEngineChoice engine, const std::string& lang) const;
  bool readsLikeTheProbe(OcrEngineChoice engine, const std::string& lang) const;
  const char* readerName(OcrEngineChoice engine, const std::string& lang) const;
  // With the lock held: the language from the script counted so far, its
  // engine, and the subtitles read while it was sought queued again when
  // that engine is another. Returns the language found.
  std::string decideLanguage();
  std::string writeFiles(const std::vector<Cue>& cues, TextSummary& summary);
  void removeTemporaries();

  TextOutputSettings settings_;
  SubtitleSink sink_;
  std::vector<TempFile> files_;

  mutable std::mutex mutex_;
  std::condition_variable jobReady_;  // a job was queued, or the workers must end
  std::condition_variable roomFree_;  // a job was taken
  std::condition_variable idle_;      // a job was finished
  std::deque<Job> queue_;
  std::size_t capacity_;
  int maxWorkers_;
  std::size_t busy_ = 0;  // jobs taken by a worker and not finished
  bool closing_ = false;
  std::size_t received_ = 0;
  std::vector<TextEntry> entries_;  // by index
  std::vector<std::string> engineErrors_;
  // The language and its engine; while the language is sought, the
  // subtitles are read by PP-OCR and kept in `probed_`.
  std::string lang_;
  OcrEngineChoice engine_ = OcrEngineChoice::tesseract;
  bool ppocrInstalled_ = false;
  bool seeking_ = false;
  ScriptCount script_;
  std::vector<Job> probed_;
  std::vector<std::thread> workers_;
  bool finished_ = false;
};
