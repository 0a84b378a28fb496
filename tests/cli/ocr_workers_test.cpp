// The OCR workers of the text outputs: one at the start, more while a burst
// of subtitles waits, never more than allowed, and every subtitle read once,
// in subtitle order, with the same text whatever the number of workers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/program.h"
#include "text/rendered_subtitle.h"
#include "text/text_outputs.h"

namespace {

// A few lines drawn by libass and classified as the filter classifies them,
// so that the engine has real lettering to read.
const std::vector<rendered::Classified>& lines() {
  static const std::vector<rendered::Classified> made = [] {
    std::vector<rendered::Classified> all;
    for (const char* text : {"The first line of text", "Another line replaces it", "Still here at the end",
                             "Four words in a row", "Quick brown foxes jump"}) {
      rendered::Subtitle s;
      s.width = 640;
      s.height = 180;
      s.fontSize = 30;
      s.text = text;
      rendered::Classified c;
      const std::string error = rendered::render(s, c);
      EXPECT_EQ(error, "");
      all.push_back(c);
    }
    return all;
  }();
  return made;
}

struct Read {
  std::vector<TextEntry> entries;
  int32_t workers;
};

Read readBurst(int maxWorkers, int32_t subtitles) {
  const std::string dir = lumire_test::scratchDirectory("ocr-workers");
  TextOutputSettings settings;
  settings.base = dir + "/out";
  settings.formats.srt = true;
  settings.lang = "eng";
  settings.engine = OcrEngineChoice::tesseract;
  settings.workers = 1;
  settings.maxWorkers = maxWorkers;
  settings.everySubtitle = true;
  settings.frameWidth = 640;
  settings.frameHeight = 180;
  TextOutputs outputs(settings);
  for (int32_t i = 0; i < subtitles; ++i) {
    const rendered::Classified& line = lines()[static_cast<std::size_t>(i) % lines().size()];
    const DecidedSubtitle subtitle{line.words.data(), line.width, line.height, line.box, i * 10, i * 10 + 5,
                                   i * 400,           i * 400 + 200, true,      0,        line.height};
    outputs.deliver(subtitle);
  }
  Read read;
  read.workers = outputs.workers();
  TextSummary summary;
  EXPECT_TRUE(outputs.finish(summary).empty());
  read.entries = outputs.entries();
  return read;
}

}  // namespace

TEST(OcrWorkers, ABurstOfSubtitlesGrowsTheWorkersAndEachIsReadOnceInOrder) {
  constexpr int32_t kSubtitles = 48;
  const Read one = readBurst(1, kSubtitles);
  const Read grown = readBurst(3, kSubtitles);
  EXPECT_EQ(one.workers, 1);
  // The burst arrives far faster than one engine reads.
  EXPECT_GT(grown.workers, 1);
  EXPECT_LE(grown.workers, 3);
  ASSERT_EQ(one.entries.size(), static_cast<std::size_t>(kSubtitles));
  ASSERT_EQ(grown.entries.size(), one.entries.size());
  int32_t withText = 0;
  for (const TextEntry& entry : one.entries) withText += entry.empty() ? 0 : 1;
  EXPECT_GT(withText, kSubtitles / 2) << "the engine read too few of the pictures to compare";
  for (std::size_t i = 0; i < one.entries.size(); ++i) {
    EXPECT_EQ(grown.entries[i].startFrame, static_cast<int32_t>(i) * 10) << i;
    EXPECT_EQ(grown.entries[i].startTimeMs, one.entries[i].startTimeMs) << i;
    ASSERT_EQ(grown.entries[i].result.lines.size(), one.entries[i].result.lines.size()) << i;
    for (std::size_t l = 0; l < one.entries[i].result.lines.size(); ++l)
      EXPECT_EQ(grown.entries[i].result.lines[l].text, one.entries[i].result.lines[l].text) << i;
  }
}
