// Every version of the keying row and of the classification sweep that this
// processor runs, side by side, one benchmark per version: the keying pass
// over a whole textured frame, and the sweep over a keyed frame with a
// two-line subtitle. "sse2" is the row the 32-bit plug-in keys with; the last
// version of each is the one the filter takes.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "detect/keying.h"
#include "image/classify_sweep.h"
#include "subtitle_frame.h"

namespace {

// A textured picture, a quarter of it near the key colour.
void texture(std::vector<Pixel32>& picture) {
  uint32_t x = 12345;
  for (Pixel32& p : picture) {
    x = x * 1103515245u + 12345u;
    p = (x >> 8) & 0x00FFFFFFu;
  }
}

void keyFrame(benchmark::State& state, KeyRowFunction row, int32_t w, int32_t h) {
  const std::size_t words = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  std::vector<Pixel32> source(words), previous(words, 0), keyed(words), out(words);
  texture(source);
  const KeyParams key = makeKeyParams(255, 255, 255, 600);
  int64_t changes = 0;
  for (auto _ : state) {
    for (int32_t r = 0; r < h; ++r) {
      const std::size_t at = static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
      changes += row(source.data() + at, previous.data() + at, keyed.data() + at, out.data() + at, w, key);
    }
    previous.swap(keyed);
    benchmark::DoNotOptimize(changes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words) * 4);
}

constexpr int32_t kSweepWidth = kSubtitleFrameWidth;
constexpr int32_t kSweepHeight = kSubtitleFrameHeight;

void sweepFrame(benchmark::State& state, ClassifySweepFunction sweep) {
  const KeyedFrame& frame = subtitleFrame();
  if (!frame.failure.empty()) {
    state.SkipWithError(frame.failure.c_str());
    return;
  }
  std::vector<Pixel32> target(frame.pixels.size());
  CropBox box{};
  for (auto _ : state) {
    sweep(frame.pixels.data(), kSweepWidth, kSweepHeight, target.data(), box, 1, 1, 127, 63);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame.pixels.size()) * 4);
}

void registerVersions() {
  const KeyRowVersion* rows = nullptr;
  const int32_t rowCount = keyRowVersions(&rows);
  for (const auto& size : {std::pair<int32_t, int32_t>{1920, 1080}, std::pair<int32_t, int32_t>{3840, 2160}}) {
    for (int32_t v = 0; v < rowCount; ++v) {
      const std::string name = std::string("KeyRow/") + rows[v].name + "/" + std::to_string(size.first) + "x" +
                               std::to_string(size.second);
      benchmark::RegisterBenchmark(name.c_str(), keyFrame, rows[v].row, size.first, size.second)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  const ClassifySweepVersion* sweeps = nullptr;
  const int32_t sweepCount = classifySweepVersions(&sweeps);
  for (int32_t v = 0; v < sweepCount; ++v) {
    const std::string name = std::string("ClassifySweep/") + sweeps[v].name + "/1920x1080";
    benchmark::RegisterBenchmark(name.c_str(), sweepFrame, sweeps[v].sweep)->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerVersions();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
