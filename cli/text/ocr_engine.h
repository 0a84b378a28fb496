// Tesseract 5 as lumire-extract's OCR engine: one engine per worker thread,
// and the check that the language data of a --lang code is installed.
//
// Threads: Tesseract's LSTM runs its own OpenMP threads inside each line.
// With one engine per worker that multiplies the threads and slows the whole
// run, so the OpenMP runtime must be held to one thread. libgomp reads
// OMP_THREAD_LIMIT once, when it is loaded, before main() runs: a setenv()
// in main comes too late. Call limitOcrThreads(argv) first thing in main; it
// re-executes the program with OMP_THREAD_LIMIT=1 when that is not already
// in the environment (once: the flag is then set). Measured on the engine
// tests: 4 threads in a process without the limit, 1 with it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "text/recognise.h"

class OcrEngine : public LineReader {
 public:
  OcrEngine();
  ~OcrEngine() override;
  OcrEngine(const OcrEngine&) = delete;
  OcrEngine& operator=(const OcrEngine&) = delete;

  // Loads the LSTM model of `lang` ("eng", "deu", "chi_sim", "eng+fra")
  // from the library's default data path (or TESSDATA_PREFIX). On failure
  // returns false with a one-line reason in `error`, naming the Debian
  // package to install when the data is missing. Call once per engine.
  bool open(const std::string& lang, std::string& error);

  // How the engine lays out a page: one line of text (the pages of
  // prepareLines, the default) or a block of lines (a page of the whole box).
  enum class Layout { SingleLine, SingleBlock };
  void setLayout(Layout layout);

  // Reads one page as a single line of text: UTF-8 text without the
  // engine's trailing line break, and its mean confidence 0-100. A page
  // before open() succeeded, or under 8 pixels on a side, reads as empty
  // with 0.
  OcrLine read(const GreyPicture& page) override;

 private:
  struct Api;
  std::unique_ptr<Api> api_;
};

struct LanguageCheck {
  bool ok = true;
  std::vector<std::string> missing;   // codes without data, e.g. "deu"
  std::vector<std::string> packages;  // Debian packages that hold them
  std::string message;                // one line for the user when not ok
};

// Whether language data exists for every code of `lang` ('+'-separated) in
// `dataDirectory` (empty: TESSDATA_PREFIX, else the library's default path).
LanguageCheck checkLanguages(const std::string& lang, const std::string& dataDirectory = std::string());

// The Debian package with the data of one code: "tesseract-ocr-" and the
// code in lowercase with '_' as '-' ("chi_sim" -> "tesseract-ocr-chi-sim").
std::string languagePackage(const std::string& code);

// The directory where the engine looks for <code>.traineddata.
std::string languageDataDirectory();

// See the top of this header. Returns only when OMP_THREAD_LIMIT=1 holds for
// this process (or re-executing failed, which leaves the engine correct,
// only slower); argv is main's.
void limitOcrThreads(char** argv);
