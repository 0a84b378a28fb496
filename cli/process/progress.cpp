/*
 * Draws one status line on stderr and overwrites it in place. Both drawing methods share the time
 * of the last drawing, so together they keep to one redraw per quarter second unless update() is
 * forced. While frames are skipped a flag is left standing that makes the next update() restart
 * the clock, which keeps the way to the first frame out of the frame rate.
 */
#include "process/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// m:ss or h:mm:ss; "--:--" for a time that is unknown or absurd.
std::string formatSeconds(double seconds) {
  // Rounds to the nearest second: 59.6 gives 1:00, 3725 gives 1:02:05. Callers pass -1 for a time
  // they cannot reckon.
  char text[32];
  if (seconds < 0 || seconds > 1e7) return "--:--";
  const long s = static_cast<long>(seconds + 0.5);
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

}  // namespace

void Progress::update(int64_t done, int32_t subtitles, bool force, int32_t ocrQueue) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // Stands before the time limit, so the clock restarts even when this call draws nothing.
  if (skipped_) {
    skipped_ = false;
    begin_ = now;
  }
  if (!force && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  const double elapsed = std::chrono::duration<double>(now - begin_).count();
  const double fps = elapsed > 0 ? done / elapsed : 0;
  char line[160];
  if (total_ > 0) {
    // 250 of 1000 frames in 10 s make 25 fps, 25% and an ETA of 0:30. If done exceeds total_, the
    // share stays at 100% and the negative ETA prints as --:--.
    const double share = std::min(1.0, static_cast<double>(done) / static_cast<double>(total_));
    const double eta = fps > 0 ? (total_ - done) / fps : -1;
    std::snprintf(line, sizeof line, "frame %lld/%lld %5.1f%% %6.1f fps ETA %s subtitles %d",
                  static_cast<long long>(done), static_cast<long long>(total_), share * 100.0, fps,
                  formatSeconds(eta).c_str(), subtitles);
  } else {
    std::snprintf(line, sizeof line, "frame %lld %6.1f fps subtitles %d", static_cast<long long>(done), fps,
                  subtitles);
  }
  if (ocrQueue >= 0) {
    const std::size_t used = std::strlen(line);
    std::snprintf(line + used, sizeof line - used, " OCR queue %d", ocrQueue);
  }
  std::string shown = line;
  if (batch_ != nullptr && batch_->count > 0) {
    // The bytes of this input count as done in the share of its frames.
    const double share = total_ > 0 ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_)) : 0;
    // With 300 bytes before, 200 in this input and half its frames done, 400 count; of 1000 in all
    // after 40 s, that leaves 60 s.
    const double doneBytes = static_cast<double>(batch_->bytesBefore) + share * static_cast<double>(batch_->inputBytes);
    const double batchElapsed = std::chrono::duration<double>(now - batch_->begin).count();
    const double left = doneBytes > 0 && batchElapsed > 0
                            ? (static_cast<double>(batch_->bytesTotal) - doneBytes) * batchElapsed / doneBytes
                            : -1;
    shown = "[" + std::to_string(batch_->index) + "/" + std::to_string(batch_->count) + "] " + shown +
            " | all ETA " + formatSeconds(left);
  }
  // The escape erases what a longer earlier line would leave behind.
  std::fprintf(stderr, "\r%s\033[K", shown.c_str());
  shown_ = true;
}

void Progress::skipping(int64_t at, int64_t target) {
  if (!enabled_) return;
  skipped_ = true;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  char line[160];
  if (target > 0)
    std::snprintf(line, sizeof line, "decoding to the first frame: frame %lld/%lld %5.1f%%", static_cast<long long>(at),
                  static_cast<long long>(target), std::min(100.0, 100.0 * static_cast<double>(at) / target));
  else
    std::snprintf(line, sizeof line, "decoding to the first frame: frame %lld", static_cast<long long>(at));
  std::fprintf(stderr, "\r%s\033[K", line);
  shown_ = true;
}

void Progress::finish() {
  if (shown_) std::fputs("\r\033[K", stderr);
  shown_ = false;
}
