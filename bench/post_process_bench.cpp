// postProcess on a 1920 x 1080 keyed frame with a two-line subtitle, the
// picture the post-processing preview classifies every frame, next to a
// plain memcpy of the same frame: the floor any sweep over it is held to.
// The ns_per_pixel counter reads in seconds per pixel (a "p" suffix is ps).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "image/post_process.h"
#include "subtitle_frame.h"

namespace {

constexpr int32_t kWidth = kSubtitleFrameWidth;
constexpr int32_t kHeight = kSubtitleFrameHeight;
constexpr int64_t kPixels = static_cast<int64_t>(kWidth) * kHeight;

void setPixelCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.counters["ns_per_pixel"] =
      benchmark::Counter(static_cast<double>(kPixels), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void postProcessFrame(benchmark::State& state, int32_t addEmphasis) {
  const KeyedFrame& frame = subtitleFrame();
  if (!frame.failure.empty()) {
    state.SkipWithError(frame.failure.c_str());
    return;
  }
  std::vector<Pixel32> target(frame.pixels.size());
  CropBox box{};
  for (auto _ : state) {
    postProcess(frame.pixels.data(), kWidth, kHeight, target.data(), box, ClassSettings{127, 63, addEmphasis != 0, true});
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
  state.counters["box_width"] = box.right - box.left + 1;
  state.counters["box_height"] = box.lastRow - box.firstRow + 1;
}

void BM_PostProcess(benchmark::State& state) { postProcessFrame(state, 1); }
void BM_PostProcessNoEmphasis(benchmark::State& state) { postProcessFrame(state, 0); }

void BM_MemcpyFrame(benchmark::State& state) {
  const KeyedFrame& frame = subtitleFrame();
  if (!frame.failure.empty()) {
    state.SkipWithError(frame.failure.c_str());
    return;
  }
  std::vector<Pixel32> target(frame.pixels.size());
  for (auto _ : state) {
    std::memcpy(target.data(), frame.pixels.data(), frame.pixels.size() * sizeof(Pixel32));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  setPixelCounters(state);
}

}  // namespace

BENCHMARK(BM_PostProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PostProcessNoEmphasis)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
