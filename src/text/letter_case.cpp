#include "text/letter_case.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/flood_area.h"

namespace {

// A piece of ink on the page (8-connected pixels darker than mid-grey):
// its middle column and its rows.
struct InkPiece {
  int32_t middle, top, bottom;
};

std::vector<InkPiece> inkPieces(const GreyPicture& page) {
  std::vector<InkPiece> pieces;
  std::vector<uint8_t> seen(page.pixels.size(), 0);
  std::vector<int32_t> queue;
  const int32_t total = page.width * page.height;
  const auto ink = [&](int32_t i) { return page.pixels[static_cast<std::size_t>(i)] < 128; };
  for (int32_t start = 0; start < total; ++start) {
    if (seen[static_cast<std::size_t>(start)] || !ink(start)) continue;
    int32_t top = page.height, bottom = -1;
    floodArea(
        start, page.width, total, queue,
        [&](int32_t j) {
          if (seen[static_cast<std::size_t>(j)] || !ink(j)) return false;
          seen[static_cast<std::size_t>(j)] = 1;
          return true;
        },
        [&](int32_t i) { top = std::min(top, i / page.width), bottom = std::max(bottom, i / page.width); }, true);
    int32_t left = page.width, right = -1;
    for (std::size_t k = 1; k < queue.size(); k += 2) left = std::min(left, queue[k]), right = std::max(right, queue[k]);
    pieces.push_back(InkPiece{(left + right) / 2, top, bottom});
  }
  return pieces;
}

// The height of the piece of ink whose middle lies nearest the middle of
// the columns [left, right], among those whose middle lies within them; 0
// when none does.
int32_t inkHeight(const std::vector<InkPiece>& pieces, int32_t left, int32_t right) {
  const int32_t middle = (left + right) / 2;
  int32_t best = -1, height = 0;
  for (const InkPiece& piece : pieces) {
    if (piece.middle < left || piece.middle > right) continue;
    const int32_t off = std::abs(piece.middle - middle);
    if (best >= 0 && off >= best) continue;
    best = off;
    height = piece.bottom - piece.top + 1;
  }
  return height;
}

// The capitals that are their small letter drawn taller.
constexpr const char* kSharedShapes = "COSUVWXZ";

bool oneOf(const std::string& symbol, const char* letters) {
  return symbol.size() == 1 && std::strchr(letters, symbol[0]) != nullptr;
}

}  // namespace

void fixLetterCase(OcrLine& line, const GreyPicture& page) {
  if (line.symbols.empty() || page.width <= 0 || page.height <= 0 ||
      page.pixels.size() < static_cast<std::size_t>(page.width) * page.height)
    return;
  // Where each symbol stands in the text; the symbols must spell it.
  std::vector<std::size_t> at;
  std::size_t pos = 0;
  for (const OcrSymbol& symbol : line.symbols) {
    if (symbol.text == " ") continue;
    while (pos < line.text.size() && line.text[pos] == ' ') ++pos;
    if (symbol.text.empty() || line.text.compare(pos, symbol.text.size(), symbol.text) != 0) return;
    at.push_back(pos);
    pos += symbol.text.size();
  }
  // Most lines hold no such capital: their page is not measured at all.
  if (std::none_of(line.symbols.begin(), line.symbols.end(),
                   [](const OcrSymbol& symbol) { return oneOf(symbol.text, kSharedShapes); }))
    return;
  const std::vector<InkPiece> pieces = inkPieces(page);
  std::vector<int32_t> small;
  for (const OcrSymbol& symbol : line.symbols)
    if (oneOf(symbol.text, "aemnr")) {
      const int32_t h = inkHeight(pieces, symbol.left, symbol.right);
      if (h > 0) small.push_back(h);
    }
  if (small.size() < 2) return;
  std::nth_element(small.begin(), small.begin() + static_cast<std::ptrdiff_t>(small.size() / 2), small.end());
  const int32_t xHeight = small[small.size() / 2];
  std::size_t k = 0;
  for (OcrSymbol& symbol : line.symbols) {
    if (symbol.text == " ") continue;
    const std::size_t where = at[k++];
    if (!oneOf(symbol.text, kSharedShapes)) continue;
    const int32_t h = inkHeight(pieces, symbol.left, symbol.right);
    if (h <= 0 || 6 * h > 7 * xHeight) continue;
    symbol.text[0] = static_cast<char>(symbol.text[0] - 'A' + 'a');
    line.text[where] = symbol.text[0];
  }
}
