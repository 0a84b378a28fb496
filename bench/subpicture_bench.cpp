// Building DVD subpicture units from a 1920 x 1080 classified frame holding a
// two-line subtitle: the auto-cropped box and the whole frame, with and
// without writing the packs. Bytes processed are bytes of unit output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "output/subpicture.h"
#include "support/subpicture_writer.h"

namespace {

// Paints one classified frame on first use and times the subpicture code on it. Both benchmarks
// read that frame without changing it, and their argument picks the area through boxFor: 0 for the
// box around the lettering, 1 for the whole picture. BM_BuildUnit builds and releases a unit in
// each iteration, while BM_WriteSubpicture sends its output to one sink kept open across the loop.
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct Frame {
  std::vector<Pixel32> words;
  CropBox box;
};

// Two lines of 36 letters, 48 lines high, with strokes, antialiased right
// edges and the emphasis ring; the box is the Font pixels' bounding box
// grown by one.
const Frame& subtitleFrame() {
  static const Frame frame = [] {
    std::vector<Pixel32> w(static_cast<std::size_t>(kWidth) * kHeight, Background);
    auto at = [&](int32_t line, int32_t column) -> Pixel32& {
      return w[static_cast<std::size_t>(kHeight - 1 - line) * kWidth + column];
    };
    for (int32_t textLine = 0; textLine < 2; ++textLine) {
      const int32_t top = 900 + textLine * 64;
      for (int32_t letter = 0; letter < 36; ++letter) {
        const int32_t x = 260 + letter * 38 + textLine * 19;
        for (int32_t y = 0; y < 48; ++y) {
          for (int32_t t = 0; t < 4; ++t) at(top + y, x + t) = Font;
          if (letter % 3 != 1) {
            // The slanted stroke moves right as y grows, from offset 6 at y = 0 to 29 at y = 47.
            // With its three pixels it ends at x + 31, short of the next letter at x + 38.
            for (int32_t t = 0; t < 3; ++t) at(top + y, x + 6 + (y * 24) / 48 + t) = Font;
          }
          if (letter % 4 == 3) at(top + y, x + 28) = Font;
        }
        for (int32_t dx = 0; dx < 28; ++dx) {
          for (int32_t t = 0; t < 4; ++t) at(top + (letter % 2 == 0 ? 0 : 22) + t, x + dx) = Font;
        }
      }
    }
    std::vector<Pixel32> classified = w;
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (w[i] == Background && w[i - 1] == Font) classified[i] = Antialias;
    }
    w = classified;
    // The box starts inside out, so the first Font pixel sets all four edges.
    CropBox box{kWidth - 1, kHeight - 1, 0, 0};
    // The outermost rows and columns are left out so that the 3 x 3 neighbourhood below stays
    // inside the frame.
    for (int32_t r = 1; r < kHeight - 1; ++r) {
      for (int32_t c = 1; c < kWidth - 1; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * kWidth + c;
        if (w[i] == Font) {
          box.left = std::min(box.left, c);
          box.right = std::max(box.right, c);
          box.firstRow = std::min(box.firstRow, r);
          box.lastRow = std::max(box.lastRow, r);
        }
        if (w[i] != Background) continue;
        for (int32_t dr = -1; dr <= 1; ++dr) {
          for (int32_t dc = -1; dc <= 1; ++dc) {
            // Neighbours are read from w and marks go to classified, so a pixel marked in this
            // pass cannot affect the next one.
            if ((w[i + static_cast<std::ptrdiff_t>(dr) * kWidth + dc] & kLetteringBit) != 0) classified[i] = Emphasis;
          }
        }
      }
    }
    // Font pixels span columns 260 to 1640 and rows 68 to 179, so the grown box is 259 to 1641 by
    // 67 to 180.
    return Frame{classified, CropBox{box.left - 1, box.firstRow - 1, box.right + 1, box.lastRow + 1}};
  }();
  return frame;
}

// Edges are inclusive, hence the - 1 here and the + 1 wherever a width or height is computed.
CropBox boxFor(bool fullFrame) {
  return fullFrame ? CropBox{0, 0, kWidth - 1, kHeight - 1} : subtitleFrame().box;
}

void BM_BuildUnit(benchmark::State& state) {
  const Frame& frame = subtitleFrame();
  const CropBox box = boxFor(state.range(0) != 0);
  int64_t unitBytes = 0;
  for (auto _ : state) {
    SubpictureUnit unit{};
    if (buildSubpictureUnit(frame.words.data(), kWidth, kHeight, box, 270000, unit) != UnitStatus::Built) {
      state.SkipWithError("unit not built");
      break;
    }
    benchmark::DoNotOptimize(unit.bytes);
    // The size is read before the release. Releasing inside the loop keeps memory from growing
    // with the iteration count, and its cost is part of the time.
    unitBytes = unit.size;
    releaseSubpictureUnit(unit);
  }
  state.SetBytesProcessed(state.iterations() * unitBytes);
  state.counters["unit_bytes"] = static_cast<double>(unitBytes);
  // For the cropped box this is 1383 * 114 = 157662 pixels. The rate below reads this counter
  // back, so it has to be set first.
  state.counters["box_pixels"] =
      static_cast<double>(int64_t(box.right - box.left + 1) * (box.lastRow - box.firstRow + 1));
  state.counters["box_Mpixel_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * state.counters["box_pixels"] / 1e6, benchmark::Counter::kIsRate);
}

void BM_WriteSubpicture(benchmark::State& state) {
  const Frame& frame = subtitleFrame();
  const CropBox box = boxFor(state.range(0) != 0);
  // The null device discards the data, so no disk speed enters the result.
  std::FILE* sink = std::fopen("/dev/null", "wb");
  if (sink == nullptr) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  int64_t fileBytes = 0;
  for (auto _ : state) {
    const int32_t written = writeSubpicture(frame.words.data(), kWidth, kHeight, box, 90000, 270000, sink);
    if (written == 0) {
      state.SkipWithError("nothing written");
      break;
    }
    fileBytes = written;
  }
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * fileBytes);
  state.counters["sub_bytes"] = static_cast<double>(fileBytes);
}

}  // namespace

BENCHMARK(BM_BuildUnit)->ArgName("full_frame")->Arg(0)->Arg(1);
BENCHMARK(BM_WriteSubpicture)->ArgName("full_frame")->Arg(0)->Arg(1);
