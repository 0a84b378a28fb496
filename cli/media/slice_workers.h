// A few threads that share out the rows of one picture: `run` calls the
// job once per slice, on the calling thread and the workers together, and
// returns when every slice is done.
//
// Where a picture's passes come one right after the other (the text mask
// makes several of a picture), the workers may be told to watch for the
// next round for a few microseconds before they sleep, and the caller for
// the last slice to end: a round then costs no wake-up of a sleeping
// thread. Where a frame has one pass or two (the filter's keying, the
// conversion), watching would only spend time the decoder could use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "settings/own_host.h"

// The most threads a pool of one pass over the frames gets (the conversion's
// slices, the detection's lent threads, the scan's decoders): beyond four
// such a pass is bound by memory, not by the threads.
constexpr int kMostPassThreads = 4;

// The threads of a pool for --threads N: N, or one per core the process may
// run on for 0.
int resolvedThreads(int threads);
// The threads of a pool of one pass for --threads N, at most
// kMostPassThreads.
int passThreads(int threads);

class SliceWorkers {
 public:
  // `slices` - 1 worker threads; they start with the signal mask of the
  // thread that makes this. With `watch`, each thread watches for a few
  // microseconds before it sleeps (see above).
  explicit SliceWorkers(int slices, bool watch = false);
  ~SliceWorkers();
  SliceWorkers(const SliceWorkers&) = delete;
  SliceWorkers& operator=(const SliceWorkers&) = delete;

  int slices() const { return static_cast<int>(workers_.size()) + 1; }
  // Calls job(slice) for slice 0 .. slices() - 1.
  void run(const std::function<void(int slice)>& job);

 private:
  void work(int slice);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable started_, finished_;
  const std::function<void(int)>* job_ = nullptr;
  std::atomic<uint64_t> round_{0};
  std::atomic<int> busy_{0};
  const bool watch_;
  int sleeping_ = 0;       // workers waiting on started_, under the mutex
  bool callerAsleep_ = false;
  std::atomic<bool> quit_{false};
};

// The workers lent to the filter's run callback for its keying sweep, one
// band per slice. Valid while `workers` lives.
RowWorkers rowWorkersOf(SliceWorkers& workers);
