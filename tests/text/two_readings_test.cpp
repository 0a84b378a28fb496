/*
 * Tests how two OCR readings of one line become one: finding the character cells, scoring a
 * reading, then merging. No real lettering is drawn; the pages mark just the corners of the ink,
 * and symbols are placed by column in the same cells. The ink's extent and the symbols' columns
 * give the grid, and a cell nothing was read from lowers the confidence and is where the merge may
 * add a character of the second reading. firstReads tells the merge which characters the first
 * engine knows, which changes how sure the second must be.
 */
#include "text/two_readings.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A line of `cells` full-width cells of 30 page columns from column 14 on a
// page of 400 x 60, its ink 28 rows high: the ink's corners are its only
// dark pixels.
constexpr int32_t kInkLeft = 14;
constexpr int32_t kPitch = 30;
// For 10 cells the second dark pixel is at column 14 + 300 - 2 = 312, just inside the last cell.
// At most 12 cells fit: 13 would give column 402 and land in the next row.
GreyPicture linePage(int32_t cells) {
  GreyPicture page;
  page.width = 400;
  page.height = 60;
  page.pixels.assign(static_cast<std::size_t>(page.width) * page.height, 255);
  page.pixels[static_cast<std::size_t>(16) * page.width + kInkLeft] = 0;
  page.pixels[static_cast<std::size_t>(43) * page.width + kInkLeft + cells * kPitch - 2] = 0;
  return page;
}

// A symbol read in `cell`, some columns into it (the step a CTC model reads
// a character at lies anywhere in its first half).
OcrSymbol at(const std::string& text, int32_t cell, int32_t confidence = 99, int32_t into = 8) {
  OcrSymbol s;
  s.text = text;
  s.confidence = confidence;
  // Cell 3 with the usual 8 columns into it starts at 14 + 90 + 8 = 112.
  s.left = kInkLeft + cell * kPitch + into;
  s.right = s.left + 6;
  return s;
}

OcrLine lineOf(std::vector<OcrSymbol> symbols) {
  OcrLine line;
  // The text has to be joined before the symbols are moved away below.
  for (const OcrSymbol& s : symbols) line.text += s.text;
  line.symbols = std::move(symbols);
  return line;
}

TEST(CellGrid, FindsTheCellsNothingWasReadFrom) {
  const struct {
    const char* name;
    int32_t cells;
    std::vector<int32_t> read;       // the cells symbols were read from
    std::vector<int32_t> intoCell;   // columns into each cell (jitter)
    // One entry per symbol for the empty cells just before it, and one more for those after the
    // last. With cell 3 of 10 unread, nine symbols give ten entries, and the 1 stands at index 3,
    // before the symbol from cell 4.
    std::vector<int32_t> emptyBefore;
  } cases[] = {
      {"every cell read", 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 4, 11, 6, 9, 3, 10, 7, 5, 8},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"one left out inside", 10, {0, 1, 2, 4, 5, 6, 7, 8, 9}, {8, 4, 11, 6, 9, 3, 10, 7, 5},
       {0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {"the first left out", 8, {1, 2, 3, 4, 5, 6, 7}, {6, 9, 5, 10, 7, 8, 6}, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"the last left out", 8, {0, 1, 2, 3, 4, 5, 6}, {6, 9, 5, 10, 7, 8, 6}, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"two side by side left out", 12, {0, 1, 2, 3, 6, 7, 8, 9, 10, 11}, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7},
       {0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<OcrSymbol> symbols;
    for (std::size_t i = 0; i < c.read.size(); ++i) symbols.push_back(at("字", c.read[i], 99, c.intoCell[i]));
    const CellGrid grid = cellGridOf(symbols, inkExtentOf(linePage(c.cells)));
    ASSERT_TRUE(grid.found) << c.name;
    // Jitter makes single gaps misleading: in the first case the first two symbols start at 22 and
    // 48, only 26 apart, yet the pitch must come out within 1 of 30.
    EXPECT_NEAR(grid.pitch, kPitch, 1.0) << c.name;
    EXPECT_EQ(grid.cells, c.cells) << c.name;
    EXPECT_EQ(grid.emptyBefore, c.emptyBefore) << c.name;
  }
}

TEST(CellGrid, IsNotFoundForLatinLettersOrASingleSymbol) {
  const InkExtent ink = inkExtentOf(linePage(4));
  // Even spacing is not enough: one Latin letter among wide characters leaves the line without a
  // grid.
  EXPECT_FALSE(cellGridOf({at("我", 0), at("A", 1), at("在", 2)}, ink).found);
  EXPECT_FALSE(cellGridOf({at("我", 0)}, ink).found);
  EXPECT_FALSE(cellGridOf({}, ink).found);
  EXPECT_FALSE(cellGridOf({at("我", 0), at("在", 1)}, InkExtent()).found);
}

TEST(SymbolConfidence, TheLeastSureSymbolAndALeftOutCharacterLowerIt) {
  const GreyPicture page = linePage(6);
  const struct {
    const char* name;
    std::vector<OcrSymbol> symbols;
    int32_t confidence;
  } cases[] = {
      {"all sure", {at("床", 0), at("前", 1), at("明", 2), at("月", 3), at("光", 4), at("。", 5)}, 99},
      {"one doubtful", {at("床", 0), at("前", 1), at("明", 2, 45), at("月", 3), at("光", 4), at("。", 5)}, 75},
      {"a character left out", {at("床", 0), at("前", 1), at("月", 3), at("光", 4), at("。", 5)}, 50},
      {"nothing read", {}, 0},
  };
  // In the doubtful case the plain mean would be (5 x 99 + 45) / 6 = 90, so the expected 75 shows
  // the weakest symbol pulling harder than its share. With a character left out, every symbol read
  // has 99 and the empty cell alone brings the line to 50.
  for (const auto& c : cases) EXPECT_EQ(symbolConfidence(c.symbols, page), c.confidence) << c.name;
}

// The first engine reads these; the second reads the rest too.
const std::set<std::string> kFirstReads = {"白", "日", "依", "山", "，", "。", "黃", "河", "入", "海", "流", "探",
                                           "藥", "關", "英", "萸", "濟", "湾", "和", ",", ".", "畫", "花"};
// A character the first engine knows but did not report is weaker evidence: 盡 fills an empty cell
// at 70, while 畫 does not at 83.
bool firstReads(const std::string& c) { return kFirstReads.count(c) != 0; }

TEST(MergeReadings, TheSecondFillsLeftOutCellsAndWinsOnlyWhenFarSurer) {
  // The cases sit on both sides of the merge's limits. For a character the first can read, 98
  // against 74 wins and 91 against 73 does not; for one it cannot, 99 against 79 wins, but 88
  // against 78 and 92 against 85 do not.
  const struct {
    const char* name;
    std::vector<OcrSymbol> first, second;
    const char* merged;
  } cases[] = {
      {"a character the first cannot read fills its empty cell",
       {at("白", 0), at("日", 1), at("依", 2), at("山", 3), at("，", 5)},
       {at("白", 0), at("日", 1), at("依", 2), at("山", 3), at("盡", 4, 70), at(",", 5)},
       "白日依山盡，"},
      {"one it can read fills it only when the second is very sure",
       {at("白", 0), at("日", 1), at("依", 2), at("山", 3), at("，", 5)},
       {at("白", 0), at("日", 1), at("依", 2), at("山", 3), at("畫", 4, 83), at(",", 5)},
       "白日依山，"},
      {"a mark in the second's reading fills no cell",
       {at("白", 0), at("日", 1), at("山", 3)},
       {at("白", 0), at("日", 1), at(".", 2), at("山", 3)},
       "白日山"},
      {"a character the second adds where no cell is empty is left out",
       {at("黃", 0), at("河", 1), at("入", 2), at("海", 3), at("流", 4)},
       {at("黃", 0), at("河", 1), at("和", 1, 99, 20), at("入", 2), at("海", 3), at("流", 4)},
       "黃河入海流"},
      {"read in one place: one the first cannot read, surer",
       {at("探", 0, 79), at("藥", 1)}, {at("採", 0, 99), at("藥", 1)}, "採藥"},
      {"read in one place: one the first cannot read, not sure enough",
       {at("關", 0, 78), at("河", 1)}, {at("閱", 0, 88), at("河", 1)}, "關河"},
      {"read in one place: one the first cannot read, sure but hardly surer",
       {at("花", 0, 85), at("河", 1)}, {at("卻", 0, 92), at("河", 1)}, "花河"},
      {"read in one place: far surer", {at("湾", 0, 74), at("海", 1)}, {at("濟", 0, 98), at("海", 1)}, "濟海"},
      {"read in one place: a little surer", {at("萸", 0, 73), at("海", 1)}, {at("英", 0, 91), at("海", 1)}, "萸海"},
      {"an ASCII comma after a Han character is the full-width one",
       {at("山", 0), at("，", 1, 60), at("河", 2)}, {at("山", 0), at(",", 1, 99), at("河", 2)}, "山，河"},
      {"a Latin letter alone among wide characters takes the one the second is sure of, and the line its cells",
       {at("H", 0, 88), at("出", 1), at("江", 2), at("水", 3), at("如", 5)},
       {at("日", 0), at("出", 1), at("江", 2), at("水", 3), at("綠", 4), at("如", 5)}, "日出江水綠如"},
      {"a Latin letter stays when the second is not sure of its character",
       {at("H", 0, 88), at("出", 1), at("江", 2)}, {at("日", 0, 80), at("出", 1), at("江", 2)}, "H出江"},
      {"Latin letters side by side stay",
       {at("O", 0, 88), at("K", 1, 88), at("江", 2)}, {at("日", 0), at("出", 1), at("江", 2)}, "OK江"},
      {"the second's full stop never takes the place of the first's comma",
       {at("山", 0), at("，", 1, 56), at("河", 2)}, {at("山", 0), at("。", 1, 95), at("河", 2)}, "山，河"},
      {"the second's comma takes the place of a doubtful mark of the first",
       {at("山", 0), at("：", 1, 44), at("河", 2)}, {at("山", 0), at(",", 1, 96), at("河", 2)}, "山，河"},
  };
  for (const auto& c : cases) {
    int32_t cells = 0;
    // The page must reach the furthest cell of either reading. The division drops the columns into
    // the cell: a symbol at 172 gives (172 - 14) / 30 + 1 = 6 cells.
    for (const OcrSymbol& s : c.first) cells = std::max(cells, (s.left - kInkLeft) / kPitch + 1);
    for (const OcrSymbol& s : c.second) cells = std::max(cells, (s.left - kInkLeft) / kPitch + 1);
    const GreyPicture both = linePage(cells);
    const OcrLine merged = mergeReadings(lineOf(c.first), both, lineOf(c.second), both, firstReads);
    // In the case with H and a gap, the Latin letter must give way to 日 first; only then has the
    // line a grid in which cell 4 is empty and can take 綠.
    EXPECT_EQ(merged.text, c.merged) << c.name;
    std::string joined;
    for (const OcrSymbol& s : merged.symbols) joined += s.text;
    // A merge also rewrites characters, such as an ASCII comma made full-width, so text and
    // symbols have to change together.
    EXPECT_EQ(joined, merged.text) << c.name;
  }
}

TEST(MergeReadings, AFilledCellTakesTheSecondsConfidenceAndTheLineIsScoredAgain) {
  const GreyPicture page = linePage(5);
  const OcrLine first = lineOf({at("白", 0), at("日", 1), at("山", 3), at("。", 4)});
  EXPECT_EQ(symbolConfidence(first.symbols, page), 50);
  const OcrLine merged =
      mergeReadings(first, page, lineOf({at("白", 0), at("日", 1), at("盡", 2, 80), at("山", 3), at("。", 4)}), page,
                    firstReads);
  EXPECT_EQ(merged.text, "白日盡山。");
  ASSERT_EQ(merged.symbols.size(), 5u);
  EXPECT_EQ(merged.symbols[2].confidence, 80);
  // With cell 2 filled the score is no longer held at 50: (4 x 99 + 80) / 5 = 95.2, kept as 95.
  EXPECT_EQ(merged.confidence, 95);
  // The second's columns are taken in the first page's terms: a second page
  // twice as large, its ink twice as wide, gives the same merge.
  GreyPicture large;
  large.width = 800;
  large.height = 120;
  large.pixels.assign(static_cast<std::size_t>(large.width) * large.height, 255);
  large.pixels[static_cast<std::size_t>(30) * large.width + 2 * kInkLeft] = 0;
  large.pixels[static_cast<std::size_t>(86) * large.width + 2 * (kInkLeft + 5 * kPitch - 2)] = 0;
  std::vector<OcrSymbol> doubled = {at("白", 0), at("日", 1), at("盡", 2, 80), at("山", 3), at("。", 4)};
  for (OcrSymbol& s : doubled) {
    // 盡 starts at column 82 on the first page and at 164 here. Taken unscaled, 164 would fall in
    // cell 5, beyond cells 0 to 4, so the merge has to map the columns by the two inks.
    s.left = 2 * s.left;
    s.right = 2 * s.right;
  }
  EXPECT_EQ(mergeReadings(first, page, lineOf(doubled), large, firstReads).text, "白日盡山。");
}

}  // namespace
