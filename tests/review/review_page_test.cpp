// The proofreading page as text and as files: escapes, times, the order of
// the second table, the marks and counts, relative picture paths, and the
// writing of the page and its folder under temporary names.
#include "text/review_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// Columns three pixels wide, black first, stored row by row with one byte per pixel. A 12x4
// picture therefore has 48 bytes, a number the failure cases rely on.
GreyPicture stripes(int32_t width, int32_t height) {
  GreyPicture p;
  p.width = width;
  p.height = height;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) p.pixels.push_back(static_cast<uint8_t>((x / 3) % 2 ? 255 : 0));
  return p;
}

// Times and frames follow from the index: entry 1 runs from 1000 to 1800 ms and from frame 25 to
// 45. Tests that pass no lines give -1 as the confidence.
ReviewEntry entry(int32_t index, std::vector<std::string> lines, int32_t confidence, bool low = false) {
  ReviewEntry e;
  e.index = index;
  e.startMs = 1000 * index;
  e.endMs = 1000 * index + 800;
  e.startFrame = 25 * index;
  e.endFrame = 25 * index + 20;
  // Sized before the move below, which leaves the parameter without its lines.
  e.italic.assign(lines.size(), false);
  e.lines = std::move(lines);
  e.confidence = confidence;
  e.lowConfidence = low;
  e.picture = stripes(12, 4);
  return e;
}

// The text between the first `from` and the next `to` after it.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t a = text.find(from);
  // A missing start gives an empty string, while a missing end gives the rest of the text; callers
  // that need a real match assert that the result is not empty.
  if (a == std::string::npos) return {};
  const std::size_t b = text.find(to, a + from.size());
  return text.substr(a + from.size(), b == std::string::npos ? std::string::npos : b - a - from.size());
}

// Subtitle numbers of the rows of one table, in the order they stand.
std::vector<int> rowNumbers(const std::string& table) {
  std::vector<int> numbers;
  const std::string cell = "<td class=\"num\">";
  for (std::size_t at = table.find(cell); at != std::string::npos; at = table.find(cell, at + 1)) {
    std::size_t digits = at + cell.size();
    // The number may stand inside a link; the digits then begin after the '>' that closes the
    // opening tag.
    if (table.compare(digits, 3, "<a ") == 0) digits = table.find('>', digits) + 1;
    // stoi stops at the first character that is no digit, so the markup after the number does no
    // harm. A cell without a number would throw and fail the test.
    numbers.push_back(std::stoi(table.substr(digits)));
  }
  return numbers;
}

TEST(ReviewPage, EscapesMarkupAndKeepsUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Text that looks escaped already is escaped again. Malformed UTF-8 gives one U+FFFD per byte,
  // so the two bytes of the overlong '/' give two and the three of the surrogate give three. A
  // control character is replaced too, but a tab stays. Literals are split after some hex escapes
  // because a following letter such as e or b would be read as another hex digit.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"<&>\"'", "&lt;&amp;&gt;&quot;&#39;"},
      {"&amp;", "&amp;amp;"},
      {"<i>not italic</i>", "&lt;i&gt;not italic&lt;/i&gt;"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", "Gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"},
      {"a\xFFz", "a\xEF\xBF\xBDz"},            // not UTF-8
      {"\xC3", "\xEF\xBF\xBD"},                // cut short at the end
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"a\x01" "b\tc", "a\xEF\xBF\xBD" "b\tc"},
  };
  for (const Case& c : cases) EXPECT_EQ(htmlEscape(c.in), c.out) << c.in;
}

TEST(ReviewPage, TimesAreHoursMinutesSecondsAndMilliseconds) {
  struct Case {
    int64_t ms;
    const char* text;
  };
  // 61001 ms is one minute, one second and one millisecond. Hours are not wrapped at a day and
  // grow past two digits, and a negative time is its magnitude with a sign in front.
  const Case cases[] = {
      {0, "00:00:00.000"},       {999, "00:00:00.999"},        {61001, "00:01:01.001"},
      {3599999, "00:59:59.999"}, {3600000, "01:00:00.000"},    {360000000, "100:00:00.000"},
      {-1500, "-00:00:01.500"},
  };
  for (const Case& c : cases) EXPECT_EQ(reviewTime(c.ms), c.text) << c.ms;
}

TEST(ReviewPage, ConfidenceOrderPutsNoTextFirstAndKeepsTiesInSubtitleOrder) {
  struct Case {
    const char* name;
    std::vector<ReviewEntry> entries;
    // Positions in entries counted from 0, not subtitle numbers.
    std::vector<std::size_t> order;
  };
  // In the case of ties the confidences are 70, 40, 70, 40: positions 1 and 3 come first, then 0
  // and 2, each pair in its old order. An entry without text has -1 and so precedes even a
  // confidence of 0.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"one", {entry(1, {"a"}, 50)}, {0}},
      {"ascending", {entry(1, {"a"}, 90), entry(2, {"b"}, 30), entry(3, {"c"}, 60)}, {1, 2, 0}},
      {"no text first", {entry(1, {"a"}, 10), entry(2, {}, -1), entry(3, {"c"}, 0)}, {1, 2, 0}},
      {"ties stay in order", {entry(1, {"a"}, 70), entry(2, {"b"}, 40), entry(3, {"c"}, 70), entry(4, {"d"}, 40)},
       {1, 3, 0, 2}},
      {"two without text", {entry(1, {}, -1), entry(2, {"b"}, 5), entry(3, {}, -1)}, {0, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(confidenceOrder(c.entries), c.order) << c.name;
}

TEST(ReviewPage, PictureNamesHaveFourDigitsOrMore) {
  // Four digits are a minimum width: shorter numbers are padded with zeros, and 12345 keeps all
  // five of its digits.
  EXPECT_EQ(reviewPictureName(1), "0001.png");
  EXPECT_EQ(reviewPictureName(42), "0042.png");
  EXPECT_EQ(reviewPictureName(12345), "12345.png");
}

TEST(ReviewPage, HtmlShowsEscapedTextItalicsMarksAndCounts) {
  std::vector<ReviewEntry> entries = {entry(1, {"Tom & Jerry <live>", "\"quoted\" 'single'"}, 88),
                                      entry(2, {"Hardly r3adable"}, 31, true), entry(3, {}, -1),
                                      entry(4, {"Gr\xC3\xBC\xC3\x9F" "e", "\xE4\xBD\xA0\xE5\xA5\xBD"}, 77)};
  entries[0].italic = {false, true};
  // Entry 4 keeps its text but loses its picture, and entry 3 is the reverse, so the two
  // conditions are checked apart from each other.
  entries[3].picture = GreyPicture();
  const std::string html = reviewPageHtml("film", entries, 60);

  // rfind with position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  // Italics go by line: only the second line is wrapped, and the tags around it stay markup while
  // its own characters are escaped.
  EXPECT_NE(html.find("<div>Tom &amp; Jerry &lt;live&gt;<br><i>&quot;quoted&quot; &#39;single&#39;</i></div>"),
            std::string::npos);
  EXPECT_EQ(html.find("<live>"), std::string::npos);
  EXPECT_NE(html.find("<div>Gr\xC3\xBC\xC3\x9F" "e<br>\xE4\xBD\xA0\xE5\xA5\xBD</div>"), std::string::npos);
  // The low entry still counts among the three with text. Entry 3 counts only as having no text,
  // although its -1 is below 60 as well.
  EXPECT_NE(html.find("4 subtitles: 3 with text, <span class=\"count-low\">1 low confidence</span> (below 60), "
                      "<span class=\"count-empty\">1 no text</span>."),
            std::string::npos);

  // Every subtitle stands in both tables, so each is cut out before its rows are read.
  const std::string inOrder = between(html, "<section id=\"in-order\">", "</section>");
  const std::string byConfidence = between(html, "<section id=\"by-confidence\">", "</section>");
  EXPECT_EQ(rowNumbers(inOrder), (std::vector<int>{1, 2, 3, 4}));
  // The confidences are 88, 31, -1 and 77, which gives 3 (no text), 2, 4, 1.
  EXPECT_EQ(rowNumbers(byConfidence), (std::vector<int>{3, 2, 4, 1}));
  EXPECT_NE(html.find("<a href=\"#by-confidence\">"), std::string::npos);

  // Rows: the low one and the empty one carry a class and a word; the
  // picture path is relative; the entry without a picture gets a note.
  const std::string row1 = between(inOrder, "<tr class=\"subtitle\" id=\"s1\">", "</tr>");
  const std::string row2 = between(inOrder, "<tr class=\"subtitle low\" id=\"s2\">", "</tr>");
  const std::string row3 = between(inOrder, "<tr class=\"subtitle empty\" id=\"s3\">", "</tr>");
  const std::string row4 = between(inOrder, "<tr class=\"subtitle\" id=\"s4\">", "</tr>");
  // An empty row would let the checks below that expect something to be absent pass without
  // testing anything.
  ASSERT_FALSE(row1.empty());
  ASSERT_FALSE(row2.empty());
  ASSERT_FALSE(row3.empty());
  ASSERT_FALSE(row4.empty());
  EXPECT_NE(row1.find("<img src=\"film-review/0001.png\" width=\"12\" height=\"4\""), std::string::npos);
  EXPECT_NE(row1.find("<td class=\"time\">00:00:01.000</td><td class=\"time\">00:00:01.800</td>"), std::string::npos);
  // The bytes are an en dash between first and last frame; the literal is split so that 45 is not
  // read as part of the hex escape.
  EXPECT_NE(row1.find("<td class=\"frames\">25\xE2\x80\x93" "45</td><td class=\"conf\">88</td>"), std::string::npos);
  // The closing quote is left out of the pattern so that it catches both kinds of mark.
  EXPECT_EQ(row1.find("class=\"mark"), std::string::npos);
  EXPECT_NE(row2.find("<span class=\"mark low\">low confidence</span>"), std::string::npos);
  EXPECT_NE(row3.find("<span class=\"mark empty\">no text</span>"), std::string::npos);
  // The -1 of an entry without text must not appear as a number; a dash stands in its place.
  EXPECT_NE(row3.find("<td class=\"conf\">\xE2\x80\x93</td>"), std::string::npos);
  EXPECT_EQ(row4.find("<img"), std::string::npos);
  EXPECT_NE(row4.find("<span class=\"note\">no picture</span>"), std::string::npos);
  // Counts the entries that have a picture, three of the four.
  EXPECT_NE(html.find("<body data-pictures=\"3\""), std::string::npos);
}

// Each row names the engine that read it, in both tables; a subtitle that
// no engine read shows a dash.
TEST(ReviewPage, NamesTheEngineOfEachRow) {
  std::vector<ReviewEntry> entries = {entry(1, {"\xE4\xBD\xA0\xE5\xA5\xBD"}, 99), entry(2, {"Hello"}, 91),
                                      entry(3, {}, -1)};
  entries[0].engine = "PP-OCR";
  entries[1].engine = "Tesseract";
  const std::string html = reviewPageHtml("film", entries, 60);
  EXPECT_NE(html.find("<th>Engine</th>"), std::string::npos);
  for (const char* section : {"<section id=\"in-order\">", "<section id=\"by-confidence\">"}) {
    const std::string table = between(html, section, "</section>");
    // The row that holds `text`.
    const auto rowWith = [&](const std::string& text) {
      // Finds the text first, then goes back to the nearest row start and forward to the row's
      // end. Text that is not found gives an empty row, which fails the caller's check.
      const std::size_t at = table.find(text);
      if (at == std::string::npos) return std::string();
      const std::size_t from = table.rfind("<tr", at);
      return table.substr(from, table.find("</tr>", at) - from);
    };
    EXPECT_NE(rowWith("<div>\xE4\xBD\xA0\xE5\xA5\xBD</div>").find("<td class=\"conf\">99</td><td class=\"engine\">PP-OCR</td>"),
              std::string::npos) << section;
    EXPECT_NE(rowWith("<div>Hello</div>").find("<td class=\"engine\">Tesseract</td>"), std::string::npos) << section;
    EXPECT_NE(rowWith("no text").find("<td class=\"engine\">\xE2\x80\x93</td>"), std::string::npos) << section;
  }
}

TEST(ReviewPage, ReferencesNothingOutsideItsFolder) {
  // The index chooses the file name, so a single entry numbered 7 has the picture 0007.png.
  const std::string html = reviewPageHtml("my film #1 \xC3\xA9t\xC3\xA9", {entry(7, {"x"}, 90)}, 50);
  // Blanks, '#' and UTF-8 of the name are percent-encoded in the picture path.
  EXPECT_NE(html.find("src=\"my%20film%20%231%20%C3%A9t%C3%A9-review/0007.png\""), std::string::npos);
  for (const char* attribute : {"src=\"", "href=\""}) {
    for (std::size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
      const std::string value = html.substr(at + std::strlen(attribute), html.find('"', at + std::strlen(attribute)) -
                                                                               at - std::strlen(attribute));
      // Allowed are a jump within the page or a path into the picture folder. For an empty value,
      // value[0] is the null character, so it fails instead of reading out of bounds.
      EXPECT_TRUE(value[0] == '#' || value.rfind("my%20film%20%231%20%C3%A9t%C3%A9-review/", 0) == 0) << value;
    }
  }
  // The remaining ways a page could load something without a src or href that the loop would see,
  // or from inside its styles.
  EXPECT_EQ(html.find("<link"), std::string::npos);
  EXPECT_EQ(html.find("@import"), std::string::npos);
  EXPECT_EQ(html.find("url("), std::string::npos);
  EXPECT_EQ(html.find("<script src"), std::string::npos);
}

// A PNG's width and height from its header, or 0x0 when it is none.
void pngSize(const std::string& bytes, uint32_t& width, uint32_t& height) {
  // Zeroed first, so that a file rejected below reads as 0x0 and cannot keep the size of an
  // earlier call.
  width = height = 0;
  // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
  // then width at 16 and height at 20.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return;
  const auto be32 = [&](std::size_t at) {
    // Through unsigned char first, since a plain char may be signed and a byte from 0x80 up would
    // spread its sign over the higher bits.
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  width = be32(16);
  height = be32(20);
}

TEST(ReviewPage, WritesThePageAndOnePicturePerEntryWithAPicture) {
  TempDir dir;
  std::vector<ReviewEntry> entries = {entry(1, {"one"}, 90), entry(2, {}, -1), entry(3, {"three"}, 20, true)};
  entries[1].picture = GreyPicture();
  // A size of its own shows that 0003.png holds the picture of entry 3 and not that of entry 1.
  entries[2].picture = stripes(30, 7);
  std::string error;
  ASSERT_TRUE(writeReviewPage(dir.file("film"), entries, 60, error)) << error;
  // The listing holds top-level names only; an exact match also proves that no temporary name is
  // left behind.
  EXPECT_EQ(dir.listing(), "film-review film.html");
  // The page is built from the last part of the base alone, which keeps its picture paths relative
  // to its own directory.
  EXPECT_EQ(readFile(dir.file("film.html")), reviewPageHtml("film", entries, 60));
  uint32_t w = 0, h = 0;
  pngSize(readFile(dir.file("film-review/0001.png")), w, h);
  EXPECT_EQ(w, 12u);
  EXPECT_EQ(h, 4u);
  pngSize(readFile(dir.file("film-review/0003.png")), w, h);
  EXPECT_EQ(w, 30u);
  EXPECT_EQ(h, 7u);
  // Pictures are numbered by subtitle and not by count, so an entry without one leaves a gap.
  EXPECT_FALSE(fileExists(dir.file("film-review/0002.png")));
}

TEST(ReviewPage, ReplacesAnEarlierPageAndItsPictures) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(writeReviewPage(dir.file("film"), {entry(1, {"old"}, 90), entry(2, {"old"}, 90)}, 60, error)) << error;
  // One entry fewer than before: 0002.png can only disappear if the old folder is replaced rather
  // than written over.
  ASSERT_TRUE(writeReviewPage(dir.file("film"), {entry(1, {"new"}, 90)}, 60, error)) << error;
  EXPECT_EQ(dir.listing(), "film-review film.html");
  EXPECT_TRUE(fileExists(dir.file("film-review/0001.png")));
  EXPECT_FALSE(fileExists(dir.file("film-review/0002.png")));
  EXPECT_NE(readFile(dir.file("film.html")).find("<div>new</div>"), std::string::npos);
}

TEST(ReviewPage, FailuresNameTheFileAndLoseNothing) {
  struct Case {
    const char* name;
    // Prepares the directory (an earlier page is always there) and gives the base.
    std::string (*prepare)(const TempDir& dir);
    std::vector<ReviewEntry> entries;
    const char* errorHas;  // a part of the message after the directory
    bool pageStays;        // the earlier page is still there to compare
  };
  // Each case breaks one precondition: a directory that exists, a picture folder with nothing
  // foreign in it, a page name that a file can take, unique subtitle numbers (two entries numbered
  // 1 would share 0001.png), and width times height picture bytes.
  const std::vector<Case> cases = {
      {"missing directory", [](const TempDir& d) { return d.file("nowhere/film"); }, {entry(1, {"x"}, 90)},
       "/nowhere/film-review: No such file or directory", true},
      {"a foreign file in the picture folder",
       [](const TempDir& d) {
         std::FILE* f = std::fopen(d.file("film-review/notes.txt").c_str(), "wb");
         if (f != nullptr) std::fclose(f);
         return d.file("film");
       },
       {entry(1, {"x"}, 90)}, "/film-review: holds notes.txt", true},
      {"the page's name is taken by a folder",
       [](const TempDir& d) {
         // The earlier page has to go before a folder can take its name. The inner folder keeps
         // that one from being empty, so a plain rmdir could not clear it away.
         std::remove(d.file("film.html").c_str());
         ::mkdir(d.file("film.html").c_str(), 0777);
         ::mkdir(d.file("film.html/inside").c_str(), 0777);
         return d.file("film");
       },
       {entry(1, {"x"}, 90)}, "/film.html: Is a directory", false},
      {"a subtitle number twice", [](const TempDir& d) { return d.file("film"); },
       {entry(1, {"x"}, 90), entry(1, {"y"}, 90)}, "/film.html: subtitle 1 comes twice", true},
      {"a picture with too few bytes",
       [](const TempDir& d) { return d.file("film"); },
       {[] {
         // The 12x4 picture has 48 bytes; taking one off gives the 47 of the expected message.
         ReviewEntry e = entry(5, {"x"}, 90);
         e.picture.pixels.pop_back();
         return e;
       }()},
       "/film.html: subtitle 5: its picture of 12x4 has 47 bytes", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string error;
    // Two entries, while no failing case has a subtitle 2: if the old folder were lost or
    // replaced, 0002.png would be gone.
    ASSERT_TRUE(writeReviewPage(dir.file("film"), {entry(1, {"earlier"}, 90), entry(2, {"earlier"}, 90)}, 60, error));
    const std::string earlierPicture = readFile(dir.file("film-review/0002.png"));
    // Contents are read before prepare changes the directory, but the listing is taken after it,
    // so that only the effects of the failed write are compared.
    const std::string earlierPage = readFile(dir.file("film.html"));
    const std::string base = c.prepare(dir);
    const std::string prepared = dir.listing();

    error.clear();
    EXPECT_FALSE(writeReviewPage(base, c.entries, 60, error)) << c.name;
    // The message must begin with the full path, not merely mention the file.
    EXPECT_EQ(error.rfind(dir.path(), 0), 0u) << c.name << ": " << error;
    EXPECT_NE(error.find(c.errorHas), std::string::npos) << c.name << ": " << error;
    // Nothing new beside the page, and the earlier pictures are all there.
    EXPECT_EQ(dir.listing(), prepared) << c.name;
    EXPECT_EQ(readFile(dir.file("film-review/0002.png")), earlierPicture) << c.name;
    // Skipped where prepare itself has put a folder in place of the page.
    if (c.pageStays) EXPECT_EQ(readFile(dir.file("film.html")), earlierPage) << c.name;
  }
}

}  // namespace
