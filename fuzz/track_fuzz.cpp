// The stroke tracker and the scan on random frame sequences: random sizes,
// line pitches, settings (one to three keys of either polarity, bands that
// grow or not, the watch of the rest of the frame or not), lent threads and
// pixels (drawn from the input, with runs of key colour, dark and light
// pixels so that strokes occur). Every delivered subtitle must lie in the
// frame with its frames and times in order, in start order, with a key of
// the settings and its grey picture inside the frame.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "track/scan.h"
#include "track/tracker.h"

namespace {

struct Input {
  const uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  uint8_t byte() { return size == 0 ? 0 : data[at++ % size]; }
  int32_t below(int32_t n) { return static_cast<int32_t>((byte() | (byte() << 8)) % n); }
};

struct Check {
  int32_t width, height;
  int32_t keys;
  int32_t lastStart = -1;
};

void check(void* context, const TrackedSubtitle& s) {
  Check& c = *static_cast<Check*>(context);
  if (s.width != c.width || s.height != c.height || s.picture == nullptr) __builtin_trap();
  if (s.startFrame > s.endFrame || s.startTimeMs > s.endTimeMs) __builtin_trap();
  if (s.startFrame < c.lastStart) __builtin_trap();
  c.lastStart = s.startFrame;
  if (s.box.left < 0 || s.box.right >= s.width || s.box.firstRow < 0 || s.box.lastRow >= s.height) __builtin_trap();
  if (s.box.left > s.box.right || s.box.firstRow > s.box.lastRow) __builtin_trap();
  if (s.heldFromRow < 0 || s.heldRows < 0 || s.heldFromRow > s.height - s.heldRows) __builtin_trap();
  if (s.box.firstRow < s.heldFromRow || s.box.lastRow >= s.heldFromRow + s.heldRows) __builtin_trap();
  for (int64_t i = 0; i < static_cast<int64_t>(s.width) * s.heldRows; ++i) {
    const Pixel32 w = s.picture[i];
    if (w != Background && w != Emphasis && w != Font && w != Antialias) __builtin_trap();
  }
  if (s.keyIndex < 0 || s.keyIndex >= c.keys || (s.colour >> 24) != 1) __builtin_trap();
  if (s.grey != nullptr) {
    if (s.greyLeft < 0 || s.greyTop < 0 || s.greyWidth <= 0 || s.greyHeight <= 0 ||
        s.greyLeft + s.greyWidth > s.width || s.greyTop + s.greyHeight > s.height)
      __builtin_trap();
    volatile uint8_t sum = 0;
    for (int64_t i = 0; i < static_cast<int64_t>(s.greyWidth) * s.greyHeight; ++i) sum = sum + s.grey[i];
  }
}

// Lent threads as a host lends them, here running the bands in turn.
void slicesInTurn(void* context, void (*work)(void* job, int32_t slice), void* job) {
  const int32_t slices = *static_cast<const int32_t*>(context);
  for (int32_t slice = 0; slice < slices; ++slice) work(job, slice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  Input in{data, size};
  const int32_t width = 1 + in.below(80), height = 1 + in.below(80);
  const int32_t pad = in.below(40);
  const int32_t frames = 1 + in.below(60);
  const int32_t linesize = width * 4 + pad;
  TrackSettings settings;
  settings.keyCount = 1 + in.below(3);
  for (int32_t k = 0; k < settings.keyCount; ++k) {
    settings.keys[k].colour = Rgb{in.byte(), in.byte(), in.byte()};
    settings.keys[k].tolerance = in.below(300) - 20;
    settings.keys[k].polarity = in.below(2) == 0 ? Polarity::LightOnDark : Polarity::DarkOnLight;
  }
  settings.grow = in.below(2) == 0;
  settings.watch = in.below(2) == 0;
  settings.minFrames = in.below(5);
  settings.persistentMs = 100 + in.below(3000);
  settings.regionCount = 1 + in.below(kMaxRegions);
  for (int32_t i = 0; i < settings.regionCount; ++i)
    settings.regions[i] = Rect{in.below(width + 8) - 4, in.below(height + 8) - 4, in.below(width + 8), in.below(height + 8)};
  settings.excludeCount = in.below(3);
  for (int32_t i = 0; i < settings.excludeCount; ++i)
    settings.excludes[i] = Rect{in.below(width) - 2, in.below(height) - 2, in.below(width), in.below(height)};
  int32_t slices = in.below(6);
  settings.workers = RowWorkers{slices, &slicesInTurn, &slices};
  Check c{width, height, settings.keyCount};
  SubtitleTracker tracker(settings, SubtitleSink{&check, &c});
  SubtitleScan scan{ScanGiven{}};
  std::vector<uint8_t> pixels(static_cast<std::size_t>(linesize) * height);
  int32_t time = 0;
  for (int32_t f = 0; f < frames; ++f) {
    // Runs of key colour, black and input bytes.
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* line = pixels.data() + static_cast<std::size_t>(y) * linesize;
      for (int32_t x = 0; x < width;) {
        const uint8_t kind = in.byte();
        const int32_t run = 1 + (kind >> 4);
        for (int32_t k = 0; k < run && x < width; ++k, ++x) {
          uint8_t* px = line + 4 * x;
          if ((kind & 3) == 0) {
            const LetteringKey& key = settings.keys[(kind >> 2) % settings.keyCount];
            px[0] = key.colour.b, px[1] = key.colour.g, px[2] = key.colour.r;
          } else if ((kind & 3) == 1) {
            px[0] = px[1] = px[2] = (kind & 4) != 0 ? 255 : 0;
          } else {
            px[0] = in.byte(), px[1] = in.byte(), px[2] = in.byte();
          }
          px[3] = 0xFF;
        }
      }
    }
    time += in.below(100);
    const FrameView frame{pixels.data(), linesize, width, height, f, time};
    tracker.add(frame);
    scan.add(frame);
  }
  tracker.finish();
  const ScanResult result = scan.finish();
  char text[512];
  formatScanResult(result, text, sizeof text);
  for (int32_t i = 0; i < result.regionCount; ++i) {
    const Rect& r = result.regions[i];
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || r.x + r.width > width || r.y + r.height > height)
      __builtin_trap();
  }
  return 0;
}
