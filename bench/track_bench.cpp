// Per-frame cost of the stroke tracker at 1080p, beside a plain loop that
// reads the same band of the frame: the ratio is what counts.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "track/strokes.h"
#include "track/tracker.h"

#if defined(LUMIRE_BENCH_SLICES)
#include "media/slice_workers.h"
#endif

namespace {

// Measures the stroke tracker, a plain read of the same band, and the text mask step alone, all on
// synthetic frames from makeFrames. The tracker and the read loop step through the frames in the
// same order, so their times can be set against each other. The mask benchmarks classify one frame
// before timing starts and then repeat the marking on those kinds. Benchmarks register themselves
// during static initialization, the mask versions through a lambda that walks the list this
// processor offers.
constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kFrames = 16;
const Rect kBand{0, 810, 1920, 270};

// Sixteen frames of a moving texture with an outlined white line of
// bar-shaped glyphs in the bottom band on half of them.
std::vector<std::vector<uint8_t>> makeFrames() {
  std::vector<std::vector<uint8_t>> frames(kFrames);
  for (int32_t f = 0; f < kFrames; ++f) {
    std::vector<uint8_t>& p = frames[static_cast<std::size_t>(f)];
    p.resize(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int32_t y = 0; y < kHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        // The wave stays within 10 to 110 and the noise adds at most 7, so the texture fits a byte
        // and stays far below the lettering's 250. The 5 * f term shifts the wave five pixels left
        // per frame.
        const int32_t v = 60 + static_cast<int32_t>(50 * std::sin((x + 5 * f) / 23.0) * std::cos(y / 17.0));
        uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
        px[0] = px[1] = px[2] = static_cast<uint8_t>(v + ((x * 7 + y * 13 + f) & 7));
        px[3] = 255;
      }
    // Frames 0 to 7 keep the bare texture; 8 to 15 get the line.
    if (f % 16 < 8) continue;
    for (int32_t glyph = 0; glyph < 40; ++glyph) {
      const int32_t gx = 360 + glyph * 30, gy = 930;
      for (int32_t y = gy - 3; y < gy + 50; ++y)
        for (int32_t x = gx - 3; x < gx + 24; ++x) {
          // Two stems six pixels wide, joined by the bar, form an H. Whatever is not filled
          // becomes the dark outline, three pixels wide on the outside.
          const bool stem = (x >= gx && x < gx + 6) || (x >= gx + 15 && x < gx + 21);
          const bool bar = y >= gy + 20 && y < gy + 26 && x >= gx && x < gx + 21;
          const bool fill = y >= gy && y < gy + 47 && (stem || bar);
          uint8_t* px = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
          const uint8_t v = fill ? 250 : 16;
          px[0] = px[1] = px[2] = v;
        }
    }
  }
  return frames;
}

// Takes the tracker's subtitles and drops them, so no output work is timed.
void ignore(void*, const TrackedSubtitle&) {}

void BM_TrackFrame1080p(benchmark::State& state) {
  const auto frames = makeFrames();
  TrackSettings settings;
  settings.regionCount = 1;
  settings.regions[0] = kBand;
  // Declared after frames, so the pixels the views point at outlive the tracker.
  SubtitleTracker tracker(settings, SubtitleSink{&ignore, nullptr});
  int32_t n = 0;
  for (auto _ : state) {
    // Each frame eight times in a row: subtitles of eight frames.
    const auto& pixels = frames[static_cast<std::size_t>((n / 8) % kFrames)];
    // The pictures repeat after 8 * 16 = 128 calls, but the frame number and time keep rising, so
    // the tracker sees one continuous video. Calls 0 to 63 show no line and calls 64 to 127 show
    // it.
    tracker.add(FrameView{pixels.data(), kWidth * 4, kWidth, kHeight, n, n * 40});
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBand.width) * kBand.height * 4);
}
BENCHMARK(BM_TrackFrame1080p)->Unit(benchmark::kMillisecond);

// The plain loop: reads every byte of the band once and sums it.
void BM_ReadBand1080p(benchmark::State& state) {
  const auto frames = makeFrames();
  int32_t n = 0;
  for (auto _ : state) {
    const auto& pixels = frames[static_cast<std::size_t>((n / 8) % kFrames)];
    // The band has 2073600 bytes, so the sum is at most 528768000 and fits in 32 bits.
    uint32_t sum = 0;
    for (int32_t y = kBand.y; y < kBand.y + kBand.height; ++y) {
      // Each line is read from column 0, which matches the band because kBand.x is 0.
      const uint8_t* line = pixels.data() + static_cast<std::size_t>(y) * kWidth * 4;
      for (int32_t x = 0; x < kBand.width * 4; ++x) sum += line[x];
    }
    benchmark::DoNotOptimize(sum);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBand.width) * kBand.height * 4);
}
BENCHMARK(BM_ReadBand1080p)->Unit(benchmark::kMillisecond);

// The text mask of the band of a frame with the line, each version of it.
void textMask(benchmark::State& state, MarkStrokesFunction mark) {
  const auto frames = makeFrames();
  // Index 8 is the first frame that carries the line.
  const auto& pixels = frames[kFrames / 2];
  const FrameView frame{pixels.data(), kWidth * 4, kWidth, kHeight, 0, 0};
  const std::size_t size = static_cast<std::size_t>(kBand.width) * kBand.height;
  std::vector<uint8_t> kinds(size), stroke(size);
  LetteringKey key;
  classifyByKey(frame, kBand, key, defaultDarkLuma(key.colour), kinds.data());
  // Kept outside the loop so that the iterations share one scratch object.
  StrokeScratch scratch;
  const int32_t maxStroke = defaultMaxStroke(kHeight), gap = defaultStrokeGap(kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mark(kinds.data(), kBand.width, kBand.height, maxStroke, gap, stroke.data(), scratch, false));
    benchmark::ClobberMemory();
  }
  // This counts one byte of kinds per pixel, 518400 for the band, whereas the tracker benchmark
  // counts four bytes per pixel.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

#if defined(LUMIRE_BENCH_SLICES)
// The text mask over slice threads, of the bottom band and of a whole frame
// as the scan masks its samples (by brightness).
void textMaskLent(benchmark::State& state, const Rect area, bool byLuma) {
  const auto frames = makeFrames();
  const auto& pixels = frames[kFrames / 2];
  const FrameView frame{pixels.data(), kWidth * 4, kWidth, kHeight, 0, 0};
  const std::size_t size = static_cast<std::size_t>(area.width) * area.height;
  std::vector<uint8_t> kinds(size), stroke(size);
  LetteringKey key;
  if (byLuma) {
    classifyByLuma(frame, area, 150, 90, kinds.data());
  } else {
    classifyByKey(frame, area, key, defaultDarkLuma(key.colour), kinds.data());
  }
  StrokeScratch scratch;
  // The benchmark's argument is the thread count: 1, 2 or 4. The workers are created before the
  // loop, so starting them is not timed.
  SliceWorkers workers(static_cast<int>(state.range(0)), true);
  const RowWorkers lent = rowWorkersOf(workers);
  const int32_t maxStroke = defaultMaxStroke(kHeight), gap = defaultStrokeGap(kHeight);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        markStrokesOn(lent, kinds.data(), area.width, area.height, maxStroke, gap, stroke.data(), scratch));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
// The second macro argument becomes part of the name, as in textMaskLent/band/4.
BENCHMARK_CAPTURE(textMaskLent, band, kBand, false)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(textMaskLent, frame, Rect{0, 0, kWidth, kHeight}, true)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Unit(benchmark::kMicrosecond);
#endif

// Initializing this constant runs the registration, so markStrokesVersions must be callable during
// static initialization.
const bool kTextMaskRegistered = [] {
  const MarkStrokesVersion* versions = nullptr;
  const int32_t count = markStrokesVersions(&versions);
  for (int32_t v = 0; v < count; ++v)
    benchmark::RegisterBenchmark((std::string("TextMask/") + versions[v].name + "/1920x270").c_str(), textMask,
                                 versions[v].mark)
        ->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
