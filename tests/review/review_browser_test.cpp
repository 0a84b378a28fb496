// The proofreading page in a real browser: headless Chromium opens a page
// written from pictures of real lettering (drawn by libass, classified by the
// filter's postProcess, prepared as the OCR engine reads them), and its DOM
// after loading must show every picture, the escaped text and the marks.
// Screenshots of both views stay in the build tree. Chromium is required:
// when it cannot start, the test fails and says so.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "text/review_page.h"
#include "support/temp_dir.h"
#include "text/page.h"
#include "text/rendered_subtitle.h"

namespace {

namespace fs = std::filesystem;

std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A file:// URL of an absolute path, every byte but unreserved ones and '/'
// percent-encoded.
std::string fileUrl(const std::string& path, const std::string& fragment = "") {
  static const char* const hex = "0123456789ABCDEF";
  std::string url = "file://";
  for (const char c : path) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (std::isalnum(b) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      url += c;
    } else {
      url += '%';
      url += hex[b >> 4];
      url += hex[b & 15];
    }
  }
  return url + fragment;
}

struct BrowserRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs headless Chromium on `url` with a private profile, and `extra` flags
// (--dump-dom, --screenshot=...). A run that hangs is ended after three
// minutes, so that a broken browser fails the test instead of stalling it.
BrowserRun runChromium(const std::string& url, const std::vector<std::string>& extra) {
  TempDir profile;
  std::string command = "timeout 180 " + shellQuoted(LUMIRE_CHROMIUM) +
                        " --headless --disable-gpu --no-first-run --disable-background-networking"
                        " --disable-component-update --disable-sync --user-data-dir=" +
                        shellQuoted(profile.file("profile"));
  if (::geteuid() == 0) command += " --no-sandbox";  // Chromium's sandbox refuses to run as root
  for (const std::string& flag : extra) command += " " + shellQuoted(flag);
  command += " " + shellQuoted(url) + " >" + shellQuoted(profile.file("out")) + " 2>" +
             shellQuoted(profile.file("err")) + " </dev/null";
  BrowserRun run;
  const int status = std::system(command.c_str());
  run.status = status == -1 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = readFile(profile.file("out"));
  run.err = readFile(profile.file("err"));
  return run;
}

// What a failed browser run said, for the failure message.
std::string why(const BrowserRun& run) {
  const std::string tail = run.err.size() > 1500 ? run.err.substr(run.err.size() - 1500) : run.err;
  return "chromium (" + std::string(LUMIRE_CHROMIUM) + ") exited with status " + std::to_string(run.status) +
         (run.status == 127 ? " (not found: install the Debian package chromium, scripts/install-deps)" : "") +
         "; its last words:\n" + tail;
}

// The DOM of the page after loading, as Chromium serialises it.
std::string loadedDom(const std::string& page) {
  const BrowserRun run = runChromium(fileUrl(page), {"--dump-dom", "--virtual-time-budget=5000"});
  EXPECT_EQ(run.status, 0) << why(run);
  EXPECT_NE(run.out.find("</html>"), std::string::npos) << "no DOM from " << why(run);
  return run.out;
}

void pngSize(const std::string& bytes, uint32_t& width, uint32_t& height) {
  width = height = 0;
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return;
  const auto be32 = [&](std::size_t at) {
    uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(bytes[at + k]);
    return v;
  };
  width = be32(16);
  height = be32(20);
}

// The picture the engine reads of a rendered subtitle: its whole crop box on
// one page, black lettering on white paper.
std::string enginePicture(const rendered::Subtitle& s, GreyPicture& picture) {
  rendered::Classified c;
  const std::string error = rendered::render(s, c);
  if (!error.empty()) return error;
  PageSettings settings;
  settings.splitLines = false;
  const std::vector<LinePicture> pages = prepareLines(c.words.data(), c.width, c.height, c.box, settings);
  if (pages.size() != 1) return "no page of lettering from \"" + s.text + "\"";
  picture = pages[0].page;
  return {};
}

ReviewEntry entry(int32_t index, int64_t startMs, std::vector<std::string> lines, int32_t confidence, bool low) {
  ReviewEntry e;
  e.index = index;
  e.startMs = startMs;
  e.endMs = startMs + 2360;
  e.startFrame = static_cast<int32_t>(startMs * 25 / 1000);
  e.endFrame = static_cast<int32_t>(e.endMs * 25 / 1000) - 1;
  e.italic.assign(lines.size(), false);
  e.lines = std::move(lines);
  e.confidence = confidence;
  e.lowConfidence = low;
  return e;
}

TEST(ReviewBrowser, EveryPictureLoadsAndTheTextAndMarksAreRight) {
  struct Drawn {
    std::string assText;  // what libass draws; empty for no picture
    ReviewEntry entry;
  };
  std::vector<Drawn> drawn = {
      {"It was a dark and stormy night.", entry(1, 1200, {"It was a dark and stormy night."}, 94, false)},
      {"This one is hard to read", entry(2, 4080, {"Th1s one is hard to rcad"}, 41, true)},
      {"", entry(3, 7520, {}, -1, false)},  // specks that gave no text: a picture of its own below
      {"Tom & Jerry <live>\\N{\\i1}\"quoted\" and 'single'",
       entry(4, 3725004, {"Tom & Jerry <live>", "\"quoted\" and 'single'"}, 88, false)},
      {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln\\N\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C",
       entry(5, 3731500, {"Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C"}, 72,
             false)},
      {"", entry(6, 3740000, {}, -1, false)},  // no picture and no text
  };
  drawn[3].entry.italic = {false, true};
  for (Drawn& d : drawn)
    if (!d.entry.lines.empty()) d.entry.engine = "Tesseract";
  drawn[4].entry.engine = "PP-OCR";
  std::vector<ReviewEntry> entries;
  for (Drawn& d : drawn) {
    if (!d.assText.empty()) {
      rendered::Subtitle s;
      s.width = 960;
      s.height = 180;
      s.fontSize = 36;
      s.text = d.assText;
      ASSERT_EQ(enginePicture(s, d.entry.picture), "") << d.assText;
    }
    entries.push_back(d.entry);
  }
  // A few dark specks on paper, as a subtitle that gave no text may look.
  GreyPicture& specks = entries[2].picture;
  specks.width = 160;
  specks.height = 64;
  specks.pixels.assign(160 * 64, 255);
  for (int k = 0; k < 9; ++k)
    for (int dy = 0; dy < 3; ++dy)
      for (int dx = 0; dx < 3; ++dx) specks.pixels[(20 + (k * 13) % 30 + dy) * 160 + 12 + k * 16 + dx] = 0;

  // In the build tree, under a name with a blank and a non-ASCII letter, so
  // the page's relative paths must be encoded right for the pictures to load.
  const fs::path out = fs::path(LUMIRE_REVIEW_OUTPUT_DIR) / "browser";
  fs::remove_all(out);
  fs::create_directories(out);
  const std::string base = (out / "proof page \xC3\xA9").string();
  std::string error;
  ASSERT_TRUE(writeReviewPage(base, entries, 60, error)) << error;

  const std::string dom = loadedDom(base + ".html");
  EXPECT_NE(dom.find("data-pictures=\"5\""), std::string::npos);
  EXPECT_NE(dom.find("data-loaded=\"5\""), std::string::npos) << "not every picture loaded:\n" << dom;
  EXPECT_NE(dom.find("All 5 pictures shown."), std::string::npos);
  // Text nodes as the browser parsed them: the markup characters came through
  // as text (a missing escape would have made an element, a doubled one would
  // show "&amp;lt;").
  EXPECT_NE(dom.find("<div>Tom &amp; Jerry &lt;live&gt;<br><i>\"quoted\" and 'single'</i></div>"), std::string::npos)
      << dom;
  EXPECT_EQ(dom.find("<live>"), std::string::npos);
  EXPECT_NE(dom.find("<div>Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln<br>\xE4\xBD\xA0\xE5\xA5\xBD\xEF\xBC\x8C\xE4\xB8\x96\xE7\x95\x8C</div>"),
            std::string::npos);
  EXPECT_NE(dom.find("<tr class=\"subtitle low\" id=\"s2\">"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"mark low\">low confidence</span>"), std::string::npos);
  EXPECT_NE(dom.find("<tr class=\"subtitle empty\" id=\"s3\">"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"mark empty\">no text</span>"), std::string::npos);
  EXPECT_NE(dom.find("<span class=\"note\">no picture</span>"), std::string::npos);
  EXPECT_NE(dom.find("<td class=\"time\">01:02:05.004</td>"), std::string::npos);
  EXPECT_NE(dom.find("<td class=\"engine\">PP-OCR</td>"), std::string::npos);

  // Both views as the user sees them, kept beside the page.
  for (const auto& view : {std::make_pair(std::string(), std::string("review-page.png")),
                           std::make_pair(std::string("#by-confidence"), std::string("review-page-by-confidence.png"))}) {
    const std::string shot = (fs::path(LUMIRE_REVIEW_OUTPUT_DIR) / view.second).string();
    std::remove(shot.c_str());
    const BrowserRun run = runChromium(fileUrl(base + ".html", view.first),
                                       {"--screenshot=" + shot, "--window-size=1200,900", "--hide-scrollbars",
                                        "--virtual-time-budget=5000"});
    EXPECT_EQ(run.status, 0) << why(run);
    uint32_t w = 0, h = 0;
    pngSize(readFile(shot), w, h);
    EXPECT_EQ(w, 1200u) << shot;
    EXPECT_EQ(h, 900u) << shot;
  }
}

TEST(ReviewBrowser, APageWithoutItsFolderSaysThePicturesAreMissing) {
  TempDir dir;
  GreyPicture picture;
  picture.width = 8;
  picture.height = 8;
  picture.pixels.assign(64, 0);
  ReviewEntry e = entry(1, 0, {"alone"}, 90, false);
  e.picture = picture;
  std::string error;
  ReviewEntry second = e;
  second.index = 2;
  ASSERT_TRUE(writeReviewPage(dir.file("film"), {e, second}, 60, error)) << error;
  fs::remove_all(dir.file("film-review"));

  const std::string dom = loadedDom(dir.file("film.html"));
  EXPECT_NE(dom.find("data-loaded=\"0\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("2 of 2 pictures could not be shown: keep the folder film-review/ beside this page."),
            std::string::npos)
      << dom;
}

}  // namespace
