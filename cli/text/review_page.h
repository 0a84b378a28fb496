// The proofreading page of the text outputs: BASE.html with one row per
// subtitle, the picture the OCR engine read beside the text it gave, its
// times, frames, confidence and the engine that read it, and the pictures in
// the folder BASE-review/.
// Low-confidence subtitles and those that gave no text are marked; a second
// table, reached by a link, lists them lowest confidence first. The page is
// self-contained: inline style and script only, pictures by relative path.
// Each row also shows the crop of the video frame as the viewer saw it; the
// text may be corrected in place and the corrected text exported as an SRT
// file from the page itself, without the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/rgb_picture.h"
#include "text/grey_picture.h"

struct ReviewEntry {
  int32_t index = 0;               // subtitle number, 1-based, in subtitle order
  int64_t startMs = 0, endMs = 0;
  int32_t startFrame = 0, endFrame = 0;
  std::vector<std::string> lines;  // UTF-8 text lines; empty when the subtitle gave no text
  std::vector<bool> italic;        // per line (a missing value counts as upright)
  int32_t confidence = -1;         // engine's 0-100; -1 when no text
  std::string engine;              // the OCR engine that read it ("PP-OCR", "Tesseract"); empty: none
  bool lowConfidence = false;      // below --min-confidence
  GreyPicture picture;             // what the engine saw, or the classified crop; 0x0 for none
  RgbPicture viewer;               // the video frame around the lettering as the viewer saw it; 0x0 for none
  bool top = false;                // the text files place it at the top of the picture
};

// Writes BASE.html and the folder BASE-review/ with one PNG per entry that has
// a picture (NNNN.png from its subtitle number). Everything is written under
// temporary names beside the final ones and renamed into place at the end, the
// folder before the page, so no half page ever stands under the final name; a
// page of an earlier run is replaced only then. An existing BASE-review/ that
// holds anything but such pictures is left alone and is an error. Returns false
// and sets `error` (naming the file and the system's reason) on failure; what
// was begun is removed and an earlier page stays as it was.
// `shownName`, when given, is the last part of the base the page will stand
// under in the end (a run staged under a hidden base is renamed into place
// later): the page's title and its pictures' paths name that.
bool writeReviewPage(const std::string& base, const std::vector<ReviewEntry>& entries, int32_t minConfidence,
                     std::string& error, const std::string& shownName = std::string());

// The parts of the page, for writeReviewPage and its tests.

// The HTML of the page. `name` is the last part of BASE (the page's title);
// pictures are referenced as `name`-review/NNNN.png.
std::string reviewPageHtml(const std::string& name, const std::vector<ReviewEntry>& entries, int32_t minConfidence);

// `text` with & < > " ' as character references, so that it reads as text in
// an element and in an attribute value; bytes that are not UTF-8 become U+FFFD.
std::string htmlEscape(const std::string& text);

// HH:MM:SS.mmm; the hours take more digits past 99.
std::string reviewTime(int64_t ms);

// Positions in `entries` lowest confidence first (no text, confidence -1,
// before all); equal confidences keep subtitle order.
std::vector<std::size_t> confidenceOrder(const std::vector<ReviewEntry>& entries);

// The file name of an entry's picture: its subtitle number as four digits or more.
std::string reviewPictureName(int32_t index);
// The file name of an entry's viewer crop: NNNN-frame.png.
std::string reviewFrameName(int32_t index);
