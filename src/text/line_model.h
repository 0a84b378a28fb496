// The pre- and post-processing of a text-line recognition model that reads
// a whole line at once and gives, for each step along it, the probability
// of every symbol and of "no symbol" (CTC): the PP-OCR recognition model.
// Portable: the model itself runs elsewhere (cli/ppocr_engine.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/grey_picture.h"

// A line page as the model takes it: 3 x height x width floats, the three
// channels alike, each pixel's grey mapped from 0..255 to -1..1.
struct LineTensor {
  int32_t height = 0;
  int32_t width = 0;
  std::vector<float> values;  // channel after channel, row after row
};

// `page` scaled to `height` rows (area sampling), its width by the same
// factor (rounded, at least `minWidth`, at most `maxWidth`), normalised.
// `inverted` maps paper to -1 and ink to 1 (light lettering on dark). An
// empty page gives an empty tensor.
void lineTensorOf(const GreyPicture& page, int32_t height, int32_t minWidth, int32_t maxWidth, bool inverted,
                  LineTensor& out);

// The symbols of the model's classes from its symbol list, one UTF-8 symbol
// a line (LF or CR LF; a final line break or none). Class 0 is "no symbol",
// classes 1..n the list's symbols in order, class n + 1 a space: so a model
// with this list has n + 2 classes. Empty lines are skipped (they are not
// symbols); `bad` receives the number of lines that are not one valid UTF-8
// character.
std::vector<std::string> symbolsFromList(const std::string& list, int32_t& bad);

// One symbol of a greedy reading: the steps it was read at and their
// probability.
struct CtcSymbol {
  std::string text;          // UTF-8, one symbol (a space too)
  int32_t firstStep = 0;     // the consecutive steps that read it
  int32_t lastStep = 0;
  double probability = 0.0;  // its highest probability over those steps, 0..1
};

struct CtcReading {
  std::string text;          // UTF-8
  double confidence = 0.0;   // mean probability of the symbols read, 0..1; 0 with none
  int32_t symbols = 0;       // symbols in `text` (spaces included)
  std::vector<CtcSymbol> read;  // the symbols of `text` in order
};

// Greedy decoding: at each of `steps` steps the most probable class; a class
// repeated in consecutive steps is one symbol, "no symbol" separates two
// alike. A symbol's probability is its highest over its steps. `probabilities` holds steps x classes values, step after step;
// `classes` must be symbols.size() + 2 (class 0 none, the last a space).
CtcReading decodeCtc(const float* probabilities, int32_t steps, int32_t classes,
                     const std::vector<std::string>& symbols);
