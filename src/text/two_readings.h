// One line of CJK lettering read by two engines and the two readings made
// one: the first engine's reading (PP-OCR's: the better reader of the
// characters it knows), with the characters it cannot read or left out
// taken from the second (Tesseract's chi_tra, which knows the Traditional
// forms the first lacks).
//
// Full-width characters stand on a fixed pitch, one em from one to the next,
// and the first engine tells the page columns it read each symbol at: so the
// cells of the line that it read nothing from are known. The second
// reading's characters fill those cells; where both read a character in the
// same place and differ, the second's is taken only when it is far surer, or
// is a character the first engine cannot read at all.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "text/grey_picture.h"
#include "text/recognise.h"

// The columns and rows of a page (black ink on white paper) that hold ink
// (a shade below 192): left > right for a page without ink.
struct InkExtent {
  int32_t left = 0, right = -1;  // inclusive columns
  int32_t top = 0, bottom = -1;  // inclusive rows
  bool empty() const { return left > right || top > bottom; }
  int32_t width() const { return right - left + 1; }
  int32_t height() const { return bottom - top + 1; }
};
InkExtent inkExtentOf(const GreyPicture& page);

// The cells of a line of full-width characters: `cells` cells of `pitch`
// page columns from the ink's left edge, and the cell each symbol was read
// from (-1 for a space, which takes no cell).
struct CellGrid {
  bool found = false;
  double pitch = 0.0;
  int32_t cells = 0;
  std::vector<int32_t> cellOf;  // per symbol
  // Cells nobody read: before symbol i (index i), after the last (index n).
  std::vector<int32_t> emptyBefore;
};

// The grid that fits where `symbols` were read (their left columns), on a
// line whose ink spans `ink`: the pitch between 0.85 and 1.3 ink heights (a
// CJK character's em, its outline included) on whose grid the symbols fall
// most nearly at the same place in their cells, one symbol a cell, and the
// cells up to the one the ink ends in. Not found for a line with ASCII
// letters or digits (they are narrower than a cell), fewer than two
// symbols, or no pitch that gives each symbol a cell of its own.
CellGrid cellGridOf(const std::vector<OcrSymbol>& symbols, const InkExtent& ink);

// The confidence of a line from the probabilities of its symbols (0-100
// each, in reading order, with the columns of `page` they were read at):
// their mean, but at most the least sure symbol's raised by 30 (one doubtful
// character makes a doubtful line), and at most 50 when the line's cells
// (cellGridOf) show one that no symbol was read from (a character left
// out). 0 without symbols. Measured with bench/accuracy/confidence.
int32_t symbolConfidence(const std::vector<OcrSymbol>& symbols, const GreyPicture& page);

// Merges `second` into `first`, both read from pages of the same line;
// `firstPage` is the page the first engine read and `firstReads` tells
// whether a character is among those the first engine can read at all.
// The merged symbols have the first engine's columns (filled cells those of
// the cell) and the confidence of the engine each came from (the higher of
// the two where both read it); the line's confidence is symbolConfidence()
// of them. Without a grid
// (see cellGridOf) only the rule for two characters read in one place
// applies. The second's ASCII , ; : ? ! after a CJK character count as
// their full-width forms, which the first engine reads.
OcrLine mergeReadings(const OcrLine& first, const GreyPicture& firstPage, const OcrLine& second,
                      const GreyPicture& secondPage, const std::function<bool(const std::string&)>& firstReads);
