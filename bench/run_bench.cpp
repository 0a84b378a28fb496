// The run callback on whole frames against the least memory traffic a
// two-pass keyed filter can have: a loop that reads two frame-sized buffers
// and writes two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "detect/run.h"
#include "detect/start_end.h"
#include "settings/instance.h"

#ifdef LUMIRE_BENCH_BANDS
#include "media/slice_workers.h"
#endif

namespace {

// A textured picture, a quarter of it near the key colour.
void texture(std::vector<Pixel32>& picture) {
  uint32_t x = 12345;
  for (Pixel32& p : picture) {
    x = x * 1103515245u + 12345u;
    p = (x >> 8) & 0x00FFFFFFu;
  }
}

struct Frames {
  int32_t w, h;
  std::vector<Pixel32> source, output;
  HostFrame src{}, dst{};
  FrameState state{};
  FilterActivation activation{};
  FilterFunctions functions{};
  std::vector<unsigned char> block;

  Frames(int32_t width, int32_t height, const char* outputPath, int vobSub)
      : w(width), h(height), source(static_cast<std::size_t>(width) * height),
        output(source.size()), block(sizeof(ExtractorInstance)) {
    texture(source);
    for (HostFrame* f : {&src, &dst}) {
      f->width = width;
      f->height = height;
      f->pitch = width * 4;
      f->depth = 32;
    }
    src.data = source.data();
    dst.data = output.data();
    activation.instanceData = block.data();
    activation.source = &src;
    activation.output = &dst;
    activation.frameState = &state;
    extractorInit(&activation, &functions);
    ExtractorInstance& in = instance();
    in.preprocessLevel = 600;
    in.vobSubOutput = vobSub;
    std::snprintf(in.outputPath, sizeof in.outputPath, "%s", outputPath);
    extractorStart(&activation, &functions);
  }
  ~Frames() { extractorEnd(&activation, &functions); }
  ExtractorInstance& instance() { return *reinterpret_cast<ExtractorInstance*>(block.data()); }
  int run(int32_t frame) {
    state.outputFrame = state.sourceFrame = frame;
    state.outputFrameMs = state.sourceFrameMs = frame * 40;
    return extractorRun(&activation, &functions);
  }
};

std::string scratchBase() {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/lumire-bench";
}

// Plain frames: nothing is detected, nothing written. With `workers` the
// keying sweep is cut into bands on them.
void runPlainFrames(benchmark::State& state, const RowWorkers* workers) {
  // The start opens its files in the scratch directory, not where the
  // benchmark happens to run.
  const std::string base = scratchBase();
  Frames frames(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)), base.c_str(), 1);
  // No open list file: the run keys, scores and shows, and decides nothing.
  std::fclose(frames.instance().listFile);
  frames.instance().listFile = nullptr;
  frames.instance().rowWorkers = workers;
  for (const char* suffix : {".idx", ".sub"}) std::remove((base + suffix).c_str());
  int32_t frame = 0;
  for (auto _ : state) {
    frames.run(frame++);
    benchmark::DoNotOptimize(frames.output.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.source.size()) * 4);
}

void BM_RunPlainFrame(benchmark::State& state) { runPlainFrames(state, nullptr); }

#ifdef LUMIRE_BENCH_BANDS
// The same in four bands on the extractor's slice threads.
void BM_RunPlainFrameFourBands(benchmark::State& state) {
  SliceWorkers slices(4);
  const RowWorkers workers = rowWorkersOf(slices);
  runPlainFrames(state, &workers);
}
BENCHMARK(BM_RunPlainFrameFourBands)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// A frame whose change writes a VobSub subtitle with auto-crop: every
// iteration alternates a subtitle frame and its disappearance, and only the
// disappearance is timed.
void BM_RunVobSubWrite(benchmark::State& state) {
  const int32_t w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
  const std::string base = scratchBase();
  Frames frames(w, h, base.c_str(), 1);
  std::vector<Pixel32> subtitle(frames.source.size(), 0), blank(frames.source.size(), 0);
  // Two lines of lettering-like strokes near the bottom of the picture, as
  // busy at every frame size.
  const int32_t stroke = w / 320;
  for (int32_t line = 0; line < 2; ++line)
    for (int32_t r = h / 12 + line * h / 14; r < h / 12 + line * h / 14 + h / 20; ++r)
      for (int32_t c = w / 5; c < w - w / 5; ++c)
        if ((c / (2 * stroke) + r / (2 * stroke)) % 3 != 0) subtitle[static_cast<std::size_t>(r) * w + c] = 0x00F8F8F8;
  int32_t frame = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(frames.source.data(), subtitle.data(), subtitle.size() * 4);
    for (int i = 0; i < 4; ++i) frames.run(frame++);
    std::memcpy(frames.source.data(), blank.data(), blank.size() * 4);
    state.ResumeTiming();
    frames.run(frame++);
  }
  if (frames.instance().storedCount != static_cast<int32_t>(state.iterations())) state.SkipWithError("no subtitle written");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames.source.size()) * 4);
  for (const char* suffix : {".idx", ".sub"}) std::remove((base + suffix).c_str());
}

// Reads two frame-sized buffers and writes two.
void BM_BandwidthTwoInTwoOut(benchmark::State& state) {
  const std::size_t words = static_cast<std::size_t>(state.range(0)) * static_cast<std::size_t>(state.range(1));
  std::vector<Pixel32> a(words, 1), b(words, 2), c(words), d(words);
  for (auto _ : state) {
    const Pixel32* pa = a.data();
    const Pixel32* pb = b.data();
    Pixel32* pc = c.data();
    Pixel32* pd = d.data();
    for (std::size_t i = 0; i < words; ++i) {
      pc[i] = pa[i];
      pd[i] = pb[i];
    }
    benchmark::DoNotOptimize(pc);
    benchmark::DoNotOptimize(pd);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(words) * 4);
}

}  // namespace

BENCHMARK(BM_BandwidthTwoInTwoOut)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunPlainFrame)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RunVobSubWrite)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMicrosecond);
