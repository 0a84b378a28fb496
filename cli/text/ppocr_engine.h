// PP-OCR line recognition as lumire-extract's second OCR engine: the PP-OCRv4
// recognition model (ch_PP-OCRv4_rec_infer.onnx, Chinese in Simplified and
// many Traditional forms, Latin letters and digits) with its symbol list
// (ppocr_keys_v1.txt), run by ONNX Runtime (cli/onnx_runtime.h). Each page
// from prepareLines holds one line, so the model's text detector is not
// needed: a page is scaled to the model's 48 rows, read in one run, and
// decoded greedily (text/line_model.h).
//
// The runtime and the model live in one directory: lib/lumire-extract/
// beside the program's bin/ (the build tree mirrors that, as
// build/default/lib/lumire-extract/), or LUMIRE_PPOCR_DIR.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "text/recognise.h"

struct PpOcrFiles {
  std::string runtime;  // libonnxruntime.so.1
  std::string model;    // ch_PP-OCRv4_rec_infer.onnx
  std::string symbols;  // ppocr_keys_v1.txt
};

// LUMIRE_PPOCR_DIR when set, else lib/lumire-extract beside the directory
// of the running program.
std::string ppocrDirectory();
PpOcrFiles ppocrFiles(const std::string& directory = ppocrDirectory());

// Whether the three files are there; when not, `message` says which is
// missing and what to install.
bool ppocrInstalled(const PpOcrFiles& files, std::string& message);

// The pages PP-OCR reads: each line's lettering scaled to most of the
// model's 48 rows with a narrow margin (measured, see ppocr_engine.cpp).
const PageSettings& ppocrPageSettings();

// How a session runs.
struct PpOcrSettings {
  int threads = 1;        // the runtime's threads within one read (intra-op)
  bool inverted = false;  // read light lettering on dark: the page's paper as the model's dark
};

// The model loaded in a session of the runtime, with its symbols. read()
// may be called from several threads at once (the runtime's sessions run
// concurrently).
class PpOcrModel {
 public:
  // Loads the runtime (once per process), the symbols and the model. On
  // failure returns null with a one-line reason: files missing, a runtime
  // that does not load, a damaged model, a model whose classes do not match
  // the symbol list.
  static std::shared_ptr<PpOcrModel> open(const PpOcrFiles& files, const PpOcrSettings& settings,
                                          std::string& error);
  ~PpOcrModel();
  PpOcrModel(const PpOcrModel&) = delete;
  PpOcrModel& operator=(const PpOcrModel&) = delete;

  // One line page (black ink on white paper): its text and the mean
  // probability of its symbols as 0-100. A page under 8 pixels on a side
  // reads as empty with 0; a failed run too, with the reason in `error`
  // when given.
  OcrLine read(const GreyPicture& page, std::string* error = nullptr) const;

  int32_t classes() const;             // the model's output classes
  const std::vector<std::string>& symbols() const;
  const std::string& runtimeVersion() const;

 private:
  PpOcrModel();
  struct State;
  std::unique_ptr<State> state_;
};

// The engine interface over a model: several engines may share one model
// (one session for every worker) or each hold its own.
class PpOcrEngine : public LineReader {
 public:
  explicit PpOcrEngine(std::shared_ptr<const PpOcrModel> model) : model_(std::move(model)) {}
  OcrLine read(const GreyPicture& page) override { return model_ ? model_->read(page) : OcrLine(); }

 private:
  std::shared_ptr<const PpOcrModel> model_;
};
