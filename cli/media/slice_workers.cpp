#include "media/slice_workers.h"

#include <algorithm>

extern "C" {
#include <libavutil/cpu.h>
}

SliceWorkers::SliceWorkers(int slices) {
  for (int slice = 1; slice < slices; ++slice) workers_.emplace_back(&SliceWorkers::work, this, slice);
}

SliceWorkers::~SliceWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  started_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void SliceWorkers::run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    busy_ = static_cast<int>(workers_.size());
    ++round_;
  }
  started_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  finished_.wait(lock, [this] { return busy_ == 0; });
  job_ = nullptr;
}

void SliceWorkers::work(int slice) {
  uint64_t done = 0;
  for (;;) {
    const std::function<void(int)>* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      started_.wait(lock, [&] { return quit_ || round_ != done; });
      if (quit_) return;
      done = round_;
      job = job_;
    }
    (*job)(slice);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) finished_.notify_one();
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
