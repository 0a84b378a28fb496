// The subtitle sink: a host of our own receives every decided subtitle, the
// same ones the store writes, in order, with the store's times and the
// picture its units are coded from; and a sink changes neither the files nor
// the output frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/post_process.h"
#include "output/subpicture.h"
#include "plugin/registration.h"
#include "support/temp_dir.h"
#include "support/test_host.h"
#include "support/vobsub_reader.h"

namespace {

constexpr int32_t kW = 61, kH = 32;  // odd: the bitmap rows carry fill bytes

// Three white boxes on black, each shown for a while: on screen from frames
// 6, 18 and 34 up to 11, 29 and 39; frames 40 ms apart.
struct Shown {
  int32_t first, last;
};
const Shown kShown[3] = {{6, 11}, {18, 29}, {34, 39}};

// The boxes' columns (at kW; a wider frame stretches them) and rows.
const CropBox kBoxes[3] = {{5, 4, 40, 10}, {10, 12, 50, 20}, {2, 20, 20, 28}};

std::vector<std::vector<Pixel32>> sequence(int32_t width, int32_t height) {
  const std::vector<Pixel32> black = solidPicture(width, height, 0);
  std::vector<Pixel32> boxes[3] = {black, black, black};
  const int32_t stretch = width / kW;
  for (int i = 0; i < 3; ++i)
    fillRect(boxes[i], width, kBoxes[i].left * stretch, kBoxes[i].firstRow, kBoxes[i].right * stretch,
             kBoxes[i].lastRow, 0x00FFFFFF);
  std::vector<std::vector<Pixel32>> frames(46, black);
  for (int i = 0; i < 3; ++i)
    for (int32_t f = kShown[i].first; f <= kShown[i].last; ++f) frames[static_cast<std::size_t>(f)] = boxes[i];
  return frames;
}

// The frames' outputs and the files of one run.
struct RunResult {
  std::vector<std::vector<Pixel32>> outputs;
  std::string list, sub;
  int32_t stored = 0, unstored = 0;
};

struct Layout {
  const char* name;
  int32_t outputPitchWords;
  TestHost::Output output;
};
const Layout kLayouts[] = {
    {"packed output", kW, TestHost::Output::apart},
    {"padded output", kW + 3, TestHost::Output::apart},
    {"in place", kW, TestHost::Output::source},
    {"no output", kW, TestHost::Output::none},
};

RunResult extract(const std::string& base, bool vobSub, const Layout& layout, const SubtitleSink* sink,
            int32_t width = kW, int32_t height = kH, bool autoCrop = true, bool pictureFiles = true) {
  TestHost host(width, height, width, true, layout.outputPitchWords < width ? width : layout.outputPitchWords, true);
  host.setOutput(layout.output);
  host.init();
  host.instance().vobSubOutput = vobSub ? 1 : 0;
  host.instance().autoCrop = autoCrop ? 1 : 0;
  host.instance().subtitleSink = sink;
  host.instance().noPictureFiles = pictureFiles ? 0 : 1;
  std::snprintf(host.instance().outputPath, kOutputPathSize, "%s", base.c_str());
  host.start();
  RunResult run;
  int32_t frame = 0;
  for (const std::vector<Pixel32>& picture : sequence(width, height)) {
    host.runPicture(picture, frame++);
    const TestFrame& shown = layout.output == TestHost::Output::source ? host.source() : host.output();
    run.outputs.push_back(shown.packed());
  }
  host.end();
  run.stored = host.instance().storedCount;
  run.unstored = host.instance().unstoredCount;
  if (!pictureFiles) return run;
  run.list = readFile(base + (vobSub ? ".idx" : ".sif"));
  if (vobSub) run.sub = readFile(base + ".sub");
  return run;
}

class SubtitleSinkTest : public ::testing::Test {
 protected:
  TempDir scratch_;
  const std::string directory_ = scratch_.path();
};

void expectSpans(const std::vector<CollectedSubtitle>& got) {
  ASSERT_EQ(got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].startFrame, kShown[i].first) << i;
    EXPECT_EQ(got[i].endFrame, kShown[i].last) << i;
    EXPECT_EQ(got[i].startTimeMs, kShown[i].first * 40) << i;
    EXPECT_EQ(got[i].endTimeMs, (kShown[i].last + 1) * 40) << i;
  }
}

// VobSub: one delivery per timestamp line, with its time, and the unit in the
// .sub is the one coded from the delivered picture and box for the delivered
// duration. The files and every output frame are those of a run without a
// sink.
TEST_F(SubtitleSinkTest, VobSubDeliveriesAreTheStoredUnits) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    SubtitleCollector collector;
    const RunResult with = extract(directory_ + "/with", true, layout, collector.sink());
    const RunResult without = extract(directory_ + "/without", true, layout, nullptr);
    EXPECT_EQ(with.sub, without.sub);
    EXPECT_EQ(with.list.size(), without.list.size());
    EXPECT_EQ(readIndexEntries(with.list).size(), readIndexEntries(without.list).size());
    EXPECT_TRUE(with.outputs == without.outputs);

    const std::vector<CollectedSubtitle>& got = collector.subtitles();
    expectSpans(got);
    const std::vector<IndexEntry> entries = readIndexEntries(with.list);
    ASSERT_EQ(entries.size(), got.size());
    ASSERT_EQ(with.stored, 3);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const CollectedSubtitle& s = got[i];
      EXPECT_TRUE(s.stored);
      EXPECT_EQ(s.startTimeMs, entries[i].timeMs);
      const ReadUnit read = readUnitAt(with.sub, entries[i].filePos);
      ASSERT_TRUE(read.valid) << i;
      EXPECT_EQ(read.pts, int64_t(s.startTimeMs) * 90);
      EXPECT_EQ(read.delay, (int64_t(s.endTimeMs) - s.startTimeMs) * 90 / 1024);
      EXPECT_EQ(read.xStart, s.box.left);
      EXPECT_EQ(read.yEnd, kH - 1 - s.box.firstRow);
      SubpictureUnit unit{nullptr, 0};
      ASSERT_EQ(buildSubpictureUnit(s.picture.data(), s.width, s.height, s.box,
                                    (int64_t(s.endTimeMs) - s.startTimeMs) * 90, unit),
                UnitStatus::Built);
      EXPECT_EQ(read.bytes, std::vector<uint8_t>(unit.bytes, unit.bytes + unit.size)) << i;
      releaseSubpictureUnit(unit);
    }
  }
}

// The keyed picture of a frame-list bitmap (24-bit, rows bottom-up).
std::vector<Pixel32> bitmapPicture(const std::string& bytes, int32_t width, int32_t height) {
  std::vector<Pixel32> picture;
  const std::size_t rowBytes = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
  if (bytes.size() != 54 + rowBytes * static_cast<std::size_t>(height)) return picture;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data()) + 54 + r * rowBytes + c * 3;
      picture.push_back(Pixel32{p[0]} | Pixel32{p[1]} << 8 | Pixel32{p[2]} << 16);
    }
  return picture;
}

// Frame list: one delivery per line, with the line's frames, and the
// delivered picture is the bitmap's keyed picture classified.
TEST_F(SubtitleSinkTest, FrameListDeliveriesAreTheClassifiedBitmaps) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    SubtitleCollector collector;
    const std::string base = directory_ + "/with";
    const RunResult with = extract(base, false, layout, collector.sink());
    std::vector<std::string> bitmaps;
    for (int i = 0; i < 3; ++i) bitmaps.push_back(readFile(base + "-" + std::to_string(i) + ".bmp"));
    const RunResult without = extract(directory_ + "/without", false, layout, nullptr);
    EXPECT_TRUE(with.outputs == without.outputs);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(bitmaps[i], readFile(directory_ + "/without-" + std::to_string(i) + ".bmp")) << i;

    const std::vector<CollectedSubtitle>& got = collector.subtitles();
    expectSpans(got);
    const std::vector<std::string> lines = splitCrLfLines(with.list);
    ASSERT_EQ(lines.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      const CollectedSubtitle& s = got[i];
      EXPECT_TRUE(s.stored);
      EXPECT_EQ(lines[i], "{" + std::to_string(s.startFrame) + "}{" + std::to_string(s.endFrame) + "}" + base + "-" +
                              std::to_string(i) + ".bmp");
      const std::vector<Pixel32> keyed = bitmapPicture(bitmaps[i], kW, kH);
      ASSERT_EQ(keyed.size(), s.picture.size());
      std::vector<Pixel32> classified(keyed.size());
      CropBox box{};
      postProcess(keyed.data(), kW, kH, classified.data(), box, ClassSettings{127, 63, true, true});
      EXPECT_TRUE(classified == s.picture) << i;
      EXPECT_EQ(box.left, s.box.left);
      EXPECT_EQ(box.lastRow, s.box.lastRow);
    }
  }
}

// Subtitles the store cannot keep are delivered all the same, marked as not
// stored: a .sub that cannot be created, and units whose display area is
// beyond the 12-bit fields (a frame 4200 wide, not cropped). The output
// frames stay those of a run without a sink.
TEST_F(SubtitleSinkTest, UnstoredSubtitlesAreDeliveredAsNotStored) {
  struct Case {
    const char* name;
    int32_t width;
    bool blockSub;
  };
  const Case cases[] = {{"no .sub", kW, true}, {"area beyond 12 bits", 4200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Layout layout{"packed output", c.width, TestHost::Output::apart};
    const std::string base = directory_ + "/" + (c.blockSub ? "blocked" : "wide");
    for (const char* run : {"-sink", "-plain"})
      if (c.blockSub) ASSERT_EQ(symlink((directory_ + "/missing/dir").c_str(), (base + run + ".sub").c_str()), 0);
    SubtitleCollector collector;
    const RunResult with = extract(base + "-sink", true, layout, collector.sink(), c.width, kH, c.blockSub);
    const RunResult without = extract(base + "-plain", true, layout, nullptr, c.width, kH, c.blockSub);
    EXPECT_TRUE(with.outputs == without.outputs);
    EXPECT_EQ(with.list, without.list);
    EXPECT_EQ(with.stored, 0);
    EXPECT_EQ(with.unstored, 3);
    const std::vector<CollectedSubtitle>& got = collector.subtitles();
    expectSpans(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const CollectedSubtitle& s = got[i];
      EXPECT_FALSE(s.stored);
      EXPECT_EQ(s.width, c.width);
      ASSERT_EQ(s.picture.size(), static_cast<std::size_t>(c.width) * kH);
      // The lettering is in the delivered picture: the box's middle is Font.
      const CropBox& box = kBoxes[i];
      const std::size_t middle = static_cast<std::size_t>((box.firstRow + box.lastRow) / 2) * c.width +
                                 static_cast<std::size_t>((box.left + box.right) / 2 * (c.width / kW));
      EXPECT_EQ(s.picture[middle], Pixel32{Font}) << i;
    }
  }
}

// A host that asks for no picture files gets every subtitle through its
// sink all the same, with the picture and box of a run with files, and the
// store makes no file and counts nothing.
TEST_F(SubtitleSinkTest, WithoutPictureFilesTheSinkGetsTheSameSubtitles) {
  for (bool vobSub : {true, false}) {
    SCOPED_TRACE(vobSub ? "vobsub" : "frame list");
    const Layout& layout = kLayouts[0];
    SubtitleCollector withFiles, withoutFiles;
    const RunResult files = extract(directory_ + "/files", vobSub, layout, withFiles.sink());
    const std::string bare = directory_ + "/bare";
    const RunResult none = extract(bare, vobSub, layout, withoutFiles.sink(), kW, kH, true, false);
    for (const char* suffix : {".idx", ".sub", ".sif", "-0.bmp"})
      EXPECT_NE(access((bare + suffix).c_str(), F_OK), 0) << suffix;
    EXPECT_EQ(none.stored, 0);
    EXPECT_EQ(none.unstored, 0);
    expectSpans(withoutFiles.subtitles());
    ASSERT_EQ(withoutFiles.subtitles().size(), withFiles.subtitles().size());
    for (std::size_t i = 0; i < withFiles.subtitles().size(); ++i) {
      const CollectedSubtitle& a = withFiles.subtitles()[i];
      const CollectedSubtitle& b = withoutFiles.subtitles()[i];
      EXPECT_FALSE(b.stored) << i;
      EXPECT_TRUE(a.picture == b.picture) << i;
      EXPECT_EQ(a.box.left, b.box.left) << i;
      EXPECT_EQ(a.box.right, b.box.right) << i;
      EXPECT_EQ(a.box.firstRow, b.box.firstRow) << i;
      EXPECT_EQ(a.box.lastRow, b.box.lastRow) << i;
    }
  }
}

// The video host's way: a zero-filled block of the declared size through the
// filter definition's callbacks. The instance has no sink, and the files are
// those of a run with one.
TEST_F(SubtitleSinkTest, TheDefinitionsZeroFilledInstanceHasNoSinkAndTheSameFiles) {
  const FilterDefinition& d = extractorDefinition;
  std::vector<unsigned char> block(static_cast<std::size_t>(d.instanceDataSize), 0);
  TestFrame source(kW, kH), output(kW, kH);
  FrameState state{};
  FilterActivation activation{};
  FilterFunctions functions{};
  activation.definition = &extractorDefinition;
  activation.instanceData = block.data();
  activation.source = &source.frame();
  activation.output = &output.frame();
  activation.frameState = &state;
  ASSERT_EQ(d.initProc(&activation, &functions), 0);
  ExtractorInstance& instance = *instanceOf(&activation);
  EXPECT_EQ(instance.subtitleSink, nullptr);
  const std::string base = directory_ + "/plugin";
  std::snprintf(instance.outputPath, kOutputPathSize, "%s", base.c_str());
  ASSERT_EQ(d.startProc(&activation, &functions), 0);
  int32_t frame = 0;
  std::vector<std::vector<Pixel32>> outputs;
  for (const std::vector<Pixel32>& picture : sequence(kW, kH)) {
    source.load(picture);
    state.outputFrame = state.sourceFrame = frame;
    state.outputFrameMs = state.sourceFrameMs = frame * 40;
    ++frame;
    ASSERT_EQ(d.runProc(&activation, &functions), 0);
    outputs.push_back(output.packed());
  }
  ASSERT_EQ(d.endProc(&activation, &functions), 0);
  EXPECT_EQ(instance.subtitleSink, nullptr);
  EXPECT_EQ(instance.storedCount, 3);

  SubtitleCollector collector;
  const RunResult with = extract(directory_ + "/sink", true, kLayouts[0], collector.sink());
  EXPECT_EQ(collector.subtitles().size(), 3u);
  EXPECT_EQ(readFile(base + ".sub"), with.sub);
  EXPECT_EQ(readIndexEntries(readFile(base + ".idx")).size(), 3u);
  EXPECT_TRUE(outputs == with.outputs);
}

}  // namespace
