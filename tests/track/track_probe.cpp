// track_probe: runs the scan and the stroke tracker on raw BGRA frames read
// from standard input, to try them on real footage:
//
//   ffmpeg -i clip.mkv -f rawvideo -pix_fmt bgra - | track_probe W H FPS scan [STEP]
//   ffmpeg -i clip.mkv -f rawvideo -pix_fmt bgra - | track_probe W H FPS track --key R,G,B --level N --region X,Y,W,H
//
// scan prints the command-line fragment of every STEP-th frame's scan;
// track prints one line per subtitle: frames and times.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "track/scan.h"
#include "track/tracker.h"

namespace {

void print(void*, const TrackedSubtitle& s) {
  std::printf("%d %d %d %d box %d,%d,%d,%d\n", s.startFrame, s.endFrame, s.startTimeMs, s.endTimeMs, s.box.left,
              s.box.firstRow, s.box.right, s.box.lastRow);
}

int usage() {
  std::fprintf(stderr, "usage: track_probe W H FPS scan [STEP] | track --key R,G,B --level N --region X,Y,W,H...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const double fps = std::atof(argv[3]);
  if (width <= 0 || height <= 0 || fps <= 0) return usage();
  const bool scanning = std::strcmp(argv[4], "scan") == 0;
  std::vector<uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
  SubtitleScan scan{ScanGiven{}};
  TrackSettings settings;
  int step = 1;
  int level = settings.keys[0].level();
  if (scanning) {
    if (argc > 5) step = std::atoi(argv[5]);
    if (step < 1) return usage();
  } else {
    // The scan's fragment: --key R,G,B --level N --region X,Y,W,H... --exclude X,Y,W,H...
    for (int i = 5; i + 1 < argc; i += 2) {
      const char* option = argv[i];
      const char* value = argv[i + 1];
      int r, g, b;
      if (std::strcmp(option, "--key") == 0 && std::sscanf(value, "%d,%d,%d", &r, &g, &b) == 3) {
        settings.keys[0].colour = Rgb{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
      } else if (std::strcmp(option, "--level") == 0) {
        level = std::atoi(value);
      } else if (std::strcmp(option, "--region") == 0 && settings.regionCount < kMaxRegions) {
        Rect& rect = settings.regions[settings.regionCount++];
        if (std::sscanf(value, "%d,%d,%d,%d", &rect.x, &rect.y, &rect.width, &rect.height) != 4) return usage();
      } else if (std::strcmp(option, "--exclude") == 0 && settings.excludeCount < kMaxExcludes) {
        Rect& rect = settings.excludes[settings.excludeCount++];
        if (std::sscanf(value, "%d,%d,%d,%d", &rect.x, &rect.y, &rect.width, &rect.height) != 4) return usage();
      } else {
        return usage();
      }
    }
    settings.keys[0] = LetteringKey::fromLevel(settings.keys[0].colour, level);
  }
  SubtitleTracker tracker(settings, SubtitleSink{&print, nullptr});
  const auto began = std::chrono::steady_clock::now();
  int n = 0;
  while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size()) {
    const FrameView view{frame.data(), width * 4, width, height, n, static_cast<int32_t>(n * 1000.0 / fps)};
    TrackStatus status = TrackStatus::Ok;
    if (scanning) {
      if (n % step == 0) status = scan.add(view);
    } else {
      status = tracker.add(view);
    }
    if (status != TrackStatus::Ok) {
      std::fprintf(stderr, "track_probe: frame %d: %s\n", n, trackStatusMessage(status));
      return 1;
    }
    ++n;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  if (scanning) {
    char text[512];
    const ScanResult result = scan.finish();
    formatScanResult(result, text, sizeof text);
    std::printf("%s\n", result.found ? text : "no subtitles found");
  } else {
    tracker.finish();
  }
  std::fprintf(stderr, "track_probe: %d frames in %.2f s (including reading the pipe)\n", n, seconds);
  return 0;
}
