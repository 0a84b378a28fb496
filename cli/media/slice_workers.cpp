#include "media/slice_workers.h"

#include <algorithm>
#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

extern "C" {
#include <libavutil/cpu.h>
}

namespace {

// How long a thread watches for the next round, or the caller for the last
// slice, before it sleeps: longer than the gap between two passes of one
// picture, far shorter than the time between two frames.
constexpr std::chrono::microseconds kWatch{50};

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Watches `done` for up to kWatch, or only looks once without `watching`;
// whether it came true.
template <typename Done>
bool watch(bool watching, Done done) {
  if (!watching) return done();
  const auto until = std::chrono::steady_clock::now() + kWatch;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (done()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return done();
  }
}

}  // namespace

SliceWorkers::SliceWorkers(int slices, bool watch) : watch_(watch) {
  for (int slice = 1; slice < slices; ++slice) workers_.emplace_back(&SliceWorkers::work, this, slice);
}

SliceWorkers::~SliceWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_.store(true, std::memory_order_release);
    // A round of its own, so that watching workers see it too.
    round_.fetch_add(1, std::memory_order_release);
  }
  started_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void SliceWorkers::run(const std::function<void(int)>& job) {
  job_ = &job;
  busy_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
  {
    // Published under the lock, so that a worker about to sleep sees it.
    std::lock_guard<std::mutex> lock(mutex_);
    round_.fetch_add(1, std::memory_order_release);
    if (sleeping_ > 0) started_.notify_all();
  }
  job(0);
  const auto allDone = [this] { return busy_.load(std::memory_order_acquire) == 0; };
  if (!watch(watch_, allDone)) {
    std::unique_lock<std::mutex> lock(mutex_);
    callerAsleep_ = true;
    finished_.wait(lock, allDone);
    callerAsleep_ = false;
  }
  job_ = nullptr;
}

void SliceWorkers::work(int slice) {
  uint64_t done = 0;
  for (;;) {
    const auto next = [&] { return round_.load(std::memory_order_acquire) != done; };
    if (!watch(watch_, next)) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleeping_;
      started_.wait(lock, next);
      --sleeping_;
    }
    done = round_.load(std::memory_order_acquire);
    if (quit_.load(std::memory_order_acquire)) return;
    (*job_)(slice);
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (callerAsleep_) finished_.notify_one();
    }
  }
}

namespace {

void runSlicesOnWorkers(void* context, void (*work)(void* job, int32_t slice), void* job) {
  // Two pointers: the job function keeps them in place, without allocating.
  static_cast<SliceWorkers*>(context)->run([work, job](int slice) { work(job, slice); });
}

}  // namespace

int resolvedThreads(int threads) { return threads > 0 ? threads : std::max(1, av_cpu_count()); }

int passThreads(int threads) { return std::min(kMostPassThreads, resolvedThreads(threads)); }

RowWorkers rowWorkersOf(SliceWorkers& workers) {
  return RowWorkers{workers.slices(), runSlicesOnWorkers, &workers};
}
