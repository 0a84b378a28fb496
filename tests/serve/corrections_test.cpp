// Proofreading a run's text: the cues the page shows are the run's own
// (flickers joined as the text files join them), an unedited save writes the
// run's SRT again, and corrected frames, deletions and splits reach the text
// and the VobSub units as the page asks.
#include <gtest/gtest.h>

#include "corrections.h"
#include "support/temp_dir.h"
#include "text/recognise.h"
#include "text/subtitle_writers.h"

namespace {

TextEntry entry(int32_t startFrame, int32_t endFrame, int32_t startMs, int32_t endMs, const std::string& text,
                int32_t confidence) {
  TextEntry e;
  e.startFrame = startFrame;
  e.endFrame = endFrame;
  e.startTimeMs = startMs;
  e.endTimeMs = endMs;
  if (!text.empty()) {
    RecognisedLine line;
    line.text = text;
    line.confidence = confidence;
    line.box = FrameRect{100, 300, 400, 330};
    e.result.lines.push_back(line);
    e.result.box = line.box;
    e.result.letteringHeight = 31;
    e.result.confidence = confidence;
  }
  return e;
}

// Four subtitles at 25 fps: a flicker of one line (two subtitles a frame
// apart), one without text, one of low confidence whose start time is not
// its frame's (a stream whose times are its own).
RunOutcome run() {
  RunOutcome r;
  r.base = "film";
  r.width = 640;
  r.height = 360;
  r.microsecondsPerFrame = 40000;
  r.pictureFiles = false;
  for (int32_t f = 0; f < 200; ++f) r.frameMs.push_back(f * 40);
  r.entries = {entry(10, 29, 400, 1200, "Hello", 90), entry(31, 40, 1240, 1640, "Hello", 80),
               entry(50, 70, 2000, 2840, "", 0), entry(80, 99, 3201, 4000, "World", 60)};
  return r;
}

std::vector<CorrectedCue> unedited(const std::vector<ProofCue>& cues) {
  std::vector<CorrectedCue> out;
  for (const ProofCue& c : cues) out.push_back({c.subtitles, c.startFrame, c.endFrame, c.lines});
  return out;
}

std::string srtOf(const std::vector<Cue>& cues) {
  std::string text;
  writeSrt(cues, text);
  return text;
}

TEST(ProofCues, AreTheRunsCues) {
  const RunOutcome r = run();
  const std::vector<ProofCue> cues = proofCues(r, 75);
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].subtitles, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(cues[0].startFrame, 10);
  EXPECT_EQ(cues[0].endFrame, 40);
  EXPECT_EQ(cues[0].endMs, 1640);
  EXPECT_EQ(cues[0].confidence, 80);
  EXPECT_FALSE(cues[0].lowConfidence);
  EXPECT_EQ(cues[1].subtitles, (std::vector<int32_t>{2}));
  EXPECT_TRUE(cues[1].lines.empty());
  EXPECT_EQ(cues[1].confidence, -1);
  EXPECT_EQ(cues[2].subtitles, (std::vector<int32_t>{3}));
  EXPECT_TRUE(cues[2].lowConfidence);
  EXPECT_FALSE(cues[2].top);
}

TEST(Corrections, UneditedGiveTheRunsTextAndTimes) {
  const RunOutcome r = run();
  std::vector<Cue> runCues;
  for (const TextEntry& e : r.entries) {
    if (e.empty()) continue;
    const DecidedSubtitle times{nullptr, r.width, r.height, CropBox{0, 0, 0, 0}, e.startFrame, e.endFrame,
                                e.startTimeMs, e.endTimeMs, true, 0, 0};
    runCues.push_back(cueOf(times, e.result));
  }
  const std::string runSrt = srtOf(writableCues(mergeFlicker(runCues, 2)));
  const std::vector<CorrectedCue> same = unedited(proofCues(r, 75));
  std::vector<Cue> cues;
  std::string error;
  ASSERT_TRUE(correctedTextCues(r, same, cues, error)) << error;
  EXPECT_EQ(srtOf(cues), runSrt);
  EXPECT_EQ(cues[2].startMs, 3201);  // the run's own time, not frame 80's 3200
  const std::vector<PlacedSubtitle> placed = placedSubtitles(r, cues, same);
  ASSERT_EQ(placed.size(), 4u);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    EXPECT_EQ(placed[i].subtitle, static_cast<int32_t>(i));
    EXPECT_EQ(placed[i].startMs, r.entries[i].startTimeMs) << i;
    EXPECT_EQ(placed[i].endMs, r.entries[i].endTimeMs) << i;
  }
}

TEST(Corrections, FollowTheEditsOfThePage) {
  const RunOutcome r = run();
  std::vector<CorrectedCue> edited = unedited(proofCues(r, 75));
  // The flicker split in two at frame 20 (the units shown in both halves),
  // the cue without text deleted, the last one ending four frames earlier
  // with its text corrected.
  CorrectedCue second = edited[0];
  edited[0].endFrame = 20;
  second.startFrame = 21;
  second.lines = {{"there", true}};
  edited[2].endFrame = 95;
  edited[2].lines = {{"World!", false}, {"", false}};
  edited = {edited[0], second, edited[2]};
  std::vector<Cue> cues;
  std::string error;
  ASSERT_TRUE(correctedTextCues(r, edited, cues, error)) << error;
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues[0].endMs, 840);   // frame 21's time
  EXPECT_EQ(cues[1].startMs, 840);
  EXPECT_EQ(cues[1].endMs, 1640);  // frame 40 is the run's end: its own time
  EXPECT_EQ(cues[2].startMs, 3201);
  EXPECT_EQ(cues[2].endMs, 3840);  // frame 96's time
  ASSERT_EQ(cues[2].lines.size(), 1u);  // the empty line left out
  EXPECT_EQ(srtOf(cues),
            "1\r\n00:00:00,400 --> 00:00:00,840\r\nHello\r\n\r\n2\r\n00:00:00,840 --> 00:00:01,640\r\n<i>there</i>\r\n\r\n"
            "3\r\n00:00:03,201 --> 00:00:03,840\r\nWorld!\r\n");
  const std::vector<PlacedSubtitle> placed = placedSubtitles(r, cues, edited);
  struct Expected {
    int32_t subtitle;
    int64_t startMs, endMs;
  };
  const Expected expected[] = {{0, 400, 840}, {0, 840, 1200}, {1, 1240, 1640}, {3, 3201, 3840}};
  ASSERT_EQ(placed.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(placed[i].subtitle, expected[i].subtitle) << i;
    EXPECT_EQ(placed[i].startMs, expected[i].startMs) << i;
    EXPECT_EQ(placed[i].endMs, expected[i].endMs) << i;
  }
}

TEST(Corrections, RefuseCuesThePageCannotSend) {
  const RunOutcome r = run();
  struct Case {
    CorrectedCue cue;
    const char* error;
  };
  const Case cases[] = {
      {{{}, 10, 20, {}}, "names no subtitle"},
      {{{4}, 10, 20, {}}, "names subtitle 4, which the run has not"},
      {{{-1}, 10, 20, {}}, "names subtitle -1"},
      {{{0}, 20, 19, {}}, "ends at frame 19, before it starts at 20"},
  };
  for (const Case& c : cases) {
    std::vector<Cue> cues;
    std::string error;
    EXPECT_FALSE(correctedTextCues(r, {c.cue}, cues, error)) << c.error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(Corrections, SaveWritesTheThreeTextFiles) {
  TempDir dir;
  RunOutcome r = run();
  r.base = dir.file("film");
  std::vector<std::string> written;
  std::string error;
  ASSERT_TRUE(saveCorrections(r, unedited(proofCues(r, 75)), written, error)) << error;
  EXPECT_EQ(dir.listing(), "film.ass film.srt film.vtt");
  EXPECT_EQ(written.size(), 3u);
  std::vector<Cue> cues;
  ASSERT_TRUE(correctedTextCues(r, unedited(proofCues(r, 75)), cues, error));
  EXPECT_EQ(readFile(dir.file("film.srt")), srtOf(cues));
  EXPECT_EQ(readFile(dir.file("film.vtt")).rfind("WEBVTT", 0), 0u);
  // A run that wrote a VobSub pair which is gone now: the text is written, nothing else.
  r.pictureFiles = true;
  ASSERT_TRUE(saveCorrections(r, unedited(proofCues(r, 75)), written, error)) << error;
  EXPECT_EQ(dir.listing(), "film.ass film.srt film.vtt");
}

}  // namespace
