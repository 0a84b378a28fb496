// From a decided subtitle to its text: pages per line, read by an OCR
// engine, cleaned, each line's slant; and the cue that a writer puts out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/cue.h"
#include "settings/own_host.h"
#include "text/grey_picture.h"
#include "text/page.h"

// One symbol an engine read, where it read it on the page.
struct OcrSymbol {
  std::string text;        // UTF-8, one character (or a space)
  int32_t confidence = 0;  // 0-100
  int32_t left = 0;        // the columns of the page it was read from
  int32_t right = 0;       // inclusive
};

// What an engine reads from one page.
struct OcrLine {
  std::string text;        // UTF-8, as the engine gave it
  int32_t confidence = 0;  // 0-100
  // The symbols of `text` in reading order, when the engine tells them
  // (spaces may be left out); empty when it does not.
  std::vector<OcrSymbol> symbols;
};

// An OCR engine as recognise() uses it; lumire-extract's Tesseract engine
// (cli/ocr_engine.h) is one. read() is called on one thread at a time.
class LineReader {
 public:
  virtual ~LineReader() = default;
  virtual OcrLine read(const GreyPicture& page) = 0;
  // A reader that reads each line from two pages (two engines, each on the
  // page it reads best) gives the settings of the second page here;
  // recognise() then makes both pages of every line and calls the read()
  // that takes two.
  virtual const PageSettings* secondPage() const { return nullptr; }
  virtual OcrLine read(const GreyPicture& page, const GreyPicture& second) {
    (void)second;
    return read(page);
  }
};

struct RecognisedLine {
  std::string text;  // cleaned (text/clean_text.h), never empty
  int32_t confidence = 0;
  bool italic = false;
  double slant = 0.0;
  FrameRect box;     // the line's lettering, top-left frame terms
};

struct OcrResult {
  std::vector<RecognisedLine> lines;  // top line first
  FrameRect box;                      // union of the lines' boxes (empty without lines)
  bool top = false;                   // the lettering's middle lies in the upper half of the frame
  // The tallest line's lettering from the top of its capitals to the bottom
  // of its descenders, in frame pixels; a line without descenders (as its
  // text says) is measured to its baseline and counts as that height grown
  // by the descenders' share (lettering/lineExtent).
  int32_t letteringHeight = 0;
  bool lastLineDescends = true;       // the bottom line's lettering reaches below its baseline
  int32_t confidence = 0;             // lowest line confidence (0 without lines)
};

// Reads the lettering of `picture` (classified, packed frame, row 0 the
// bottom line) inside `box`: one page per line (prepareLines), each read by
// `reader`, cleaned, and measured for slant. Lines whose cleaned text is
// empty are left out; a picture without lettering gives no lines. `pages`,
// when given, receives every page the engine read, top line first (those
// that gave no text too), for a proofreader to see.
OcrResult recognise(LineReader& reader, const Pixel32* picture, int32_t width, int32_t height, const CropBox& box,
                    const PageSettings& settings = PageSettings(), std::vector<LinePicture>* pages = nullptr,
                    const GreyLettering* grey = nullptr);
inline OcrResult recognise(LineReader& reader, const DecidedSubtitle& subtitle,
                           const PageSettings& settings = PageSettings()) {
  return recognise(reader, subtitle.picture, subtitle.width, subtitle.height, subtitle.box, settings);
}

// The classified picture inside a subtitle's crop box (clipped to the
// frame), copied out of the frame: the sink's picture lives only as long as
// the call, and the crop box is all that OCR reads.
struct SubtitleCrop {
  std::vector<Pixel32> words;  // width x height packed words, row 0 the bottom line
  int32_t width = 0;
  int32_t height = 0;
  int32_t left = 0;  // the crop's top-left corner in the frame, top-left origin
  int32_t top = 0;
  int32_t frameWidth = 0;
  int32_t frameHeight = 0;
  // The subtitle's grey lettering over the crop (width x height bytes, 0
  // ink, 255 paper), when it brought one; empty otherwise.
  std::vector<uint8_t> grey;
};

// The crop of `subtitle`; empty (no words) for a null picture or a box
// with no pixel inside the frame.
SubtitleCrop cropOf(const DecidedSubtitle& subtitle);

// recognise() on a crop: the same lines, pages and result as on the whole
// frame, with every box in the frame's terms.
OcrResult recognise(LineReader& reader, const SubtitleCrop& crop, const PageSettings& settings = PageSettings(),
                    std::vector<LinePicture>* pages = nullptr);

// The height from capital top to descender bottom of a line of lettering
// `inkHeight` pixels tall that reads `text`: the ink height itself, unless
// the text is plain ASCII with capitals, digits or ascenders and nothing
// that descends (g, j, p, q, y, comma, brackets), whose ink ends at the
// baseline.
int32_t lineExtent(const std::string& text, int32_t inkHeight);
// Whether plain text reaches below the baseline (non-ASCII text counts as
// reaching it: nothing is known of its glyphs).
bool textDescends(const std::string& text);

// The cue of a subtitle and what was read from it: its frames and times,
// lines with italics, confidence, box, lettering height and frame size.
Cue cueOf(const DecidedSubtitle& subtitle, const OcrResult& result);
