// Measures the character error rate of picture preparation + Tesseract on
// subtitles drawn by libass, for the settings that the OCR path chooses
// between: scale target, pages per line or per block, Antialias shade and
// page layout. Not a test: run by hand, its figures are quoted where the
// settings are chosen (src/text/page.h, cli/ocr_engine.cpp).
//
//   build/default/tests/ocr/ocr_measure
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/ocr_engine.h"
#include "text/recognise.h"
#include "text/rendered_subtitle.h"

namespace {

// Page preparation and Tesseract's layout mode are set apart, so that a variant can pair pages
// split by line with block reading.
struct Variant {
  const char* name;
  PageSettings settings;
  OcrEngine::Layout layout;
};

PageSettings pageSettings(int32_t lineHeight, int32_t shade, bool split) {
  PageSettings s;
  s.lineHeight = lineHeight;
  s.antialiasShade = shade;
  // Fields not assigned here keep the defaults of PageSettings.
  s.splitLines = split;
  return s;
}

}  // namespace

int main(int, char** argv) {
  limitOcrThreads(argv);
  const std::vector<std::string> sentences = {
      "The quick brown fox jumps over the lazy dog.",
      "Where were you last night, Jack?",
      "I told you, it's not what you think!",
      "We have 42 minutes left before the train leaves.",
      "Don't move.\\NStay right where you are.",
      "She said: \"Meet me at the bridge at 9.\"",
      "Hello? Is anybody there?",
      "Everything you know is about to change.",
      "Look out!\\NGet down, now!",
      "My name is Elizabeth Warrington-Smith.",
      "Why would anyone want to live here?",
      "Call the police, quickly!",
  };
  const char* fonts[] = {"DejaVu Sans", "Liberation Sans", "FreeSans"};
  const int sizes[] = {24, 32, 40, 48, 56, 64};
  // Half the set is drawn clean, half softened and speckled.
  const char* degrade = "gblur=sigma=0.6,noise=alls=16:allf=t";
  std::vector<rendered::Classified> pictures;
  std::vector<std::string> truths;
  int n = 0;
  for (const std::string& sentence : sentences) {
    // Each sentence gives three pictures in a row, so n = 3 * sentence index + k, and k can be
    // recovered later as n % 3. Twelve sentences make 36 pictures.
    for (int k = 0; k < 3; ++k, ++n) {
      rendered::Subtitle s;
      s.font = fonts[(n + k) % 3];
      s.fontSize = sizes[n % 6];
      // Odd n is drawn at 1920 x 1080; even n keeps the default frame size of Subtitle.
      if (n % 2) {
        s.width = 1920;
        s.height = 1080;
      }
      s.text = sentence;
      // k 1 stays clean while k 0 and k 2 are degraded, so there are 12 clean pictures and 24
      // degraded ones.
      if (k != 1) s.degrade = degrade;
      // Makes the third picture harder by shrinking it as well. With k 2, n % 6 is 2 or 5, so 40
      // becomes 24 and 64 becomes 48; the floor of 20 matters only if the sizes table changes.
      if (k == 2) s.fontSize = std::max(20, s.fontSize - 16);
      rendered::Classified c;
      const std::string error = rendered::render(s, c);
      // One failed drawing ends the run, so the printed figures cover the complete set.
      if (!error.empty()) {
        std::fprintf(stderr, "ocr_measure: %s\n", error.c_str());
        return 1;
      }
      pictures.push_back(std::move(c));
      std::string truth;
      for (std::size_t i = 0; i < sentence.size(); ++i) {
        // The two characters \N become one space, matching how the lines read are joined further
        // down: "Look out!\NGet down, now!" turns into "Look out! Get down, now!". The extra ++i
        // skips the N.
        if (sentence.compare(i, 2, "\\N") == 0) {
          truth += ' ';
          ++i;
        } else {
          truth += sentence[i];
        }
      }
      // Pushed in step with pictures, so one index finds both the picture and its text.
      truths.push_back(truth);
    }
  }

  // The first five rows vary line height alone; the rest hold it at 48 and change the shade, the
  // layout or the splitting, so compare them with the plain 48 row.
  const Variant variants[] = {
      {"line height 28 (cap ~20)", pageSettings(28, 0, true), OcrEngine::Layout::SingleLine},
      {"line height 42 (cap ~30)", pageSettings(42, 0, true), OcrEngine::Layout::SingleLine},
      {"line height 48 (cap ~35)", pageSettings(48, 0, true), OcrEngine::Layout::SingleLine},
      {"line height 56 (cap ~40)", pageSettings(56, 0, true), OcrEngine::Layout::SingleLine},
      {"line height 70 (cap ~50)", pageSettings(70, 0, true), OcrEngine::Layout::SingleLine},
      {"line height 48, antialias grey 128", pageSettings(48, 128, true), OcrEngine::Layout::SingleLine},
      {"line height 48, antialias paper", pageSettings(48, 255, true), OcrEngine::Layout::SingleLine},
      {"line height 48, line pages read as block", pageSettings(48, 0, true), OcrEngine::Layout::SingleBlock},
      {"line height 48, one block page", pageSettings(48, 0, false), OcrEngine::Layout::SingleBlock},
  };
  OcrEngine engine;
  std::string error;
  if (!engine.open("eng", error)) {
    std::fprintf(stderr, "ocr_measure: %s\n", error.c_str());
    return 1;
  }
  // size() counts bytes, which equals characters because the sentences are plain ASCII.
  std::printf("%zu subtitles, %zu characters\n", pictures.size(), [&] {
    std::size_t total = 0;
    for (const auto& t : truths) total += t.size();
    return total;
  }());
  for (const Variant& v : variants) {
    // One engine serves all variants. The layout stays set on it until the next change, whereas
    // the page settings travel with each recognise call.
    engine.setLayout(v.layout);
    double errors = 0, total = 0, cleanErrors = 0, cleanTotal = 0;
    // Drawing is already finished, so the time covers recognition plus the scoring and any verbose
    // output inside the loop.
    const auto begin = std::chrono::steady_clock::now();
    int exact = 0;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const rendered::Classified& c = pictures[i];
      const OcrResult r = recognise(engine, c.words.data(), c.width, c.height, c.box, v.settings);
      std::string read;
      for (const RecognisedLine& line : r.lines) read += (read.empty() ? "" : " ") + line.text;
      const double cer = rendered::characterErrorRate(read, truths[i]);
      // Weights each rate by the length of its text. Rates of 0.1 on 20 characters and 0 on 80
      // give 2 / 100 = 2%, where a plain mean would say 5%.
      errors += cer * truths[i].size();
      total += truths[i].size();
      // Selects the clean pictures, since i % 3 equals the k they were drawn with. Changing the
      // number of pictures per sentence, or which k is clean, means changing this test too.
      if (i % 3 == 1) {
        cleanErrors += cer * truths[i].size();
        cleanTotal += truths[i].size();
      }
      exact += read == truths[i] ? 1 : 0;
      // Setting the variable to any value, even an empty one, lists the misread subtitles.
      if (read != truths[i] && std::getenv("OCR_MEASURE_VERBOSE")) {
        std::printf("  [%zu] '%s' for '%s'\n", i, read.c_str(), truths[i].c_str());
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The degraded rate is what remains after subtracting the clean sums from the totals, so both
    // kinds must be present or a divisor becomes zero.
    std::printf("%-45s CER %.2f%% (clean %.2f%%, degraded %.2f%%)  exact %d/%zu  %.0f ms/subtitle\n", v.name,
                100.0 * errors / total, 100.0 * cleanErrors / cleanTotal,
                100.0 * (errors - cleanErrors) / (total - cleanTotal), exact, pictures.size(),
                1000.0 * seconds / pictures.size());
  }
  return 0;
}
