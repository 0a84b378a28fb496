// Every row of the fast BGRA conversion that this processor runs, side by
// side, one benchmark per row: a 1920 x 1080 4:2:0 picture of random pixels
// with formulas learned from libswscale's BT.601 conversion. Beside them, a
// subtitle band's kinds by a key (1070 x 172 pixels, the bench clip's band)
// from the words of the widest row and their classification, and straight
// from the samples where the row makes them.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "media/conversion.h"
#include "media/yuv_to_bgra.h"
#include "track/strokes.h"

namespace {

// Times the row functions that yuvToBgraRowVersions lists, and two ways of getting a band's kinds
// and luma. main registers the benchmarks at run time, because the list depends on the processor,
// and passes each one its version as an argument. Both benchmark functions take their formulas
// from learned(), which works them out once for the whole program. They fill their planes with the
// same pseudo-random bytes before the timed loop, so the versions are compared on equal input. A
// failed learning, or a version that needs words the formulas lack, is reported as skipped.
constexpr int kWidth = 1920, kHeight = 1080;

// The formulas are copied in even when learning fails, so check ok before using them.
struct Learned {
  YuvToBgraFormulas formulas{};
  bool ok = false;
};

// The first caller runs the lambda and later callers get the stored result. A failure is stored
// too and is not tried again.
const Learned& learned() {
  static const Learned made = [] {
    Learned l;
    auto make = [](int width, int height) {
      return sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_BGRA, bgraConversionFlags(),
                            nullptr, nullptr, nullptr);
    };
    std::vector<uint8_t> scratch(static_cast<std::size_t>(kWidth) * kHeight * 4);
    YuvToBgra conversion;
    l.ok = conversion.learn(YuvLayout{}, kWidth, kHeight, make, scratch.data(), kWidth * 4);
    l.formulas = conversion.formulas();
    return l;
  }();
  return made;
}

void convertPicture(benchmark::State& state, YuvToBgraRowVersion version) {
  const Learned& l = learned();
  if (!l.ok) {
    state.SkipWithError("libswscale's conversion was not learned");
    return;
  }
  if (version.needsWords && !l.formulas.words) {
    state.SkipWithError("the learned ramp has no 16-bit form");
    return;
  }
  std::vector<uint8_t> luma(static_cast<std::size_t>(kWidth) * kHeight), cb(luma.size() / 4), cr(luma.size() / 4);
  uint32_t x = 12345;
  // Unsigned arithmetic wraps at 32 bits, and the top byte is taken because the low bits of such a
  // generator repeat after short periods.
  for (std::vector<uint8_t>* plane : {&luma, &cb, &cr})
    for (uint8_t& b : *plane) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint32_t> out(luma.size());
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y) {
      // Two luma rows share one chroma row of 960 samples: rows 2 and 3 both give offset 960. Both
      // pointers of a chroma pair get that same row.
      const std::size_t chroma = static_cast<std::size_t>(y / 2) * (kWidth / 2);
      version.row(l.formulas, &luma[static_cast<std::size_t>(y) * kWidth], &cb[chroma], &cb[chroma], &cr[chroma],
                  &cr[chroma], &out[static_cast<std::size_t>(y) * kWidth], kWidth);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The band's kinds: `straight` from the samples, else words then kinds.
void bandKinds(benchmark::State& state, YuvToBgraRowVersion version, bool straight) {
  const Learned& l = learned();
  if (!l.ok || (version.needsWords && !l.formulas.words)) {
    state.SkipWithError("no rows of this version for the learned conversion");
    return;
  }
  // The band ends at column 1496 and row 1048, inside the picture. An even kBandX halves exactly
  // to chroma column 213; the first row, 876, starts at 438 * 960 + 213 = 420693.
  constexpr int kBandWidth = 1070, kBandHeight = 172, kBandX = 426, kBandY = 876;
  std::vector<uint8_t> luma(static_cast<std::size_t>(kWidth) * kHeight), cb(luma.size() / 4), cr(luma.size() / 4);
  uint32_t x = 12345;
  for (std::vector<uint8_t>* plane : {&luma, &cb, &cr})
    for (uint8_t& b : *plane) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const LetteringKey key{Rgb{249, 249, 249}, Polarity::LightOnDark, 48};
  // The 90 here must match the one given to classifyWordsByKey, or the two paths would classify by
  // different keys.
  const RowKey rowKey = rowKeyOf(key, 90);
  std::vector<uint8_t> kinds(static_cast<std::size_t>(kBandWidth) * kBandHeight), bright(kinds.size());
  // One row of words is enough, since each row is classified before the next overwrites it.
  std::vector<uint32_t> words(kBandWidth);
  for (auto _ : state) {
    for (int y = 0; y < kBandHeight; ++y) {
      const int row = kBandY + y;
      const std::size_t chroma = static_cast<std::size_t>(row / 2) * (kWidth / 2) + kBandX / 2;
      const uint8_t* lumaRow = &luma[static_cast<std::size_t>(row) * kWidth + kBandX];
      uint8_t* out = &kinds[static_cast<std::size_t>(y) * kBandWidth];
      uint8_t* outLuma = &bright[static_cast<std::size_t>(y) * kBandWidth];
      if (straight) {
        // version.kinds can be null; main registers the straight benchmark only when it is set.
        version.kinds(l.formulas, lumaRow, &cb[chroma], &cb[chroma], &cr[chroma], &cr[chroma], &rowKey, out, outLuma,
                      kBandWidth);
      } else {
        version.row(l.formulas, lumaRow, &cb[chroma], &cb[chroma], &cr[chroma], &cr[chroma], words.data(), kBandWidth);
        const uint8_t* pixels = reinterpret_cast<const uint8_t*>(words.data());
        classifyWordsByKey(pixels, kBandWidth, key, 90, out);
        lumaOfWords(pixels, kBandWidth, outLuma);
      }
    }
    benchmark::DoNotOptimize(kinds.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBandWidth * kBandHeight);
}

}  // namespace

int main(int argc, char** argv) {
  const YuvToBgraRowVersion* versions = nullptr;
  const int count = yuvToBgraRowVersions(&versions);
  for (int v = 0; v < count; ++v) {
    std::string name = std::string("ConversionRow/") + versions[v].name + "/1920x1080";
    // Underscores keep the name one word in the results and in a filter on the command line.
    for (char& c : name)
      if (c == ' ') c = '_';
    benchmark::RegisterBenchmark(name.c_str(), convertPicture, versions[v])->Unit(benchmark::kMicrosecond);
  }
  // The widest row this processor runs, as the tracker's rows use it.
  const YuvToBgraRowVersion& widest = versions[count - 1];
  benchmark::RegisterBenchmark("BandKinds/words_then_kinds/1070x172", bandKinds, widest, false)
      ->Unit(benchmark::kMicrosecond);
  if (widest.kinds != nullptr)
    benchmark::RegisterBenchmark("BandKinds/straight/1070x172", bandKinds, widest, true)->Unit(benchmark::kMicrosecond);
  // Initialize takes the flags it knows out of argv, so what is left can be reported as
  // unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
